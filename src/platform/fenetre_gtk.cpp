/*
 * Wraps one GTK window and its web view: it builds them from the settings, carries out the
 * operations asked for on the main thread, and turns GTK signals into events for the
 * ApplicationGtk. Sizes exchanged with callers are those of the page, so the menu bar's height is
 * added on the way to GTK and taken off on the way back. Closing is a request that the
 * application's listener may refuse. When GTK destroys the window, the signal handler has the
 * application forget the object, which deletes it; when the object goes first, its destructor
 * destroys the window.
 */
#include "platform/fenetre_gtk.hpp"

#include <cstdio>

#include "platform/application_gtk.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/jalons.hpp"

namespace pondhaven::plateforme {
// No monitor gives an empty optional. The model may be null in GDK, and a std::string must not be
// built from a null pointer.
std::optional<MoniteurInfo> info_moniteur(GdkMonitor* moniteur) {
    if (!moniteur) return std::nullopt;
    GdkRectangle z;
    gdk_monitor_get_geometry(moniteur, &z);
    const char* modele = gdk_monitor_get_model(moniteur);
    return MoniteurInfo{
        modele ? modele : "", {z.x, z.y, z.width, z.height}, double(gdk_monitor_get_scale_factor(moniteur))};
}

// The view is created first because the background and packing steps below need m_vue. The window
// itself is not shown here; that is left to montrer().
FenetreGtk::FenetreGtk(ApplicationGtk& app, const ReglagesFenetre& params) : m_app(app), m_label(params.label) {
    creer_vue(app, params);

    m_fenetre = GTK_WINDOW(gtk_application_window_new(app.gtk_app()));
    gtk_window_set_title(m_fenetre, params.titre.c_str());
    gtk_window_set_default_size(m_fenetre, params.largeur, params.hauteur);
    gtk_window_set_decorated(m_fenetre, params.decorations);
    gtk_window_set_keep_above(m_fenetre, params.toujours_devant);
    // GTK's hint says "skip", the setting says "show", hence the negation. The pager follows the
    // taskbar setting.
    gtk_window_set_skip_taskbar_hint(m_fenetre, !params.dans_la_barre_des_taches);
    gtk_window_set_skip_pager_hint(m_fenetre, !params.dans_la_barre_des_taches);
    gtk_window_set_accept_focus(m_fenetre, params.focus);
    gtk_window_set_focus_on_map(m_fenetre, params.focus);
    if (params.centree) gtk_window_set_position(m_fenetre, GTK_WIN_POS_CENTER);
    // Only the minimize setting picks the type: a window that cannot be maximized but can be
    // minimized stays NORMAL, and one that cannot be minimized becomes UTILITY.
    if (!params.maximisable || !params.minimisable)
        gtk_window_set_type_hint(m_fenetre,
                                 params.minimisable ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_UTILITY);
    if (!params.minimisable) {
        // Window managers offer minimize to utility windows too; the Motif
        // functions hint is the X11 way to take it away, listing what stays
        // (some managers ignore the "all but" form). Only for a window that
        // must not be minimized: the main window is maximized by the shell
        // itself, which a withdrawn maximize function would forbid.
        int fonctions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        // Minimize is never added. A resizable window that cannot be maximized ends with move,
        // close and resize.
        if (params.redimensionnable) fonctions |= GDK_FUNC_RESIZE;
        if (params.maximisable) fonctions |= GDK_FUNC_MAXIMIZE;
        // The handler below is a captureless lambda, as a C callback must be, so the mask travels
        // on the widget itself, packed into a pointer.
        g_object_set_data(G_OBJECT(m_fenetre), "fonctions-gestionnaire", GINT_TO_POINTER(fonctions));
        // The functions are set on the GDK window, which does not exist until the widget is
        // realized.
        g_signal_connect(m_fenetre, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                             garde_rappel("realize", [&] {
                                 const int permises =
                                     GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "fonctions-gestionnaire"));
                                 gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(permises));
                             });
                         }),
                         nullptr);
    }
    m_redimensionnable = params.redimensionnable;
    gtk_window_set_resizable(m_fenetre, params.redimensionnable);
    // 0 stands for no minimum on that side; the maxima stay optional instead.
    m_min = {params.largeur_min.value_or(0), params.hauteur_min.value_or(0)};
    m_max_largeur = params.largeur_max;
    m_max_hauteur = params.hauteur_max;
    appliquer_contraintes();

    // The visual has to be chosen before the window is realized. A screen without an alpha visual
    // keeps the default one. Transparency takes precedence: a background colour given as well is
    // ignored.
    if (params.transparente) {
        GdkScreen* ecran = gtk_widget_get_screen(GTK_WIDGET(m_fenetre));
        if (GdkVisual* visuel = gdk_screen_get_rgba_visual(ecran)) gtk_widget_set_visual(GTK_WIDGET(m_fenetre), visuel);
        gtk_widget_set_app_paintable(GTK_WIDGET(m_fenetre), TRUE);
        GdkRGBA transparent{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_vue, &transparent);
    } else if (params.fond) {
        // GDK wants channels from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2. The colour is set
        // on the view and, through CSS, on the window around it.
        GdkRGBA fond{params.fond->r / 255.0, params.fond->g / 255.0, params.fond->b / 255.0, params.fond->a / 255.0};
        webkit_web_view_set_background_color(m_vue, &fond);
        GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
        char regle[96];
        // Two hex digits per channel: 18, 24, 32 gives #121820. The alpha is left out, so the
        // window's own background is opaque.
        std::snprintf(regle, sizeof regle, "window { background-color: #%02x%02x%02x; }", params.fond->r,
                      params.fond->g, params.fond->b);
        gtk_css_provider_load_from_data(css.get(), regle, -1, nullptr);
        // The style context takes its own reference, so the local pointer may drop its one at the
        // end of the block. Added to this context alone, the rule does not reach other windows.
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_fenetre)),
                                       GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    // The web view fills the window below the menu bar a page may give it.
    m_boite = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(m_boite), GTK_WIDGET(m_vue), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_fenetre), m_boite);
    gtk_widget_show(m_boite);
    // `this` is the data of these handlers, and it is also the key by which the destructor and
    // sur_destruction disconnect them. A handler connected with other data would escape that
    // cleanup.
    g_signal_connect(m_fenetre, "delete-event", G_CALLBACK(sur_fermeture), this);
    g_signal_connect(m_fenetre, "window-state-event", G_CALLBACK(sur_etat), this);
    g_signal_connect(m_fenetre, "configure-event", G_CALLBACK(sur_configure), this);
    g_signal_connect(m_fenetre, "focus-out-event", G_CALLBACK(sur_focus_perdu), this);
    g_signal_connect(m_fenetre, "focus-in-event", G_CALLBACK(sur_focus_gagne), this);
    g_signal_connect(m_fenetre, "destroy", G_CALLBACK(sur_destruction), this);
    gtk_widget_show(GTK_WIDGET(m_vue));
