// plugin:process: the page ends or restarts the program.
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {
namespace {

// Lets the page leave the number out: absent and null both become 0, an integer passes unchanged,
// and anything else, such as "3" or 1.5, is refused.
Argument arg_entier_optionnel(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur || valeur->is_null()) return Json(0);
                if (valeur->is_number_integer()) return *valeur;
                return erreur("un entier");
            }};
}

}  // namespace

void ajouter_commandes_processus(TableCommandes& table, ApplicationGtk& app) {
    ajouter_sync(table, "process|exit", {arg_entier_optionnel("code")},
                 [&app](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                     const int code = a["code"].get<int>();
                     // Quitting is handed to app.poster() rather than called inside the command.
                     // `code` is captured by copy because this body's locals may be gone when the
                     // posted function runs.
                     app.poster([&app, code] { app.quitter(code); });
                     return Json(nullptr);
                 });
    ajouter_sync(table, "process|restart", {}, [&app](const Json&, const ContexteAppel&) -> Resultat<Json> {
        app.poster([&app] { app.redemarrer(); });
        return Json(nullptr);
    });
}

}  // namespace pondhaven::plateforme
