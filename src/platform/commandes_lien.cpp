// plugin:deep-link: the link the program was opened with, if any.
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {

void ajouter_commandes_lien(TableCommandes& table, ApplicationGtk& app) {
    ajouter_sync(table, "deep-link|get_current", {}, [&app](const Json&, const ContexteAppel&) -> Resultat<Json> {
        const auto& lien_courant = app.options().lien_courant;
        if (!lien_courant) return Json(nullptr);
        auto lien = lien_courant();
        if (!lien) return Json(nullptr);
        return Json::array({*lien});
    });
}

}  // namespace pondhaven::plateforme
