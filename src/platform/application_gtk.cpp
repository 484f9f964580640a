#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "core/pages_servies.hpp"
#include "platform/application.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/gobject.hpp"
#include "platform/pont_js.hpp"

namespace pondhaven::plateforme {
namespace {

std::string aleatoire_base64(std::size_t octets) {
    std::vector<unsigned char> tampon(octets);
    if (RAND_bytes(tampon.data(), static_cast<int>(tampon.size())) != 1) {
        // Without a random source the nonces and channel keys would be guessable.
        std::fprintf(stderr, "generateur aleatoire indisponible\n");
        std::abort();
    }
    GChaine texte(g_base64_encode(tampon.data(), tampon.size()));
    return texte.str();
}

std::string aleatoire_hex(std::size_t octets) {
    std::vector<unsigned char> tampon(octets);
    if (RAND_bytes(tampon.data(), static_cast<int>(tampon.size())) != 1) std::abort();
    static const char chiffres[] = "0123456789abcdef";
    std::string texte;
    for (unsigned char c : tampon) {
        texte += chiffres[c >> 4];
        texte += chiffres[c & 15];
    }
    return texte;
}

// Put in front of each command-line argument before GTK and GIO see the
// list (see ApplicationGtkImpl::executer); no option starts with it.
constexpr std::string_view kMarqueArgument = "=";

std::string url_de_page(const std::string& page) {
    std::string url = std::string(kSchema) + "://" + std::string(kHote) + "/";
    return url + page;
}

// Replies and events carry text from outside (links, page arguments, error
// messages): serialised so that invalid UTF-8 cannot throw.
std::string enveloppe_ok(const Json& valeur) { return texte_json(Json{{"ok", valeur}}); }
std::string enveloppe_erreur(const std::string& message) { return texte_json(Json{{"err", message}}); }

// The bridge for one document: the template with its channel key and its
// event token.
std::string source_du_pont(const std::string& cle, const std::string& jeton) {
    std::string source(kPontJs);
    using Marque = std::pair<std::string_view, const std::string&>;
    for (const auto& [marque, valeur] : {Marque{"__CLE_DU_CANAL__", cle}, Marque{"__JETON_DES_EVENEMENTS__", jeton}}) {
        const auto position = source.find(marque);
        if (position == std::string::npos) {
            std::fprintf(stderr, "pont des pages sans la marque %.*s\n", int(marque.size()), marque.data());
            std::abort();
        }
        source.replace(position, marque.size(), valeur);
    }
    return source;
}

// The reply to one script message. It is given once, on the main thread,
// from whichever thread the command finishes on; if every holder lets it go
// without answering (a dispatcher bug), the page still gets an error rather
// than a promise that never settles.
class ReponseScript {
public:
    using Poster = std::function<void(std::function<void()>)>;
    ReponseScript(WebKitScriptMessageReply* reponse, JSCContext* contexte, Poster poster)
        : m_reponse(webkit_script_message_reply_ref(reponse)),
          m_contexte(static_cast<JSCContext*>(g_object_ref(contexte))),
          m_poster(std::move(poster)) {}
    ReponseScript(const ReponseScript&) = delete;
    ReponseScript& operator=(const ReponseScript&) = delete;
    ~ReponseScript() { livrer(enveloppe_erreur("erreur interne : commande sans reponse")); }

    void livrer(std::string texte) {
        if (m_donnee.exchange(true)) return;
        auto envoyer = [reponse = m_reponse, contexte = m_contexte, texte = std::move(texte)] {
            JSCValue* valeur = jsc_value_new_string(contexte, texte.c_str());
            webkit_script_message_reply_return_value(reponse, valeur);
            g_object_unref(valeur);
            webkit_script_message_reply_unref(reponse);
            g_object_unref(contexte);
        };
        if (g_main_context_is_owner(g_main_context_default()))
            envoyer();
        else
            m_poster(std::move(envoyer));
    }

private:
    WebKitScriptMessageReply* m_reponse;  // one reference, released with the reply
    JSCContext* m_contexte;               // one reference, released with the reply
    Poster m_poster;
    std::atomic<bool> m_donnee{false};
};

std::optional<MoniteurInfo> info_moniteur(GdkMonitor* moniteur) {
    if (!moniteur) return std::nullopt;
    GdkRectangle z;
    gdk_monitor_get_geometry(moniteur, &z);
    const char* modele = gdk_monitor_get_model(moniteur);
    return MoniteurInfo{
        modele ? modele : "", {z.x, z.y, z.width, z.height}, double(gdk_monitor_get_scale_factor(moniteur))};
}

class ApplicationGtkImpl;

class FenetreGtk final : public FenetreWeb {
public:
    FenetreGtk(ApplicationGtkImpl& app, const ParamsFenetre& params);
    ~FenetreGtk() override;

