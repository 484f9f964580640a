// The page commands of the downloadable interface: the version shown and the
// confirmation of a version on trial, both on "InterfaceDuLancement".
#pragma once

#include <vector>

#include "common/contexte_shell.hpp"
#include "core/commandes.hpp"

namespace pondhaven {

struct DependancesCommandesInterface {
    // The journal of the trial's confirmation.
    ContexteShell contexte;
};

std::vector<Commande> commandes_interface(const DependancesCommandesInterface& dependances);

}  // namespace pondhaven
