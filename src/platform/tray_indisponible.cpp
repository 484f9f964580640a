// Builds without the app-indicator tray: the shell reports the tray as
// unavailable and runs without it.
#include "platform/tray.hpp"

namespace pondhaven::plateforme {

Resultat<std::unique_ptr<TrayPlateforme>> creer_tray(OptionsTray) {
    return erreur("icone de notification non compilee");
}

}  // namespace pondhaven::plateforme