    const std::string& label() const override { return m_label; }
    void montrer() override {
        gtk_widget_show_all(GTK_WIDGET(m_fenetre));
        gtk_window_present(m_fenetre);
    }
    void cacher() override { gtk_widget_hide(GTK_WIDGET(m_fenetre)); }
    void fermer() override { gtk_window_close(m_fenetre); }
    bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(m_fenetre)); }
    bool minimisee() const override { return m_etat & GDK_WINDOW_STATE_ICONIFIED; }
    bool maximisee() const override { return gtk_window_is_maximized(m_fenetre); }
    bool plein_ecran() const override { return m_etat & GDK_WINDOW_STATE_FULLSCREEN; }
    bool focus() const override { return gtk_window_is_active(m_fenetre); }
    void minimiser() override { gtk_window_iconify(m_fenetre); }
    void deminimiser() override { gtk_window_deiconify(m_fenetre); }
    void maximiser() override {
        // GTK sends size hints and resizes from an idle handler, but the
        // maximize request at once: flush the pending ones first, or the
        // window manager sees the old hints (a fixed size cannot be
        // maximized) and remembers the old size as the one to restore.
        gtk_container_check_resize(GTK_CONTAINER(m_fenetre));
        gtk_window_maximize(m_fenetre);
    }
    void demaximiser() override { gtk_window_unmaximize(m_fenetre); }
    void basculer_maximisation() override { maximisee() ? demaximiser() : maximiser(); }
    void quitter_plein_ecran() override { gtk_window_unfullscreen(m_fenetre); }
    void donner_focus() override { gtk_window_present(m_fenetre); }
    void commencer_deplacement() override;
    std::string titre() const override {
        const char* t = gtk_window_get_title(m_fenetre);
        return t ? t : "";
    }
    Rectangle geometrie() const override {
        Rectangle r;
        gtk_window_get_position(m_fenetre, &r.x, &r.y);
        gtk_window_get_size(m_fenetre, &r.largeur, &r.hauteur);
        return r;
    }
    void definir_taille(int largeur, int hauteur) override { gtk_window_resize(m_fenetre, largeur, hauteur); }
    void definir_taille_min(int largeur, int hauteur) override {
        m_min = {largeur, hauteur};
        appliquer_contraintes();
    }
    void definir_taille_max(std::optional<int> largeur, std::optional<int> hauteur) override {
        m_max_largeur = largeur;
        m_max_hauteur = hauteur;
        appliquer_contraintes();
    }
    void definir_redimensionnable(bool oui) override { gtk_window_set_resizable(m_fenetre, oui); }
    void deplacer(int x, int y) override { gtk_window_move(m_fenetre, x, y); }
    double echelle() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(m_fenetre)); }
    std::optional<MoniteurInfo> moniteur() const override {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(m_fenetre));
        if (!w) return std::nullopt;
        return info_moniteur(gdk_display_get_monitor_at_window(gdk_window_get_display(w), w));
    }
    void executer_script(const std::string& script) override {
        webkit_web_view_evaluate_javascript(m_vue, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    WebKitWebView* vue() const { return m_vue; }
    GtkWindow* gtk() const { return m_fenetre; }
    void charger(const std::string& page) { webkit_web_view_load_uri(m_vue, url_de_page(page).c_str()); }
    void livrer_evenement(const std::string& evenement, const Json& charge);
    // A load of the main frame starts: the coming document gets a bridge
    // with a key and an event token of its own.
    void preparer_pont();
    bool ecoute(const std::string& evenement) const { return m_evenements.count(evenement) > 0; }
    void ecouter(const std::string& evenement) { m_evenements[evenement]++; }
    void ne_plus_ecouter(const std::string& evenement) {
        auto it = m_evenements.find(evenement);
        if (it != m_evenements.end() && --it->second <= 0) m_evenements.erase(it);
    }

private:
    friend class ApplicationGtkImpl;
    void appliquer_contraintes();
    static gboolean sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                                gpointer donnees);
    static void sur_chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees);
    static gboolean sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer donnees);
    static gboolean sur_politique(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer donnees);
    static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer donnees);
    static gboolean sur_etat(GtkWidget*, GdkEventWindowState* evenement, gpointer donnees);
    static gboolean sur_configure(GtkWidget*, GdkEventConfigure* evenement, gpointer donnees);
    static gboolean sur_focus_perdu(GtkWidget*, GdkEvent*, gpointer donnees);
    static gboolean sur_focus_gagne(GtkWidget*, GdkEvent*, gpointer donnees);
    static void sur_destruction(GtkWidget*, gpointer donnees);

    ApplicationGtkImpl& m_app;
    std::string m_label;
    ClesDuCanal m_cles{[] { return aleatoire_hex(kLongueurCle / 2); }};
    ClesDuCanal m_jetons{[] { return aleatoire_hex(kLongueurCle / 2); }};  // event tokens, renewed alike
    std::string m_uri_validee;       // the committed document's URI when it is one of the shell's pages
    GtkWindow* m_fenetre = nullptr;  // owned by GTK (toplevel)
    WebKitWebView* m_vue = nullptr;  // owned by the window
    GObjectPtr<WebKitUserContentManager> m_contenu;
    std::map<std::string, int> m_evenements;
    GdkWindowState m_etat = GdkWindowState(0);
    std::pair<int, int> m_min{0, 0};
    std::optional<int> m_max_largeur, m_max_hauteur;
    bool m_redimensionnable = true;
    std::optional<Rectangle> m_derniere_geometrie;
};

