/*
 * Drives a GestionFenetres between its main and entry layouts, and checks the operations it makes
 * on fake windows, the place it keeps in tenue and the file it writes. Entering the main layout
 * restores a place and maximizes; after a one-second pause, window events record or save the
 * geometry; leaving saves, then shrinks the window at once or after fullscreen has ended. Time is
 * virtual, so tests advance minuteur to the exact millisecond where something must happen. Fields
 * of the fake window are set after a layout change, because the change itself moves and maximizes
 * it.
 */
#include <gtest/gtest.h>

#include "dossier_temporaire.hpp"
#include "faux.hpp"
#include "fichiers_essai.hpp"
#include "window_state/gestion_fenetres.hpp"

namespace pondhaven {
namespace {

using test::DossierTemporaire;
using test::ecrire;
using test::lire;
using Journal = std::vector<std::string>;

class LayoutsFenetre : public ::testing::Test {
protected:
    DossierTemporaire dossier;
    HorlogeVirtuelle horloge;
    test::FauxMinuteur minuteur{horloge};
    test::FaussesFenetres fenetres;
    Tenue tenue;
    // Declared last because it is built from the members above: they are initialised before it and
    // destroyed after it.
    GestionFenetres gestion{tenue, fenetres, minuteur, horloge, dossier.chemin() / "fr.pondhavn.dashboard"};

