/*
 * Checks how garde_rappel contains exceptions thrown by a callback: the body runs, a throw becomes
 * one line on stderr, and the caller still gets a value. That value comes from the fallback when
 * one is passed, otherwise from the default of the return type, which is also where a throwing
 * fallback ends up. Each test starts capturing stderr before its calls and compares the whole text
 * afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/garde_rappel.hpp"

namespace pondhaven::plateforme {
namespace {

// The guard itself includes no toolkit header: it is tested here, without one.
TEST(GardeRappel, UneExceptionNeSortPasDuRappelEtLaReponseDeSecoursEstDonnee) {
    struct Cas {
        const char* nom;
        std::function<int()> corps;
        int attendu;
        const char* ligne;
    };
    const Cas cas[] = {
        {"sans exception", [] { return 7; }, 7, ""},
        {"exception standard", []() -> int { throw std::runtime_error("JSON invalide"); }, -1,
         "[rappel] essai : exception : JSON invalide\n"},
        {"autre exception", []() -> int { throw 3; }, -1, "[rappel] essai : exception : inconnue\n"},
    };
    for (const auto& c : cas) {
        int secours = 0;
        testing::internal::CaptureStderr();
        const int obtenu = garde_rappel("essai", c.corps, [&] {
            ++secours;
            return -1;
        });
        // Reading the text also ends the capture, so it must happen on every turn: gtest accepts
        // one stderr capture at a time.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.ligne) << c.nom;
        EXPECT_EQ(obtenu, c.attendu) << c.nom;
        // The expected count is derived from attendu: 7 means no fallback call, -1 exactly one. A
        // row whose body returned -1 normally would break this rule.
        EXPECT_EQ(secours, c.attendu == -1 ? 1 : 0) << c.nom;
    }
}

TEST(GardeRappel, SansReponseDeSecoursLaValeurParDefautEstRendue) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(garde_rappel("essai", []() -> int { throw std::logic_error("x"); }), 0);
    EXPECT_EQ(garde_rappel("essai", []() -> const char* { throw std::logic_error("y"); }), nullptr);
    bool fait = false;
    // A body with no return value; fait shows that it ran up to its throw.
    garde_rappel("essai", [&] {
        fait = true;
        throw std::logic_error("z");
    });
    EXPECT_TRUE(fait);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[rappel] essai : exception : x\n[rappel] essai : exception : y\n[rappel] essai : exception : z\n");
}

TEST(GardeRappel, UneReponseDeSecoursQuiJetteEstElleAussiArretee) {
    testing::internal::CaptureStderr();
    const int obtenu = garde_rappel(
        "essai", []() -> int { throw std::runtime_error("corps"); },
        []() -> int { throw std::runtime_error("secours"); });
    EXPECT_EQ(obtenu, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[rappel] essai : exception : corps\n[rappel] essai : exception : dans la reponse de secours\n");
}

}  // namespace
}  // namespace pondhaven::plateforme