#ifdef PONDHAVEN_AUTOMATISATION
    g_signal_connect(m_fenetre, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer donnees) -> gboolean {
                         jalon("montree_" + static_cast<FenetreGtk*>(donnees)->m_label);
                         return FALSE;
                     }),
                     this);
#endif
    jalon("vue_" + m_label);
}

// Runs in two situations. If GTK destroyed the window first, sur_destruction has set m_fenetre to
// null and the last block is skipped. Otherwise the handlers are cut before gtk_widget_destroy(),
// or "destroy" would call sur_destruction and delete this object a second time.
FenetreGtk::~FenetreGtk() {
    // A close request still waiting in the idle queue would otherwise run with a dangling pointer.
    if (m_fermeture != 0) g_source_remove(m_fermeture);
    if (m_contenu) g_signal_handlers_disconnect_by_data(m_contenu.get(), this);
    if (m_fenetre) {
        g_signal_handlers_disconnect_by_data(m_fenetre, this);
        g_signal_handlers_disconnect_by_data(m_vue, this);
        gtk_widget_destroy(GTK_WIDGET(m_fenetre));
    }
}

void FenetreGtk::montrer() {
    exiger_fil_principal();
    jalon("montrer_" + m_label);
    gtk_widget_show_all(GTK_WIDGET(m_fenetre));
    gtk_window_present(m_fenetre);
    jalon("presentee_" + m_label);
}