class ApplicationGtkImpl final : public ApplicationGtk {
public:
    explicit ApplicationGtkImpl(OptionsApplication options);
    ~ApplicationGtkImpl() override;

    int executer(int argc, char** argv) override;
    FenetreWeb* fenetre(std::string_view label) override {
        auto it = m_fenetres.find(std::string(label));
        return it == m_fenetres.end() ? nullptr : it->second.get();
    }
    Resultat<FenetreWeb*> creer_fenetre(const ParamsFenetre& params) override;
    void emettre(const std::string& evenement, const Json& charge, const std::optional<std::string>& label) override;
    void quitter(int code) override;
    void redemarrer() override;
    std::vector<MoniteurInfo> moniteurs() const override;
    std::optional<MoniteurInfo> moniteur_principal() const override {
        GdkDisplay* affichage = gdk_display_get_default();
        if (!affichage) return std::nullopt;
        GdkMonitor* moniteur = gdk_display_get_primary_monitor(affichage);
        if (!moniteur && gdk_display_get_n_monitors(affichage) > 0) moniteur = gdk_display_get_monitor(affichage, 0);
        return info_moniteur(moniteur);
    }
    Vide ouvrir_externe(const std::string& url) override;
    void poster(std::function<void()> tache) override;

    const OptionsApplication& options() const { return m_options; }
    WebKitWebContext* contexte_web() const { return m_contexte.get(); }
    GtkApplication* gtk_app() const { return m_app.get(); }
    void traiter_message(FenetreGtk& fenetre, const std::string& texte, std::shared_ptr<ReponseScript> reponse);
    bool evenement_fenetre(FenetreGtk& fenetre, EvenementFenetre evenement);
    void oublier(FenetreGtk& fenetre);
    bool navigation_permise(const char* uri, CadreNavigation cadre);
    // Whether this run was started with --automation (test builds only).
    bool automatisation_demandee() const { return m_automatisation_demandee; }

private:
    static void sur_startup(GApplication*, gpointer donnees);
    static int sur_ligne_de_commande(GApplication*, GApplicationCommandLine* ligne, gpointer donnees);
    static void sur_shutdown(GApplication*, gpointer donnees);
    static void sur_requete_schema(WebKitURISchemeRequest* requete, gpointer donnees);
    static void sur_automatisation(WebKitWebContext*, WebKitAutomationSession* session, gpointer donnees);
    static WebKitWebView* sur_vue_automatisation(WebKitAutomationSession*, gpointer donnees);
    static gboolean sur_sigterm(gpointer donnees);
    void demarrer(GApplication* application);
    int ligne_de_commande(GApplicationCommandLine* ligne);

    void servir(WebKitURISchemeRequest* requete);
    void construire_commandes_framework();
    void finir_run();

    OptionsApplication m_options;
    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_contexte;
    std::map<std::string, std::unique_ptr<FenetreGtk>> m_fenetres;
    TableCommandes m_framework;
    int m_code_sortie = 0;
    bool m_redemarrage = false;
    bool m_sortie_annoncee = false;
    bool m_demarre = false;
    bool m_automatisation_demandee = false;
    guint m_source_sigterm = 0;
};

// ---- FenetreGtk ----

