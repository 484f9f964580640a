// The toolkit-free rules of the framework's window and web view commands.
#include <gtest/gtest.h>

#include <vector>

#include "core/framework_fenetres.hpp"

namespace pondhaven {
namespace {

TEST(FrameworkFenetres, SeuleLaConstructionDEssaiOuvreLInspecteur) {
    const Vide livre = outils_developpement_permis(false);
    ASSERT_FALSE(livre);
    EXPECT_EQ(livre.erreur(), "webview|internal_toggle_devtools : outils de developpement absents de ce programme");
    EXPECT_TRUE(outils_developpement_permis(true));
}

TEST(FrameworkFenetres, LesCommandesDAutresSystemesSontRefusees) {
    EXPECT_EQ(refus_hors_linux("window|activity_name"), "window|activity_name : pas disponible sur Linux");
    EXPECT_EQ(refus_hors_linux("window|scene_identifier"), "window|scene_identifier : pas disponible sur Linux");
}

TEST(FrameworkFenetres, LeMoniteurQuiContientUnPointPhysique) {
    // Two monitors side by side; the second one at scale 2 (its logical
    // 960 x 540 are 1920 x 1080 physical pixels, from x = 1920 on).
    const std::vector<ZoneMoniteur> zones = {{0, 0, 1920, 1080, 1}, {960, 0, 960, 540, 2}};
    struct Cas {
        const char* nom;
        double x, y;
        std::optional<std::size_t> attendu;
    };
    const std::vector<Cas> cas = {
        {"origine", 0, 0, 0},
        {"dans le premier", 1919, 1079, 0},
        {"bord droit du premier: le second", 1920, 10, 1},
        {"dans le second (physique)", 3000, 1000, 1},
        {"sous le premier", 100, 1080, std::nullopt},
        {"a gauche", -1, 10, std::nullopt},
        {"apres le second", 3840, 10, std::nullopt},
        {"tres loin", 1e12, 1e12, std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(moniteur_au_point(zones, c.x, c.y), c.attendu) << c.nom;
    EXPECT_EQ(moniteur_au_point({}, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace pondhaven
