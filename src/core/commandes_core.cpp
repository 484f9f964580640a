/*
 * Builds the table of page commands for quitting, menu language, session token, preferences and
 * notifications. Handlers capture copies of the callbacks and shared pointers they use, so the
 * table does not depend on the dependency structure staying alive. The quit guard is not captured
 * but declared as managed state and handed to the handler on each call. Token and start-at-login
 * commands are asynchronous and name their own workers; the handlers dereference their services
 * directly, so these must be set before a command runs.
 */
#include "core/commandes_core.hpp"

#include "core/garde_quitter.hpp"

namespace pondhaven {

std::vector<Commande> commandes_core(const DependancesCommandesCore& d) {
    const auto sync = ModeCommande::Sync;
    const auto async = ModeCommande::Async;
    // Shared by the three quit commands: declaring this state is what gives their handlers the
    // GardeQuitter& parameter.
    const auto garde = etats(etat_gere<GardeQuitter>("GardeQuitter"));
    std::vector<Commande> c;

    // Quit guard.
    c.push_back(
        lier("quitter", sync, garde, arguments(), [demande = d.demande_quitter](const ContexteAppel&, GardeQuitter&) {
            // The guard parameter is unused here, since the decision belongs to the callback. It
            // is called without a test, unlike `tray` and `langue_choisie`, so it must be set.
            demande();
            return Json(nullptr);
        }));
    c.push_back(lier("garde_armer", sync, garde, arguments(arg_booleen("armee")),
                     [](const ContexteAppel&, GardeQuitter& g, bool armee) {
                         garde_armer(g, armee);
                         return Json(nullptr);
                     }));
    c.push_back(lier("quitter_entendu", sync, garde, arguments(), [](const ContexteAppel&, GardeQuitter& g) {
        quitter_entendu(g);
        return Json(nullptr);
    }));
    c.push_back(lier("langue_des_menus", sync, etats(), arguments(arg_chaine("langue")),
                     [tray = d.tray, choisie = d.langue_choisie](const ContexteAppel&, std::string langue) {
                         // The choice is passed on before the tray is asked for and even when
                         // there is none, so a tray created later can still start in this
                         // language.
                         if (choisie) choisie(langue_demandee(langue));
                         // Both an unset callback and a callback that finds no tray reach
                         // langue_des_menus as a null pointer.
                         return langue_des_menus(langue, tray ? tray() : nullptr);
                     }));

    // Session token: each call may wait on the keyring, so it runs on a worker.
    c.push_back(lier(
        "token_get", async, etats(), arguments(),
        [jeton = d.jeton](const ContexteAppel&) { return jeton->token_get(); }, d.ouvriers_jeton));
    // The shared pointer is copied into the handler, which keeps the store alive while a worker is
    // still using it.
    c.push_back(lier(
        "token_set", async, etats(), arguments(arg_chaine("token")),
        [jeton = d.jeton](const ContexteAppel&, std::string token) { return jeton->token_set(token); },
        d.ouvriers_jeton));
    c.push_back(lier(
        "token_clear", async, etats(), arguments(),
        [jeton = d.jeton](const ContexteAppel&) { return jeton->token_clear(); }, d.ouvriers_jeton));

    // Preferences and small queries.
    c.push_back(lier("onboarding_get", sync, etats(), arguments(),
                     [variables = d.contexte.variables](const ContexteAppel&) { return onboarding_get(variables); }));
    c.push_back(lier("onboarding_set", sync, etats(), arguments(arg_booleen("done")),
                     [variables = d.contexte.variables](const ContexteAppel&, bool fait) {
                         // The page's boolean becomes an explicit enumerator: true is `terminee`,
                         // false is `a_refaire`.
                         return onboarding_set(variables, fait ? Introduction::terminee : Introduction::a_refaire);
                     }));
    c.push_back(lier(
        "demarrage_actif", async, etats(), arguments(),
        [demarrage = d.demarrage](const ContexteAppel&) { return demarrage_actif(*demarrage); }, d.ouvriers_demarrage));
    c.push_back(lier(
        "regler_demarrage", async, etats(), arguments(arg_booleen("actif")),
        [demarrage = d.demarrage](const ContexteAppel&, bool actif) {
            return regler_demarrage(*demarrage, actif ? ReglageDemarrage::actif : ReglageDemarrage::inactif);
        },
        d.ouvriers_demarrage));
    // Asynchronous like the token commands, but no dedicated worker is named and no dependency is
    // captured.
    c.push_back(lier("biometric_confirm", async, etats(), arguments(arg_chaine("reason")),
                     [](const ContexteAppel&, std::string raison) { return biometric_confirm(raison); }));
    c.push_back(lier("notifier", sync, etats(), arguments(arg_chaine("titre"), arg_chaine("corps")),
                     [notificateur = d.notificateur](const ContexteAppel&, std::string titre, std::string corps) {
                         return notifier(*notificateur, titre, corps);
                     }));
    c.push_back(
        lier("distribution", sync, etats(), arguments(), [](const ContexteAppel&) { return Json(distribution()); }));
    c.push_back(
        lier("update_obstacle", sync, etats(), arguments(), [](const ContexteAppel&) { return update_obstacle(); }));
    return c;
}

}  // namespace pondhaven
