// The tray icon through the desktop's app-indicator service. The library is
// loaded at run time ("libayatana-appindicator3.so.1", then
// "libappindicator3.so.1"), so the program starts on desktops without it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/resultat.hpp"
#include "core/hote_tray.hpp"
#include "core/menu_tray.hpp"

namespace pondhaven::plateforme {

struct OptionsTray {
    std::string identifiant;     // the indicator's id
    std::string infobulle;       // tooltip / title
    std::string_view icone_png;  // embedded icon bytes; outlive the tray
    std::vector<EntreeMenu> entrees;
    // Main thread: a menu entry was activated (by its identifiant).
    std::function<void(const std::string& identifiant)> sur_menu;
    // Main thread: the tray service reported a click on the icon.
    std::function<void(const EvenementTray& evenement)> sur_evenement;
};

class TrayPlateforme : public Tray {
public:
    ~TrayPlateforme() override = default;
};

// Must run on the main thread. Fails with the reason when no library or no
// tray service (`hote`) is there.
Resultat<std::unique_ptr<TrayPlateforme>> creer_tray(OptionsTray options, const HoteTray& hote);

}  // namespace pondhaven::plateforme
