// How each module of the shell is wired: what it receives and where its
// workers are. The order of start and stop is in assemblage.cpp.
#include <utility>

#include "common/dossiers.hpp"
#include "common/semver.hpp"
#include "core/commandes_chemin.hpp"
#include "core/commandes_core.hpp"
#include "core/garde_quitter.hpp"
#include "core/hote_tray.hpp"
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
#include "lib/assemblage.hpp"
#include "maj/commandes_maj.hpp"
#include "maj/composant_linux.hpp"
#include "maj/genre_paquet.hpp"
#include "maj/maj_au_lancement.hpp"
#include "maj/maj_par_la_page.hpp"
#include "maj/verification.hpp"
#include "window_state/commandes_window_state.hpp"
#include "window_state/gestion_fenetres.hpp"
#include "window_state/minuteur.hpp"
#include "window_state/tenue.hpp"

namespace pondhaven {
namespace {

// The main page has loaded well before this in any launch; a page that never
// loads does not keep the scheme unregistered.
constexpr Duree delai_max_enregistrement_schemas{10000};

// The journal ends each line itself.
std::string sans_saut_final(std::string ligne) {
    // Takes off at most one newline, so "a\n\n" keeps its first one. The empty test comes first
    // because back() on an empty string is undefined.
    if (!ligne.empty() && ligne.back() == '\n') ligne.pop_back();
    return ligne;
}

}  // namespace

// Fills m_interface and m_pages, so it has to run before enregistrer_etats(), which registers the
// first, and before options_application(), which hands out a plain pointer to the second.
void Shell::choisir_interface() {
    ParametresChoix parametres{VersionSemantique::lire(m_configuration.version).valeur(), m_configuration.cle_maj,
                               m_configuration.identifiant};
    parametres.environnement = m_contexte.variables;
    // The lambda carries its own copy of the environment reader, so it does not depend on the
    // Shell when it is called.
    parametres.dossier_personnel = [variables = m_contexte.variables] { return dossier_personnel(variables); };
    parametres.journal = m_contexte.journal;
    // The namespace is spelled out because, inside this method, the bare name would find the
    // member function of the same name and not the free function.
    ChoixInterface choix = pondhaven::choisir_interface(parametres);
    m_interface = std::move(choix.lancement);
    // A chosen package replaces the compiled-in bundle for the whole launch.
    if (choix.paquet)
        m_pages = std::move(choix.paquet);
    else
        m_pages = m_plateforme.pages_integrees();
}

void Shell::demarrer_services() {
    // The pools come before everything that is given a reference or a plain pointer to one:
    // preparer_maj(), construire_commandes() and the start-up steps all dereference or store them.
    // Changing this order would hand them null.
    m_pool = std::make_unique<PoolTaches>(4, "ph-commandes");
    m_ouvriers_presence = std::make_unique<PoolTaches>(1, "ph-presence");
    m_ouvriers_jeton = std::make_unique<PoolTaches>(2, "ph-jeton");
    m_ouvriers_demarrage = std::make_unique<PoolTaches>(1, "ph-demarrage");
    m_ouvriers_maj = std::make_unique<PoolTaches>(2, "ph-maj");
    m_ouvriers_maj_page = std::make_unique<PoolTaches>(1, "ph-maj-page");
    // Two workers are the minimum here. The watch keeps one for good and blocks on the unpacking,
    // which demarrer_veille_interface() sends to this same pool; with a single worker the
    // unpacking would stay queued and the watch would wait for it forever.
    m_ouvriers_interface = std::make_unique<PoolTaches>(2, "ph-interface");
    // A client that cannot be made does not stop the launch: m_http stays null and the reason is
    // kept in m_erreur_http, which the users of the client receive with it and report when they
    // are asked to work.
    if (auto client = m_plateforme.http())
        m_http = std::move(client).valeur();
    else
        m_erreur_http = client.erreur();
    // Each open request may hold a transfer worker and a waiting command.
    const LimitesHttpPage limites;
    // Sized from the same limits that are passed on below, so the two cannot drift apart: a
    // requetes_max of 6, for example, would give 12 workers.
    m_ouvriers_http_page =
        std::make_unique<PoolTaches>(static_cast<unsigned>(2 * limites.requetes_max), "ph-http-page");
    m_http_page = RequetesHttpPage::creer({.configuration = m_configuration,
                                           .client = m_http,
                                           .erreur_client = m_erreur_http,
                                           .contexte = m_contexte,
                                           .executeur = *m_ouvriers_http_page,
                                           .limites = limites});
    m_demarrage = std::make_shared<DemarrageAuto>(m_configuration.nom_produit, std::vector<std::string>{},
                                                  m_contexte.variables, m_plateforme.chemin_programme);
    m_notificateur = m_plateforme.notificateur(m_configuration.nom_produit, m_configuration.identifiant);
    m_jeton = std::make_shared<StockageJeton>(m_plateforme.trousseau, m_contexte.variables, m_contexte.horloge,
                                              m_contexte.journal);
}

// Five of the six records are made here; m_interface was already made by choisir_interface(),
// which must therefore have run. The members and m_etats share the same objects, so a change made
// through one is seen through the other.
void Shell::enregistrer_etats() {
    m_rpc = std::make_shared<RpcState>(m_plateforme.ipc, m_contexte.horloge);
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

// Relies on the client and pools of demarrer_services() and on the records of enregistrer_etats();
// run earlier, it would capture or dereference null pointers.
void Shell::preparer_maj() {
    // Made before the factory below, which copies the plain pointer once, when the lambda is
    // created, and would otherwise keep a null one.
    m_processus = m_plateforme.processus();
    // The update component of the running copy: the configuration's feed and
    // key, the package-kind mark, requests limited to 15 seconds.
    auto composant = [reglages = reglages_composant_maj(m_configuration), http = m_http, erreur_http = m_erreur_http,
                      processus = m_processus.get(),
                      contexte = m_contexte]() -> Resultat<std::unique_ptr<ComposantMaj>> {
        if (!http) return erreur("client HTTP indisponible : " + erreur_http);
        // Each call builds a new component. The captured http keeps the client alive, but
        // processus is only borrowed from m_processus, so this factory must not be called once the
        // Shell has let go of it.
        return std::unique_ptr<ComposantMaj>(std::make_unique<ComposantMajLinux>(
            reglages, *http, *processus, contexte.variables, contexte.annulation.get(), contexte.journal));
    };
    m_dependances_maj = std::make_shared<const DependancesMaj>(DependancesMaj{
        .contexte = m_contexte,
        .maj = m_maj,
        .composant = composant,
        .executeur = *m_ouvriers_maj,
        .garde_armee = [garde = m_garde] { return garde->armee.load(); },
    });
    // The page's commands get the same factory but a pool of their own, so an update watch that
    // occupies a worker of m_ouvriers_maj does not hold them up.
    m_maj_page = std::make_shared<MajParLaPage>(DependancesMajPage{
        .contexte = m_contexte,
        .composant = composant,
        .executeur = m_ouvriers_maj_page.get(),
    });
    // Keeps a reference to the access, not a share of it. That holds because m_acces_partage is
    // declared earlier in the Shell and so is destroyed later.
    m_fenetres = std::make_unique<FenetresApplication>(m_acces);
    // Expired delays are posted to the main thread and not run on the timer's own thread, which is
    // why delayed work may touch members reserved for the main thread. The captured share keeps
    // the access alive, and a task posted after the application is gone is dropped.
    m_minuteur = std::make_unique<MinuteurPrincipal>(
        m_contexte.horloge,
        [acces = m_acces_partage](std::function<void()> tache) { acces->poster(std::move(tache)); });
    // Comes last because it is built from the window adapter and the timer made just above, and
    // from the Tenue record.
    m_gestion = std::make_shared<GestionFenetres>(*m_tenue, *m_fenetres, *m_minuteur, m_contexte.horloge,
                                                  m_contexte.dossier_config);
}

void Shell::construire_commandes() {
    DependancesCommandesCore core{.contexte = m_contexte};
    core.demande_quitter = [this] { demande_quitter(); };
    // Looked up at each call and not stored: no tray exists yet when the commands are built, one
    // may appear long after start-up, and until then the answer is null.
    core.tray = [this]() -> Tray* { return m_tray.get(); };
    // Remembered in the Shell so that a tray icon made later starts with the language the page has
    // already asked for.
    core.langue_choisie = [this](LangueMenus langue) { m_langue_menus = langue; };
    core.jeton = m_jeton;
    core.demarrage = m_demarrage;
    core.notificateur = m_notificateur;
    // Borrowed pointers: the Shell still owns both pools, and arreter() lets their queued commands
    // finish before they are gone.
    core.ouvriers_jeton = m_ouvriers_jeton.get();
    core.ouvriers_demarrage = m_ouvriers_demarrage.get();
    std::vector<std::vector<Commande>> listes;
    listes.push_back(commandes_core(core));
    listes.push_back(commandes_window_state({m_gestion}));
    listes.push_back(commandes_discord_presence({m_ouvriers_presence.get()}));
    listes.push_back(commandes_maj());
    listes.push_back(commandes_maj_page(m_maj_page));
    listes.push_back(commandes_interface({m_contexte}));
    listes.push_back(commandes_http_page(m_http_page));
    listes.push_back(commandes_chemin(m_contexte));
    // Each command is moved into the single table, so the lists are spent after this loop.
    for (auto& liste : listes)
        for (auto& commande : liste) m_commandes.ajouter(std::move(commande));
}

// Most of what is handed over is a plain pointer to a member or a lambda on this, so the Shell
// must outlive the application. The pages, the pool and the command table must be filled in
// beforehand, hence its place after construire_commandes().
plateforme::OptionsApplication Shell::options_application() {
    plateforme::OptionsApplication options;
    options.configuration = &m_configuration;
    options.pages = m_pages.get();
    options.commandes = &m_commandes;
    options.etats = &m_etats;
    options.executeur = m_pool.get();
    options.icone_fenetres = m_plateforme.icone;
    options.automatisation = m_plateforme.automatisation;
    options.journal = m_contexte.journal;
    options.lien_courant = [this] { return m_lien.lien(); };
    options.demande_quitter = [this] { demande_quitter(); };
    // The start-up steps reach windows and post work through m_acces, so it is set before
    // au_demarrage() runs.
    options.au_demarrage = [this](plateforme::ApplicationWeb& app) {
        m_acces.definir(&app);
        au_demarrage();
    };
    // Geometry is saved on the exit event and not in arreter(), because the stop clears the access
    // through which m_fenetres finds the windows.
    options.sur_evenement_run = [this](plateforme::ApplicationWeb&, plateforme::EvenementRun e) {
        if (e == plateforme::EvenementRun::Sortie) m_gestion->sauver_geometrie();
    };
    options.sur_evenement_fenetre = [this](plateforme::ApplicationWeb&, plateforme::FenetreWeb& f,
                                           plateforme::EvenementFenetre e) { return sur_evenement_fenetre(f, e); };
    options.sur_arguments_initiaux = [this](plateforme::ApplicationWeb&, std::vector<std::string> args) {
        lien_au_demarrage(args, m_lien, m_contexte.journal);
    };
    // Runs in the copy that is already open. The new launch's arguments work on the same m_lien
    // that lien_courant reads, and the actions let them reach the page and bring the main window
    // up.
    options.sur_seconde_instance = [this](plateforme::ApplicationWeb& app, std::vector<std::string> args, std::string) {
        ActionsSecondeInstance actions;
        actions.emettre = [&app](std::string_view evenement, const Json& charge) {
            app.emettre(std::string(evenement), charge);
        };
        actions.afficher_principale = [this] { afficher_principale(); };
        sur_seconde_instance(args, &m_lien, actions, m_contexte.journal);
    };
    return options;
}

void Shell::demarrer_veille_interface() {
    if (!m_interface->dossier) return;
    veille_interface(std::make_shared<const DependancesVeille>(DependancesVeille{
        .contexte = m_contexte,
        .lancement = m_interface,
        .maj = m_maj,
        .client = [http = m_http, erreur_http = m_erreur_http]() -> Resultat<std::shared_ptr<ClientHttp>> {
            // The client is not tried again: the outcome of demarrer_services() was captured, so
            // without a client each check gets the same start-up error.
            if (!http) return erreur(erreur_http);
            return http;
        },
        .executeur = *m_ouvriers_interface,
        .executeur_bloquant = *m_ouvriers_interface,
        .garde_armee = [garde = m_garde] { return garde->armee.load(); },
    }));
}

void Shell::demarrer_essai() {
    // The trial watch shares m_pool with the commands. arreter() asks for the stop before it
    // releases that pool, so that the watch can end and its worker be joined.
    if (m_interface->a_l_essai.load()) surveiller_essai(m_interface, DependancesEssai{m_contexte, *m_pool});
}

// The thread gets the same Statut record that is registered in m_etats, and it lasts as long as
// m_fil_statut holds it.
void Shell::demarrer_presence() {
    m_fil_statut = FilStatut::demarrer(
        FilStatut::Parametres{m_statut, m_contexte, m_plateforme.ipc, m_configuration.discord_app_id});
}

void Shell::creer_tray() {
    const auto signaler = [journal = m_contexte.journal](const std::string& cause) {
        journal(sans_saut_final(ligne_tray_indisponible(cause)));
    };
    // Without a tray host the launch goes on: the cause is written to the journal, m_tray stays
    // null and no creation is left waiting.
    auto hote = m_plateforme.hote_tray();
    if (!hote) {
        signaler(hote.erreur());
        return;
    }
    // Stored in the member first, since the creation and the icon both work on a reference to it;
    // arreter() releases them in the opposite order, the host last.
    m_hote_tray = std::move(hote).valeur();
    // Made now when a tray service is there, else as soon as one appears
    // (a panel that starts after the program); the line is written once
    // for the missing service.
    m_creation_tray = std::make_unique<CreationIcone>(
        *m_hote_tray,
        [this]() -> Vide {
            plateforme::OptionsTray options;
            options.identifiant = std::string(identifiant_tray);
            options.infobulle = std::string(infobulle_tray);
            options.icone_png = m_plateforme.icone;
            // The language is read when the icon is made, which may be well after creer_tray() has
            // returned.
            options.entrees = menu_tray(textes_menus(m_langue_menus));
            ActionsTray actions{[this] { afficher_principale(); }, [this] { demande_quitter(); }};
            // Both callbacks copy the actions, because the local object is gone as soon as this
            // creation function returns.
            options.sur_menu = [actions](const std::string& id) { sur_menu_tray(id, actions); };
            options.sur_evenement = [actions](const EvenementTray& e) { sur_evenement_tray(e, actions); };
            auto tray = m_plateforme.tray(std::move(options), *m_hote_tray);
            if (!tray) return erreur(tray.erreur());
            m_tray = std::move(tray).valeur();
            return {};
        },
        signaler);
    m_creation_tray->demarrer();
}

void Shell::enregistrer_schemas_apres_chargement() {
    // Raised before the test below, as lancer_enregistrement_schemas() does nothing without it. A
    // page that loaded earlier made such an empty call, but left m_principale_chargee set, so the
    // registration starts here at once.
    m_schemas_en_attente = true;
    if (m_principale_chargee) {
        lancer_enregistrement_schemas();
        return;
    }
    m_minuteur->apres(delai_max_enregistrement_schemas, [this] { lancer_enregistrement_schemas(); });
}

void Shell::lancer_enregistrement_schemas() {
    // The page load and the safety delay can both get here, and the first one lowers the flag. If
    // the page loads after 3 s, the registration starts then and the call at 10 s returns at once.
    // Both callers are on the main thread, so a plain bool is enough.
    if (!std::exchange(m_schemas_en_attente, false)) return;
    // Off the main thread: it runs desktop tools and waits for them.
    m_pool->lancer([schemas = m_configuration.schemas_liens, nom = m_configuration.nom_produit,
                    identifiant = m_configuration.identifiant, plateforme = m_plateforme,
                    journal = m_contexte.journal] {
        // Works only on the captured copies, so the worker never reads the Shell's members while
        // the main thread uses them.
        enregistrer_schemas_du_programme(schemas, nom, identifiant, genre_paquet(),
                                         chemin_programme_lancable(plateforme.variables, plateforme.chemin_programme),
                                         plateforme.variables, plateforme.commande_bureau, journal);
    });
}

// The result tells the platform whether to hold the window back: true can come only from a close
// request that m_gestion refuses, and the other events return false.
bool Shell::sur_evenement_fenetre(plateforme::FenetreWeb& fenetre, plateforme::EvenementFenetre evenement) {
    using E = plateforme::EvenementFenetre;
    switch (evenement) {
        case E::PageChargee:
            m_fenetres->page_chargee(fenetre.label());
            // The label is tested first, so another window's load does not mark the main page as
            // loaded. The exchange lets only the first load through; a reload finds the flag
            // already set.
            if (fenetre.label() == label_principale && !std::exchange(m_principale_chargee, true))
                lancer_enregistrement_schemas();
            return false;
        case E::NouveauDocument:
            // The requests of the document that has gone free their slots.
            m_http_page->fermer_fenetre(fenetre.label());
            return false;
        case E::Detruite:
            // The window's handle is forgotten and its open requests are closed, so that nothing
            // kept under its label outlasts it.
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
    return false;
}

void Shell::afficher_principale() {
    // Does nothing before preparer_maj() has made m_gestion.
    if (m_gestion) m_gestion->afficher_principale();
}

void Shell::demande_quitter() {
    ActionsQuitter actions;
    actions.afficher_principale = [this] { afficher_principale(); };
    // Returns false when the application or the main window is gone, which tells the quit rule
    // that no page received the event; true means it was emitted, not that the page has answered.
    actions.emettre_bureau_quitter = [this] {
        auto* app = m_acces.app();
        if (!app || !app->fenetre(label_principale)) return false;
        app->emettre(std::string(evenement_bureau_quitter), Json(nullptr), std::string(label_principale));
        return true;
    };
    actions.quitter = [this] {
        // The access is read again at the moment of quitting, since it becomes null once arreter()
        // has run.
        if (auto* app = m_acces.app()) app->quitter(0);
    };
    // Qualified for the same reason as in choisir_interface(): the bare name would mean this
    // member function.
    pondhaven::demande_quitter(*m_garde, m_contexte.horloge, actions);
}

}  // namespace pondhaven