FenetreGtk::FenetreGtk(ApplicationGtkImpl& app, const ParamsFenetre& params) : m_app(app), m_label(params.label) {
    m_contenu = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(m_contenu.get(), "pondhaven", nullptr);
    g_signal_connect(m_contenu.get(), "script-message-with-reply-received::pondhaven", G_CALLBACK(sur_message), this);
    // The bridge is injected per load (preparer_pont); nothing before the first one.

    WebKitSettings* reglages = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(reglages, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(reglages, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(reglages, FALSE);
    const bool automatisee = app.automatisation_demandee() && params.label == "main";
    m_vue = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.contexte_web(),
                                         "user-content-manager", m_contenu.get(), "settings", reglages,
                                         "is-controlled-by-automation", automatisee ? TRUE : FALSE, nullptr));
    g_object_unref(reglages);

    m_fenetre = GTK_WINDOW(gtk_application_window_new(app.gtk_app()));
    gtk_window_set_title(m_fenetre, params.titre.c_str());
    gtk_window_set_default_size(m_fenetre, params.largeur, params.hauteur);
    gtk_window_set_decorated(m_fenetre, params.decorations);
    gtk_window_set_keep_above(m_fenetre, params.toujours_dessus);
    gtk_window_set_skip_taskbar_hint(m_fenetre, !params.barre_des_taches);
    gtk_window_set_skip_pager_hint(m_fenetre, !params.barre_des_taches);
    gtk_window_set_accept_focus(m_fenetre, params.focus);
    gtk_window_set_focus_on_map(m_fenetre, params.focus);
    if (params.centree) gtk_window_set_position(m_fenetre, GTK_WIN_POS_CENTER);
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
        if (params.redimensionnable) fonctions |= GDK_FUNC_RESIZE;
        if (params.maximisable) fonctions |= GDK_FUNC_MAXIMIZE;
        g_object_set_data(G_OBJECT(m_fenetre), "fonctions-gestionnaire", GINT_TO_POINTER(fonctions));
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
    m_min = {params.largeur_min.value_or(0), params.hauteur_min.value_or(0)};
    m_max_largeur = params.largeur_max;
    m_max_hauteur = params.hauteur_max;
    appliquer_contraintes();

    if (params.transparente) {
        GdkScreen* ecran = gtk_widget_get_screen(GTK_WIDGET(m_fenetre));
        if (GdkVisual* visuel = gdk_screen_get_rgba_visual(ecran)) gtk_widget_set_visual(GTK_WIDGET(m_fenetre), visuel);
        gtk_widget_set_app_paintable(GTK_WIDGET(m_fenetre), TRUE);
        GdkRGBA transparent{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_vue, &transparent);
    } else if (params.fond) {
        GdkRGBA fond{params.fond->r / 255.0, params.fond->g / 255.0, params.fond->b / 255.0, params.fond->a / 255.0};
        webkit_web_view_set_background_color(m_vue, &fond);
        GtkCssProvider* css = gtk_css_provider_new();
        char regle[96];
        std::snprintf(regle, sizeof regle, "window { background-color: #%02x%02x%02x; }", params.fond->r,
                      params.fond->g, params.fond->b);
        gtk_css_provider_load_from_data(css, regle, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_fenetre)), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }

    gtk_container_add(GTK_CONTAINER(m_fenetre), GTK_WIDGET(m_vue));
    g_signal_connect(m_vue, "load-changed", G_CALLBACK(sur_chargement), this);
    g_signal_connect(m_vue, "load-failed", G_CALLBACK(sur_echec_chargement), this);
    g_signal_connect(m_vue, "decide-policy", G_CALLBACK(sur_politique), this);
    g_signal_connect(m_fenetre, "delete-event", G_CALLBACK(sur_fermeture), this);
    g_signal_connect(m_fenetre, "window-state-event", G_CALLBACK(sur_etat), this);
    g_signal_connect(m_fenetre, "configure-event", G_CALLBACK(sur_configure), this);
    g_signal_connect(m_fenetre, "focus-out-event", G_CALLBACK(sur_focus_perdu), this);
    g_signal_connect(m_fenetre, "focus-in-event", G_CALLBACK(sur_focus_gagne), this);
    g_signal_connect(m_fenetre, "destroy", G_CALLBACK(sur_destruction), this);
    gtk_widget_show(GTK_WIDGET(m_vue));
}

FenetreGtk::~FenetreGtk() {
    if (m_contenu) g_signal_handlers_disconnect_by_data(m_contenu.get(), this);
    if (m_fenetre) {
        g_signal_handlers_disconnect_by_data(m_fenetre, this);
        g_signal_handlers_disconnect_by_data(m_vue, this);
        gtk_widget_destroy(GTK_WIDGET(m_fenetre));
    }
}

void FenetreGtk::appliquer_contraintes() {
    GdkGeometry geometrie{};
    int masque = 0;
    if (m_min.first > 0 || m_min.second > 0) {
        geometrie.min_width = m_min.first;
        geometrie.min_height = m_min.second;
        masque |= GDK_HINT_MIN_SIZE;
    }
    if (m_max_largeur || m_max_hauteur) {
        geometrie.max_width = m_max_largeur.value_or(G_MAXSHORT);
        geometrie.max_height = m_max_hauteur.value_or(G_MAXSHORT);
        masque |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(m_fenetre, nullptr, &geometrie, GdkWindowHints(masque));
}

void FenetreGtk::commencer_deplacement() {
    GdkDisplay* affichage = gtk_widget_get_display(GTK_WIDGET(m_fenetre));
    GdkSeat* siege = gdk_display_get_default_seat(affichage);
    GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
    if (!pointeur) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointeur, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_fenetre, 1, x, y, GDK_CURRENT_TIME);
}

void FenetreGtk::livrer_evenement(const std::string& evenement, const Json& charge) {
    // The event token, not the channel key: a script evaluated in the page
    // is the page's to watch.
    const std::string script = "window.__PONDHAVEN_RECEVOIR__ && window.__PONDHAVEN_RECEVOIR__(" +
                               texte_json(Json(m_jetons.attendue())) + ", " + texte_json(Json(evenement)) + ", " +
                               texte_json(charge) + ");";
    executer_script(script);
}

void FenetreGtk::preparer_pont() {
    const std::string& cle = m_cles.preparer();
    const std::string& jeton = m_jetons.preparer();
    const std::string source = source_du_pont(cle, jeton);
    const std::string motif = std::string(kSchema) + "://" + std::string(kHote) + "/*";
    const gchar* const autorises[] = {motif.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, autorises, nullptr);
    // The document that holds the current key keeps its bridge; only the
    // coming one gets this script.
    webkit_user_content_manager_remove_all_scripts(m_contenu.get());
    webkit_user_content_manager_add_script(m_contenu.get(), script);
    webkit_user_script_unref(script);
}

