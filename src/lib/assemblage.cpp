#include "lib/assemblage.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/semver.hpp"
#include "core/garde_quitter.hpp"
#include "core/jeton.hpp"
#include "core/menu_tray.hpp"
#include "core/preferences.hpp"
#include "discord_presence/rpc.hpp"
#include "discord_presence/statut.hpp"
#include "interface/etat.hpp"
#include "interface/lancement.hpp"
#include "maj/maj_au_lancement.hpp"
#include "platform/services/notificateur_dbus.hpp"
#include "platform/services/trousseau_secret.hpp"
#include "platform/tray.hpp"
#include "window_state/gestion_fenetres.hpp"
#include "window_state/minuteur.hpp"
#include "window_state/tenue.hpp"

namespace pondhaven {
namespace {

template <class T>
Resultat<T*> etat(const ContexteAppel& c, const char* nom) {
    return c.etat<T>(nom);
}

Resultat<Json> nul_si(const Vide& v) {
    if (!v) return erreur(v.erreur());
    return Json(nullptr);
}

// Arguments whose shape the presence module checks.
Argument arg_activite(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur) return erreur("un objet d'activite");
                auto lu = lire_activite(*valeur);
                if (!lu) return erreur("un objet d'activite (" + lu.erreur() + ")");
                return *valeur;
            }};
}

Argument arg_boutons(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur) return erreur("une liste de boutons");
                auto lu = lire_boutons(*valeur);
                if (!lu) return erreur("une liste de boutons (" + lu.erreur() + ")");
                return *valeur;
            }};
}

std::optional<std::string> chaine_ou_rien(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

}  // namespace

Shell::Shell(Configuration configuration, Journal journal)
    : m_configuration(std::move(configuration)), m_journal(std::move(journal)) {}

Shell::~Shell() = default;

void Shell::choisir_interface() {
    ParametresChoix parametres{VersionSemantique::lire(m_configuration.version).valeur(), m_configuration.cle_maj,
                               m_configuration.identifiant};
    parametres.journal = m_journal;
    ChoixInterface choix = pondhaven::choisir_interface(parametres);
    m_interface = std::move(choix.lancement);
    // A chosen package replaces the compiled-in bundle for the whole launch.
    if (choix.paquet)
        m_pages = std::move(choix.paquet);
    else
        m_pages = bundle_integre();
}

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

void Shell::afficher_principale() {
    if (m_gestion) m_gestion->afficher_principale();
}

