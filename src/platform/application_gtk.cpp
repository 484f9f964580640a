// The application's lifecycle: start-up, the command line of the first and
// of later launches, the end of the run, restart, and the windows by label.
#include "platform/application_gtk.hpp"

#include <glib-unix.h>

#include <csignal>

#include "common/semver.hpp"
#include "platform/commandes_framework.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/jalons.hpp"
#include "platform/menus_gtk.hpp"
#include "platform/redemarrage.hpp"

namespace pondhaven::plateforme {
namespace {

constexpr double kIntervalleSondageMemoire = 120.0;  // seconds

}  // namespace

ApplicationGtk::ApplicationGtk(OptionsApplication options)
    : m_options(std::move(options)), m_menus(std::make_unique<MenusGtk>(*this)) {
    ajouter_commandes_app(m_framework, *this);
    ajouter_commandes_evenement(m_framework, *this);
    ajouter_commandes_fenetre(m_framework, *this);
    ajouter_commandes_processus(m_framework, *this);
    ajouter_commandes_shell(m_framework, *this);
    ajouter_commandes_lien(m_framework, *this);
    ajouter_commandes_ressources(m_framework, *this);
    ajouter_commandes_vue(m_framework, *this);
    ajouter_commandes_tray(m_framework, *this);
    ajouter_commandes_image(m_framework, *this);
    ajouter_commandes_menu(m_framework, *this);
}

ApplicationGtk::~ApplicationGtk() {
    m_fenetres.clear();
    // What pages still hold (a tray icon showing a menu through its view)
    // goes before the menus it uses.
    auto restantes = m_ressources.fermer_tout();
    restantes.clear();
    m_menus.reset();
}

Resultat<std::unique_ptr<ApplicationWeb>> ApplicationWeb::creer(OptionsApplication options) {
    // The rest of the class dereferences these five pointers without testing them again, so a
    // missing one has to stop creation here. The callbacks may stay empty and are tested where
    // they are called.
    if (!options.configuration || !options.pages || !options.commandes || !options.etats || !options.executeur)
        return erreur("application incomplete");
    return std::unique_ptr<ApplicationWeb>(new ApplicationGtk(std::move(options)));
}

void ApplicationGtk::journaliser(const std::string& ligne) const {
    if (m_options.journal) m_options.journal(ligne);
}

// GLib lets any thread add an idle source. The task moves to the heap because it outlives this
// call, and the destroy notifier frees it whether the source has run or is removed before its
// turn.
void ApplicationGtk::poster(std::function<void()> tache) {
    auto* tas = new std::function<void()>(std::move(tache));
    // Default priority, not the lower idle one, so a stream of redraws cannot keep a posted task
    // waiting.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer donnees) -> gboolean {
            garde_rappel("tache du fil principal", [&] { (*static_cast<std::function<void()>*>(donnees))(); });
            return G_SOURCE_REMOVE;
        },
        tas, [](gpointer donnees) { delete static_cast<std::function<void()>*>(donnees); });
}

int ApplicationGtk::executer(int argc, char** argv) {
    // Copied before the arguments are marked, because a restart must hand relancer the command
    // line as it was first given.
    std::vector<std::string> arguments_origine(argv, argv + argc);
    LigneMarquee ligne = marquer_arguments(argc, argv, m_options.automatisation);
    m_automatisation_demandee = ligne.automatisation;
    // These pointers look into the strings of `ligne`, which must therefore stay alive and
    // unchanged until g_application_run returns.
    std::vector<char*> arguments;
    for (auto& argument : ligne.arguments) arguments.push_back(argument.data());
    arguments.push_back(nullptr);

    // The inspector's servers would give any local process the whole page
    // and its command channel. Only a WebDriver session of a test build
    // started with --automation keeps the one it drives the program
    // through; the others are never opened. Done before the first web
    // context exists, which reads them.
    for (const char* variable : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}) g_unsetenv(variable);
    if (!m_automatisation_demandee) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

    // Windows carry the identifier as their WM_CLASS (name and class), as
    // the launcher's StartupWMClass says, so a task bar matches them to it.
    // The class is set at start-up: the toolkit's initialisation resets it.
    g_set_prgname(configuration().identifiant.c_str());
    // The identifier also makes the program single-instance: a second launch finds the first one
    // under it and forwards its command line there. With this flag both launches end up in the
    // "command-line" handler of the first process.
    m_app = GObjectPtr<GtkApplication>(
        gtk_application_new(configuration().identifiant.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    // In the first process "startup" comes before "command-line", so the configured windows exist
    // when arguments are handled. A second launch gets neither "startup" nor its own window.
    g_signal_connect(m_app.get(), "startup", G_CALLBACK(sur_startup), this);
    g_signal_connect(m_app.get(), "command-line", G_CALLBACK(sur_ligne_de_commande), this);
    g_signal_connect(m_app.get(), "shutdown", G_CALLBACK(sur_shutdown), this);
#ifdef PONDHAVEN_AUTOMATISATION
    g_signal_connect(m_app.get(), "notify::is-registered",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { jalon("enregistree"); }), nullptr);
#endif
    // The closing null is not an argument, hence the -1: a program path and one option give three
    // pointers and a count of 2.
    const int statut =
        g_application_run(G_APPLICATION(m_app.get()), static_cast<int>(arguments.size() - 1), arguments.data());
    // Only "startup" sets m_demarre, so it tells the first process from a launch that merely
    // forwarded its arguments.
    const bool primaire = m_demarre;
    // Windows are destroyed while m_app is still held, and before a restart replaces the program.
    m_fenetres.clear();
    if (primaire && m_redemarrage) return relancer(arguments_origine, configuration().identifiant, m_options.journal);
    // The first process returns the code given to quitter, not the loop's status: after quitter(3)
    // the result is 3, although ligne_de_commande returned 0. A forwarding launch returns the
    // status GApplication gives it.
    return primaire ? m_code_sortie : statut;
}