gboolean FenetreGtk::sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                                 gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    std::shared_ptr<ReponseScript> attente;
    return garde_rappel(
        "message de la page",
        [&]() -> gboolean {
            if (!jsc_value_is_string(valeur)) {
                webkit_script_message_reply_return_error_message(reponse, "message invalide");
                return TRUE;
            }
            GChaine texte(jsc_value_to_string(valeur));
            ApplicationGtkImpl* app = &fenetre->m_app;
            auto poster = [app](std::function<void()> tache) { app->poster(std::move(tache)); };
            attente = std::make_shared<ReponseScript>(reponse, jsc_value_get_context(valeur), std::move(poster));
            fenetre->m_app.traiter_message(*fenetre, texte.str(), attente);
            return TRUE;
        },
        [&]() -> gboolean {
            // Once the reply has its holder, that holder answers (at the latest
            // when it is let go); before, the message is answered here.
            if (attente)
                attente->livrer(enveloppe_erreur("erreur interne"));
            else
                webkit_script_message_reply_return_error_message(reponse, "erreur interne");
            return TRUE;
        });
}

void FenetreGtk::sur_chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    garde_rappel("chargement", [&] {
        if (evenement == WEBKIT_LOAD_STARTED) {
            // The current document keeps its key until the new one commits:
            // a load that is refused or fails leaves it in place, working.
            fenetre->preparer_pont();
        } else if (evenement == WEBKIT_LOAD_COMMITTED) {
            // The messages of the new document come after this notice; from
            // now on only its key is accepted.
            const char* uri = webkit_web_view_get_uri(vue);
            fenetre->m_cles.valider();
            fenetre->m_jetons.valider();
            fenetre->m_uri_validee = uri && est_origine_des_pages(uri) ? uri : "";
            fenetre->m_evenements.clear();
        } else if (evenement == WEBKIT_LOAD_FINISHED) {
            fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::PageChargee);
        }
    });
}

gboolean FenetreGtk::sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
    // A load of the main frame that never reached one of the shell's pages
    // (the payment provider's host, refused at its response, or a host out
    // of reach) leaves the shell's page as it is: no error page replaces it.
    return garde_rappel("echec de chargement",
                        [&]() -> gboolean { return uri && !est_origine_des_pages(uri) ? TRUE : FALSE; });
}

gboolean FenetreGtk::sur_politique(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    return garde_rappel(
        "decision de navigation",
        [&]() -> gboolean {
            const char* uri = nullptr;
            CadreNavigation cadre = CadreNavigation::CadreNonPrecise;
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                // Only here does WebKitGTK 2.50 tell the main frame from the others.
                auto* reponse = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(reponse));
                cadre = webkit_response_policy_decision_is_main_frame_main_resource(reponse)
                            ? CadreNavigation::CadrePrincipal
                            : CadreNavigation::SousCadre;
            } else {
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) cadre = CadreNavigation::NouvelleFenetre;
            }
            if (fenetre->m_app.navigation_permise(uri, cadre))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        },
        [&]() -> gboolean {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        });
}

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

gboolean FenetreGtk::sur_configure(GtkWidget* widget, GdkEventConfigure*, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    garde_rappel("configure", [&] {
        // A hidden window does not move for the user; GTK then reports the
        // position it would choose when showing it, not where it was.
        if (!gtk_widget_get_mapped(widget)) return;
        const Rectangle actuelle = fenetre->geometrie();
        const auto precedente = fenetre->m_derniere_geometrie;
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

void FenetreGtk::sur_destruction(GtkWidget*, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    g_signal_handlers_disconnect_by_data(fenetre->m_fenetre, fenetre);
    g_signal_handlers_disconnect_by_data(fenetre->m_vue, fenetre);
    fenetre->m_fenetre = nullptr;
    garde_rappel("destruction", [&] { fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::Detruite); });
    fenetre->m_app.oublier(*fenetre);  // deletes `fenetre`; map erase and destructors do not throw
}

// ---- ApplicationGtkImpl ----

ApplicationGtkImpl::ApplicationGtkImpl(OptionsApplication options) : m_options(std::move(options)) {
    construire_commandes_framework();
}

ApplicationGtkImpl::~ApplicationGtkImpl() { m_fenetres.clear(); }

void ApplicationGtkImpl::poster(std::function<void()> tache) {
    auto* tas = new std::function<void()>(std::move(tache));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer donnees) -> gboolean {
            garde_rappel("tache du fil principal", [&] { (*static_cast<std::function<void()>*>(donnees))(); });
            return G_SOURCE_REMOVE;
        },
        tas, [](gpointer donnees) { delete static_cast<std::function<void()>*>(donnees); });
}

