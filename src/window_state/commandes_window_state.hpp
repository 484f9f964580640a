// The page commands of the window module: the launch window's choreography
// and the main window's layouts.
#pragma once

#include <memory>
#include <vector>

#include "core/commandes.hpp"

namespace pondhaven {

class GestionFenetres;

struct DependancesCommandesFenetres {
    // Used on the main thread only, where the commands run (sync).
    std::shared_ptr<GestionFenetres> gestion;
};

std::vector<Commande> commandes_window_state(const DependancesCommandesFenetres& dependances);

}  // namespace pondhaven
