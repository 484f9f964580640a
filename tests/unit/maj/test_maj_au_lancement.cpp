/*
 * Checks that the launch update status reads as JSON null until one is set, then as an object that
 * keeps its four keys, an absent part or error being written as null.
 */
#include <gtest/gtest.h>

#include "maj/maj_au_lancement.hpp"

namespace pondhaven {
namespace {

TEST(StatutDuLancement, EstNulAvantToutResultatPuisPorteLesQuatreCles) {
    MajAuLancement maj;
    EXPECT_TRUE(maj.statut_json().is_null());

    maj.definir_statut({"telechargement", "1.2.3", 0.5, std::nullopt});
    EXPECT_EQ(maj.statut_json(),
              (Json{{"etape", "telechargement"}, {"version", "1.2.3"}, {"part", 0.5}, {"erreur", nullptr}}));

    maj.definir_statut({"erreur", "1.2.3", std::nullopt, std::string("reseau coupe")});
    EXPECT_EQ(maj.statut_json(),
              (Json{{"etape", "erreur"}, {"version", "1.2.3"}, {"part", nullptr}, {"erreur", "reseau coupe"}}));
}

}  // namespace
}  // namespace pondhaven
