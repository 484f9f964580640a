/*
 * Builds the shell, runs it and takes it down again. Shell::executer chooses the interface,
 * creates the worker pools, the services and the shared records, wires them into commands and
 * callbacks, then creates the application and blocks in its loop. The start-up hook launches the
 * background watches, the first window, the presence thread and the tray from inside that loop.
 * The parts share their records through shared pointers, and background work reaches the
 * application through the access object, which arreter clears before it ends the pools. The build
 * order matters, because several steps copy pointers that earlier steps must have set.
 */
#include "lib/assemblage.hpp"

#include <cstdlib>
#include <utility>

#include "common/dossiers.hpp"
#include "common/semver.hpp"
#include "core/commandes_core.hpp"
#include "core/garde_quitter.hpp"
#include "core/jeton.hpp"
#include "core/menu_tray.hpp"
#include "core/preferences.hpp"
#include "discord_presence/commandes_discord_presence.hpp"
#include "discord_presence/rpc.hpp"
#include "discord_presence/statut.hpp"
#include "http_page/requetes_page.hpp"
#include "interface/commandes_interface.hpp"
#include "interface/etat.hpp"
#include "interface/lancement.hpp"
#include "interface/veille.hpp"
#include "maj/commandes_maj.hpp"
#include "maj/composant_linux.hpp"
#include "maj/maj_au_lancement.hpp"
#include "maj/maj_par_la_page.hpp"
#include "maj/processus.hpp"
#include "maj/verification.hpp"
#include "platform/jalons.hpp"
#include "platform/services/http_curl.hpp"
#include "platform/services/notificateur_dbus.hpp"
#include "platform/services/trousseau_secret.hpp"
#include "platform/tray.hpp"
#include "window_state/commandes_window_state.hpp"
#include "window_state/gestion_fenetres.hpp"
#include "window_state/minuteur.hpp"
#include "window_state/tenue.hpp"

