/*
 * Builds the page commands that report the interface version and confirm it, both bound to one
 * managed launch state.
 */
#include "interface/commandes_interface.hpp"

#include "interface/lancement.hpp"

namespace pondhaven {

std::vector<Commande> commandes_interface(const DependancesCommandesInterface& d) {
    const auto sync = ModeCommande::Sync;
    const auto lancement = etats(etat_gere<InterfaceDuLancement>("InterfaceDuLancement"));
    std::vector<Commande> c;
    c.push_back(lier("version_interface", sync, lancement, arguments(),
                     [](const ContexteAppel&, InterfaceDuLancement& l) { return version_interface(l); }));
    // The journal is captured by value, so the command does not depend on `d` after this function
    // returns; the label passed on is the calling window's.
    c.push_back(lier("interface_prete", sync, lancement, arguments(),
                     [journal = d.contexte.journal](const ContexteAppel& contexte, InterfaceDuLancement& l) {
                         interface_prete(contexte.label, l, journal);
                         return Json(nullptr);
                     }));
    return c;
}

}  // namespace pondhaven
