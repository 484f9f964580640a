// Fixtures of the interface tests: real archives built by Python's tarfile
// (and, through signataire.hpp, real signatures made by minisign).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "commande_shell.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "signataire.hpp"

namespace pondhaven::test {

// Writes the archive described by `description` (see fabriquer_archive.py)
// to `sortie`.
inline void fabriquer_archive(const std::filesystem::path& sortie, const nlohmann::json& description) {
    const std::filesystem::path desc = sortie.string() + ".json";
    ecrire(desc, description.dump());
    executer("/usr/bin/python3 " + guillemets(PONDHAVEN_DOSSIER_ESSAIS "/fabriquer_archive.py") + " " +
             guillemets(sortie.string()) + " < " + guillemets(desc.string()));
    std::filesystem::remove(desc);
}

inline std::string archive_en_memoire(const DossierTemporaire& dossier, const nlohmann::json& description) {
    const std::filesystem::path sortie = dossier / "archive.tar.gz";
    fabriquer_archive(sortie, description);
    std::string octets = lire(sortie).value();
    std::filesystem::remove(sortie);
    return octets;
}

inline nlohmann::json fichier(const std::string& nom, const std::string& texte) {
    return {{"nom", nom}, {"texte", texte}};
}

inline std::string fiche(const std::string& version, const std::string& minimum = "0.1.0") {
    return nlohmann::json{{"version", version}, {"logiciel_minimum", minimum}}.dump();
}

}  // namespace pondhaven::test