    test::FausseFenetre& principale() { return fenetres.principale(); }
    std::filesystem::path fichier() const { return dossier.chemin() / "fr.pondhavn.dashboard" / "fenetre.json"; }
    // Takes the journal and empties it, so each check sees just the operations since the previous
    // call. The clear() is needed because a moved-from vector has no guaranteed content.
    Journal journal() {
        Journal j = std::move(fenetres.journal);
        fenetres.journal.clear();
        return j;
    }
    // The copy is made while tenue.verrou is held, so callers can compare it without the lock.
    std::optional<Place> place() {
        std::lock_guard verrou(tenue.verrou);
        return tenue.place;
    }
    // Enters the main layout and lets its one-second pause run out.
    void entrer_et_attendre() {
        gestion.fenetre_principale();
        minuteur.avancer(Duree{1000});
        // Discards the operations made by entering, so that the caller's next journal() starts
        // with its own.
        journal();
    }
};

TEST_F(LayoutsFenetre, EnteringTheMainLayoutRestoresTheSavedGeometryThenAlwaysMaximizes) {
    const Moniteur ecran{0, 0, 1920, 1080, 1.0};
    const Moniteur ecran_hidpi{0, 0, 3840, 2160, 2.0};
    struct Cas {
        const char* nom;
        std::optional<std::string> fichier;
        std::optional<std::string> ancien;
        std::vector<Moniteur> moniteurs;
        double echelle;
        // An operation named here fails but still appears in the journal. That is why the case
        // with four failures expects the same five entries as a successful first start.
        std::set<std::string> echecs;
        Journal attendu;
        // Keeps the saved numbers, not the size applied: at scale 2.0 the window gets 1760x1200
        // while the place stays 1000x700. A place that could not be shown where it was is dropped.
        std::optional<Place> place_apres;
    };
    const std::string sauvee = R"({"x":120,"y":80,"largeur":1400,"hauteur":900,"agrandie":false})";
    // The maximum is lifted before the minimum is set, because the entry layout holds both at
    // 860x640 and a minimum width of 880 would exceed the old maximum. A visible place is applied
    // position first; a centred one gets its size first, then a position worked out from it, such
    // as (1920 - 1400) / 2 = 260 and (1080 - 900) / 2 = 90.
    const std::vector<Cas> cas = {
        {"rien de sauve: 1100x760 centre",
         std::nullopt,
         std::nullopt,
         {ecran},
         1.0,
         {},
         {"main:max aucune", "main:min 880x600", "main:taille_logique 1100x760", "main:position 410,160",
          "main:maximiser"},
         std::nullopt},
        {"position visible: remise telle quelle",
         sauvee,
         std::nullopt,
         {ecran},
         1.0,
         {},
         {"main:max aucune", "main:min 880x600", "main:position 120,80", "main:taille 1400x900", "main:maximiser"},
         Place{120, 80, 1400, 900, false}},
        {"ecran debranche: centree et oubliee",
         R"({"x":5000,"y":5000,"largeur":1400,"hauteur":900,"agrandie":true})",
         std::nullopt,
         {ecran},
         1.0,
         {},
         {"main:max aucune", "main:min 880x600", "main:taille 1400x900", "main:position 260,90", "main:maximiser"},
         std::nullopt},
        {"moniteurs illisibles: centree et oubliee",
         sauvee,
         std::nullopt,
         {ecran},
         1.0,
         {"moniteurs"},
         {"main:max aucune", "main:min 880x600", "main:taille 1400x900", "main:position 260,90", "main:maximiser"},
         std::nullopt},
        {"trop petite: agrandie au minimum a l'echelle",
         R"({"x":10,"y":10,"largeur":1000,"hauteur":700,"agrandie":false})",
         std::nullopt,
         {ecran_hidpi},
         2.0,
         {},
         {"main:max aucune", "main:min 880x600", "main:position 10,10", "main:taille 1760x1200", "main:maximiser"},
         Place{10, 10, 1000, 700, false}},
        {"taille nulle du fichier: agrandie au minimum",
         R"({"x":10,"y":10,"largeur":0,"hauteur":0,"agrandie":false})",
         std::nullopt,
         {ecran},
         1.0,
         {},
         {"main:max aucune", "main:min 880x600", "main:position 10,10", "main:taille 880x600", "main:maximiser"},
         Place{10, 10, 0, 0, false}},
        {"echelle illisible: 1.0",
         R"({"x":10,"y":10,"largeur":500,"hauteur":500,"agrandie":false})",
         std::nullopt,
         {ecran_hidpi},
         2.0,
         {"echelle"},
         {"main:max aucune", "main:min 880x600", "main:position 10,10", "main:taille 880x600", "main:maximiser"},
         Place{10, 10, 500, 500, false}},
        {"fichier illisible: l'ancien fichier",
         "{",
         R"({"main":{"x":0,"y":0,"prev_x":30,"prev_y":40,"width":1200,"height":800,"maximized":true}})",
         {ecran},
         1.0,
         {},
         {"main:max aucune", "main:min 880x600", "main:position 30,40", "main:taille 1200x800", "main:maximiser"},
         Place{30, 40, 1200, 800, true}},
        {"ancien fichier a taille nulle: defaut",
         std::nullopt,
         R"({"main":{"x":0,"y":0,"prev_x":0,"prev_y":0,"width":0,"height":800,"maximized":false}})",
         {ecran},
         1.0,
         {},
         {"main:max aucune", "main:min 880x600", "main:taille_logique 1100x760", "main:position 410,160",
          "main:maximiser"},
         std::nullopt},
        {"chaque operation echoue: la suite continue jusqu'a maximiser",
         std::nullopt,
         std::nullopt,
         {ecran},
         1.0,
         {"max", "min", "taille_logique", "position"},
         {"main:max aucune", "main:min 880x600", "main:taille_logique 1100x760", "main:position 410,160",
          "main:maximiser"},
         std::nullopt},
        {"aucun moniteur pour centrer: pas de deplacement",
         std::nullopt,
         std::nullopt,
         {},
         1.0,
         {"moniteur_courant", "moniteur_principal"},
         {"main:max aucune", "main:min 880x600", "main:taille_logique 1100x760", "main:maximiser"},
         std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        DossierTemporaire d;
        HorlogeVirtuelle h;
        test::FauxMinuteur m{h};
        test::FaussesFenetres f;
        Tenue t;
        // A new manager for each case, because a place already in memory would be used instead of
        // the file.
        GestionFenetres g{t, f, m, h, d.chemin()};
        // Written after the manager is built and before the first entry, so these cases hold only
        // if the files are read on entering and not in the constructor.
        if (c.fichier) ecrire(d.chemin() / "fenetre.json", *c.fichier);
        if (c.ancien) ecrire(d.chemin() / ".window-state.json", *c.ancien);
        auto& fenetre = f.principale();
        fenetre.moniteurs_ = c.moniteurs;
        // Set apart from moniteurs_, so that centring still has a monitor when listing the
        // monitors fails.
        if (!c.moniteurs.empty()) fenetre.courant_ = fenetre.principal_ = c.moniteurs.front();
        fenetre.echelle_ = c.echelle;
        fenetre.echecs = c.echecs;

        g.fenetre_principale();

        EXPECT_EQ(f.journal, c.attendu);
        EXPECT_EQ(t.place, c.place_apres);
        EXPECT_TRUE(t.active.load());
        // The virtual clock has not moved since the entry, so the end of the pause can be compared
        // exactly.
        EXPECT_EQ(t.pause_jusqu_a.load(), static_cast<std::uint64_t>(h.epoque_ms() + 1000));
    }
}

TEST_F(LayoutsFenetre, CentringFallsBackToThePrimaryMonitor) {
    principale().echecs = {"moniteur_courant"};
    principale().principal_ = Moniteur{1920, 0, 1280, 1024, 1.0};
    gestion.fenetre_principale();
    // Entry 3 is the position, after the two limits and the size. The default 1100x760 is centred
    // on the primary monitor: 1920 + (1280 - 1100) / 2 = 2010 and (1024 - 760) / 2 = 132.
    EXPECT_EQ(journal()[3], "main:position 2010,132");
}

TEST_F(LayoutsFenetre, TheSavedGeometryIsReadOncePerProcess) {
    ecrire(fichier(), R"({"x":120,"y":80,"largeur":1400,"hauteur":900,"agrandie":false})");
    gestion.fenetre_principale();
    gestion.fenetre_principale();  // already active: nothing at all
    // Five entries are those of a single entry into the layout, so the second call added none.
    EXPECT_EQ(journal().size(), 5u);
    gestion.fenetre_entree();
    // A second read of the file would give 7,7; the place kept in tenue since the first entry
    // still says 120,80.
    ecrire(fichier(), R"({"x":7,"y":7,"largeur":1000,"hauteur":700,"agrandie":false})");
    journal();
    gestion.fenetre_principale();
    EXPECT_EQ(journal()[2], "main:position 120,80") << "the place in memory wins over the file on disk";
}

TEST_F(LayoutsFenetre, MovesAreRecordedOnlyAfterTheOneSecondPauseAndOnlyInAPlainWindow) {
    gestion.fenetre_principale();
    principale().position_ = {50, 60};
    principale().taille_ = {1200, 800};
    principale().maximisee_ = false;

    // One millisecond short of the pause. The event at 999 ms is ignored and those from 1000 ms on
    // count, so the end of the pause is exclusive.
    minuteur.avancer(Duree{999});
    gestion.sur_evenement("main", EvenementFenetre::Deplacement);
    EXPECT_EQ(place(), std::nullopt) << "during the pause";

    minuteur.avancer(Duree{1});
    struct Cas {
        const char* nom;
        bool minimisee, maximisee, plein_ecran;
        std::set<std::string> echecs;
        TaillePhysique taille;
        bool enregistre;
    };
    // Each refused case differs from the last one by a single setting, so the last case shows that
    // the refusals come from that setting. A state or position that cannot be read is treated like
    // a window that is not plain.
    const Cas cas[] = {
        {"minimisee", true, false, false, {}, {1200, 800}, false},
        {"maximisee", false, true, false, {}, {1200, 800}, false},
        {"plein ecran", false, false, true, {}, {1200, 800}, false},
        {"etat illisible", false, false, false, {"maximisee"}, {1200, 800}, false},
        {"position illisible", false, false, false, {"position"}, {1200, 800}, false},
        {"largeur nulle", false, false, false, {}, {0, 800}, false},
        {"hauteur nulle", false, false, false, {}, {1200, 0}, false},
        {"fenetre ordinaire", false, false, false, {}, {1200, 800}, true},
    };
    for (const auto& c : cas) {
        {
            std::lock_guard verrou(tenue.verrou);
            // Cleared so that the result comes from this event alone, whatever the order of the
            // cases.
            tenue.place.reset();
        }
        auto& f = principale();
        f.minimisee_ = c.minimisee;
        f.maximisee_ = c.maximisee;
        f.plein_ecran_ = c.plein_ecran;
        f.echecs = c.echecs;
        f.taille_ = c.taille;
        gestion.sur_evenement("main", EvenementFenetre::Redimensionnement);
        EXPECT_EQ(place(), c.enregistre ? std::optional<Place>(Place{50, 60, 1200, 800, false}) : std::nullopt)
            << c.nom;
    }
    EXPECT_FALSE(std::filesystem::exists(fichier())) << "moves only record; they do not write";
}

TEST_F(LayoutsFenetre, EventsOfOtherWindowsOrOutsideTheMainLayoutAreNotTracked) {
    principale().position_ = {50, 60};
    principale().taille_ = {1200, 800};
    gestion.sur_evenement("main", EvenementFenetre::Deplacement);
    EXPECT_EQ(place(), std::nullopt) << "main layout not active";
    entrer_et_attendre();
    // Entering has moved, resized and maximized the window, so its plain state is set up again
    // before the events.
    principale().maximisee_ = false;
    principale().position_ = {50, 60};
    principale().taille_ = {1200, 800};
    gestion.sur_evenement("lancement", EvenementFenetre::Deplacement);
    EXPECT_EQ(place(), std::nullopt);
    gestion.sur_evenement("main", EvenementFenetre::Deplacement);
    EXPECT_EQ(place(), (Place{50, 60, 1200, 800, false}));
}

TEST_F(LayoutsFenetre, LosingTheFocusWritesTheGeometryWithTheMaximizedFlag) {
    entrer_et_attendre();  // the window is now maximized
    EXPECT_EQ(place(), std::nullopt);
    gestion.sur_evenement("main", EvenementFenetre::FocusPerdu);
    EXPECT_FALSE(std::filesystem::exists(fichier())) << "nothing to save: maximized and nothing recorded";

    // No move event is sent here: losing the focus records the current rectangle of a plain window
    // before writing it.
    principale().maximisee_ = false;
    principale().position_ = {50, 60};
    principale().taille_ = {1200, 800};
    gestion.sur_evenement("main", EvenementFenetre::FocusPerdu);
    EXPECT_EQ(lire(fichier()), R"({"x":50,"y":60,"largeur":1200,"hauteur":800,"agrandie":false})");

    // A maximized window does not overwrite the recorded rectangle, so position and size stay as
    // they were and just the flag changes.
    principale().maximisee_ = true;
    gestion.sur_evenement("main", EvenementFenetre::FocusPerdu);
    EXPECT_EQ(lire(fichier()), R"({"x":50,"y":60,"largeur":1200,"hauteur":800,"agrandie":true})");

    // maximisee_ is still true here, so the false in the file shows that fullscreen takes
    // precedence over it.
    principale().plein_ecran_ = true;
    gestion.sauver_geometrie();
    EXPECT_EQ(lire(fichier()), R"({"x":50,"y":60,"largeur":1200,"hauteur":800,"agrandie":false})")
        << "fullscreen is not maximized";
}

TEST_F(LayoutsFenetre, NothingIsSavedDuringThePauseOrOutsideTheMainLayout) {
    gestion.sauver_geometrie();
    EXPECT_FALSE(std::filesystem::exists(fichier()));
    gestion.fenetre_principale();
    // A plain window gives the save something to record, so the pause is the one thing left that
    // can hold it back.
    principale().maximisee_ = false;
    gestion.sauver_geometrie();
    EXPECT_FALSE(std::filesystem::exists(fichier())) << "still inside the one-second pause";
}

TEST_F(LayoutsFenetre, ClosingTheMainWindowSavesAndHidesItInsteadOfClosing) {
    entrer_et_attendre();
    principale().maximisee_ = false;
    principale().position_ = {50, 60};
    principale().taille_ = {1200, 800};
    // No move was reported before this, so the 50,60 found in the file was read from the window
    // while handling the close request.
    EXPECT_EQ(gestion.sur_evenement("main", EvenementFenetre::DemandeFermeture), SuiteFermeture::Empecher);
    EXPECT_EQ(journal(), Journal{"main:cacher"});
    EXPECT_EQ(lire(fichier()), R"({"x":50,"y":60,"largeur":1200,"hauteur":800,"agrandie":false})");

    gestion.afficher_principale();
    EXPECT_EQ(journal(), (Journal{"main:montrer", "main:deminimiser", "main:focaliser"}));
    EXPECT_EQ(principale().position_, (PositionPhysique{50, 60})) << "shown again at the same place";

    EXPECT_EQ(gestion.sur_evenement("lancement", EvenementFenetre::DemandeFermeture), SuiteFermeture::Fermer);
    gestion.fenetre_entree();
    journal();
    EXPECT_EQ(gestion.sur_evenement("main", EvenementFenetre::DemandeFermeture), SuiteFermeture::Empecher)
        << "hidden in the entry layout too";
}

TEST_F(LayoutsFenetre, LeavingTheMainLayoutSavesThenShrinksToTheEntryLayout) {
    gestion.fenetre_entree();
    EXPECT_TRUE(journal().empty()) << "not active: nothing";

    entrer_et_attendre();
    // Shows the order of the steps: the save must read the maximized flag before demaximiser()
    // clears it, or the file would say false. The place is set by hand because a maximized window
    // is not recorded.
    principale().maximisee_ = true;
    principale().position_ = {50, 60};
    {
        std::lock_guard verrou(tenue.verrou);
        tenue.place = Place{50, 60, 1200, 800, false};
    }
    gestion.fenetre_entree();
    EXPECT_FALSE(tenue.active.load());
    EXPECT_EQ(lire(fichier()), R"({"x":50,"y":60,"largeur":1200,"hauteur":800,"agrandie":true})");
    // The limits are set before the size, and the position comes last. 530,220 centres 860x640 on
    // a 1920x1080 screen: (1920 - 860) / 2 and (1080 - 640) / 2.
    EXPECT_EQ(journal(), (Journal{"main:demaximiser", "main:min 860x640", "main:max 860x640",
                                  "main:taille_logique 860x640", "main:position 530,220"}));
}

TEST_F(LayoutsFenetre, LeavingTheMainLayoutWhenFullscreenCannotBeAskedShrinksAtOnce) {
    entrer_et_attendre();
    principale().maximisee_ = false;
    // An unreadable fullscreen state counts as not fullscreen: there is no quitter_plein_ecran()
    // and no wait, and the journal is complete without advancing the timer.
    principale().echecs = {"plein_ecran"};
    gestion.fenetre_entree();
    EXPECT_EQ(journal(), (Journal{"main:min 860x640", "main:max 860x640", "main:taille_logique 860x640",
                                  "main:position 530,220"}));
}

TEST_F(LayoutsFenetre, LeavingFromFullscreenWaitsForFullscreenToEndThenOneAndAHalfSecondMore) {
    struct Cas {
        const char* nom;
        std::deque<bool> reponses;  // after the one asked before leaving
        bool toujours_plein_ecran;
        std::int64_t delai_attendu_ms;
        int requetes_attendues;
    };
    // Fullscreen is polled every 100 ms, at most 40 times, and the shrink comes 1200 ms after the
    // last poll. With answers true, true, false the polls run at 100, 200 and 300 ms and the
    // window shrinks at 1500 ms. If fullscreen does not end, it shrinks anyway at 5200 ms.
    const Cas cas[] = {
        {"fin au troisieme sondage", {true, true, false}, false, 300 + 1200, 1 + 3},
        {"fin au premier sondage", {false}, false, 100 + 1200, 1 + 1},
        {"jamais fini: 40 sondages", {}, true, 4000 + 1200, 1 + 40},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        DossierTemporaire d;
        HorlogeVirtuelle h;
        test::FauxMinuteur m{h};
        test::FaussesFenetres f;
        Tenue t;
        GestionFenetres g{t, f, m, h, d.chemin()};
        g.fenetre_principale();
        m.avancer(Duree{1000});
        auto& fenetre = f.principale();
        fenetre.maximisee_ = false;
        // Answers the polls once the queued replies are used up, which is how the last case stays
        // in fullscreen to the end.
        fenetre.plein_ecran_ = c.toujours_plein_ecran;
        // Fullscreen windows are not recorded, so the save gets its place from here.
        t.place = Place{50, 60, 1200, 800, false};
        // The save and the question before leaving both see fullscreen.
        fenetre.reponses_plein_ecran = c.reponses;
        fenetre.reponses_plein_ecran.push_front(true);
        fenetre.reponses_plein_ecran.push_front(true);
        // Counting starts here, so questions asked while entering are left out. The first case
        // then totals five: one for the save, one before leaving and three polls.
        fenetre.requetes_plein_ecran = 0;
        f.journal.clear();

        g.fenetre_entree();
        EXPECT_EQ(f.journal, Journal{"main:quitter_plein_ecran"});
        // Stopping one millisecond early and then advancing by one fixes the delay exactly, not
        // just as an upper bound.
        m.avancer(Duree{c.delai_attendu_ms - 1});
        EXPECT_EQ(f.journal.size(), 1u) << "not shrunk before the wait is over";
        m.avancer(Duree{1});
        EXPECT_EQ(f.journal, (Journal{"main:quitter_plein_ecran", "main:min 860x640", "main:max 860x640",
                                      "main:taille_logique 860x640", "main:position 530,220"}));
        EXPECT_EQ(fenetre.requetes_plein_ecran, c.requetes_attendues + 1) << "one more for the save";
        // The wait leaves no task behind in the timer that could act on the window later.
        EXPECT_EQ(m.en_attente(), 0u);
    }
}

TEST_F(LayoutsFenetre, AFailingFullscreenPollEndsThePollingEarly) {
    entrer_et_attendre();
    principale().maximisee_ = false;
    principale().plein_ecran_ = true;
    gestion.fenetre_entree();
    // Set after leaving, because a failure while leaving would shrink the window at once. Here the
    // first poll fails at 100 ms, which ends the polling, and the shrink follows at 100 + 1200 =
    // 1300 ms.
    principale().echecs = {"plein_ecran"};
    minuteur.avancer(Duree{1299});
    EXPECT_EQ(journal(), Journal{"main:quitter_plein_ecran"});
    minuteur.avancer(Duree{1});
    EXPECT_EQ(journal().size(), 4u);
}

TEST_F(LayoutsFenetre, ReenteringTheMainLayoutWhileWaitingForFullscreenCancelsTheShrink) {
    entrer_et_attendre();
    principale().plein_ecran_ = true;
    gestion.fenetre_entree();
    // Five polls have run and all saw fullscreen, so the first wait is still pending when the main
    // layout is entered again.
    minuteur.avancer(Duree{500});
    principale().plein_ecran_ = false;
    gestion.fenetre_principale();
    // Leaving again starts a wait of its own; the first wait must not shrink
    // the window on its own schedule either.
    principale().maximisee_ = false;
    principale().plein_ecran_ = true;
    // Lets the new pause run out while fullscreen is on, so a first wait that was still polling
    // would not have ended by the time the second one starts.
    minuteur.avancer(Duree{1000});
    gestion.fenetre_entree();
    journal();
    principale().plein_ecran_ = false;
    // Both waits end 1.3 s later (their polls now see fullscreen over); only
    // the second one may shrink the window.
    minuteur.avancer(Duree{1299});
    EXPECT_TRUE(journal().empty());
    minuteur.avancer(Duree{1});
    // Exactly one group of four operations. The main layout is inactive again by now, so a wait
    // that checked just tenue.active would not notice that it had been cancelled, and both would
    // shrink the window.
    EXPECT_EQ(journal(), (Journal{"main:min 860x640", "main:max 860x640", "main:taille_logique 860x640",
                                  "main:position 530,220"}));

    gestion.fenetre_principale();
    principale().plein_ecran_ = true;
    minuteur.avancer(Duree{1000});
    // Leaves and comes back at the same instant, before the first poll of the new wait has run.
    gestion.fenetre_entree();
    gestion.fenetre_principale();
    journal();
    // Longer than the longest wait, 40 polls of 100 ms plus 1200 ms, so a shrink that was not
    // cancelled would have shown up by then.
    minuteur.avancer(Duree{10000});
    for (const auto& ligne : journal()) EXPECT_NE(ligne, "main:taille_logique 860x640");
    EXPECT_TRUE(tenue.active.load());
}

}  // namespace
}  // namespace pondhaven