// "startup" runs the toolkit's own handler first, so GTK is already initialised when demarrer is
// called.
void ApplicationGtk::sur_startup(GApplication* application, gpointer donnees) {
    auto* self = static_cast<ApplicationGtk*>(donnees);
    garde_rappel("demarrage", [&] { self->demarrer(application); });
}

// GLib delivers the signal from the main loop, not from the raw signal handler, so ordinary code
// such as quitter may run here.
gboolean ApplicationGtk::sur_sigterm(gpointer donnees) {
    auto* self = static_cast<ApplicationGtk*>(donnees);
    // The end of the desktop session: the ordinary way out, which saves the
    // window's place and lets the tray clean up after itself.
    garde_rappel("SIGTERM", [&] {
        // Returning G_SOURCE_REMOVE destroys the source. Its id is cleared so that sur_shutdown
        // does not try to remove it a second time.
        self->m_source_sigterm = 0;
        self->quitter(0);
    });
    return G_SOURCE_REMOVE;
}

// Order matters here: the icon, memory settings, scheme and automation permission are all in place
// before the first window is created and starts loading.
void ApplicationGtk::demarrer(GApplication* application) {
    jalon("gtk");
    m_demarre = true;
    // The shell lives in the tray: closing every window must not end it.
    g_application_hold(application);
    m_source_sigterm = g_unix_signal_add(SIGTERM, sur_sigterm, this);
    gdk_set_program_class(configuration().identifiant.c_str());
    definir_icone_par_defaut();

    // Each web process and the network process check their own memory use
    // every 30 s by default, a wake-up of a program that otherwise waits in
    // the tray. Two minutes is enough for that check: the pressure of the
    // whole system still reaches them from WebKit's monitor at once.
    const ReglagesMemoirePtr memoire(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_poll_interval(memoire.get(), kIntervalleSondageMemoire);
    // This call covers the network process and the property below covers the web processes. The
    // property can only be given at construction, hence g_object_new instead of the usual
    // constructor function.
    webkit_website_data_manager_set_memory_pressure_settings(memoire.get());
    m_contexte = GObjectPtr<WebKitWebContext>(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memoire.get(), nullptr)));
    const std::string schema(kSchema);
    // Page requests under this scheme reach sur_requete_schema. It must be registered before a
    // window asks for its first page.
    webkit_web_context_register_uri_scheme(m_contexte.get(), schema.c_str(), sur_requete_schema, this, nullptr);
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(m_contexte.get());
    // Without this mark WebKit would not treat the pages as a secure context and would withhold
    // the web features reserved for one.
    webkit_security_manager_register_uri_scheme_as_secure(securite, schema.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, schema.c_str());
    if (m_automatisation_demandee) {
        webkit_web_context_set_automation_allowed(m_contexte.get(), TRUE);
        g_signal_connect(m_contexte.get(), "automation-started", G_CALLBACK(sur_automatisation), this);
    }

    for (const ReglagesFenetre& reglages : configuration().fenetres) {
        if (!reglages.creer_au_demarrage) continue;
        // A window that cannot be created is journalled and the loop goes on, so one bad entry
        // does not cost the others.
        auto creee = creer_fenetre(reglages);
        if (!creee) journaliser("fenetre " + reglages.label + " : " + creee.erreur());
    }
}

