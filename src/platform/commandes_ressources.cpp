// plugin:resources: the page lets go of a resource it made (an image, a
// menu or an item, a page tray icon), in the calling window only.
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {

void ajouter_commandes_ressources(TableCommandes& table, ApplicationGtk& app) {
    ajouter_sync(table, "resources|close", {arg_rid("rid")},
                 [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                     PONDHAVEN_VERIFIER(app.ressources().fermer(c.label, a.at("rid").get<Rid>()));
                     return Json(nullptr);
                 });
}

}  // namespace pondhaven::plateforme
