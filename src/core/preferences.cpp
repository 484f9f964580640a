/*
 * Keeps two on/off preferences as the presence of a file and gives the page a few fixed answers.
 * Nothing is cached: each query goes to the disk, so a change made outside the program shows at
 * the next call. The start-at-login entry is built from a program path, taken from APPIMAGE or
 * from an injected path reader, and written as a desktop file. Failures travel back as error
 * values, and the free functions near the end are thin wrappers over the class or the notification
 * service.
 */
#include "core/preferences.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/dossiers.hpp"
#include "common/fichiers.hpp"

namespace pondhaven {

namespace {

std::string texte_systeme(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

Resultat<bool> onboarding_get(const LireVariable& variables) {
    PONDHAVEN_ESSAYER(const auto dossier, dossier_donnees(variables));
    struct stat infos {};
    // Any stat failure counts as a missing marker, so the answer is false and not an error; the
    // file's content is not looked at.
    return ::stat((dossier / kFichierIntroduction).c_str(), &infos) == 0;
}

Vide onboarding_set(const LireVariable& variables, Introduction etat) {
    PONDHAVEN_ESSAYER(const auto dossier, dossier_donnees(variables));
    const auto chemin = dossier / kFichierIntroduction;
    // The marker's presence carries the state, so redoing the introduction is a deletion, and
    // deleting a marker that is not there still succeeds.
    if (etat == Introduction::terminee) {
        if (auto ecrit = ecrire_fichier_atomique(chemin, "1", 0666); !ecrit)
            return erreur("write onboarding: " + ecrit.erreur());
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

std::optional<std::string> programme_a_relancer(const LireVariable& variables,
                                                const std::optional<std::string>& lien_exe) {
    // An empty or relative APPIMAGE value is passed over rather than refused, and the link is
    // tried next.
    if (auto appimage = variables("APPIMAGE"); appimage && appimage->starts_with('/')) return *appimage;
    if (!lien_exe || !lien_exe->starts_with('/')) return std::nullopt;
    constexpr std::string_view kEfface = " (deleted)";
    std::string chemin = *lien_exe;
    // The ten-character suffix is cut from the end only: "/opt/x (deleted)" has 16 characters and
    // becomes "/opt/x".
    if (chemin.ends_with(kEfface)) chemin.resize(chemin.size() - kEfface.size());
    return chemin;
}

CheminProgramme chemin_programme_lancable(LireVariable variables, CheminProgramme du_processus) {
    // The lambda owns both readers, so it can outlive this call, and it works the path out anew
    // each time it is invoked.
    return [variables = std::move(variables), du_processus = std::move(du_processus)]() -> Resultat<std::string> {
        auto lu = du_processus();
        // A failed read becomes nullopt instead of ending here, because APPIMAGE alone may still
        // give the path.
        if (auto chemin = programme_a_relancer(variables, lu ? std::optional<std::string>(*lu) : std::nullopt))
            return *chemin;
        // Here APPIMAGE gave nothing usable: either the read failed and its own error goes back,
        // or it gave a path that does not start with a slash.
        if (!lu) return lu;
        return erreur("chemin du programme relatif : " + *lu);
    };
}

DemarrageAuto::DemarrageAuto(std::string nom_application, std::vector<std::string> arguments, LireVariable variables,
                             CheminProgramme chemin_programme)
    : m_nom(std::move(nom_application)),
      m_arguments(std::move(arguments)),
      m_variables(std::move(variables)),
      m_chemin_programme(std::move(chemin_programme)) {}

Resultat<std::filesystem::path> DemarrageAuto::chemin_entree() const {
    PONDHAVEN_ESSAYER(const auto dossier, dossier_demarrage_auto(m_variables));
    return dossier / (m_nom + ".desktop");
}

Resultat<std::string> DemarrageAuto::contenu_entree() const {
    std::string programme;
    if (auto appimage = m_variables("APPIMAGE"); appimage && !appimage->empty()) {
        programme = *appimage;
    } else {
        // The path reader runs only without APPIMAGE, so its failure cannot block an AppImage
        // copy.
        PONDHAVEN_ESSAYER(programme, m_chemin_programme());
    }
    // A key file holds text only: a path that is not UTF-8 could not be
    // read back, and the desktop would ignore the whole entry.
    if (!exec_representable(programme)) return erreur("entree de demarrage : chemin du programme non UTF-8");
    // argument_exec is applied to each piece separately, so the joining spaces stay outside its
    // results and separate the arguments.
    std::string exec = argument_exec(programme) + " ";
    for (std::size_t i = 0; i < m_arguments.size(); ++i) {
        if (i > 0) exec += " ";
        exec += argument_exec(m_arguments[i]);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           m_nom +
           "\n"
           "Comment=" +
           m_nom +
           "startup script\n"
           "Exec=" +
           exec +
           "\n"
           "StartupNotify=false\n"
           "Terminal=false\n";
}

Resultat<bool> DemarrageAuto::actif() const {
    PONDHAVEN_ESSAYER(const auto chemin, chemin_entree());
    struct stat infos {};
    if (::stat(chemin.c_str(), &infos) == 0) return true;
    // ENOTDIR means a parent is not a directory, so the entry cannot exist either. Other errors,
    // such as denied access, leave the state unknown and are reported.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return erreur("entree de demarrage : " + texte_systeme(errno));
}

Vide DemarrageAuto::activer() const {
    // Path and content are both worked out before the disk is changed, so an error in either
    // leaves no new directory behind.
    PONDHAVEN_ESSAYER(const auto chemin, chemin_entree());
    PONDHAVEN_ESSAYER(const auto contenu, contenu_entree());
    // Only the autostart directory itself is created: a missing ~/.config
    // means no desktop session set this home up, and enabling fails.
    const auto dossier = chemin.parent_path();
    struct stat infos {};
    // EEXIST covers another process creating the directory between stat and mkdir. The errno
    // tested and reported is that of mkdir, the last call made.
    if (::stat(dossier.c_str(), &infos) != 0 && ::mkdir(dossier.c_str(), 0777) != 0 && errno != EEXIST) {
        return erreur("dossier autostart : " + texte_systeme(errno));
    }
    if (auto ecrit = ecrire_fichier_atomique(chemin, contenu, 0666); !ecrit)
        return erreur("entree de demarrage : " + ecrit.erreur());
    return {};
}

Vide DemarrageAuto::desactiver() const {
    PONDHAVEN_ESSAYER(const auto chemin, chemin_entree());
    // An entry that is already gone is the wanted result, so disabling twice succeeds.
    if (::unlink(chemin.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return erreur("entree de demarrage : " + texte_systeme(errno));
    }
    return {};
}

Resultat<bool> demarrage_actif(const DemarrageAuto& demarrage) { return demarrage.actif(); }

Resultat<bool> regler_demarrage(const DemarrageAuto& demarrage, ReglageDemarrage voulu) {
    // A failed change returns here; after a successful one the state is read back from the disk
    // rather than assumed from voulu.
    PONDHAVEN_VERIFIER(voulu == ReglageDemarrage::actif ? demarrage.activer() : demarrage.desactiver());
    return demarrage.actif();
}

std::string corps_de_notification(const std::string& corps, BalisageCorps lecture) {
    if (lecture == BalisageCorps::texte) return corps;
    std::string echappe;
    echappe.reserve(corps.size());
    // A single pass over the input keeps the ampersands it adds from being escaped again: "R&D"
    // becomes "R&amp;D". Other bytes are copied unchanged, so UTF-8 sequences stay whole.
    for (const char c : corps) {
        switch (c) {
            case '&':
                echappe += "&amp;";
                break;
            case '<':
                echappe += "&lt;";
                break;
            case '>':
                echappe += "&gt;";
                break;
            default:
                echappe.push_back(c);
        }
    }
    return echappe;
}

Vide notifier(Notificateur& notificateur, const std::string& titre, const std::string& corps) {
    return notificateur.notifier(titre, corps);
}

Vide biometric_confirm(const std::string& /*raison*/) { return erreur(std::string(kBiometrieIndisponible)); }

std::string distribution() { return "site"; }

std::optional<std::string> update_obstacle() { return std::nullopt; }

}  // namespace pondhaven
