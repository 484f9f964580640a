/*
 * Calls the update commands through a command table, as a caller would by name with JSON
 * arguments, and checks both their replies and their effect on one MajAuLancement shared between
 * the test and the state registry.
 */
#include <gtest/gtest.h>

#include "appel_commande.hpp"
#include "maj/commandes_maj.hpp"
#include "maj/maj_au_lancement.hpp"

namespace pondhaven {
namespace {

TEST(CommandesMaj, LesDrapeauxEtLeStatutPassentParMajAuLancement) {
    EtatsGeres etats;
    auto maj = std::make_shared<MajAuLancement>();
    etats.enregistrer(maj, "MajAuLancement");
    ExecuteurDirect direct;
    TableCommandes table;
    for (auto& commande : commandes_maj()) table.ajouter(std::move(commande));
    // The vectors are compared element by element, so adding, renaming or reordering a command
    // breaks this check.
    EXPECT_EQ(table.noms(), (std::vector<std::string>{"connexion_en_cours", "demarrage_cache",
                                                      "installation_page_en_cours", "maj_au_lancement"}));
    // The registry is a parameter so that the last case can pass an empty one.
    auto appeler = [&](const char* nom, const Json& arguments, const EtatsGeres& avec) {
        ContexteAppel contexte;
        contexte.etats = &avec;
        return test::reponse_immediate(table, nom, arguments, contexte, direct);
    };

    EXPECT_EQ(appeler("maj_au_lancement", Json::object(), etats).valeur(), Json(nullptr));
    EXPECT_EQ(appeler("demarrage_cache", Json::object(), etats).valeur(), Json(false));
    // Set directly on the shared object: the next reply must follow its current value.
    maj->redemarrage_cache = true;
    EXPECT_EQ(appeler("demarrage_cache", Json::object(), etats).valeur(), Json(true));
    // True comes first, so that the second round proves a flag can be cleared; both flags end
    // false, which the last check relies on.
    for (const bool en_cours : {true, false}) {
        ASSERT_TRUE(appeler("connexion_en_cours", {{"enCours", en_cours}}, etats).ok());
        EXPECT_EQ(maj->connexion_en_attente.load(), en_cours);
        ASSERT_TRUE(appeler("installation_page_en_cours", {{"enCours", en_cours}}, etats).ok());
        EXPECT_EQ(maj->installation_page.load(), en_cours);
    }

    // A string is refused, not converted, and the error names the command and the key.
    auto mal_type = appeler("connexion_en_cours", {{"enCours", "oui"}}, etats);
    ASSERT_FALSE(mal_type.ok());
    EXPECT_EQ(
        mal_type.erreur(),
        "arguments invalides pour la commande connexion_en_cours : cle \"enCours\" invalide : un booleen attendu");
    // With no state registered, the call must fail with an error and leave the other registry's
    // object untouched.
    const EtatsGeres vide;
    auto sans_etat = appeler("installation_page_en_cours", {{"enCours", true}}, vide);
    ASSERT_FALSE(sans_etat.ok());
    EXPECT_EQ(sans_etat.erreur(), "etat non enregistre : MajAuLancement (commande installation_page_en_cours)");
    EXPECT_FALSE(maj->installation_page.load());
}

}  // namespace
}  // namespace pondhaven
