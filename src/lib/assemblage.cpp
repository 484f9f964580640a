#include "lib/assemblage.hpp"

#include <cstdio>
#include <cstdlib>

#include "maj/maj_au_lancement.hpp"

namespace pondhaven {

Shell::Shell(Configuration configuration, Journal journal)
    : m_configuration(std::move(configuration)), m_journal(std::move(journal)) {}

Shell::~Shell() = default;

void Shell::choisir_interface() { m_pages = bundle_integre(); }

void Shell::enregistrer_etats() {
    m_etats.enregistrer(std::make_shared<MajAuLancement>(), "MajAuLancement");
}

void Shell::construire_commandes() {
    auto sync = [this](std::string nom, std::vector<Argument> arguments, CorpsCommande corps) {
        m_commandes.ajouter({std::move(nom), std::move(arguments), ModeCommande::Sync, std::move(corps)});
    };

    sync("maj_au_lancement", {}, [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto maj = c.etat<MajAuLancement>("MajAuLancement");
        if (!maj) return erreur(maj.erreur());
        return (*maj)->statut_json();
    });
    sync("connexion_en_cours", {arg_booleen("enCours")}, [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
        auto maj = c.etat<MajAuLancement>("MajAuLancement");
        if (!maj) return erreur(maj.erreur());
        (*maj)->connexion_en_attente = a["enCours"].get<bool>();
        return Json(nullptr);
    });
    sync("installation_page_en_cours", {arg_booleen("enCours")},
         [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
             auto maj = c.etat<MajAuLancement>("MajAuLancement");
             if (!maj) return erreur(maj.erreur());
             (*maj)->installation_page = a["enCours"].get<bool>();
             return Json(nullptr);
         });
    sync("demarrage_cache", {}, [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        auto maj = c.etat<MajAuLancement>("MajAuLancement");
        if (!maj) return erreur(maj.erreur());
        return Json((*maj)->redemarrage_cache.load());
    });
}

void Shell::au_demarrage(plateforme::ApplicationGtk& app) {
    // Until the launch window exists, the main window is shown at once.
    if (auto* principale = app.fenetre(m_configuration.fenetre_principale().label)) principale->montrer();
}

void Shell::sur_evenement_run(plateforme::ApplicationGtk&, plateforme::EvenementRun) {}

bool Shell::sur_evenement_fenetre(plateforme::ApplicationGtk&, plateforme::FenetreWeb& fenetre,
                                  plateforme::EvenementFenetre evenement) {
    if (evenement == plateforme::EvenementFenetre::DemandeFermeture &&
        fenetre.label() == m_configuration.fenetre_principale().label) {
        // Closing the main window only hides it: the shell lives on in the tray.
        fenetre.cacher();
        return true;
    }
    return false;
}

int Shell::executer(std::vector<std::string> arguments) {
    // 2. The interface of this launch, before anything of the framework exists.
    choisir_interface();
    // 3.-5. Plugins, shared records, command handler, listeners, hook.
    m_pool = std::make_unique<PoolTaches>(4);
    enregistrer_etats();
    construire_commandes();

    plateforme::OptionsApplication options;
    options.configuration = &m_configuration;
    options.pages = m_pages.get();
    options.commandes = &m_commandes;
    options.etats = &m_etats;
    options.executeur = m_pool.get();
#ifdef PONDHAVEN_AUTOMATISATION
    options.automatisation = true;
#endif
    options.au_demarrage = [this](plateforme::ApplicationGtk& app) { au_demarrage(app); };
    options.sur_evenement_run = [this](plateforme::ApplicationGtk& app, plateforme::EvenementRun e) {
        sur_evenement_run(app, e);
    };
    options.sur_evenement_fenetre = [this](plateforme::ApplicationGtk& app, plateforme::FenetreWeb& f,
                                           plateforme::EvenementFenetre e) { return sur_evenement_fenetre(app, f, e); };
    auto app = plateforme::ApplicationGtk::creer(std::move(options));
    if (!app) {
        std::fprintf(stderr, "l'application n'a pas pu etre lancee : %s\n", app.erreur().c_str());
        std::abort();
    }
    m_app = std::move(app).valeur();

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int statut = m_app->executer(static_cast<int>(argv.size() - 1), argv.data());
    m_app.reset();
    m_pool.reset();
    return statut;
}

}  // namespace pondhaven
