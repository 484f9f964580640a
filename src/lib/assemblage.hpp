// The composition root: owns the configuration, the page source, the shared
// records, the command table and the application, and wires the rules to
// the platform in the start-up order. It sees the platform only through
// PlateformeShell, so it runs in a unit test without a display.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "common/journal.hpp"
#include "common/taches.hpp"
#include "config/configuration.hpp"
#include "core/commandes.hpp"
#include "core/lien_profond.hpp"
#include "core/menu_tray.hpp"
#include "lib/adaptateurs.hpp"
#include "lib/plateforme_shell.hpp"
#include "platform/application.hpp"

namespace pondhaven {

class GestionFenetres;
class Minuteur;
class StockageJeton;
class DemarrageAuto;
class Notificateur;
class Tray;
class HoteTray;
class CreationIcone;
struct GardeQuitter;
class InterfaceDuLancement;
class MajAuLancement;
class MajParLaPage;
class RequetesHttpPage;
struct DependancesMaj;
class ClientHttp;
class AnnulationHttp;
class ExecuteurProcessus;
class Statut;
class RpcState;
struct Tenue;
namespace plateforme {
class TrayPlateforme;
}

class FilStatut;

class Shell {
public:
    Shell(Configuration configuration, PlateformeShell plateforme);
    // Stops and joins every thread and timer of the shell, then releases.
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    int executer(std::vector<std::string> arguments);

private:
    // Before the application: in this order.
    void choisir_interface();
    void demarrer_services();
    void enregistrer_etats();
    void preparer_maj();
    void construire_commandes();
    plateforme::OptionsApplication options_application();
    // In the loop, once: the modules start in this order.
    void au_demarrage();
    void demarrer_veille_interface();
    void demarrer_essai();
    void demarrer_presence();
    void creer_tray();
    // The link scheme's registration runs desktop tools; it waits until the
    // main page has loaded (or a safety delay) so as not to compete with it.
    void enregistrer_schemas_apres_chargement();
    void lancer_enregistrement_schemas();
    bool sur_evenement_fenetre(plateforme::FenetreWeb& fenetre, plateforme::EvenementFenetre evenement);
    void demande_quitter();
    void afficher_principale();
    // The ordered stop: threads and timers first (joined), then the
    // application. Safe to call twice.
    void arreter();

    Configuration m_configuration;
    PlateformeShell m_plateforme;
    // Shared with workers, timers and delayed work, which keep it alive.
    std::shared_ptr<AccesApplication> m_acces_partage = std::make_shared<AccesApplication>();
    AccesApplication& m_acces = *m_acces_partage;
    // What every module receives: the clock, the journal, the environment,
    // the stop request (sleeping watches wake at once, the trial watch stops
    // at its next tick), the cancellation of transfers, the main window.
    ContexteShell m_contexte;
    std::unique_ptr<FournisseurPages> m_pages;
    EtatsGeres m_etats;
    std::unique_ptr<PoolTaches> m_pool;
    // Workers of their own for the async commands of each service that may
    // block on a peer: a silent Discord, keyring or start-at-login helper
    // then holds only its own commands, never the others'. One worker for
    // the presence commands, which the RpcState lock serialises anyway; two
    // for the token commands, which are not serialised against each other.
    std::unique_ptr<PoolTaches> m_ouvriers_presence;
    std::unique_ptr<PoolTaches> m_ouvriers_jeton;
    std::unique_ptr<PoolTaches> m_ouvriers_demarrage;
    // The update check at launch and the update watch, which holds its
    // worker for the life of the program; and the page's own update
    // commands, one operation at a time.
    std::unique_ptr<PoolTaches> m_ouvriers_maj;
    std::unique_ptr<PoolTaches> m_ouvriers_maj_page;
    // The page's HTTP requests: a transfer and a waiting command for each
    // open request.
    std::unique_ptr<PoolTaches> m_ouvriers_http_page;
    // The interface watch, which holds one worker for the life of the
    // program, and the unpacking of a downloaded package, which the watch
    // waits for on the other.
    std::unique_ptr<PoolTaches> m_ouvriers_interface;
    LienCourant m_lien;

    // Shared records, also registered in m_etats.
    std::shared_ptr<RpcState> m_rpc;
    std::shared_ptr<Statut> m_statut;
    std::shared_ptr<GardeQuitter> m_garde;
    std::shared_ptr<Tenue> m_tenue;
    std::shared_ptr<MajAuLancement> m_maj;
    std::shared_ptr<InterfaceDuLancement> m_interface;

    // The HTTP client of the update component and of the page's requests.
    // Null when libcurl could not start; both then say why.
    std::shared_ptr<ClientHttp> m_http;
    std::string m_erreur_http;
    std::shared_ptr<RequetesHttpPage> m_http_page;
    // The update component's installers, and what the check, the watch and
    // the page's update commands share.
    std::unique_ptr<ExecuteurProcessus> m_processus;
    std::shared_ptr<const DependancesMaj> m_dependances_maj;
    std::shared_ptr<MajParLaPage> m_maj_page;

    // Services the command bodies share.
    std::shared_ptr<StockageJeton> m_jeton;
    std::shared_ptr<DemarrageAuto> m_demarrage;
    std::shared_ptr<Notificateur> m_notificateur;

    std::unique_ptr<FenetresApplication> m_fenetres;
    std::unique_ptr<Minuteur> m_minuteur;
    std::shared_ptr<GestionFenetres> m_gestion;
    // Declared after what its bodies use, so it goes first.
    TableCommandes m_commandes;
    std::unique_ptr<FilStatut> m_fil_statut;
    // The tray host's watch, shared by every icon; the tray; the creation
    // that waits for a host when none was there (it goes first).
    std::unique_ptr<HoteTray> m_hote_tray;
    std::unique_ptr<plateforme::TrayPlateforme> m_tray;
    std::unique_ptr<CreationIcone> m_creation_tray;
    std::unique_ptr<plateforme::ApplicationWeb> m_app;
    // Main thread only.
    bool m_principale_chargee = false;
    bool m_schemas_en_attente = false;
    // The menus' language the page asked last (French until it asks); not
    // kept past the process.
    LangueMenus m_langue_menus = LangueMenus::Francais;
};

}  // namespace pondhaven
