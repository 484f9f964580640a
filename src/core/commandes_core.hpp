// The page commands whose rules live in this module: the quit guard, the
// tray menus' language, the session token, the preferences and two fixed
// facts about this build.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/contexte_shell.hpp"
#include "common/taches.hpp"
#include "core/commandes.hpp"
#include "core/jeton.hpp"
#include "core/menu_tray.hpp"
#include "core/preferences.hpp"

namespace pondhaven {

struct DependancesCommandesCore {
    // The whole quit request (show the window, ask the page, or quit).
    std::function<void()> demande_quitter{};
    // The tray when one exists, else null; asked on the main thread.
    std::function<Tray*()> tray{};
    // Told the language of each "langue_des_menus", so that a tray made later
    // (its service came up after the page asked) is built in it.
    std::function<void(LangueMenus)> langue_choisie{};
    // The environment (the preferences' directories).
    ContexteShell contexte;
    std::shared_ptr<StockageJeton> jeton{};
    std::shared_ptr<DemarrageAuto> demarrage{};
    std::shared_ptr<Notificateur> notificateur{};
    // Workers of the token and start-at-login commands (not owned; they
    // outlive the table). Null: the dispatcher's shared executor.
    Executeur* ouvriers_jeton = nullptr;
    Executeur* ouvriers_demarrage = nullptr;
};

std::vector<Commande> commandes_core(const DependancesCommandesCore& dependances);

}  // namespace pondhaven
