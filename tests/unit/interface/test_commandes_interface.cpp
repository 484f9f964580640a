/*
 * Runs the interface commands through a command table and checks both their answers and what they
 * change. Every call gets a fresh state registry holding the launch object under test, or nothing,
 * so an answer depends on that object and on the calling window's label. The order of the calls
 * matters: the confirmation clears the trial flag of the shared launch object, and the checks
 * around it read that flag, the journal and the state file.
 */
#include <gtest/gtest.h>

#include "appel_commande.hpp"
#include "contexte_essai.hpp"
#include "dossier_temporaire.hpp"
#include "interface/commandes_interface.hpp"
#include "interface/etat.hpp"
#include "interface/lancement.hpp"

namespace pondhaven {
namespace {

TEST(CommandesInterface, LaConfirmationVientDeLaFenetreAppelanteEtLaVersionDeLEtat) {
    test::DossierTemporaire dossier;
    auto coquille = VersionSemantique::lire("1.0.0");
    ASSERT_TRUE(coquille.ok());
    auto essai = std::make_shared<InterfaceDuLancement>("0.5.0", dossier.chemin(), "cle", *coquille, true);
    auto integree = std::make_shared<InterfaceDuLancement>(std::nullopt, std::nullopt, std::nullopt, *coquille, false);
    std::vector<std::string> lignes;
    HorlogeVirtuelle horloge;
    ContexteShell contexte = test::contexte_essai(horloge);
    contexte.journal = [&](const std::string& l) { lignes.push_back(l); };
    TableCommandes table;
    for (auto& commande : commandes_interface({contexte})) table.ajouter(std::move(commande));
    EXPECT_EQ(table.noms(), (std::vector<std::string>{"interface_prete", "version_interface"}));

    ExecuteurDirect direct;
    // A null `lancement` leaves the registry empty, which is how the last call reaches the error
    // for a state that was not registered.
    auto appeler = [&](const char* nom, const char* label, const std::shared_ptr<InterfaceDuLancement>& lancement) {
        EtatsGeres etats;
        if (lancement) etats.enregistrer(lancement, "InterfaceDuLancement");
        ContexteAppel contexte;
        contexte.label = label;
        contexte.etats = &etats;
        return test::reponse_immediate(table, nom, Json::object(), contexte, direct);
    };

    EXPECT_EQ(appeler("version_interface", "main", essai).valeur(), Json("0.5.0"));
    EXPECT_EQ(appeler("version_interface", "main", integree).valeur(), Json(nullptr));

    // Only the main window confirms a version on trial.
    ASSERT_EQ(appeler("interface_prete", "lancement", essai).valeur(), Json(nullptr));
    // The answer is null whether or not the window may confirm, so only the side effects tell the
    // two apart: here the flag stays set and the journal empty.
    EXPECT_TRUE(essai->a_l_essai.load());
    EXPECT_TRUE(lignes.empty());
    ASSERT_EQ(appeler("interface_prete", "main", essai).valeur(), Json(nullptr));
    EXPECT_FALSE(essai->a_l_essai.load());
    EXPECT_EQ(lignes, std::vector<std::string>{"[interface] 0.5.0 confirmee"});
    EXPECT_EQ(lire_etat(dossier.chemin()).confirmee, "0.5.0");

    auto refus = appeler("interface_prete", "main", nullptr);
    ASSERT_FALSE(refus.ok());
    EXPECT_EQ(refus.erreur(), "etat non enregistre : InterfaceDuLancement (commande interface_prete)");
}

}  // namespace
}  // namespace pondhaven