int ApplicationGtkImpl::executer(int argc, char** argv) {
    std::vector<std::string> arguments_origine(argv, argv + argc);
    // The shipped program keeps no options; a test build accepts --automation.
    // GTK and GIO parse their own options ("--gtk-module", "--display",
    // "--gapplication-service"...) out of the list before a second launch
    // hands it over; a marker in front of every argument keeps them from
    // seeing any, so the list arrives whole and nothing in it is acted on.
    std::vector<std::string> marques;
    for (int i = 1; i < argc; ++i) {
        if (m_options.automatisation && std::string_view(argv[i]) == "--automation") continue;
        marques.push_back(std::string(kMarqueArgument) + argv[i]);
    }
    std::vector<char*> arguments{argv[0]};
    for (auto& argument : marques) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    for (int i = 1; i < argc; ++i)
        if (m_options.automatisation && std::string_view(argv[i]) == "--automation") m_automatisation_demandee = true;

    // The inspector's servers would give any local process the whole page
    // and its command channel. Only a WebDriver session of a test build
    // started with --automation keeps the one it drives the program
    // through; the others are never opened. Done before the first web
    // context exists, which reads them.
    for (const char* variable : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}) g_unsetenv(variable);
    if (!m_automatisation_demandee) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

    m_app = GObjectPtr<GtkApplication>(
        gtk_application_new(m_options.configuration->identifiant.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(m_app.get(), "startup", G_CALLBACK(sur_startup), this);
    g_signal_connect(m_app.get(), "command-line", G_CALLBACK(sur_ligne_de_commande), this);
    g_signal_connect(m_app.get(), "shutdown", G_CALLBACK(sur_shutdown), this);
    const int statut =
        g_application_run(G_APPLICATION(m_app.get()), static_cast<int>(arguments.size() - 1), arguments.data());
    const bool primaire = m_demarre;
    m_fenetres.clear();
    if (primaire && m_redemarrage) {
        // Give up the single-instance name before the new program asks for it.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReleaseName",
                                        g_variant_new("(s)", m_options.configuration->identifiant.c_str()), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        std::vector<char*> relance;
        for (auto& argument : arguments_origine) relance.push_back(argument.data());
        relance.push_back(nullptr);
        std::fflush(nullptr);
        execv("/proc/self/exe", relance.data());
        std::fprintf(stderr, "redemarrage impossible : %s\n", g_strerror(errno));
        return 1;
    }
    return primaire ? m_code_sortie : statut;
}

void ApplicationGtkImpl::sur_startup(GApplication* application, gpointer donnees) {
    auto* self = static_cast<ApplicationGtkImpl*>(donnees);
    garde_rappel("demarrage", [&] { self->demarrer(application); });
}

gboolean ApplicationGtkImpl::sur_sigterm(gpointer donnees) {
    auto* self = static_cast<ApplicationGtkImpl*>(donnees);
    // The end of the desktop session: the ordinary way out, which saves the
    // window's place and lets the tray clean up after itself.
    garde_rappel("SIGTERM", [&] {
        self->m_source_sigterm = 0;
        self->quitter(0);
    });
    return G_SOURCE_REMOVE;
}

void ApplicationGtkImpl::demarrer(GApplication* application) {
    m_demarre = true;
    // The shell lives in the tray: closing every window must not end it.
    g_application_hold(application);
    m_source_sigterm = g_unix_signal_add(SIGTERM, sur_sigterm, this);

    m_contexte = GObjectPtr<WebKitWebContext>(webkit_web_context_new());
    const std::string schema(kSchema);
    webkit_web_context_register_uri_scheme(m_contexte.get(), schema.c_str(), sur_requete_schema, this, nullptr);
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(m_contexte.get());
    webkit_security_manager_register_uri_scheme_as_secure(securite, schema.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, schema.c_str());
    if (m_automatisation_demandee) {
        webkit_web_context_set_automation_allowed(m_contexte.get(), TRUE);
        g_signal_connect(m_contexte.get(), "automation-started", G_CALLBACK(sur_automatisation), this);
    }

    for (const ConfigFenetre& config : m_options.configuration->fenetres) {
        if (!config.creer_au_demarrage) continue;
        auto creee = creer_fenetre(params_depuis(config));
        if (!creee) std::fprintf(stderr, "fenetre %s : %s\n", config.label.c_str(), creee.erreur().c_str());
    }
}

int ApplicationGtkImpl::sur_ligne_de_commande(GApplication*, GApplicationCommandLine* ligne, gpointer donnees) {
    auto* self = static_cast<ApplicationGtkImpl*>(donnees);
    return garde_rappel("ligne de commande", [&] { return self->ligne_de_commande(ligne); });
}

int ApplicationGtkImpl::ligne_de_commande(GApplicationCommandLine* ligne) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(ligne, &argc);
    // The whole list, program path first: the link rules count on it.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::string_view argument(argv[i]);
        if (i > 0 && argument.starts_with(kMarqueArgument)) argument.remove_prefix(kMarqueArgument.size());
        arguments.emplace_back(argument);
    }
    g_strfreev(argv);
    if (g_application_command_line_get_is_remote(ligne)) {
        const char* dossier = g_application_command_line_get_cwd(ligne);
        if (m_options.sur_seconde_instance)
            m_options.sur_seconde_instance(*this, std::move(arguments), dossier ? dossier : "");
        return 0;
    }
    if (m_options.sur_arguments_initiaux) m_options.sur_arguments_initiaux(*this, std::move(arguments));
    // The start-up hook runs once, inside the loop, after the main window exists.
    poster([this] {
        if (m_options.au_demarrage) m_options.au_demarrage(*this);
    });
    return 0;
}

void ApplicationGtkImpl::sur_shutdown(GApplication*, gpointer donnees) {
    auto* self = static_cast<ApplicationGtkImpl*>(donnees);
    garde_rappel("arret", [&] {
        if (self->m_source_sigterm != 0) g_source_remove(std::exchange(self->m_source_sigterm, 0));
        self->finir_run();
    });
}

