/*
 * Builds the page commands that read or set the shared MajAuLancement state: two report from it,
 * and two store a boolean sent by the page. All are synchronous and bound to the same managed
 * state, so their lambdas work on that object by reference.
 */
#include "maj/commandes_maj.hpp"

#include "maj/maj_au_lancement.hpp"

namespace pondhaven {

std::vector<Commande> commandes_maj() {
    const auto sync = ModeCommande::Sync;
    const auto maj = etats(etat_gere<MajAuLancement>("MajAuLancement"));
    std::vector<Commande> c;
    c.push_back(lier("maj_au_lancement", sync, maj, arguments(),
                     [](const ContexteAppel&, MajAuLancement& m) { return m.statut_json(); }));
    c.push_back(lier("connexion_en_cours", sync, maj, arguments(arg_booleen("enCours")),
                     [](const ContexteAppel&, MajAuLancement& m, bool en_cours) {
                         m.connexion_en_attente = en_cours;
                         // The setters have no result to report, so the page gets null.
                         return Json(nullptr);
                     }));
    c.push_back(lier("installation_page_en_cours", sync, maj, arguments(arg_booleen("enCours")),
                     [](const ContexteAppel&, MajAuLancement& m, bool en_cours) {
                         m.installation_page = en_cours;
                         return Json(nullptr);
                     }));
    // Answers with a bare JSON boolean, a snapshot taken by load().
    c.push_back(lier("demarrage_cache", sync, maj, arguments(),
                     [](const ContexteAppel&, MajAuLancement& m) { return Json(m.redemarrage_cache.load()); }));
    return c;
}

}  // namespace pondhaven
