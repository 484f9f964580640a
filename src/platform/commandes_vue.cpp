// plugin:webview: the web views (one per window, under the window's label),
// their place and size in physical pixels, and the inspector of the test
// build.
#include "core/framework_fenetres.hpp"
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {

void ajouter_commandes_vue(TableCommandes& table, ApplicationGtk& app) {
    auto sur_vue = [&table, &app](std::string nom, std::function<Resultat<Json>(FenetreGtk&)> corps) {
        ajouter_sync(table, "webview|" + std::move(nom), {},
                     [&app, corps](const Json&, const ContexteAppel& c) -> Resultat<Json> {
                         FenetreGtk* fenetre = app.fenetre_gtk(c.label);
                         if (!fenetre) return erreur("fenetre introuvable : " + c.label);
                         return corps(*fenetre);
                     });
    };
    ajouter_sync(table, "webview|get_all_webviews", {}, [&app](const Json&, const ContexteAppel&) -> Resultat<Json> {
        Json vues = Json::array();
        for (const auto& label : app.labels()) vues.push_back(Json{{"label", label}, {"windowLabel", label}});
        return vues;
    });
    // The view's place inside its window and its size, as window|inner_size
    // counts: the toolkit's logical pixels times the window's scale.
    sur_vue("webview_position", [](FenetreGtk& f) -> Resultat<Json> {
        int x = 0, y = 0;
        GtkWidget* haut = gtk_widget_get_toplevel(GTK_WIDGET(f.vue()));
        if (gtk_widget_get_realized(GTK_WIDGET(f.vue())))
            gtk_widget_translate_coordinates(GTK_WIDGET(f.vue()), haut, 0, 0, &x, &y);
        const double e = f.echelle();
        return Json{{"x", int(x * e)}, {"y", int(y * e)}};
    });
    sur_vue("webview_size", [](FenetreGtk& f) -> Resultat<Json> {
        const double e = f.echelle();
        return Json{{"width", int(gtk_widget_get_allocated_width(GTK_WIDGET(f.vue())) * e)},
                    {"height", int(gtk_widget_get_allocated_height(GTK_WIDGET(f.vue())) * e)}};
    });
    // Opens the inspector, or closes it when it is open; replies whether it
    // is open now. Developer extras are turned on only here, and only in the
    // test build: the shipped program has no code that turns them on.
    sur_vue("internal_toggle_devtools", [&app](FenetreGtk& f) -> Resultat<Json> {
        PONDHAVEN_VERIFIER(outils_developpement_permis(app.options().automatisation));
#ifdef PONDHAVEN_AUTOMATISATION
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(f.vue()), TRUE);
        WebKitWebInspector* inspecteur = webkit_web_view_get_inspector(f.vue());
        const bool ouvert = webkit_web_inspector_get_web_view(inspecteur) != nullptr;
        if (ouvert)
            webkit_web_inspector_close(inspecteur);
        else
            webkit_web_inspector_show(inspecteur);
        return Json(!ouvert);
#else
        (void)f;
        return erreur("webview|internal_toggle_devtools : outils de developpement absents de ce programme");
#endif
    });
}

}  // namespace pondhaven::plateforme
