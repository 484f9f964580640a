// plugin:shell: opening links in the system browser, only those the
// external-link pattern accepts.
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {

void ajouter_commandes_shell(TableCommandes& table, ApplicationGtk& app) {
    ajouter_sync(table, "shell|open", {arg_chaine("path"), arg_quelconque("with")},
                 [&app](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                     auto ouvert = app.ouvrir_externe(a["path"].get<std::string>());
                     if (!ouvert) return erreur(ouvert.erreur());
                     return Json(nullptr);
                 });
}

}  // namespace pondhaven::plateforme
