// Small fixtures shared by the token and preference tests: a fake
// environment and file helpers.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/jeton.hpp"
#include "dossier_temporaire.hpp"

namespace pondhaven::test {

using Variables = std::map<std::string, std::string>;

inline LireVariable lecteur(const Variables& variables) {
    return [variables](std::string_view nom) -> std::optional<std::string> {
        auto it = variables.find(std::string(nom));
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
}

inline std::optional<std::string> lire(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
}

inline void ecrire(const std::filesystem::path& chemin, const std::string& contenu,
                   std::filesystem::perms droits = std::filesystem::perms(0644)) {
    std::filesystem::create_directories(chemin.parent_path());
    std::ofstream(chemin, std::ios::binary) << contenu;
    std::filesystem::permissions(chemin, droits);
}

inline unsigned droits(const std::filesystem::path& chemin) {
    struct stat infos {};
    if (::lstat(chemin.c_str(), &infos) != 0) return 0;
    return infos.st_mode & 07777;
}

}  // namespace pondhaven::test
