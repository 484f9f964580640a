// The page commands of the downloadable interface: the version shown and the
// confirmation of a version on trial, both on "InterfaceDuLancement".
#pragma once

#include <vector>

#include "common/journal.hpp"
#include "core/commandes.hpp"

namespace pondhaven {

struct DependancesCommandesInterface {
    Journal journal = journal_stderr();
};

std::vector<Commande> commandes_interface(const DependancesCommandesInterface& dependances);

}  // namespace pondhaven