void FenetreGtk::cacher() {
    exiger_fil_principal();
    gtk_widget_hide(GTK_WIDGET(m_fenetre));
}

// Only asks for the close: the window is still there on return, and the listener may decide to
// keep it.
void FenetreGtk::fermer() {
    exiger_fil_principal();
    if (gtk_widget_get_realized(GTK_WIDGET(m_fenetre))) {
        gtk_window_close(m_fenetre);
        return;
    }
    // A window never shown has no GDK window, and gtk_window_close() then
    // does nothing: the window and its web process would stay for the life
    // of the program. Its close request is delivered here instead, from an
    // idle source like gtk_window_close()'s, so that a page closing its own
    // window is not destroyed under its message.
    if (m_fermeture == 0) m_fermeture = g_idle_add(fermer_sans_gdk, this);
}

// The id is cleared first: the source ends with this call, and `fenetre` may no longer exist
// afterwards.
gboolean FenetreGtk::fermer_sans_gdk(gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    fenetre->m_fermeture = 0;
    garde_rappel("fermeture", [&] {
        // The window may have been realized between the request and this idle call; the ordinary
        // path then applies.
        if (gtk_widget_get_realized(GTK_WIDGET(fenetre->m_fenetre))) {
            gtk_window_close(fenetre->m_fenetre);
            return;
        }
        // What GTK does with a window manager's close request: the listener
        // may keep the window (the main window is only hidden), else it goes.
        if (!fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::DemandeFermeture))
            gtk_widget_destroy(GTK_WIDGET(fenetre->m_fenetre));  // deletes `fenetre` (sur_destruction)
    });
    // A constant is returned on purpose: the object may have been deleted above, so no member can
    // be read here.
    return G_SOURCE_REMOVE;
}

bool FenetreGtk::visible() const {
    exiger_fil_principal();
    return gtk_widget_get_visible(GTK_WIDGET(m_fenetre));
}

// Reads the state last reported by sur_etat, not the last request: just after minimiser() it can
// still answer false.
bool FenetreGtk::minimisee() const {
    exiger_fil_principal();
    return m_etat & GDK_WINDOW_STATE_ICONIFIED;
}

bool FenetreGtk::maximisee() const {
    exiger_fil_principal();
    return gtk_window_is_maximized(m_fenetre);
}

// Also taken from the state kept by sur_etat, so it changes when the event arrives.
bool FenetreGtk::plein_ecran() const {
    exiger_fil_principal();
    return m_etat & GDK_WINDOW_STATE_FULLSCREEN;
}

bool FenetreGtk::focus() const {
    exiger_fil_principal();
    return gtk_window_is_active(m_fenetre);
}

void FenetreGtk::minimiser() {
    exiger_fil_principal();
    gtk_window_iconify(m_fenetre);
}

void FenetreGtk::deminimiser() {
    exiger_fil_principal();
    gtk_window_deiconify(m_fenetre);
}

void FenetreGtk::maximiser() {
    exiger_fil_principal();
    // GTK sends size hints and resizes from an idle handler, but the
    // maximize request at once: flush the pending ones first, or the
    // window manager sees the old hints (a fixed size cannot be
    // maximized) and remembers the old size as the one to restore.
    gtk_container_check_resize(GTK_CONTAINER(m_fenetre));
    gtk_window_maximize(m_fenetre);
}

void FenetreGtk::demaximiser() {
    exiger_fil_principal();
    gtk_window_unmaximize(m_fenetre);
}

// The main-thread check is made by the methods called.
void FenetreGtk::basculer_maximisation() { maximisee() ? demaximiser() : maximiser(); }

void FenetreGtk::quitter_plein_ecran() {
    exiger_fil_principal();
    gtk_window_unfullscreen(m_fenetre);
}

