#include "core/preferences.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace pondhaven {

namespace {

std::string texte_systeme(int code) { return std::error_code(code, std::generic_category()).message(); }

// Creates or truncates `chemin` with 0666 (before the umask) and writes
// `contenu` whole. Returns the system error text on failure.
std::optional<std::string> ecrire_tronquer(const std::filesystem::path& chemin, std::string_view contenu) {
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return texte_systeme(errno);
    std::size_t ecrit = 0;
    while (ecrit < contenu.size()) {
        const ssize_t n = ::write(fd, contenu.data() + ecrit, contenu.size() - ecrit);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string detail = n < 0 ? texte_systeme(errno) : std::string("ecriture sans progression");
            ::close(fd);
            return detail;
        }
        ecrit += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return texte_systeme(errno);
    return std::nullopt;
}

bool caractere_reserve(char c) {
    static constexpr std::string_view reserves = " \t\n\"'\\><~|&;$*?#()`";
    const auto octet = static_cast<unsigned char>(c);
    return octet < 0x20 || octet == 0x7F || reserves.find(c) != std::string_view::npos;
}

}  // namespace

Resultat<bool> onboarding_get(const LireVariable& variables) {
    auto dossier = dossier_donnees(variables);
    if (!dossier) return erreur(dossier.erreur());
    struct stat infos {};
    return ::stat((*dossier / kFichierIntroduction).c_str(), &infos) == 0;
}

Vide onboarding_set(const LireVariable& variables, Introduction etat) {
    auto dossier = dossier_donnees(variables);
    if (!dossier) return erreur(dossier.erreur());
    const auto chemin = *dossier / kFichierIntroduction;
    if (etat == Introduction::terminee) {
        if (auto echec = ecrire_tronquer(chemin, "1")) return erreur("write onboarding: " + *echec);
    } else {
        ::unlink(chemin.c_str());
    }
    return {};
}

CheminProgramme chemin_programme_du_processus() {
    return []() -> Resultat<std::string> {
        std::error_code code;
        auto chemin = std::filesystem::read_symlink("/proc/self/exe", code);
        if (code) return erreur("chemin du programme : " + code.message());
        return chemin.string();
    };
}

std::string argument_exec(const std::string& argument) {
    bool a_citer = false;
    for (char c : argument) a_citer = a_citer || caractere_reserve(c);

    // Quoting rule of the Exec key: inside double quotes, '"', '`', '$' and
    // '\' take a backslash.
    std::string cite;
    if (a_citer) {
        cite += '"';
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') cite += '\\';
            cite += c;
        }
        cite += '"';
    } else {
        cite = argument;
    }

    // Then the string-value escapes of the file format, and "%" doubled so
    // that it is not read as a field code.
    std::string sortie;
    for (char c : cite) {
        switch (c) {
            case '\\': sortie += "\\\\"; break;
            case '\n': sortie += "\\n"; break;
            case '\t': sortie += "\\t"; break;
            case '\r': sortie += "\\r"; break;
            case '%': sortie += "%%"; break;
            default: sortie += c;
        }
    }
    return sortie;
}

DemarrageAuto::DemarrageAuto(std::string nom_application, std::vector<std::string> arguments, LireVariable variables,
                             CheminProgramme chemin_programme)
    : m_nom(std::move(nom_application)),
      m_arguments(std::move(arguments)),
      m_variables(std::move(variables)),
      m_chemin_programme(std::move(chemin_programme)) {}

Resultat<std::filesystem::path> DemarrageAuto::chemin_entree() const {
    const auto home = m_variables("HOME");
    if (!home || home->empty()) return erreur("HOME indéfini");
    return std::filesystem::path(*home) / ".config" / "autostart" / (m_nom + ".desktop");
}

Resultat<std::string> DemarrageAuto::contenu_entree() const {
    std::string programme;
    if (auto appimage = m_variables("APPIMAGE"); appimage && !appimage->empty()) {
        programme = *appimage;
    } else {
        auto chemin = m_chemin_programme();
        if (!chemin) return erreur(chemin.erreur());
        programme = *chemin;
    }
    std::string exec = argument_exec(programme) + " ";
    for (std::size_t i = 0; i < m_arguments.size(); ++i) {
        if (i > 0) exec += " ";
        exec += argument_exec(m_arguments[i]);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + m_nom + "\n"
           "Comment=" + m_nom + "startup script\n"
           "Exec=" + exec + "\n"
           "StartupNotify=false\n"
           "Terminal=false\n";
}

Resultat<bool> DemarrageAuto::actif() const {
    auto chemin = chemin_entree();
    if (!chemin) return erreur(chemin.erreur());
    struct stat infos {};
    if (::stat(chemin->c_str(), &infos) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return erreur("entree de demarrage : " + texte_systeme(errno));
}

Vide DemarrageAuto::activer() const {
    auto chemin = chemin_entree();
    if (!chemin) return erreur(chemin.erreur());
    auto contenu = contenu_entree();
    if (!contenu) return erreur(contenu.erreur());
    // Only the autostart directory itself is created: a missing ~/.config
    // means no desktop session set this home up, and enabling fails.
    const auto dossier = chemin->parent_path();
    struct stat infos {};
    if (::stat(dossier.c_str(), &infos) != 0 && ::mkdir(dossier.c_str(), 0777) != 0 && errno != EEXIST) {
        return erreur("dossier autostart : " + texte_systeme(errno));
    }
    if (auto echec = ecrire_tronquer(*chemin, *contenu)) return erreur("entree de demarrage : " + *echec);
    return {};
}

Vide DemarrageAuto::desactiver() const {
    auto chemin = chemin_entree();
    if (!chemin) return erreur(chemin.erreur());
    if (::unlink(chemin->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return erreur("entree de demarrage : " + texte_systeme(errno));
    }
    return {};
}

Resultat<bool> demarrage_actif(const DemarrageAuto& demarrage) { return demarrage.actif(); }

Resultat<bool> regler_demarrage(const DemarrageAuto& demarrage, ReglageDemarrage voulu) {
    Vide change = voulu == ReglageDemarrage::actif ? demarrage.activer() : demarrage.desactiver();
    if (!change) return erreur(change.erreur());
    return demarrage.actif();
}

Vide notifier(Notificateur& notificateur, const std::string& titre, const std::string& corps) {
    return notificateur.notifier(titre, corps);
}

Vide biometric_confirm(const std::string& /*raison*/) { return erreur(std::string(kBiometrieIndisponible)); }

std::string distribution() { return "site"; }

std::optional<std::string> update_obstacle() { return std::nullopt; }

}  // namespace pondhaven