void ApplicationGtk::definir_icone_par_defaut() {
    if (m_options.icone_fenetres.empty()) return;
    // The stream borrows the icon's bytes without copying them. They are needed only until the
    // image is decoded, a few lines below.
    GObjectPtr<GInputStream> flux(g_memory_input_stream_new_from_data(
        m_options.icone_fenetres.data(), static_cast<gssize>(m_options.icone_fenetres.size()), nullptr));
    GErreur erreur_gdk;
    GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new_from_stream(flux.get(), nullptr, erreur_gdk.adresse()));
    if (!image) {
        journaliser("icone des fenetres illisible : " + (erreur_gdk ? erreur_gdk.message() : std::string("?")));
        return;
    }
    gtk_window_set_default_icon(image.get());
}

int ApplicationGtk::sur_ligne_de_commande(GApplication*, GApplicationCommandLine* ligne, gpointer donnees) {
    auto* self = static_cast<ApplicationGtk*>(donnees);
    return garde_rappel("ligne de commande", [&] { return self->ligne_de_commande(ligne); });
}

// Runs in the first process for its own command line and again for each later launch. The value
// returned becomes the exit status of the launch that sent the line.
int ApplicationGtk::ligne_de_commande(GApplicationCommandLine* ligne) {
    int argc = 0;
    GChaines argv(g_application_command_line_get_arguments(ligne, &argc));
    // The whole list, program path first: the link rules count on it.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument(argv.get()[i]);
        // Undoes the marking that executer applied in the sending process. The program path, at
        // index 0, is taken as it stands.
        arguments.emplace_back(i > 0 ? demarquer_argument(argument) : argument);
    }
    // A later launch stops here: its arguments go to their listener, and the start-up hook below
    // is not posted again.
    if (g_application_command_line_get_is_remote(ligne)) {
        const char* dossier = g_application_command_line_get_cwd(ligne);
        if (m_options.sur_seconde_instance)
            m_options.sur_seconde_instance(*this, std::move(arguments), dossier ? dossier : "");
        return 0;
    }
    // Called directly, so the first arguments are handled before the posted start-up hook gets its
    // turn.
    if (m_options.sur_arguments_initiaux) m_options.sur_arguments_initiaux(*this, std::move(arguments));
    // The start-up hook runs once, inside the loop, after the main window exists.
    poster([this] {
        if (m_options.au_demarrage) m_options.au_demarrage(*this);
    });
    return 0;
}

void ApplicationGtk::sur_shutdown(GApplication*, gpointer donnees) {
    auto* self = static_cast<ApplicationGtk*>(donnees);
    garde_rappel("arret", [&] {
        // An id of 0 means the SIGTERM source has already fired and removed itself.
        if (self->m_source_sigterm != 0) g_source_remove(std::exchange(self->m_source_sigterm, 0));
        // Covers a run that ends without quitter; after quitter this call does nothing.
        self->finir_run();
    });
}

void ApplicationGtk::finir_run() {
    if (m_sortie_annoncee) return;
    // Set before the listener is called, so a listener that itself calls quitter does not receive
    // the event twice.
    m_sortie_annoncee = true;
    if (m_options.sur_evenement_run) m_options.sur_evenement_run(*this, EvenementRun::Sortie);
}

// Needs the m_app that executer creates. It returns to its caller, and the loop stops afterwards.
// A second call replaces the exit code but does not announce the end again.
void ApplicationGtk::quitter(int code) {
    exiger_fil_principal();
    m_code_sortie = code;
    // The last application event comes while the windows still exist, so
    // their geometry can be read.
    finir_run();
    g_application_quit(G_APPLICATION(m_app.get()));
}

void ApplicationGtk::redemarrer() {
    exiger_fil_principal();
    // executer tests this flag, not the code: quitter(2147483647) alone ends the program without
    // starting it again.
    m_redemarrage = true;
    quitter(kCodeRedemarrage);
}

FenetreWeb* ApplicationGtk::fenetre(std::string_view label) {
    exiger_fil_principal();
    return fenetre_gtk(label);
}

FenetreGtk* ApplicationGtk::fenetre_gtk(std::string_view label) {
    auto it = m_fenetres.find(std::string(label));
    return it == m_fenetres.end() ? nullptr : it->second.get();
}

// A copy, in the map's alphabetical order, so a caller can close windows while walking through it.
std::vector<std::string> ApplicationGtk::labels() const {
    std::vector<std::string> liste;
    for (const auto& [label, fenetre] : m_fenetres) liste.push_back(label);
    return liste;
}

Resultat<FenetreWeb*> ApplicationGtk::creer_fenetre(const ReglagesFenetre& reglages) {
    exiger_fil_principal();
    if (m_fenetres.count(reglages.label)) return erreur("une fenetre porte deja le label " + reglages.label);
    if (!m_app) return erreur("application non demarree");
    auto fenetre = std::make_unique<FenetreGtk>(*this, reglages);
    FenetreGtk* brut = fenetre.get();
    m_fenetres.emplace(reglages.label, std::move(fenetre));
    m_menus->fenetre_creee(*brut);
    brut->charger(reglages.page);
    if (reglages.visible) brut->montrer();
    return static_cast<FenetreWeb*>(brut);
}