void FenetreGtk::donner_focus() {
    exiger_fil_principal();
    gtk_window_present(m_fenetre);
}

// Hands the move over to the window manager, starting from the pointer's present position on the
// screen and with button 1 as the one held. Without a seat or a pointer nothing happens.
void FenetreGtk::commencer_deplacement() {
    exiger_fil_principal();
    GdkDisplay* affichage = gtk_widget_get_display(GTK_WIDGET(m_fenetre));
    GdkSeat* siege = gdk_display_get_default_seat(affichage);
    GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
    if (!pointeur) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointeur, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_fenetre, 1, x, y, GDK_CURRENT_TIME);
}

std::string FenetreGtk::titre() const {
    exiger_fil_principal();
    // GTK returns null when no title is set.
    const char* t = gtk_window_get_title(m_fenetre);
    return t ? t : "";
}

// The position is the window's, but the height is the page's: an 800x625 window with a 25-pixel
// bar gives 800x600.
Rectangle FenetreGtk::geometrie() const {
    exiger_fil_principal();
    Rectangle r;
    gtk_window_get_position(m_fenetre, &r.x, &r.y);
    gtk_window_get_size(m_fenetre, &r.largeur, &r.hauteur);
    r.hauteur -= m_hauteur_barre;
    return r;
}

// Inverse of geometrie(): asking for 800x600 under a 25-pixel bar resizes the window to 800x625.
void FenetreGtk::definir_taille(int largeur, int hauteur) {
    exiger_fil_principal();
    gtk_window_resize(m_fenetre, largeur, hauteur + m_hauteur_barre);
}

// Puts in, replaces or, with null, removes the menu bar. Giving the bar already in place does
// nothing.
void FenetreGtk::definir_barre_menu(GtkWidget* barre) {
    exiger_fil_principal();
    if (barre == m_barre) return;
    // Must be read before m_hauteur_barre changes, since geometrie() subtracts the height of the
    // old bar.
    const Rectangle page = geometrie();
    if (m_barre) gtk_container_remove(GTK_CONTAINER(m_boite), m_barre);
    m_barre = barre;
    m_hauteur_barre = 0;
    if (m_barre) {
        gtk_box_pack_start(GTK_BOX(m_boite), m_barre, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(m_boite), m_barre, 0);
        gtk_widget_show_all(m_barre);
        // Measured after showing the bar, because GTK reports a height of 0 for a hidden widget.
        // Only the natural height is asked for.
        gtk_widget_get_preferred_height(m_barre, nullptr, &m_hauteur_barre);
    }
    // The page keeps its size: the bar's height is added to the window,
    // and to its size limits when it has some (the main window's is fixed).
    appliquer_contraintes();
    // Replacing a 25-pixel bar with a 30-pixel one around an 800x600 page takes the window from
    // 800x625 to 800x630.
    gtk_window_resize(m_fenetre, page.largeur, page.hauteur + m_hauteur_barre);
}

void FenetreGtk::definir_taille_min(int largeur, int hauteur) {
    exiger_fil_principal();
    m_min = {largeur, hauteur};
    appliquer_contraintes();
}

// An empty side has no limit; both empty remove the maximum altogether.
void FenetreGtk::definir_taille_max(std::optional<int> largeur, std::optional<int> hauteur) {
    exiger_fil_principal();
    m_max_largeur = largeur;
    m_max_hauteur = hauteur;
    appliquer_contraintes();
}

void FenetreGtk::deplacer(int x, int y) {
    exiger_fil_principal();
    gtk_window_move(m_fenetre, x, y);
}

double FenetreGtk::echelle() const {
    exiger_fil_principal();
    return gtk_widget_get_scale_factor(GTK_WIDGET(m_fenetre));
}

// A window not yet realized has no GDK window, hence no monitor to report.
std::optional<MoniteurInfo> FenetreGtk::moniteur() const {
    exiger_fil_principal();
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(m_fenetre));
    if (!w) return std::nullopt;
    return info_moniteur(gdk_display_get_monitor_at_window(gdk_window_get_display(w), w));
}