void Shell::demande_quitter() {
    ActionsQuitter actions;
    actions.afficher_principale = [this] { afficher_principale(); };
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

void Shell::construire_commandes() {
    // `ouvriers`: where an async body runs when not on the shared pool.
    auto ajouter = [this](std::string nom, std::vector<Argument> arguments, ModeCommande mode, CorpsCommande corps,
                          Executeur* ouvriers = nullptr) {
        m_commandes.ajouter({std::move(nom), std::move(arguments), mode, std::move(corps), ouvriers});
    };
    Executeur* const presence = m_ouvriers_presence.get();
    Executeur* const jeton = m_ouvriers_jeton.get();
    Executeur* const demarrage = m_ouvriers_demarrage.get();
    const auto sync = ModeCommande::Sync;
    const auto async = ModeCommande::Async;

    // Quit guard and windows.
    ajouter("quitter", {}, sync, [this](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto g = etat<GardeQuitter>(c, "GardeQuitter");
        if (!g) return erreur(g.erreur());
        demande_quitter();
        return Json(nullptr);
    });
    ajouter("garde_armer", {arg_booleen("armee")}, sync, [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
        auto g = etat<GardeQuitter>(c, "GardeQuitter");
        if (!g) return erreur(g.erreur());
        garde_armer(**g, a["armee"].get<bool>());
        return Json(nullptr);
    });
    ajouter("quitter_entendu", {}, sync, [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto g = etat<GardeQuitter>(c, "GardeQuitter");
        if (!g) return erreur(g.erreur());
        quitter_entendu(**g);
        return Json(nullptr);
    });
    ajouter("fenetre_entree", {}, sync, [this](const Json&, const ContexteAppel&) -> Resultat<Json> {
        m_gestion->fenetre_entree();
        return Json(nullptr);
    });
    ajouter("fenetre_principale", {}, sync, [this](const Json&, const ContexteAppel&) -> Resultat<Json> {
        m_gestion->fenetre_principale();
        return Json(nullptr);
    });
    ajouter("fin_du_lancement", {}, sync, [this](const Json&, const ContexteAppel&) -> Resultat<Json> {
        m_gestion->fin_du_lancement();
        return Json(nullptr);
    });
    ajouter("langue_des_menus", {arg_chaine("langue")}, sync,
            [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                return nul_si(langue_des_menus(a["langue"].get<std::string>(), m_tray.get()));
            });

    // Session token: each call may wait on the keyring, so it runs on a worker.
    ajouter(
        "token_get", {}, async,
        [this](const Json&, const ContexteAppel&) -> Resultat<Json> {
            auto lu = m_jeton->token_get();
            return lu ? Json(*lu) : Json(nullptr);
        },
        jeton);
    ajouter(
        "token_set", {arg_chaine("token")}, async,
        [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
            return nul_si(m_jeton->token_set(a["token"].get<std::string>()));
        },
        jeton);
    ajouter(
        "token_clear", {}, async,
        [this](const Json&, const ContexteAppel&) -> Resultat<Json> { return nul_si(m_jeton->token_clear()); }, jeton);

    // Discord presence.
    ajouter(
        "rpc_set", {arg_chaine("appId"), arg_activite("activity")}, async,
        [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
            auto rpc = etat<RpcState>(c, "RpcState");
            if (!rpc) return erreur(rpc.erreur());
            return rpc_set(**rpc, a["appId"].get<std::string>(), lire_activite(a["activity"]).valeur());
        },
        presence);
    ajouter(
        "rpc_clear", {}, async,
        [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
            auto rpc = etat<RpcState>(c, "RpcState");
            if (!rpc) return erreur(rpc.erreur());
            return rpc_clear(**rpc);
        },
        presence);
    ajouter(
        "rpc_disconnect", {}, async,
        [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
            auto rpc = etat<RpcState>(c, "RpcState");
            if (!rpc) return erreur(rpc.erreur());
            return rpc_disconnect(**rpc);
        },
        presence);
    ajouter(
        "rpc_status", {}, async,
        [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
            auto rpc = etat<RpcState>(c, "RpcState");
            if (!rpc) return erreur(rpc.erreur());
            return rpc_status(**rpc);
        },
        presence);
    ajouter("statut_discord",
            {arg_booleen("actif"), arg_chaine_ou_null("details"), arg_chaine_ou_null("etat"), arg_boutons("boutons")},
            sync, [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                auto statut = etat<Statut>(c, "Statut");
                if (!statut) return erreur(statut.erreur());
                return statut_discord(**statut, a["actif"].get<bool>(), chaine_ou_rien(a["details"]),
                                      chaine_ou_rien(a["etat"]), lire_boutons(a["boutons"]).valeur());
            });

    // Preferences and small queries.
    auto variables = variables_du_processus();
    ajouter("onboarding_get", {}, sync, [variables](const Json&, const ContexteAppel&) -> Resultat<Json> {
        auto fait = onboarding_get(variables);
        if (!fait) return erreur(fait.erreur());
        return Json(*fait);
    });
    ajouter("onboarding_set", {arg_booleen("done")}, sync,
            [variables](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                return nul_si(onboarding_set(variables,
                                             a["done"].get<bool>() ? Introduction::terminee : Introduction::a_refaire));
            });
    ajouter(
        "demarrage_actif", {}, async,
        [this](const Json&, const ContexteAppel&) -> Resultat<Json> {
            auto actif = demarrage_actif(*m_demarrage);
            if (!actif) return erreur(actif.erreur());
            return Json(*actif);
        },
        demarrage);
    ajouter(
        "regler_demarrage", {arg_booleen("actif")}, async,
        [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
            auto actif = regler_demarrage(*m_demarrage,
                                          a["actif"].get<bool>() ? ReglageDemarrage::actif : ReglageDemarrage::inactif);
            if (!actif) return erreur(actif.erreur());
            return Json(*actif);
        },
        demarrage);
    ajouter("biometric_confirm", {arg_chaine("reason")}, async,
            [](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                return nul_si(biometric_confirm(a["reason"].get<std::string>()));
            });
    ajouter("notifier", {arg_chaine("titre"), arg_chaine("corps")}, sync,
            [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                return nul_si(notifier(*m_notificateur, a["titre"].get<std::string>(), a["corps"].get<std::string>()));
            });
    ajouter("distribution", {}, sync,
            [](const Json&, const ContexteAppel&) -> Resultat<Json> { return Json(distribution()); });
    ajouter("update_obstacle", {}, sync, [](const Json&, const ContexteAppel&) -> Resultat<Json> {
        auto obstacle = update_obstacle();
        return obstacle ? Json(*obstacle) : Json(nullptr);
    });

    // Updates and the downloadable interface.
    ajouter("maj_au_lancement", {}, sync, [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto maj = etat<MajAuLancement>(c, "MajAuLancement");
        if (!maj) return erreur(maj.erreur());
        return (*maj)->statut_json();
    });
    ajouter("connexion_en_cours", {arg_booleen("enCours")}, sync,
            [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                auto maj = etat<MajAuLancement>(c, "MajAuLancement");
                if (!maj) return erreur(maj.erreur());
                (*maj)->connexion_en_attente = a["enCours"].get<bool>();
                return Json(nullptr);
            });
    ajouter("installation_page_en_cours", {arg_booleen("enCours")}, sync,
            [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                auto maj = etat<MajAuLancement>(c, "MajAuLancement");
                if (!maj) return erreur(maj.erreur());
                (*maj)->installation_page = a["enCours"].get<bool>();
                return Json(nullptr);
            });
    ajouter("demarrage_cache", {}, sync, [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto maj = etat<MajAuLancement>(c, "MajAuLancement");
        if (!maj) return erreur(maj.erreur());
        return Json((*maj)->redemarrage_cache.load());
    });
    ajouter("version_interface", {}, sync, [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto lancement = etat<InterfaceDuLancement>(c, "InterfaceDuLancement");
        if (!lancement) return erreur(lancement.erreur());
        auto version = version_interface(**lancement);
        return version ? Json(*version) : Json(nullptr);
    });
    ajouter("interface_prete", {}, sync, [this](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto lancement = etat<InterfaceDuLancement>(c, "InterfaceDuLancement");
        if (!lancement) return erreur(lancement.erreur());
        interface_prete(c.label, **lancement, m_journal);
        return Json(nullptr);
    });
}

void Shell::creer_tray() {
    plateforme::OptionsTray options;
    options.identifiant = std::string(identifiant_tray);
    options.infobulle = std::string(infobulle_tray);
    options.icone_png = icone_integree();
    options.entrees = menu_tray(textes_menus(LangueMenus::Francais));
    ActionsTray actions{[this] { afficher_principale(); }, [this] { demande_quitter(); }};
    options.sur_menu = [actions](const std::string& id) { sur_menu_tray(id, actions); };
    options.sur_evenement = [actions](const EvenementTray& e) { sur_evenement_tray(e, actions); };
    auto tray = plateforme::creer_tray(std::move(options));
    if (!tray) {
        // The line comes whole, newline included: written as it is.
        std::fputs(ligne_tray_indisponible(tray.erreur()).c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    m_tray = std::move(tray).valeur();
}

void Shell::au_demarrage(plateforme::ApplicationWeb& app) {
    (void)app;
    // 1.-4. The hidden-restart marker and the update and interface watches
    // belong to the update subsystem; this launch starts none of them.
    // 5. The trial watch of an interface on trial.
    if (m_interface->a_l_essai.load()) {
        DependancesEssai dependances{horloge_reelle(),
                                     *m_pool,
                                     std::make_shared<FenetreEssaiApplication>(m_acces),
                                     [this] { m_acces.poster([this] { m_acces.app()->redemarrer(); }); },
                                     m_journal,
                                     [this] { return m_arret.load(); }};
        surveiller_essai(m_interface, std::move(dependances));
    }
    // 6. What the user sees first.
    m_gestion->premiere_fenetre(m_maj->redemarrage_cache.load() ? pondhaven::Demarrage::Cache
                                                                : pondhaven::Demarrage::Normal);
    // 7. The presence thread, for the life of the process.
    FilStatut::demarrer_detache(FilStatut::Parametres{*m_statut, horloge_reelle(), contexte_ipc_systeme(),
                                                      [this] {
                                                          // A minimised window still counts as open; an unanswered
                                                          // question counts as closed.
                                                          FenetreEssaiApplication fenetre(m_acces);
                                                          if (fenetre.visible().value_or(false)) return true;
                                                          return fenetre.minimisee().value_or(false);
                                                      },
                                                      m_journal, m_configuration.discord_app_id,
                                                      m_configuration.domaine});
    // 8. The tray.
    creer_tray();
    // 9. The link scheme, registered off the main thread: it runs desktop tools.
    m_pool->lancer([this] {
        Lanceur lanceur;
        lanceur.nom = m_configuration.nom_produit;
        auto chemin = chemin_programme_du_processus()();
        if (!chemin) {
            m_journal("[lien] " + chemin.erreur());
            return;
        }
        lanceur.executable = *chemin;
        lanceur.nom_fichier = m_configuration.identifiant + std::string(suffixe_lanceur);
        if (auto lignes =
                enregistrer_schemas(m_configuration.schemas_liens, lanceur, lire_environnement, executer_commande)) {
            std::fputs(lignes->c_str(), stderr);
            std::fflush(stderr);
        }
    });
}

void Shell::sur_evenement_run(plateforme::ApplicationWeb&, plateforme::EvenementRun evenement) {
    if (evenement == plateforme::EvenementRun::Sortie) m_gestion->sauver_geometrie();
}

bool Shell::sur_evenement_fenetre(plateforme::ApplicationWeb&, plateforme::FenetreWeb& fenetre,
                                  plateforme::EvenementFenetre evenement) {
    using E = plateforme::EvenementFenetre;
    switch (evenement) {
        case E::PageChargee:
            m_fenetres->page_chargee(fenetre.label());
            return false;
        case E::Detruite:
            m_fenetres->oublier(fenetre.label());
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

int Shell::executer(std::vector<std::string> arguments) {
    // 2. The interface of this launch, before anything of the framework exists.
    choisir_interface();
    // 3. The services the features stand on, in the order the shell installs
    // them: single instance and deep links come with the application itself;
    // the page HTTP client and the update service are not part of this build.
    m_pool = std::make_unique<PoolTaches>(4);
    m_ouvriers_presence = std::make_unique<PoolTaches>(1);
    m_ouvriers_jeton = std::make_unique<PoolTaches>(2);
    m_ouvriers_demarrage = std::make_unique<PoolTaches>(1);
    auto variables = variables_du_processus();
    m_demarrage = std::make_unique<DemarrageAuto>(m_configuration.nom_produit, std::vector<std::string>{}, variables,
                                                  chemin_programme_du_processus());
    m_notificateur = std::make_unique<NotificateurDbus>(m_configuration.nom_produit, m_configuration.identifiant);
    m_jeton = std::make_unique<StockageJeton>(ouvrir_trousseau_secret, variables, horloge_reelle(), m_journal);
    // 4. The six shared records, in order.
    enregistrer_etats();
    // 5. Command handler, window listener, start-up hook.
    construire_commandes();
    m_fenetres = std::make_unique<FenetresApplication>(m_acces);
    m_minuteur = std::make_unique<MinuteurPrincipal>(
        horloge_reelle(), [acces = m_acces_partage](std::function<void()> tache) { acces->poster(std::move(tache)); });
    std::filesystem::path dossier_config;
    if (auto base = [&]() -> std::optional<std::string> {
            auto xdg = variables("XDG_CONFIG_HOME");
            if (xdg && !xdg->empty() && xdg->front() == '/') return xdg;
            auto home = variables("HOME");
            if (!home) return std::nullopt;
            return *home + "/.config";
        }())
        dossier_config = std::filesystem::path(*base) / m_configuration.identifiant;
    m_gestion = std::make_unique<GestionFenetres>(*m_tenue, *m_fenetres, *m_minuteur, horloge_reelle(), dossier_config);

    plateforme::OptionsApplication options;
    options.configuration = &m_configuration;
    options.pages = m_pages.get();
    options.commandes = &m_commandes;
    options.etats = &m_etats;
    options.executeur = m_pool.get();
#ifdef PONDHAVEN_AUTOMATISATION
    options.automatisation = true;
#endif
    options.lien_courant = [this] { return m_lien.lien(); };
    options.au_demarrage = [this](plateforme::ApplicationWeb& app) {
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
        actions.emettre = [&app](std::string_view evenement, const Json& charge) {
            app.emettre(std::string(evenement), charge);
        };
        actions.afficher_principale = [this] { afficher_principale(); };
        sur_seconde_instance(args, &m_lien, actions, m_journal);
    };
    auto app = plateforme::ApplicationWeb::creer(std::move(options));
    if (!app) {
        std::fprintf(stderr, "l'application n'a pas pu etre lancee : %s\n", app.erreur().c_str());
        std::abort();
    }
    m_app = std::move(app).valeur();
    m_acces.definir(m_app.get());

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int statut = m_app->executer(static_cast<int>(argv.size() - 1), argv.data());
    m_arret = true;
    m_acces.definir(nullptr);
    m_tray.reset();
    // Queued commands finish first; each Discord wait is bounded, so the
    // presence workers end too.
    m_ouvriers_presence.reset();
    m_ouvriers_jeton.reset();
    m_ouvriers_demarrage.reset();
    m_pool.reset();
    m_app.reset();
    return statut;
}

}  // namespace pondhaven
