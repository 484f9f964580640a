// The shell in order: what it builds before the application, what starts
// in the loop, what stops and when. How each module is wired is in
// cablage.cpp.
#include "lib/assemblage.hpp"

#include <cstdlib>
#include <utility>

#include "common/dossiers.hpp"
#include "core/hote_tray.hpp"
#include "discord_presence/statut.hpp"
#include "http_page/requetes_page.hpp"
#include "interface/lancement.hpp"
#include "maj/maj_au_lancement.hpp"
#include "maj/verification.hpp"
#include "window_state/gestion_fenetres.hpp"
#include "window_state/minuteur.hpp"

namespace pondhaven {
namespace {

ContexteShell contexte_du_shell(const Configuration& configuration, const PlateformeShell& plateforme,
                                std::shared_ptr<const AccesApplication> acces) {
    ContexteShell contexte{.horloge = *plateforme.horloge};
    contexte.journal = plateforme.journal;
    contexte.variables = plateforme.variables;
    contexte.dossier_config =
        dossier_config_application(plateforme.variables, configuration.identifiant).value_or(std::filesystem::path());
    contexte.domaine = configuration.domaine;
    contexte.origine = configuration.origine;
    contexte.identifiant = configuration.identifiant;
    contexte.version = configuration.version;
    contexte.fenetre = std::make_shared<FenetrePrincipaleApplication>(std::move(acces));
    return contexte;
}

}  // namespace

Shell::Shell(Configuration configuration, PlateformeShell plateforme)
    : m_configuration(std::move(configuration)),
      m_plateforme(std::move(plateforme)),
      m_contexte(contexte_du_shell(m_configuration, m_plateforme, m_acces_partage)) {}

// Also covers a shell destroyed before executer had built everything: the null checks in arreter,
// and reset on empty pointers, let it run on a partly built shell.
Shell::~Shell() { arreter(); }

int Shell::executer(std::vector<std::string> arguments) {
    // 2. The interface of this launch, before anything of the framework exists.
    choisir_interface();
    m_plateforme.jalon("interface");
    // 3. The services the features stand on: single instance and deep links
    // come with the application itself; the workers, the HTTP client and
    // the page's requests on it, the desktop services.
    demarrer_services();
    // 4. The six shared records, in order, and the update service on them.
    enregistrer_etats();
    preparer_maj();
    // 5. Command handler, window listener, start-up hook.
    construire_commandes();
    auto app = m_plateforme.application(options_application());
    if (!app) {
        m_contexte.journal("l'application n'a pas pu etre lancee : " + app.erreur());
        std::abort();
    }
    m_app = std::move(app).valeur();
    m_acces.definir(m_app.get());

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int statut = m_app->executer(static_cast<int>(argv.size() - 1), argv.data());
    arreter();
    return statut;
}

void Shell::au_demarrage() {
    // 1. Whether this launch is a hidden restart.
    consommer_marque_redemarrage(*m_dependances_maj);
    // 2. The update check at launch, in the background.
    demarrer_verification_au_lancement(m_dependances_maj);
    // 3. The update watch, while the main window is closed.
    demarrer_veille_maj(m_dependances_maj);
    // 4. The interface watch, when this launch has an interface directory.
    demarrer_veille_interface();
    // 5. The trial watch of an interface on trial.
    demarrer_essai();
    // 6. What the user sees first.
    m_gestion->premiere_fenetre(m_maj->redemarrage_cache.load() ? Demarrage::Cache : Demarrage::Normal);
    // 7. The presence thread, until the shell stops.
    demarrer_presence();
    // 8. The tray.
    creer_tray();
    // 9. The link scheme.
    enregistrer_schemas_apres_chargement();
}

void Shell::arreter() {
    // Nothing reaches the application any more: posted work is dropped and
    // a worker's question gets no answer.
    m_contexte.arret.demander();
    m_contexte.annulation->annuler();
    m_acces.definir(nullptr);
    // The presence thread, joined: it holds the Statut and the access itself.
    m_fil_statut.reset();
    m_creation_tray.reset();
    m_tray.reset();
    m_hote_tray.reset();
    // Queued commands finish first; each Discord wait is bounded, so the
    // presence workers end too. The trial watch sees the stop at its next tick.
    m_ouvriers_presence.reset();
    m_ouvriers_jeton.reset();
    m_ouvriers_demarrage.reset();
    // A sleeping check or watch wakes at once, a download ends at its stall
    // watch's next tick.
    m_ouvriers_maj.reset();
    m_ouvriers_maj_page.reset();
    // The interface watch wakes at once; a transfer in flight ends on the
    // cancellation within about as long.
    m_ouvriers_interface.reset();
    // The page's requests end at once: their waits wake, their transfers
    // see the cancellation within a second.
    if (m_http_page) m_http_page->arreter();
    m_ouvriers_http_page.reset();
    m_pool.reset();
    m_app.reset();
    // The window timer thread, joined; delays still pending are dropped.
    m_minuteur.reset();
}

}  // namespace pondhaven