// Rebuilds the full set of hints each time, because the GTK call replaces the earlier ones. It
// must therefore run again after a change to the limits or to the bar's height.
void FenetreGtk::appliquer_contraintes() {
    GdkGeometry geometrie{};
    int masque = 0;
    // One positive side is enough to set the hint. A 400x300 minimum with a 25-pixel bar is sent
    // as 400x325.
    if (m_min.first > 0 || m_min.second > 0) {
        geometrie.min_width = m_min.first;
        geometrie.min_height = m_min.second + m_hauteur_barre;
        masque |= GDK_HINT_MIN_SIZE;
    }
    if (m_max_largeur || m_max_hauteur) {
        // The hint carries both sides, so a missing one gets G_MAXSHORT: a maximum width of 800
        // alone gives 800x32767.
        geometrie.max_width = m_max_largeur.value_or(G_MAXSHORT);
        geometrie.max_height = m_max_hauteur ? *m_max_hauteur + m_hauteur_barre : G_MAXSHORT;
        masque |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(m_fenetre, nullptr, &geometrie, GdkWindowHints(masque));
}

// TRUE stops GTK there and keeps the window. FALSE lets its default handling destroy it, which
// leads to sur_destruction.
gboolean FenetreGtk::sur_fermeture(GtkWidget*, GdkEvent*, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    return garde_rappel("fermeture", [&]() -> gboolean {
        return fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::DemandeFermeture) ? TRUE : FALSE;
    });
}

gboolean FenetreGtk::sur_etat(GtkWidget*, GdkEventWindowState* evenement, gpointer donnees) {
    garde_rappel("etat de fenetre", [&] { static_cast<FenetreGtk*>(donnees)->m_etat = evenement->new_window_state; });
    return FALSE;
}

// Compares the geometry with the last one seen. The first event while mapped only sets the
// starting point and reports nothing. Going from (100, 100) to (120, 100) at the same size sends
// Deplacee alone; a change of both sends both, the move first.
gboolean FenetreGtk::sur_configure(GtkWidget* widget, GdkEventConfigure*, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    garde_rappel("configure", [&] {
        // A hidden window does not move for the user; GTK then reports the
        // position it would choose when showing it, not where it was.
        if (!gtk_widget_get_mapped(widget)) return;
        const Rectangle actuelle = fenetre->geometrie();
        const auto precedente = fenetre->m_derniere_geometrie;
        // Stored before the listeners are called, so that an event they provoke is compared with
        // the current geometry.
        fenetre->m_derniere_geometrie = actuelle;
        if (!precedente) return;
        if (precedente->x != actuelle.x || precedente->y != actuelle.y)
            fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::Deplacee);
        if (precedente->largeur != actuelle.largeur || precedente->hauteur != actuelle.hauteur)
            fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::Redimensionnee);
    });
    return FALSE;
}

gboolean FenetreGtk::sur_focus_perdu(GtkWidget*, GdkEvent*, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    garde_rappel("focus perdu", [&] { fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::FocusPerdu); });
    return FALSE;
}

gboolean FenetreGtk::sur_focus_gagne(GtkWidget*, GdkEvent*, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    garde_rappel("focus gagne", [&] { fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::FocusGagne); });
    return FALSE;
}

// The last step of a window's life when GTK destroys it first. The listener is told while the
// object still exists, then the application forgets it.
void FenetreGtk::sur_destruction(GtkWidget*, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    garde_rappel("destruction", [&] {
        g_signal_handlers_disconnect_by_data(fenetre->m_fenetre, fenetre);
        g_signal_handlers_disconnect_by_data(fenetre->m_vue, fenetre);
        // Null tells the destructor, which oublier() sets off, that the widget is already being
        // destroyed. The bar is a child of the window and goes with it.
        fenetre->m_fenetre = nullptr;
        fenetre->m_barre = nullptr;
        // The listener's exception must not keep the window in the table.
        garde_rappel("destruction", [&] { fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::Detruite); });
        fenetre->m_app.oublier(*fenetre);  // deletes `fenetre`
    });
}

}  // namespace pondhaven::plateforme