void ApplicationGtk::liberer_ressources(const std::string& label) {
    // The objects go here, on the main thread, once the table has let them
    // go: a menu still shown or an item inside another menu lives on through
    // its holder, the rest is freed now. The page's menu bar, popup and
    // application menu go first.
    m_menus->page_partie(label);
    auto liberees = m_ressources.fermer_fenetre(label);
    liberees.clear();
}

void ApplicationGtk::oublier(FenetreGtk& fenetre) {
    liberer_ressources(fenetre.label());
    auto it = m_fenetres.find(fenetre.label());
    if (it != m_fenetres.end() && it->second.get() == &fenetre) m_fenetres.erase(it);
}

bool ApplicationGtk::evenement_fenetre(FenetreGtk& fenetre, EvenementFenetre evenement) {
    // A page that has gone leaves nothing behind: the new document starts
    // with no resource, so that reloading cannot pile them up.
    if (evenement == EvenementFenetre::NouveauDocument) liberer_ressources(fenetre.label());
    if (!m_options.sur_evenement_fenetre) return false;
    return m_options.sur_evenement_fenetre(*this, fenetre, evenement);
}

std::vector<MoniteurInfo> ApplicationGtk::moniteurs() const {
    exiger_fil_principal();
    std::vector<MoniteurInfo> liste;
    GdkDisplay* affichage = gdk_display_get_default();
    if (!affichage) return liste;
    for (int i = 0; i < gdk_display_get_n_monitors(affichage); ++i)
        if (auto info = info_moniteur(gdk_display_get_monitor(affichage, i))) liste.push_back(*info);
    return liste;
}

std::optional<MoniteurInfo> ApplicationGtk::moniteur_principal() const {
    exiger_fil_principal();
    GdkDisplay* affichage = gdk_display_get_default();
    if (!affichage) return std::nullopt;
    GdkMonitor* moniteur = gdk_display_get_primary_monitor(affichage);
    // Some displays name no primary monitor, and the first one then stands in. With no monitor at
    // all, info_moniteur receives null.
    if (!moniteur && gdk_display_get_n_monitors(affichage) > 0) moniteur = gdk_display_get_monitor(affichage, 0);
    return info_moniteur(moniteur);
}

Vide ApplicationGtk::ouvrir_externe(const std::string& url) {
    exiger_fil_principal();
    // The pattern is checked before anything is launched. Success then means the system accepted
    // the launch, not that the page has opened.
    if (!lien_externe_permis(configuration(), url)) return erreur("lien refuse : " + url);
    GErreur err;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, err.adresse())) return erreur(err.message());
    return {};
}

// True lets the web view go on. A link meant for the browser is opened there and still answers
// false, so the window keeps its page.
bool ApplicationGtk::navigation_permise(const char* uri, CadreNavigation cadre) {
    if (!uri) return false;
    switch (decider_navigation(uri, cadre, configuration())) {
        case DecisionNavigation::Permise:
            return true;
        case DecisionNavigation::OuvrirDansNavigateur:
            if (auto ouvert = ouvrir_externe(uri); !ouvert) journaliser("navigateur : " + ouvert.erreur());
            return false;
        case DecisionNavigation::Refusee:
            return false;
    }
    return false;
}

void ApplicationGtk::sur_automatisation(WebKitWebContext*, WebKitAutomationSession* session, gpointer donnees) {
    auto* self = static_cast<ApplicationGtk*>(donnees);
    garde_rappel("automatisation", [&] {
        InfoApplicationPtr info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), self->configuration().nom_produit.c_str());
        // The configuration's version, as the session reports it.
        if (const auto version = lire_version(self->configuration().version)) {
            // A version that lire_version cannot read leaves the session with the product name
            // only. "2.5.1" would be passed on as 2, 5 and 1.
            webkit_application_info_set_version(info.get(), static_cast<guint64>(version->majeur()),
                                                static_cast<guint64>(version->mineur()),
                                                static_cast<guint64>(version->correctif()));
        }
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view", G_CALLBACK(sur_vue_automatisation), self);
    });
}

// Hands the session the main window's existing view instead of making a new one, or null once that
// window is gone.
WebKitWebView* ApplicationGtk::sur_vue_automatisation(WebKitAutomationSession*, gpointer donnees) {
    auto* self = static_cast<ApplicationGtk*>(donnees);
    return garde_rappel("vue d'automatisation", [&]() -> WebKitWebView* {
        FenetreGtk* principale = self->fenetre_gtk(label_principale);
        return principale ? principale->vue() : nullptr;
    });
}

}  // namespace pondhaven::plateforme