namespace pondhaven {
namespace {

// The main page has loaded well before this in any launch; a page that never
// loads does not keep the scheme unregistered.
constexpr Duree delai_max_enregistrement_schemas{10000};

// The main window as a worker sees it. Each object keeps the application
// access alive, so a thread that outlives the loop asks nothing of a
// destroyed shell: the access then answers "nothing".
class FenetreEssaiPartagee final : public FenetreEssai {
public:
    explicit FenetreEssaiPartagee(std::shared_ptr<const AccesApplication> acces)
        : m_acces(std::move(acces)), m_fenetre(*m_acces) {}
    std::optional<bool> visible() override { return m_fenetre.visible(); }
    std::optional<bool> minimisee() override { return m_fenetre.minimisee(); }

private:
    // Must stay declared before m_fenetre: members are initialised in declaration order, and
    // m_fenetre is built on *m_acces.
    std::shared_ptr<const AccesApplication> m_acces;
    FenetreEssaiApplication m_fenetre;
};

// Turns a missing answer into an error for the presence code, which expects a Resultat: an empty
// optional must not be read as "not visible" or "not minimised".
class QuestionsFenetrePrincipale final : public QuestionsFenetre {
public:
    explicit QuestionsFenetrePrincipale(std::shared_ptr<const AccesApplication> acces) : m_fenetre(std::move(acces)) {}
    Resultat<bool> visible() override { return reponse(m_fenetre.visible()); }
    Resultat<bool> minimisee() override { return reponse(m_fenetre.minimisee()); }

private:
    static Resultat<bool> reponse(std::optional<bool> lue) {
        if (!lue) return erreur("la fenetre principale ne repond pas");
        return *lue;
    }
    FenetreEssaiPartagee m_fenetre;
};

// The journal ends each line itself.
std::string sans_saut_final(std::string ligne) {
    // The empty test comes first because back() on an empty string is undefined. Only one line end
    // is removed: "a\n\n" becomes "a\n".
    if (!ligne.empty() && ligne.back() == '\n') ligne.pop_back();
    return ligne;
}

}  // namespace

Shell::Shell(Configuration configuration, Journal journal)
    : m_configuration(std::move(configuration)), m_journal(std::move(journal)) {}

// Also covers a shell destroyed before executer had built everything: the null checks in arreter,
// and reset on empty pointers, let it run on a partly built shell.
Shell::~Shell() { arreter(); }

// Has to run first: it sets m_interface, which later steps dereference without a test, and
// m_pages, which the application options borrow.
void Shell::choisir_interface() {
    // The version is taken without testing the result, so the configuration must hold a valid
    // semantic version.
    ParametresChoix parametres{VersionSemantique::lire(m_configuration.version).valeur(), m_configuration.cle_maj,
                               m_configuration.identifiant};
    parametres.journal = m_journal;
    // Qualified because the member function of the same name would otherwise hide the free one.
    ChoixInterface choix = pondhaven::choisir_interface(parametres);
    m_interface = std::move(choix.lancement);
    // A chosen package replaces the compiled-in bundle for the whole launch.
    if (choix.paquet)
        m_pages = std::move(choix.paquet);
    else
        m_pages = bundle_integre();
}

// Runs after choisir_interface, which provides m_interface, and before preparer_maj, which copies
// m_maj and m_garde. Each record is held both here and in m_etats, so background work and the
// registered states see the same object.
void Shell::enregistrer_etats() {
    m_rpc = std::make_shared<RpcState>(contexte_ipc_systeme(), horloge_reelle());
    m_statut = std::make_shared<Statut>();
    m_garde = std::make_shared<GardeQuitter>();
    m_tenue = std::make_shared<Tenue>();
    m_maj = std::make_shared<MajAuLancement>();
    m_etats.enregistrer(m_rpc, "RpcState");
    m_etats.enregistrer(m_statut, "Statut");
    m_etats.enregistrer(m_garde, "GardeQuitter");
    m_etats.enregistrer(m_tenue, "Tenue");
    m_etats.enregistrer(m_maj, "MajAuLancement");
    m_etats.enregistrer(m_interface, "InterfaceDuLancement");
}

// Does nothing until executer has created the window rules, so callbacks may hold it earlier.
void Shell::afficher_principale() {
    if (m_gestion) m_gestion->afficher_principale();
}

// Supplies the three things a quit request can lead to; the free function picks among them from
// the guard and the clock.
void Shell::demande_quitter() {
    ActionsQuitter actions;
    actions.afficher_principale = [this] { afficher_principale(); };
    // The result tells whether there was a main window to send the event to; false means that no
    // page can answer the quit request.
    actions.emettre_bureau_quitter = [this] {
        auto* app = m_acces.app();
        if (!app || !app->fenetre(m_configuration.fenetre_principale().label)) return false;
        app->emettre(std::string(evenement_bureau_quitter), Json(nullptr), m_configuration.fenetre_principale().label);
        return true;
    };
    actions.quitter = [this] {
        if (auto* app = m_acces.app()) app->quitter(0);
    };
    pondhaven::demande_quitter(*m_garde, horloge_reelle(), actions);
}

// Runs last among the preparations: it copies m_gestion, m_maj_page, m_http_page and the services
// into the command lists, and a pointer set afterwards would not reach them.
void Shell::construire_commandes() {
    DependancesCommandesCore core;
    core.demande_quitter = [this] { demande_quitter(); };
    // A function rather than a pointer, because the tray is created only once the loop has started
    // and stays null if its creation failed.
    core.tray = [this]() -> Tray* { return m_tray.get(); };
    core.variables = variables_du_processus();
    core.jeton = m_jeton;
    core.demarrage = m_demarrage;
    core.notificateur = m_notificateur;
    // The pools are lent as raw pointers and remain owned by the shell.
    core.ouvriers_jeton = m_ouvriers_jeton.get();
    core.ouvriers_demarrage = m_ouvriers_demarrage.get();
    std::vector<std::vector<Commande>> listes;
    listes.push_back(commandes_core(core));
    listes.push_back(commandes_window_state({m_gestion}));
    listes.push_back(commandes_discord_presence({m_ouvriers_presence.get()}));
    listes.push_back(commandes_maj());
    listes.push_back(commandes_maj_page(m_maj_page));
    listes.push_back(commandes_interface({m_journal}));
    listes.push_back(commandes_http_page(m_http_page));
    for (auto& liste : listes)
        for (auto& commande : liste) m_commandes.ajouter(std::move(commande));
}

// A client that cannot be created does not stop the launch: m_http stays null and the error text
// is kept, so each feature that needs the network can report the reason when it is used.
void Shell::preparer_http() {
    if (auto client = creer_client_http_curl())
        m_http = std::move(client).valeur();
    else
        m_erreur_http = client.erreur();
    // Each open request may hold a transfer worker and a waiting command.
    const LimitesHttpPage limites;
    // Twice the request limit: a limit of 8, for instance, would give 16 workers. With fewer,
    // waiting commands could occupy the workers that their own transfers need.
    m_ouvriers_http_page =
        std::make_unique<PoolTaches>(static_cast<unsigned>(2 * limites.requetes_max), "ph-http-page");
    m_http_page = RequetesHttpPage::creer({.configuration = m_configuration,
                                           .client = m_http,
                                           .erreur_client = m_erreur_http,
                                           .horloge = horloge_reelle(),
                                           .executeur = *m_ouvriers_http_page,
                                           .limites = limites});
}

// Needs preparer_http, enregistrer_etats and the update pools before it: the client and the
// records are copied here, and a copy taken too early would stay null.
void Shell::preparer_maj() {
    m_processus = std::make_unique<ExecuteurPosix>();
    m_annulation_arret = std::make_shared<AnnulationHttp>();
    // The update component of the running copy: the configuration's feed and
    // key, the package-kind mark, requests limited to 15 seconds.
    auto composant = [reglages = reglages_composant_maj(m_configuration), http = m_http, erreur_http = m_erreur_http,
                      processus = m_processus.get(), arret = m_annulation_arret,
                      journal = m_journal]() -> Resultat<std::unique_ptr<ComposantMaj>> {
        // The client's absence is reported at each call, not at start-up. Otherwise every call
        // makes a new component that borrows the client, the process runner and the cancellation;
        // the first and last are kept alive by this closure, the runner by the shell.
        if (!http) return erreur("client HTTP indisponible : " + erreur_http);
        return std::unique_ptr<ComposantMaj>(std::make_unique<ComposantMajLinux>(
            reglages, *http, *processus, variables_du_processus(), arret.get(), journal));
    };
    auto acces = m_acces_partage;
    auto variables = variables_du_processus();
    // Shared and const, since the launch check, the update watch and the interface watch all draw
    // on it. It must exist before au_demarrage runs.
    m_dependances_maj = std::make_shared<const DependancesMaj>(DependancesMaj{
        .maj = m_maj,
        .composant = composant,
        .horloge = horloge_reelle(),
        .executeur = *m_ouvriers_maj,
        .journal = m_journal,
        .emettre =
            [acces](std::string_view evenement, const Json& charge) {
                // Called from a worker, so the event is posted. The name is copied, because the
                // view may not outlive the call, and the application is looked up again when the
                // task runs.
                acces->poster([acces, evenement = std::string(evenement), charge] {
                    if (auto* app = acces->app()) app->emettre(evenement, charge, std::string(label_principale));
                });
            },
        .fenetre_fermee = [acces] { return fenetre_principale_fermee(*acces); },
        .garde_armee = [garde = m_garde] { return garde->armee.load(); },
        .redemarrer =
            [acces] {
                // The worker only asks: the restart itself happens on the main thread, and not at
                // all if the application has gone by then.
                acces->poster([acces] {
                    if (auto* app = acces->app()) app->redemarrer();
                });
            },
        .variables = variables,
        .dossier_config =
            dossier_config_application(variables, m_configuration.identifiant).value_or(std::filesystem::path()),
        .arret = m_arret,
    });
    // Uses the same component factory and stop request as the background checks, but a pool of its
    // own, and its events go to the label it names instead of always to the main window.
    m_maj_page = std::make_shared<MajParLaPage>(DependancesMajPage{
        .composant = composant,
        .horloge = horloge_reelle(),
        .executeur = m_ouvriers_maj_page.get(),
        .emettre =
            [acces](const std::string& label, std::string_view evenement, const Json& charge) {
                acces->poster([acces, label, evenement = std::string(evenement), charge] {
                    if (auto* app = acces->app()) app->emettre(evenement, charge, label);
                });
            },
        .arret = m_arret,
    });
}

// Runs after preparer_maj, because the configuration directory and the restart action are taken
// from m_dependances_maj.
void Shell::demarrer_veille_interface() {
    if (!m_interface->dossier) return;
    auto acces = m_acces_partage;
    veille_interface(std::make_shared<const DependancesVeille>(DependancesVeille{
        .lancement = m_interface,
        .maj = m_maj,
        .client = [http = m_http, erreur_http = m_erreur_http]() -> Resultat<std::shared_ptr<ClientHttp>> {
            // Evaluated at each check: without a client the check gets the creation error kept by
            // preparer_http.
            if (!http) return erreur(erreur_http);
            return http;
        },
        .horloge = horloge_reelle(),
        .executeur = *m_ouvriers_interface,
        .executeur_bloquant = *m_ouvriers_interface,
        .domaine = m_configuration.domaine,
        .variables = variables_du_processus(),
        .journal = m_journal,
        .fenetre_fermee = [acces] { return fenetre_principale_fermee(*acces); },
        .garde_armee = [garde = m_garde] { return garde->armee.load(); },
        .dossier_config = m_dependances_maj->dossier_config,
        // The same request as after a shell update.
        .redemarrer = m_dependances_maj->redemarrer,
        .arret = m_arret,
        .annulation = m_annulation_arret,
    }));
}

// The tray is optional. If it cannot be created, the reason goes to the journal, m_tray stays null
// and the start-up goes on.
void Shell::creer_tray() {
    plateforme::OptionsTray options;
    options.identifiant = std::string(identifiant_tray);
    options.infobulle = std::string(infobulle_tray);
    options.icone_png = icone_integree();
    options.entrees = menu_tray(textes_menus(LangueMenus::Francais));
    // Both tray callbacks receive a copy of these actions, which hold this; the shell must
    // therefore outlive the tray.
    ActionsTray actions{[this] { afficher_principale(); }, [this] { demande_quitter(); }};
    options.sur_menu = [actions](const std::string& id) { sur_menu_tray(id, actions); };
    options.sur_evenement = [actions](const EvenementTray& e) { sur_evenement_tray(e, actions); };
    auto tray = plateforme::creer_tray(std::move(options));
    if (!tray) {
        // The message comes with its own line end, which would leave an empty line in the journal.
        m_journal(sans_saut_final(ligne_tray_indisponible(tray.erreur())));
        return;
    }
    m_tray = std::move(tray).valeur();
}

// The order counts: the hidden-restart mark is consumed first because the steps after it depend on
// the result, down to step 6, which chooses between a hidden and a normal first window.
void Shell::au_demarrage(plateforme::ApplicationWeb& app) {
    (void)app;
    // 1. Whether this launch is a hidden restart.
    consommer_marque_redemarrage(*m_dependances_maj);
    // 2. The update check at launch, in the background.
    demarrer_verification_au_lancement(m_dependances_maj);
    // 3. The update watch, while the main window is closed.
    demarrer_veille_maj(m_dependances_maj);
    // 4. The interface watch, when this launch has an interface directory.
    demarrer_veille_interface();
    // 5. The trial watch of an interface on trial.
    if (m_interface->a_l_essai.load()) {
        // The values are positional and must follow the field order of the structure: clock,
        // executor, window, restart action, journal, stop request.
        DependancesEssai dependances{horloge_reelle(),
                                     *m_pool,
                                     std::make_shared<FenetreEssaiPartagee>(m_acces_partage),
                                     [acces = m_acces_partage] {
                                         acces->poster([acces] {
                                             if (auto* courante = acces->app()) courante->redemarrer();
                                         });
                                     },
                                     m_journal,
                                     m_arret};
        surveiller_essai(m_interface, std::move(dependances));
    }
    // 6. What the user sees first.
    m_gestion->premiere_fenetre(m_maj->redemarrage_cache.load() ? pondhaven::Demarrage::Cache
                                                                : pondhaven::Demarrage::Normal);
    // 7. The presence thread, until the shell stops.
    m_fil_statut = FilStatut::demarrer(
        FilStatut::Parametres{m_statut, horloge_reelle(), contexte_ipc_systeme(),
                              [questions = std::make_shared<QuestionsFenetrePrincipale>(m_acces_partage)] {
                                  // The closure owns the questions object, so the raw pointer
                                  // handed over here stays valid for as long as the thread can
                                  // call it.
                                  return fenetre_ouverte(questions.get());
                              },
                              m_journal, m_configuration.discord_app_id, m_configuration.domaine});
    // 8. The tray.
    creer_tray();
    // 9. The link scheme.
    enregistrer_schemas_apres_chargement();
}

// Waits for the main page or for the delay, whichever comes first. If the page loaded before this
// step, its event found nothing pending and started nothing, so the registration is started here
// at once.
void Shell::enregistrer_schemas_apres_chargement() {
    m_schemas_en_attente = true;
    if (m_principale_chargee) {
        lancer_enregistrement_schemas();
        return;
    }
    m_minuteur->apres(delai_max_enregistrement_schemas, [this] { lancer_enregistrement_schemas(); });
}

void Shell::lancer_enregistrement_schemas() {
    // Lets the registration start once. If the page loads after 3 s, it starts then, and the timer
    // at 10 s finds the flag cleared and returns. The flag is a plain value, which works because
    // both paths run on the main thread.
    if (!std::exchange(m_schemas_en_attente, false)) return;
    // Off the main thread: it runs desktop tools and waits for them.
    m_pool->lancer([schemas = m_configuration.schemas_liens, nom = m_configuration.nom_produit,
                    identifiant = m_configuration.identifiant, journal = m_journal] {
        enregistrer_schemas_du_programme(
            schemas, nom, identifiant,
            chemin_programme_lancable(variables_du_processus(), chemin_programme_du_processus()),
            variables_du_processus(), executer_commande, journal);
    });
}

// Sortie is the one run event acted on: the geometry is saved while the windows' rules still
// exist, before executer goes on to arreter.
void Shell::sur_evenement_run(plateforme::ApplicationWeb&, plateforme::EvenementRun evenement) {
    if (evenement == plateforme::EvenementRun::Sortie) m_gestion->sauver_geometrie();
}

// The result is true in one case only: a close request that the window rules want prevented.
// Everything else returns false and lets the event take its course.
bool Shell::sur_evenement_fenetre(plateforme::ApplicationWeb&, plateforme::FenetreWeb& fenetre,
                                  plateforme::EvenementFenetre evenement) {
    using E = plateforme::EvenementFenetre;
    switch (evenement) {
        case E::PageChargee:
            m_fenetres->page_chargee(fenetre.label());
            // The label is tested first, so another window's load does not set the flag. The
            // exchange lets only the first load of the main page through; later reloads start
            // nothing.
            if (fenetre.label() == label_principale && !std::exchange(m_principale_chargee, true))
                lancer_enregistrement_schemas();
            return false;
        case E::NouveauDocument:
            // A new document in the same window ends the requests held for its label, as
            // destruction does below, but the load callback is kept for the page that is now
            // loading.
            m_http_page->fermer_fenetre(fenetre.label());
            return false;
        case E::Detruite:
            // Forgets the load callback only; a window created later under this label has to
            // register its own.
            m_fenetres->oublier(fenetre.label());
            m_http_page->fermer_fenetre(fenetre.label());
            return false;
        case E::DemandeFermeture:
            return m_gestion->sur_evenement(fenetre.label(), EvenementFenetre::DemandeFermeture) ==
                   SuiteFermeture::Empecher;
        case E::Deplacee:
            m_gestion->sur_evenement(fenetre.label(), EvenementFenetre::Deplacement);
            return false;
        case E::Redimensionnee:
            m_gestion->sur_evenement(fenetre.label(), EvenementFenetre::Redimensionnement);
            return false;
        case E::FocusPerdu:
            m_gestion->sur_evenement(fenetre.label(), EvenementFenetre::FocusPerdu);
            return false;
        case E::FocusGagne:
            return false;
    }
    // Reached by a value that no case names; the event is then not prevented.
    return false;
}

// Blocks until the application's loop ends, stops everything, then returns the loop's exit status.
int Shell::executer(std::vector<std::string> arguments) {
    // 2. The interface of this launch, before anything of the framework exists.
    choisir_interface();
    plateforme::jalon("interface");
    // 3. The services the features stand on, in the order the shell installs
    // them: single instance and deep links come with the application itself;
    // then the HTTP client and the page's requests on it; the update service
    // comes with the shared records below.
    m_pool = std::make_unique<PoolTaches>(4, "ph-commandes");
    // Separate pools keep a slow wait in one kind of work from using up the workers of another.
    // They are created before preparer_maj and construire_commandes, which take references or
    // pointers to them.
    m_ouvriers_presence = std::make_unique<PoolTaches>(1, "ph-presence");
    m_ouvriers_jeton = std::make_unique<PoolTaches>(2, "ph-jeton");
    m_ouvriers_demarrage = std::make_unique<PoolTaches>(1, "ph-demarrage");
    m_ouvriers_maj = std::make_unique<PoolTaches>(2, "ph-maj");
    m_ouvriers_maj_page = std::make_unique<PoolTaches>(1, "ph-maj-page");
    // Two workers are the minimum: the watch holds one for the life of the program, and its check
    // waits while a package is unpacked on the other. With a single worker that wait would never
    // end.
    m_ouvriers_interface = std::make_unique<PoolTaches>(2, "ph-interface");
    preparer_http();
    auto variables = variables_du_processus();
    m_demarrage = std::make_shared<DemarrageAuto>(m_configuration.nom_produit, std::vector<std::string>{}, variables,
                                                  chemin_programme_du_processus());
    m_notificateur = std::make_shared<NotificateurDbus>(m_configuration.nom_produit, m_configuration.identifiant);
    m_jeton = std::make_shared<StockageJeton>(ouvrir_trousseau_secret, variables, horloge_reelle(), m_journal);
    // 4. The six shared records, in order.
    enregistrer_etats();
    preparer_maj();
    // 5. Command handler, window listener, start-up hook.
    m_fenetres = std::make_unique<FenetresApplication>(m_acces);
    // Expired delays are posted through the access, so their callbacks run on the main thread and
    // are dropped once the application has gone.
    m_minuteur = std::make_unique<MinuteurPrincipal>(
        horloge_reelle(), [acces = m_acces_partage](std::function<void()> tache) { acces->poster(std::move(tache)); });
    // When no configuration directory can be determined, the window rules get an empty path, the
    // same fallback as in preparer_maj.
    const std::filesystem::path dossier_config =
        dossier_config_application(variables, m_configuration.identifiant).value_or(std::filesystem::path());
    m_gestion = std::make_shared<GestionFenetres>(*m_tenue, *m_fenetres, *m_minuteur, horloge_reelle(), dossier_config);
    construire_commandes();

    plateforme::OptionsApplication options;
    // The configuration, pages, commands and records are lent as raw pointers; the shell owns them
    // and keeps them until after m_app is destroyed.
    options.configuration = &m_configuration;
    options.pages = m_pages.get();
    options.commandes = &m_commandes;
    options.etats = &m_etats;
    options.executeur = m_pool.get();
    options.icone_fenetres = icone_integree();
#ifdef PONDHAVEN_AUTOMATISATION
    options.automatisation = true;
#endif
    options.lien_courant = [this] { return m_lien.lien(); };
    options.au_demarrage = [this](plateforme::ApplicationWeb& app) {
        // Set here as well as after creation, so that the start-up steps find the application
        // through the access whichever of the two comes first.
        m_acces.definir(&app);
        au_demarrage(app);
    };
    options.sur_evenement_run = [this](plateforme::ApplicationWeb& app, plateforme::EvenementRun e) {
        sur_evenement_run(app, e);
    };
    options.sur_evenement_fenetre = [this](plateforme::ApplicationWeb& app, plateforme::FenetreWeb& f,
                                           plateforme::EvenementFenetre e) { return sur_evenement_fenetre(app, f, e); };
    options.sur_arguments_initiaux = [this](plateforme::ApplicationWeb&, std::vector<std::string> args) {
        lien_au_demarrage(args, m_lien, m_journal);
    };
    options.sur_seconde_instance = [this](plateforme::ApplicationWeb& app, std::vector<std::string> args, std::string) {
        ActionsSecondeInstance actions;
        // Captures the application by reference, so these actions are good only for the duration
        // of this call.
        actions.emettre = [&app](std::string_view evenement, const Json& charge) {
            app.emettre(std::string(evenement), charge);
        };
        actions.afficher_principale = [this] { afficher_principale(); };
        sur_seconde_instance(args, &m_lien, actions, m_journal);
    };
    auto app = plateforme::ApplicationWeb::creer(std::move(options));
    if (!app) {
        // Without an application there is nothing to run. abort ends the process on the spot: no
        // destructor runs, and arreter is not called.
        m_journal("l'application n'a pas pu etre lancee : " + app.erreur());
        std::abort();
    }
    m_app = std::move(app).valeur();
    m_acces.definir(m_app.get());

    // The pointers refer to the strings in arguments, which must not change while the loop runs.
    // The closing null is not counted: two arguments give three entries and a count of 2.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int statut = m_app->executer(static_cast<int>(argv.size() - 1), argv.data());
    arreter();
    return statut;
}

// Wakes first, waits second: the stop request and the cancellation go out before any pool is
// reset, otherwise a reset could wait for a sleeping watch or a long transfer.
void Shell::arreter() {
    // Nothing reaches the application any more: posted work is dropped and
    // a worker's question gets no answer.
    m_arret.demander();
    // Null when the shell is destroyed before preparer_maj has run.
    if (m_annulation_arret) m_annulation_arret->annuler();
    // Has to precede the resets: this thread is about to wait for the workers and can no longer
    // run the tasks they would post to it.
    m_acces.definir(nullptr);
    // The presence thread, joined: it holds the Statut and the access itself.
    m_fil_statut.reset();
    m_tray.reset();
    // Queued commands finish first; each Discord wait is bounded, so the
    // presence workers end too. The trial watch sees m_arret at its next tick.
    m_ouvriers_presence.reset();
    m_ouvriers_jeton.reset();
    m_ouvriers_demarrage.reset();
    // A sleeping check or watch wakes on m_arret at once, a download ends at
    // its stall watch's next tick.
    m_ouvriers_maj.reset();
    m_ouvriers_maj_page.reset();
    // The interface watch wakes on m_arret at once; a transfer in flight
    // ends on m_annulation_arret within about as long.
    m_ouvriers_interface.reset();
    // The page's requests end at once: their waits wake, their transfers
    // see the cancellation within a second.
    if (m_http_page) m_http_page->arreter();
    // Only after the page's requests were told to stop, because their transfers and waits occupy
    // these workers.
    m_ouvriers_http_page.reset();
    // The trial watch and the scheme registration run here, so this waits for whichever is still
    // at work.
    m_pool.reset();
    // Destroyed after the pools, so that no worker of theirs can still be using the application
    // through a pointer read earlier.
    m_app.reset();
    // The window timer thread, joined; delays still pending are dropped.
    m_minuteur.reset();
}

}  // namespace pondhaven
