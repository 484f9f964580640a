// The page commands of the update module: the launch update status and the
// flags the page shares with the update watch, all in "MajAuLancement".
#pragma once

#include <vector>

#include "core/commandes.hpp"

namespace pondhaven {

std::vector<Commande> commandes_maj();

}  // namespace pondhaven
