// plugin:window: actions and questions, always on the calling window, and
// the monitors.
#include "core/framework_fenetres.hpp"
#include "platform/commandes_framework.hpp"

namespace pondhaven::plateforme {
namespace {

// A rectangle is sent as two objects, its size here and its position below. A screen of 1920 x
// 1080 placed right of another one gives {"width": 1920, "height": 1080} and {"x": 1920, "y": 0}.
Json json_rectangle_taille(const Rectangle& r) { return Json{{"width", r.largeur}, {"height", r.hauteur}}; }
Json json_rectangle_position(const Rectangle& r) { return Json{{"x", r.x}, {"y", r.y}}; }
// The one shape for every command that answers a monitor. Zone values go out as they are, with the
// scale beside them, whereas the window sizes and positions below are multiplied by the scale
// first.
Json json_moniteur(const MoniteurInfo& m) {
    return Json{{"name", m.nom},
                {"position", json_rectangle_position(m.zone)},
                {"size", json_rectangle_taille(m.zone)},
                {"scaleFactor", m.echelle}};
}

// A coordinate in physical pixels.
Argument arg_coordonnee(std::string cle) {
    // Only the type is checked, and the number passes through unchanged, so a fraction is still
    // there when monitor_from_point reads it as a double. An absent value is refused like a wrong
    // type.
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (valeur && valeur->is_number()) return *valeur;
                return erreur("un nombre");
            }};
}

}  // namespace