void ApplicationGtkImpl::finir_run() {
    if (m_sortie_annoncee) return;
    m_sortie_annoncee = true;
    if (m_options.sur_evenement_run) m_options.sur_evenement_run(*this, EvenementRun::Sortie);
}

void ApplicationGtkImpl::quitter(int code) {
    m_code_sortie = code;
    // The last application event comes while the windows still exist, so
    // their geometry can be read.
    finir_run();
    g_application_quit(G_APPLICATION(m_app.get()));
}

void ApplicationGtkImpl::redemarrer() {
    m_redemarrage = true;
    quitter(0);
}

Resultat<FenetreWeb*> ApplicationGtkImpl::creer_fenetre(const ParamsFenetre& params) {
    if (m_fenetres.count(params.label)) return erreur("une fenetre porte deja le label " + params.label);
    if (!m_app) return erreur("application non demarree");
    auto fenetre = std::make_unique<FenetreGtk>(*this, params);
    FenetreGtk* brut = fenetre.get();
    m_fenetres.emplace(params.label, std::move(fenetre));
    brut->charger(params.page);
    if (params.visible) brut->montrer();
    return static_cast<FenetreWeb*>(brut);
}

void ApplicationGtkImpl::oublier(FenetreGtk& fenetre) {
    auto it = m_fenetres.find(fenetre.label());
    if (it != m_fenetres.end() && it->second.get() == &fenetre) m_fenetres.erase(it);
}

bool ApplicationGtkImpl::evenement_fenetre(FenetreGtk& fenetre, EvenementFenetre evenement) {
    if (!m_options.sur_evenement_fenetre) return false;
    return m_options.sur_evenement_fenetre(*this, fenetre, evenement);
}

void ApplicationGtkImpl::emettre(const std::string& evenement, const Json& charge,
                                 const std::optional<std::string>& label) {
    for (auto& [nom, fenetre] : m_fenetres) {
        if (label && *label != nom) continue;
        if (fenetre->ecoute(evenement)) fenetre->livrer_evenement(evenement, charge);
    }
}

std::vector<MoniteurInfo> ApplicationGtkImpl::moniteurs() const {
    std::vector<MoniteurInfo> liste;
    GdkDisplay* affichage = gdk_display_get_default();
    if (!affichage) return liste;
    for (int i = 0; i < gdk_display_get_n_monitors(affichage); ++i) {
        GdkMonitor* moniteur = gdk_display_get_monitor(affichage, i);
        GdkRectangle zone;
        gdk_monitor_get_geometry(moniteur, &zone);
        const char* modele = gdk_monitor_get_model(moniteur);
        liste.push_back({modele ? modele : "",
                         {zone.x, zone.y, zone.width, zone.height},
                         double(gdk_monitor_get_scale_factor(moniteur))});
    }
    return liste;
}

Vide ApplicationGtkImpl::ouvrir_externe(const std::string& url) {
    if (!lien_externe_permis(*m_options.configuration, url)) return erreur("lien refuse : " + url);
    GErreur err;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, err.adresse())) return erreur(err.message());
    return {};
}

bool ApplicationGtkImpl::navigation_permise(const char* uri, CadreNavigation cadre) {
    if (!uri) return false;
    switch (decider_navigation(uri, cadre, *m_options.configuration)) {
        case DecisionNavigation::Permise:
            return true;
        case DecisionNavigation::OuvrirDansNavigateur:
            // Only a navigation, never a response: a response comes for a
            // navigation that was let through, so a browser is opened at most once.
            if (cadre == CadreNavigation::CadreNonPrecise || cadre == CadreNavigation::NouvelleFenetre) {
                auto ouvert = ouvrir_externe(uri);
                if (!ouvert) std::fprintf(stderr, "navigateur : %s\n", ouvert.erreur().c_str());
            }
            return false;
        case DecisionNavigation::Refusee:
            return false;
    }
    return false;
}

void ApplicationGtkImpl::sur_requete_schema(WebKitURISchemeRequest* requete, gpointer donnees) {
    auto* self = static_cast<ApplicationGtkImpl*>(donnees);
    // servir() finishes the request last, after everything that may fail.
    bool finie = false;
    garde_rappel(
        "requete de page",
        [&] {
            self->servir(requete);
            finie = true;
        },
        [&] {
            if (finie) return;
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "erreur interne");
            webkit_uri_scheme_request_finish_error(requete, e);
            g_error_free(e);
        });
}

