// The page's small preference commands: the first-run introduction marker,
// start at login, desktop notifications, biometric confirmation, and two
// fixed facts about this build. The marker and the start-at-login entry live
// in files and are re-read on every call.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/entree_bureau.hpp"
#include "common/resultat.hpp"
#include "core/jeton.hpp"

namespace pondhaven {

inline constexpr std::string_view kFichierIntroduction = "onboarding.done";
inline constexpr std::string_view kNomDemarrage = "Pondhaven";
inline constexpr std::string_view kBiometrieIndisponible = "Confirmation biometrique indisponible sur ce systeme";

enum class Introduction { terminee, a_refaire };
enum class ReglageDemarrage { actif, inactif };

// "onboarding_get": whether the marker exists. Errors: "HOME indéfini", "mkdir: {}".
Resultat<bool> onboarding_get(const LireVariable& variables);
// "onboarding_set": writes "1" to the marker, or deletes it (errors ignored).
// Errors: "HOME indéfini", "mkdir: {}", "write onboarding: {}".
Vide onboarding_set(const LireVariable& variables, Introduction etat);

// The path of the running program's executable file.
using CheminProgramme = std::function<Resultat<std::string>()>;
// Reads /proc/self/exe.
CheminProgramme chemin_programme_du_processus();

// The program a restart executes, so that it runs the copy installed now
// rather than the one that started: the AppImage named by APPIMAGE when that
// is an absolute path, else the executable as the link /proc/self/exe names
// it (`lien_exe`), without the " (deleted)" the kernel appends once an
// update replaced the file; nothing when neither is known.
std::optional<std::string> programme_a_relancer(const LireVariable& variables,
                                                const std::optional<std::string>& lien_exe);

// The program a desktop entry written now starts later (the link scheme's
// handler launcher): programme_a_relancer of what `du_processus` reads, so
// an AppImage copy names its AppImage, not the program inside its mount,
// whose path changes at every start. The read's error when nothing is known.
CheminProgramme chemin_programme_lancable(LireVariable variables, CheminProgramme du_processus);

// The start-at-login helper: an XDG autostart desktop entry named after the
// application in HOME/.config/autostart. The entry is enabled exactly when
// its file exists. All three operations touch the file system only.
class DemarrageAuto {
public:
    DemarrageAuto(std::string nom_application, std::vector<std::string> arguments, LireVariable variables,
                  CheminProgramme chemin_programme);

    Resultat<bool> actif() const;
    Vide activer() const;
    Vide desactiver() const;

    // The entry's eight lines, as activer() writes them.
    Resultat<std::string> contenu_entree() const;
    Resultat<std::filesystem::path> chemin_entree() const;

private:
    std::string m_nom;
    std::vector<std::string> m_arguments;
    LireVariable m_variables;
    CheminProgramme m_chemin_programme;
};

// "demarrage_actif".
Resultat<bool> demarrage_actif(const DemarrageAuto& demarrage);
// "regler_demarrage": the state the helper sees after the change.
Resultat<bool> regler_demarrage(const DemarrageAuto& demarrage, ReglageDemarrage voulu);

// The desktop notification service.
class Notificateur {
public:
    virtual ~Notificateur() = default;
    // Hands one notification over; fails with the service's error text.
    virtual Vide notifier(const std::string& titre, const std::string& corps) = 0;
};

// The body of a notification as the service must receive it: services that
// announce the "body-markup" capability read the body as markup, so "&", "<"
// and ">" are written as entities there; other services get the text as it
// is. The summary is never markup.
enum class BalisageCorps { texte, balisage };
std::string corps_de_notification(const std::string& corps, BalisageCorps lecture);

// "notifier".
Vide notifier(Notificateur& notificateur, const std::string& titre, const std::string& corps);
// "biometric_confirm": no biometric confirmation exists here; always fails.
Vide biometric_confirm(const std::string& raison);
// "distribution": the distribution channel of this build.
std::string distribution();
// "update_obstacle": never an obstacle (the page gets null).
std::optional<std::string> update_obstacle();

}  // namespace pondhaven
