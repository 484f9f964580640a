// plugin:app: the application's identity and the listener stubs (the
// package kind is the update module's).
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {

void ajouter_commandes_app(TableCommandes& table, ApplicationGtk& app) {
    const Configuration& config = app.configuration();
    auto valeur = [&table](std::string nom, Json v) {
        // Each value is captured by copy in the registered body, so the answer is fixed at
        // registration: the command holds no reference to `config`, and a later change to the
        // configuration would not show in it.
        ajouter_sync(table, std::move(nom), {}, [v](const Json&, const ContexteAppel&) -> Resultat<Json> { return v; });
    };
    valeur("app|name", config.nom_produit);
    valeur("app|version", config.version);
    valeur("app|identifier", config.identifiant);
    valeur("app|framework_version", "1.0.0");
    valeur("app|supports_multiple_windows", true);
    // Neither body reads its arguments: the page's call is answered with null, and no event name
    // or handler is kept on this side.
    ajouter_sync(table, "app|register_listener", {arg_chaine("event"), arg_quelconque("handler")},
                 [](const Json&, const ContexteAppel&) -> Resultat<Json> { return Json(nullptr); });
    ajouter_sync(table, "app|remove_listener", {arg_chaine("event"), arg_quelconque("id")},
                 [](const Json&, const ContexteAppel&) -> Resultat<Json> { return Json(nullptr); });
}

}  // namespace pondhaven::plateforme