void ApplicationGtkImpl::servir(WebKitURISchemeRequest* requete) {
    const char* uri = webkit_uri_scheme_request_get_uri(requete);
    GUri* analyse = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char* hote = analyse ? g_uri_get_host(analyse) : nullptr;
    const bool hote_ok = hote && std::string_view(hote) == kHote;
    const std::string cle = cle_de_chemin(analyse ? g_uri_get_path(analyse) : "");
    if (analyse) g_uri_unref(analyse);

    const auto octets = hote_ok ? m_options.pages->chercher(cle) : std::nullopt;
    const std::string nonce = aleatoire_base64(16);
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string politique =
        politique_de_reponse(*m_options.configuration, m_options.pages->empreintes_pour(cle), nonce);
    soup_message_headers_append(entetes, "Content-Security-Policy", politique.c_str());
    soup_message_headers_append(entetes, "Cache-Control", "no-store");

    GInputStream* flux = nullptr;
    gint64 taille = 0;
    std::string type = "text/plain";
    int statut = 200;
    if (!octets) {
        static const char introuvable[] = "introuvable";
        flux = g_memory_input_stream_new_from_data(introuvable, sizeof introuvable - 1, nullptr);
        taille = sizeof introuvable - 1;
        statut = 404;
    } else if (est_page_html(cle)) {
        auto* page = new std::string(remplacer_placeholders(*octets, nonce, aleatoire_base64(16)));
        taille = static_cast<gint64>(page->size());
        flux = g_memory_input_stream_new_from_data(page->data(), taille, nullptr);
        g_object_set_data_full(G_OBJECT(flux), "page", page, [](gpointer p) { delete static_cast<std::string*>(p); });
        type = "text/html";
    } else {
        // The provider lives until the process ends: hand out its bytes uncopied.
        taille = static_cast<gint64>(octets->size());
        flux = g_memory_input_stream_new_from_data(octets->data(), taille, nullptr);
        type = type_de_contenu(cle);
    }
    // The headers given to the response replace its own, content type included.
    soup_message_headers_set_content_type(entetes, type.c_str(), nullptr);
    WebKitURISchemeResponse* reponse = webkit_uri_scheme_response_new(flux, taille);
    webkit_uri_scheme_response_set_status(reponse, statut, statut == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(reponse, type.c_str());
    webkit_uri_scheme_response_set_http_headers(reponse, entetes);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(requete, reponse);
    g_object_unref(reponse);
    g_object_unref(flux);
}

void ApplicationGtkImpl::sur_automatisation(WebKitWebContext*, WebKitAutomationSession* session, gpointer donnees) {
    auto* self = static_cast<ApplicationGtkImpl*>(donnees);
    garde_rappel("automatisation", [&] {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->m_options.configuration->nom_produit.c_str());
        webkit_application_info_set_version(info, 0, 1, 174);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(sur_vue_automatisation), self);
    });
}

WebKitWebView* ApplicationGtkImpl::sur_vue_automatisation(WebKitAutomationSession*, gpointer donnees) {
    auto* self = static_cast<ApplicationGtkImpl*>(donnees);
    return garde_rappel("vue d'automatisation", [&]() -> WebKitWebView* {
        auto* principale = static_cast<FenetreGtk*>(self->fenetre("main"));
        return principale ? principale->vue() : nullptr;
    });
}

void ApplicationGtkImpl::traiter_message(FenetreGtk& fenetre, const std::string& texte,
                                         std::shared_ptr<ReponseScript> reponse) {
    // The reply may come from a worker thread: ReponseScript hands it back to the main thread.
    Repondre repondre = [reponse](Resultat<Json> resultat) {
        reponse->livrer(resultat ? enveloppe_ok(resultat.valeur()) : enveloppe_erreur(resultat.erreur()));
    };
    auto message = verifier_message(texte, fenetre.m_cles.attendue(), fenetre.m_uri_validee, fenetre.label(),
                                    *m_options.configuration);
    if (!message) {
        repondre(erreur(message.erreur()));
        return;
    }
    ContexteAppel contexte;
    contexte.label = fenetre.label();
    contexte.etats = m_options.etats;
    if (message->commande.starts_with("plugin:")) {
        if (!m_framework.trouver(message->commande)) {
            repondre(erreur("commande " + message->commande + " pas encore disponible"));
            return;
        }
        m_framework.distribuer(message->commande, message->arguments, std::move(contexte), *m_options.executeur,
                               std::move(repondre));
        return;
    }
    m_options.commandes->distribuer(message->commande, message->arguments, std::move(contexte), *m_options.executeur,
                                    std::move(repondre));
}

}  // namespace

ParamsFenetre params_depuis(const ConfigFenetre& config) {
    ParamsFenetre p;
    p.label = config.label;
    p.page = config.page;
    p.titre = config.titre;
    p.largeur = config.largeur;
    p.hauteur = config.hauteur;
    p.largeur_min = config.largeur_min;
    p.hauteur_min = config.hauteur_min;
    p.largeur_max = config.largeur_max;
    p.hauteur_max = config.hauteur_max;
    p.centree = true;
    p.redimensionnable = config.redimensionnable;
    p.maximisable = config.maximisable;
    p.minimisable = config.minimisable;
    p.decorations = config.decorations;
    p.focus = config.focus;
    p.visible = config.visible;
    p.fond = config.fond;
    return p;
}

Resultat<std::unique_ptr<ApplicationGtk>> ApplicationGtk::creer(OptionsApplication options) {
    if (!options.configuration || !options.pages || !options.commandes || !options.etats || !options.executeur)
        return erreur("application incomplete");
    return std::unique_ptr<ApplicationGtk>(new ApplicationGtkImpl(std::move(options)));
}

}  // namespace pondhaven::plateforme

#include "platform/commandes_framework.inc"