// The stored commands keep a reference to app, so it must outlive the table's use. The helpers
// sur_fenetre and action are called only while this function runs.
void ajouter_commandes_fenetre(TableCommandes& table, ApplicationGtk& app) {
    auto sur_fenetre = [&table, &app](std::string nom, std::function<Json(FenetreGtk&)> corps) {
        // ajouter_sync puts "plugin:" in front, so "close" is registered as "plugin:window|close".
        // These commands take no arguments: the window comes from the caller's label.
        ajouter_sync(table, "window|" + std::move(nom), {},
                     [&app, corps](const Json&, const ContexteAppel& c) -> Resultat<Json> {
                         // Looked up at each call instead of being captured, so that a command
                         // arriving after its window has gone gets an error, not a stale pointer.
                         FenetreGtk* fenetre = app.fenetre_gtk(c.label);
                         if (!fenetre) return erreur("fenetre introuvable : " + c.label);
                         return corps(*fenetre);
                     });
    };
    // Wraps a FenetreWeb method without arguments or result as a command that answers null. The
    // method pointer is copied into the stored function.
    auto action = [&sur_fenetre](std::string nom, void (FenetreWeb::*methode)()) {
        sur_fenetre(std::move(nom), [methode](FenetreGtk& f) {
            (f.*methode)();
            return Json(nullptr);
        });
    };
    action("close", &FenetreWeb::fermer);
    action("hide", &FenetreWeb::cacher);
    action("show", &FenetreWeb::montrer);
    action("minimize", &FenetreWeb::minimiser);
    action("unminimize", &FenetreWeb::deminimiser);
    action("set_focus", &FenetreWeb::donner_focus);
    action("start_dragging", &FenetreWeb::commencer_deplacement);
    action("toggle_maximize", &FenetreWeb::basculer_maximisation);
    // Two command names for the same toggle.
    action("internal_toggle_maximize", &FenetreWeb::basculer_maximisation);
    sur_fenetre("is_visible", [](FenetreGtk& f) { return Json(f.visible()); });
    sur_fenetre("is_minimized", [](FenetreGtk& f) { return Json(f.minimisee()); });
    sur_fenetre("is_maximized", [](FenetreGtk& f) { return Json(f.maximisee()); });
    sur_fenetre("is_fullscreen", [](FenetreGtk& f) { return Json(f.plein_ecran()); });
    sur_fenetre("is_focused", [](FenetreGtk& f) { return Json(f.focus()); });
    // GTK answers a gboolean, which is an int: without bool() the page would receive 1 or 0 in
    // place of true or false.
    sur_fenetre("is_decorated", [](FenetreGtk& f) { return Json(bool(gtk_window_get_decorated(f.gtk()))); });
    sur_fenetre("is_resizable", [](FenetreGtk& f) { return Json(bool(gtk_window_get_resizable(f.gtk()))); });
    sur_fenetre("is_always_on_top", [](FenetreGtk& f) {
        // A widget has no GdkWindow before it is realised; the answer is then false.
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(f.gtk()));
        return Json(w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ABOVE));
    });
    sur_fenetre("is_maximizable", [&app](FenetreGtk& f) {
        // Answered from the configuration, by the first entry with this label. A window that has
        // no entry there counts as maximizable.
        for (const auto& c : app.configuration().fenetres)
            if (c.label == f.label()) return Json(c.maximisable);
        return Json(true);
    });
    sur_fenetre("is_minimizable", [](FenetreGtk&) { return Json(true); });
    sur_fenetre("is_closable", [](FenetreGtk& f) { return Json(bool(gtk_window_get_deletable(f.gtk()))); });
    sur_fenetre("is_enabled", [](FenetreGtk& f) { return Json(bool(gtk_widget_get_sensitive(GTK_WIDGET(f.gtk())))); });
    sur_fenetre("title", [](FenetreGtk& f) { return Json(f.titre()); });
    sur_fenetre("scale_factor", [](FenetreGtk& f) { return Json(f.echelle()); });
    sur_fenetre("inner_size", [](FenetreGtk& f) {
        Rectangle r = f.geometrie();
        // Sizes are multiplied by the scale and truncated: 801 at a scale of 1.5 is 1201.5 and
        // goes out as 1201.
        const double e = f.echelle();
        return Json{{"width", int(r.largeur * e)}, {"height", int(r.hauteur * e)}};
    });
    sur_fenetre("outer_size", [](FenetreGtk& f) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(f.gtk()));
        // The frame extents include the window manager's decorations. The zeros stay, and are the
        // answer, when the window is not realised yet.
        GdkRectangle cadre{0, 0, 0, 0};
        if (w) gdk_window_get_frame_extents(w, &cadre);
        const double e = f.echelle();
        return Json{{"width", int(cadre.width * e)}, {"height", int(cadre.height * e)}};
    });
    sur_fenetre("inner_position", [](FenetreGtk& f) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(f.gtk()));
        int x = 0, y = 0;
        // The origin of the window's own area in root coordinates, without the frame; 0, 0 when
        // not realised.
        if (w) gdk_window_get_origin(w, &x, &y);
        const double e = f.echelle();
        return Json{{"x", int(x * e)}, {"y", int(y * e)}};
    });
    sur_fenetre("outer_position", [](FenetreGtk& f) {
        const Rectangle r = f.geometrie();
        const double e = f.echelle();
        // int() cuts toward zero, so a negative coordinate moves right or down: -101 at 1.5 is
        // -151.5 and becomes -151.
        return Json{{"x", int(r.x * e)}, {"y", int(r.y * e)}};
    });
    sur_fenetre("theme", [](FenetreGtk&) {
        // g_object_get writes a whole gboolean through this pointer, so the variable must not be a
        // bool. The setting belongs to the toolkit, so the calling window plays no part.
        gboolean sombre = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &sombre, nullptr);
        return Json(sombre ? "dark" : "light");
    });
    // Registered directly, without sur_fenetre: the answer does not depend on the calling window,
    // which is not looked up.
    ajouter_sync(table, "window|get_all_windows", {}, [&app](const Json&, const ContexteAppel&) -> Resultat<Json> {
        Json labels = Json::array();
        for (const auto& label : app.labels()) labels.push_back(label);
        return labels;
    });
    ajouter_sync(table, "window|available_monitors", {}, [&app](const Json&, const ContexteAppel&) -> Resultat<Json> {
        Json liste = Json::array();
        for (const auto& m : app.moniteurs()) liste.push_back(json_moniteur(m));
        return liste;
    });
    ajouter_sync(table, "window|primary_monitor", {}, [&app](const Json&, const ContexteAppel&) -> Resultat<Json> {
        auto m = app.moniteur_principal();
        return m ? json_moniteur(*m) : Json(nullptr);
    });
    sur_fenetre("current_monitor", [](FenetreGtk& f) {
        auto m = f.moniteur();
        return m ? json_moniteur(*m) : Json(nullptr);
    });
    // The pointer of the window's seat, in physical pixels of the screen.
    sur_fenetre("cursor_position", [](FenetreGtk& f) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(f.gtk()));
        // Without a GdkWindow the default display is used. Each later step passes a null on, and
        // the position then stays at 0, 0.
        GdkDisplay* affichage = w ? gdk_window_get_display(w) : gdk_display_get_default();
        GdkSeat* siege = affichage ? gdk_display_get_default_seat(affichage) : nullptr;
        GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
        int x = 0, y = 0;
        if (pointeur) gdk_device_get_position(pointeur, nullptr, &x, &y);
        const double e = f.echelle();
        // Not truncated, unlike the window positions: 101 at a scale of 1.5 is sent as 151.5.
        return Json{{"x", x * e}, {"y", y * e}};
    });
    ajouter_sync(table, "window|monitor_from_point", {arg_coordonnee("x"), arg_coordonnee("y")},
                 [&app](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                     // The list is taken once. The index found in zones is used on this same
                     // vector, so both must keep the same order and length.
                     const auto moniteurs = app.moniteurs();
                     std::vector<ZoneMoniteur> zones;
                     for (const auto& m : moniteurs)
                         zones.push_back({m.zone.x, m.zone.y, m.zone.largeur, m.zone.hauteur, m.echelle});
                     const auto i = moniteur_au_point(zones, a["x"].get<double>(), a["y"].get<double>());
                     return i ? json_moniteur(moniteurs[*i]) : Json(nullptr);
                 });
    // Registered so that the page gets the precise refusal instead of the general answer for a
    // command missing from the table. The name is copied into a std::string that the stored
    // function owns.
    for (const char* nom : {"window|activity_name", "window|scene_identifier"}) {
        ajouter_sync(table, nom, {}, [nom = std::string(nom)](const Json&, const ContexteAppel&) -> Resultat<Json> {
            return erreur(refus_hors_linux(nom));
        });
    }
}

}  // namespace pondhaven::plateforme
