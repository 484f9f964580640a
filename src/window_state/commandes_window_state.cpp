/*
 * Binds three page commands to methods of one shared GestionFenetres through a common adapter.
 */
#include "window_state/commandes_window_state.hpp"

#include "window_state/gestion_fenetres.hpp"

namespace pondhaven {

std::vector<Commande> commandes_window_state(const DependancesCommandesFenetres& d) {
    const auto sync = ModeCommande::Sync;
    // Captures the shared_ptr by value, so each handler keeps the GestionFenetres alive and `d`
    // need not outlive this call.
    auto action = [gestion = d.gestion](void (GestionFenetres::*membre)()) {
        return [gestion, membre](const ContexteAppel&) {
            ((*gestion).*membre)();
            // The methods return void, so null tells the page only that the call returned, not
            // what it achieved.
            return Json(nullptr);
        };
    };
    std::vector<Commande> c;
    c.push_back(lier("fenetre_entree", sync, etats(), arguments(), action(&GestionFenetres::fenetre_entree)));
    c.push_back(lier("fenetre_principale", sync, etats(), arguments(), action(&GestionFenetres::fenetre_principale)));
    c.push_back(lier("fin_du_lancement", sync, etats(), arguments(), action(&GestionFenetres::fin_du_lancement)));
    return c;
}

}  // namespace pondhaven
