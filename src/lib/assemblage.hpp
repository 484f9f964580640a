// The composition root: owns the configuration, the page source, the shared
// records, the command table and the application, and wires the rules to
// the platform layer in the start-up order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "common/taches.hpp"
#include "config/configuration.hpp"
#include "core/commandes.hpp"
#include "interface/journal.hpp"
#include "platform/application.hpp"

namespace pondhaven {

std::unique_ptr<FournisseurPages> bundle_integre();

class Shell {
public:
    Shell(Configuration configuration, Journal journal);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    int executer(std::vector<std::string> arguments);

private:
    void choisir_interface();
    void enregistrer_etats();
    void construire_commandes();
    void au_demarrage(plateforme::ApplicationGtk& app);
    void sur_evenement_run(plateforme::ApplicationGtk& app, plateforme::EvenementRun evenement);
    bool sur_evenement_fenetre(plateforme::ApplicationGtk& app, plateforme::FenetreWeb& fenetre,
                               plateforme::EvenementFenetre evenement);

    Configuration m_configuration;
    Journal m_journal;
    std::unique_ptr<FournisseurPages> m_pages;
    EtatsGeres m_etats;
    TableCommandes m_commandes;
    std::unique_ptr<PoolTaches> m_pool;
    std::unique_ptr<plateforme::ApplicationGtk> m_app;
};

}  // namespace pondhaven
