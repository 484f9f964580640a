/*
 * Number tables for the window geometry: centring, conversion to 32 bits, visibility on the
 * monitors and the size to apply. These are calculations on plain values, so no fake window or
 * clock is needed. The rounding and overflow results are exact expectations, since a placement
 * that is one pixel off is a failure here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "window_state/geometrie.hpp"

namespace pondhaven {
namespace {

TEST(Geometrie, CentringScalesTruncatesAndHalvesTowardsZero) {
    struct Cas {
        const char* nom;
        Moniteur moniteur;
        TailleLogique taille;
        PositionPhysique attendu;
    };
    // The logical size is multiplied by the monitor's scale and truncated, then half of the space
    // left is added to the monitor's origin. At scale 1.25, 860.5 gives 1075.625, so 1075, and
    // (1920 - 1075) / 2 = 422.
    const Cas cas[] = {
        {"ecran simple", {0, 0, 1920, 1080, 1.0}, {1100, 760}, {410, 160}},
        {"second ecran a droite", {1920, 0, 1280, 1024, 1.0}, {860, 640}, {1920 + 210, 192}},
        {"echelle 2", {0, 0, 3840, 2160, 2.0}, {1100, 760}, {820, 320}},
        {"echelle fractionnaire tronquee", {0, 0, 1920, 1080, 1.25}, {860.5, 640.3}, {422, 140}},
        // 1921 - 1100 = 821, halved towards zero.
        {"reste impair", {0, 0, 1921, 1081, 1.0}, {1100, 760}, {410, 160}},
        // Larger than the monitor: -181 / 2 = -90 (towards zero, not -91).
        {"fenetre plus grande que l'ecran", {100, 50, 1000, 700, 1.0}, {1181, 761}, {100 - 90, 50 - 30}},
        {"ecran a gauche", {-1280, -200, 1280, 1024, 1.0}, {860, 640}, {-1280 + 210, -200 + 192}},
        // W saturates at INT32_MAX; (1920 - INT32_MAX) / 2 = -1073740863.
        {"taille saturee", {0, 0, 1920, 1080, 1.0}, {1e12, 1e12}, {-1073740863, -1073741283}},
        // A monitor width beyond INT32_MAX wraps to a negative 32-bit value.
        {"largeur d'ecran enroulee", {0, 0, 4294967295u, 100, 1.0}, {1, 0}, {-1, 50}},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(position_centree(c.moniteur, c.taille), c.attendu) << c.nom;
    }
}

TEST(Geometrie, ConversionTo32BitsTruncatesAndSaturates) {
    EXPECT_EQ(vers_i32_saturant(1.9), 1);
    EXPECT_EQ(vers_i32_saturant(-1.9), -1);
    // In C++ a plain cast of a double outside the 32-bit range, or of NaN, is undefined, so the
    // conversion has to settle these values first.
    EXPECT_EQ(vers_i32_saturant(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(vers_i32_saturant(-1e20), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(vers_i32_saturant(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Geometrie, ARectangleIsVisibleWhenOneOfItsFourCornersIsOnAMonitor) {
    const std::vector<Moniteur> deux_ecrans = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}};
    struct Cas {
        const char* nom;
        Place place;
        bool attendu;
    };
    // Right and bottom edges are exclusive: the second monitor covers x from 1920 to 3199 and y
    // from 0 to 1023. A rectangle that covers both monitors with its corners all outside them
    // counts as not visible.
    const Cas cas[] = {
        {"entierement dedans", {100, 100, 800, 600, false}, true},
        {"seul le coin haut gauche", {1900, 1000, 5000, 5000, false}, true},
        {"seul le coin bas droit", {-500, -500, 501, 501, false}, true},
        {"seul le coin haut droit", {-1000, 1000, 1001, 500, false}, true},
        {"seul le coin bas gauche", {100, -600, 500, 601, false}, true},
        {"bord droit exclu", {3200, 0, 100, 100, false}, false},
        {"bord bas exclu", {0, 1080, 100, 100, false}, false},
        {"coin sur l'origine du second", {1920, 1023, 10, 10, false}, true},
        {"sous le second ecran", {1920, 1024, 10, 10, false}, false},
        {"chevauche sans coin dedans", {-100, -100, 4000, 3000, false}, false},
        {"ecran debranche", {5000, 5000, 1400, 900, false}, false},
        {"coins au-dela de 32 bits", {2147483000, 0, 4294967295u, 10, false}, false},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(place_visible(c.place, deux_ecrans), c.attendu) << c.nom;
    }
    EXPECT_FALSE(place_visible({0, 0, 10, 10, false}, {})) << "no monitor at all";
}

TEST(Geometrie, TheSizeToApplyIsAtLeastTheMinimumAtTheWindowsScale) {
    EXPECT_EQ(taille_a_appliquer({0, 0, 1400, 900, false}, 1.0), (TaillePhysique{1400, 900}));
    EXPECT_EQ(taille_a_appliquer({0, 0, 500, 400, false}, 1.0), (TaillePhysique{880, 600}));
    EXPECT_EQ(taille_a_appliquer({0, 0, 1000, 1300, false}, 2.0), (TaillePhysique{1760, 1300}));
    EXPECT_EQ(taille_a_appliquer({0, 0, 0, 0, false}, 1.5), (TaillePhysique{1320, 900}));
    EXPECT_EQ(taille_a_appliquer({0, 0, 100, 100, false}, 1.1), (TaillePhysique{968, 660}));
    EXPECT_EQ(taille_a_appliquer({0, 0, 100, 100, false}, -1.0), (TaillePhysique{100, 100}));
}

}  // namespace
}  // namespace pondhaven
