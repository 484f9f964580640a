/*
 * Drives the launch sequence on virtual time with fake windows and checks the exact order of
 * operations they record in one shared journal. A fixture test opens the first window, then moves
 * the clock, loads the page or signals the end of the launch, and reads the journal after each
 * step. Ending the launch shows and focuses the main window at once, and closes the launch window
 * 200 ms later. The last test takes the threaded timer alone and checks that due work is queued
 * for the main loop, not run directly.
 */
#include <gtest/gtest.h>

#include "dossier_temporaire.hpp"
#include "faux.hpp"
#include "window_state/gestion_fenetres.hpp"

namespace pondhaven {
namespace {

using Journal = std::vector<std::string>;

class Lancement : public ::testing::Test {
protected:
    test::DossierTemporaire dossier;
    HorlogeVirtuelle horloge;
    test::FauxMinuteur minuteur{horloge};
    test::FaussesFenetres fenetres;
    Tenue tenue;
    // Declared last because members are built in order and this one takes the five above; it is
    // also destroyed before them.
    GestionFenetres gestion{tenue, fenetres, minuteur, horloge, dossier.chemin()};

    // Reading empties the journal, so each expectation sees only what happened since the previous
    // read. The explicit clear is needed because a moved-from vector has no guaranteed content.
    Journal journal() {
        Journal j = std::move(fenetres.journal);
        fenetres.journal.clear();
        return j;
    }
};

const Journal fin_attendue = {"main:montrer", "main:focaliser",
                              "lancement:script document.documentElement.classList.add('fin')"};

TEST_F(Lancement, TheLaunchWindowAppearsWhenItsPageHasLoadedAndEndsOnTheCommand) {
    gestion.premiere_fenetre(Demarrage::Normal);
    ASSERT_NE(fenetres.lancement(), nullptr);
    EXPECT_TRUE(journal().empty()) << "created hidden";
    fenetres.charger_page_lancement();
    EXPECT_EQ(journal(), Journal{"lancement:montrer"});

    minuteur.avancer(Duree{2000});
    gestion.fin_du_lancement();
    EXPECT_EQ(journal(), fin_attendue);
    // 199 + 1 pins the closing to exactly 200 ms after the end, whenever that end came.
    minuteur.avancer(Duree{199});
    EXPECT_TRUE(journal().empty());
    minuteur.avancer(Duree{1});
    EXPECT_EQ(journal(), Journal{"lancement:fermer"});
    EXPECT_EQ(fenetres.lancement(), nullptr);

    gestion.fin_du_lancement();
    minuteur.avancer(Duree{10000});
    EXPECT_TRUE(journal().empty()) << "neither a second call nor the 9-second timer does anything more";
}

TEST_F(Lancement, TheLaunchEndsExactlyOnceEvenWhileTheLaunchWindowIsStillClosing) {
    gestion.premiere_fenetre(Demarrage::Normal);
    gestion.fin_du_lancement();
    gestion.fin_du_lancement();
    // The third call comes halfway through the delay and must not restart it: the window still
    // closes at 100 + 100 = 200 ms.
    minuteur.avancer(Duree{100});
    gestion.fin_du_lancement();
    EXPECT_EQ(journal(), fin_attendue);
    minuteur.avancer(Duree{100});
    EXPECT_EQ(journal(), Journal{"lancement:fermer"});
}

TEST_F(Lancement, APageThatNeverCallsTheCommandIsEndedAfterNineSeconds) {
    gestion.premiere_fenetre(Demarrage::Normal);
    minuteur.avancer(Duree{8999});
    EXPECT_TRUE(journal().empty()) << "the page never loaded: the launch window stays hidden";
    EXPECT_FALSE(gestion.lancement_fini());
    minuteur.avancer(Duree{1});
    EXPECT_EQ(journal(), fin_attendue);
    EXPECT_TRUE(gestion.lancement_fini());
    minuteur.avancer(Duree{200});
    EXPECT_EQ(journal(), Journal{"lancement:fermer"});
}

TEST_F(Lancement, APageThatLoadsAfterTheEndDoesNotShowTheLaunchWindow) {
    gestion.premiere_fenetre(Demarrage::Normal);
    gestion.fin_du_lancement();
    // Drops the entries of the end itself, so that the check below sees only the late page load.
    journal();
    fenetres.charger_page_lancement();
    EXPECT_TRUE(journal().empty());
}

TEST_F(Lancement, AHiddenRestartShowsNothingAndTheCommandDoesNothing) {
    gestion.premiere_fenetre(Demarrage::Cache);
    EXPECT_EQ(fenetres.creations, 0);
    gestion.fin_du_lancement();
    minuteur.avancer(Duree{20000});
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(gestion.lancement_fini());
    EXPECT_EQ(minuteur.en_attente(), 0u);
}

TEST_F(Lancement, WhenTheLaunchWindowCannotBeMadeTheMainWindowIsShownAtOnce) {
    fenetres.creation_possible = false;
    gestion.premiere_fenetre(Demarrage::Normal);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(journal(), (Journal{"main:montrer", "main:deminimiser", "main:focaliser"}));
    EXPECT_EQ(minuteur.en_attente(), 0u) << "no safety-net timer without a launch window";
    gestion.fin_du_lancement();
    EXPECT_TRUE(journal().empty());
}

TEST_F(Lancement, FailingWindowOperationsDoNotStopTheEndOfTheLaunch) {
    gestion.premiere_fenetre(Demarrage::Normal);
    // The fakes journal an operation even when it fails, so the full expected list proves that no
    // failure cut the sequence short.
    fenetres.principale().echecs = {"montrer", "focaliser"};
    fenetres.lancement()->echecs = {"script"};
    gestion.fin_du_lancement();
    EXPECT_EQ(journal(), fin_attendue);
    minuteur.avancer(Duree{200});
    EXPECT_EQ(journal(), Journal{"lancement:fermer"});
}

}  // namespace
}  // namespace pondhaven

#include "window_state/minuteur.hpp"

namespace pondhaven {
namespace {

TEST(MinuteurPrincipal, PostsTheWorkToTheMainThreadOnceTheClockHasPassedTheDelay) {
    HorlogeVirtuelle horloge;
    std::mutex verrou;
    std::condition_variable cv;
    std::vector<std::function<void()>> file_principale;
    MinuteurPrincipal minuteur(horloge, [&](std::function<void()> travail) {
        std::lock_guard v(verrou);
        file_principale.push_back(std::move(travail));
        cv.notify_all();
    });
    bool fait = false;
    minuteur.apres(Duree{9000}, [&] { fait = true; });
    // The clock may move only once the timer's thread is asleep on it; otherwise the delay could
    // be counted from an already advanced time.
    ASSERT_TRUE(horloge.attendre_dormeurs(1));
    horloge.avancer(Duree{8999});
    EXPECT_EQ(horloge.dormeurs(), 1);
    horloge.avancer(Duree{1});
    std::unique_lock v(verrou);
    // The predicate catches work posted before the wait began, and the five real seconds turn a
    // lost post into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(v, std::chrono::seconds(5), [&] { return !file_principale.empty(); }));
    EXPECT_FALSE(fait) << "the work runs only when the main loop runs it";
    file_principale.front()();
    EXPECT_TRUE(fait);
}

}  // namespace
}  // namespace pondhaven
