// plugin:event: a page listens for events and emits them to the windows.
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {

void ajouter_commandes_evenement(TableCommandes& table, ApplicationGtk& app) {
    ajouter_sync(table, "event|listen", {arg_chaine("event"), arg_quelconque("handler")},
                 [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                     // The window is looked up by label at each call instead of being captured, so
                     // a command that outlives its window gets an error rather than a dangling
                     // pointer.
                     FenetreGtk* fenetre = app.fenetre_gtk(c.label);
                     if (!fenetre) return erreur("fenetre introuvable : " + c.label);
                     fenetre->ecouter(a["event"].get<std::string>());
                     // The page's own handler value comes back as the answer: a call with handler
                     // 7 is answered 7, and no separate identifier is created here.
                     return a["handler"];
                 });
    ajouter_sync(table, "event|unlisten", {arg_chaine("event"), arg_quelconque("eventId")},
                 [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                     // Unlike listen, a window that is no longer found is not an error: there is
                     // nothing left to stop, and the page gets null either way.
                     if (FenetreGtk* fenetre = app.fenetre_gtk(c.label))
                         fenetre->ne_plus_ecouter(a["event"].get<std::string>());
                     return Json(nullptr);
                 });
    ajouter_sync(table, "event|emit", {arg_chaine("event"), arg_quelconque("payload")},
                 [&app](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                     // No target label is given here, which is what sets this apart from emit_to.
                     // A payload the page left out travels as null, because arg_quelconque turns
                     // an absent argument into null.
                     app.emettre(a["event"].get<std::string>(), a["payload"], std::nullopt);
                     return Json(nullptr);
                 });
    ajouter_sync(table, "event|emit_to", {arg_chaine("target"), arg_chaine("event"), arg_quelconque("payload")},
                 [&app](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                     app.emettre(a["event"].get<std::string>(), a["payload"], a["target"].get<std::string>());
                     return Json(nullptr);
                 });
}

}  // namespace pondhaven::plateforme
