// The page commands of the presence module: the page-driven rich presence
// ("rpc_*") and the status the presence thread publishes ("statut_discord").
#pragma once

#include <vector>

#include "common/taches.hpp"
#include "core/commandes.hpp"
#include "discord_presence/rpc.hpp"

namespace pondhaven {

// The "activity" argument, decoded by lire_activite.
ArgumentType<RpcActivityPayload> arg_activite(std::string cle);
// The "boutons" argument, decoded by lire_boutons.
ArgumentType<std::vector<Bouton>> arg_boutons(std::string cle);

struct DependancesCommandesPresence {
    // Workers of the rpc_* commands, which may wait on a silent Discord (not
    // owned; they outlive the table). Null: the dispatcher's shared executor.
    Executeur* ouvriers = nullptr;
};

// Reads the records "RpcState" and "Statut".
std::vector<Commande> commandes_discord_presence(const DependancesCommandesPresence& dependances);

}  // namespace pondhaven
