#include "common/dossiers.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "common/texte.hpp"

namespace pondhaven {

namespace fs = std::filesystem;

Resultat<fs::path> dossier_donnees_application(const LireVariable& variables, std::string_view identifiant) {
    const auto home = variables("HOME");
    if (!home || !est_utf8_valide(*home)) return erreur("HOME indéfini");
    fs::path base;
    const auto xdg = variables("XDG_DATA_HOME");
    if (xdg && est_utf8_valide(*xdg) && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else {
        base = fs::path(*home) / ".local" / "share";
    }
    const fs::path dossier = base / identifiant;
    struct stat infos {};
    if (::stat(dossier.c_str(), &infos) != 0) {
        std::error_code code;
        fs::create_directories(dossier, code);
        if (code) return erreur("mkdir: " + code.message());
    }
    return dossier;
}

Resultat<fs::path> dossier_donnees_base(const LireVariable& variables) {
    if (const auto xdg = variables("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    const auto home = variables("HOME");
    if (!home || home->empty()) return erreur("HOME indéfini");
    return fs::path(*home) / ".local" / "share";
}

Resultat<fs::path> dossier_config_base(const LireVariable& variables) {
    if (const auto xdg = variables("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    const auto home = variables("HOME");
    if (!home || home->empty()) return erreur("HOME indéfini");
    return fs::path(*home) / ".config";
}

std::vector<fs::path> dossiers_donnees_systeme(const LireVariable& variables) {
    std::vector<fs::path> dossiers;
    if (const auto xdg = variables("XDG_DATA_DIRS")) {
        std::string_view reste = *xdg;
        while (true) {
            const auto fin = reste.find(':');
            const fs::path dossier(std::string(reste.substr(0, fin)));
            if (dossier.is_absolute()) dossiers.push_back(dossier);
            if (fin == std::string_view::npos) break;
            reste.remove_prefix(fin + 1);
        }
    }
    if (dossiers.empty()) dossiers = {"/usr/local/share", "/usr/share"};
    return dossiers;
}

std::optional<std::string> dossier_personnel(const LireVariable& variables) {
    if (auto home = variables("HOME"); home && !home->empty()) return home;
    const long taille = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> tampon(taille > 0 ? static_cast<std::size_t>(taille) : 16384);
    passwd entree{};
    passwd* trouve = nullptr;
    if (::getpwuid_r(::getuid(), &entree, tampon.data(), tampon.size(), &trouve) != 0 || trouve == nullptr ||
        trouve->pw_dir == nullptr || trouve->pw_dir[0] == '\0')
        return std::nullopt;
    return std::string(trouve->pw_dir);
}

std::optional<fs::path> dossier_interface(const LireVariable& variables,
                                          const std::function<std::optional<std::string>()>& personnel,
                                          std::string_view identifiant) {
    fs::path base;
    if (const auto xdg = variables("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        base = *xdg;
    } else if (const auto maison = personnel(); maison && !maison->empty()) {
        base = fs::path(*maison) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / identifiant / "interface";
}

std::optional<fs::path> dossier_config_application(const LireVariable& variables, std::string_view identifiant) {
    std::string base;
    if (auto xdg = variables("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = variables("HOME")) {
        base = *home + "/.config";
    } else {
        return std::nullopt;
    }
    return fs::path(base) / identifiant;
}

Resultat<fs::path> dossier_demarrage_auto(const LireVariable& variables) {
    const auto home = variables("HOME");
    if (!home || home->empty()) return erreur("HOME indéfini");
    return fs::path(*home) / ".config" / "autostart";
}

std::string dossier_execution_discord(const LireVariable& variables) {
    for (const char* nom : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        if (const auto valeur = variables(nom); valeur && est_utf8_valide(*valeur)) return *valeur;
    }
    return {};
}

std::string dossier_execution_icone(const LireVariable& variables) {
    if (auto runtime = variables("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/')
        return *runtime;
    if (auto tmp = variables("TMPDIR"); tmp && !tmp->empty()) return *tmp;
    return "/tmp";
}

}  // namespace pondhaven
