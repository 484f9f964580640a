/*
 * Checks how demande_quitter chooses between quitting, telling the page and ignoring a click,
 * using a virtual clock so that no test waits. The choice rests on two fields of GardeQuitter:
 * whether it is armed, and the time of the previous request, which a new request overwrites and
 * quitter_entendu sets back to 0. The effects go through the three callbacks of ActionsQuitter,
 * which the tests replace with journal entries or empty functions. The reasons that block a
 * restart and two requests racing on separate threads are checked as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/garde_quitter.hpp"

namespace pondhaven {
namespace {

using Journal = std::vector<std::string>;

// One step of a scenario: the clock moves first, then the action named by genre runs on the guard.
// attendu is compared for Clic steps only, so the other kinds leave it at its default.
struct Etape {
    enum Genre { Clic, Entendu, Desarmer, Armer } genre;
    std::int64_t apres_ms;  // virtual time before the step
    IssueDemande attendu = IssueDemande::Ignoree;
};

TEST(GardeQuitter, ClickSequencesInVirtualTime) {
    using E = Etape;
    using I = IssueDemande;
    struct Cas {
        const char* nom;
        bool armee;
        std::vector<Etape> etapes;
    };
    // With the guard armed, the gap since the last request decides: under 500 ms is ignored, 500
    // to 10000 ms quits, and a longer gap or no earlier request tells the page again. Delays count
    // from the previous step, so in the limits case the third click comes 999 ms after the first
    // but 500 ms after the second, and quits. Clicks 300 ms apart stay ignored even 1200 ms after
    // the first, because an ignored click also renews the time.
    const std::vector<Cas> cas = {
        {"desarmee: un clic quitte", false, {{E::Clic, 0, I::Quitte}}},
        {"armee: le premier clic avertit la page", true, {{E::Clic, 0, I::PageAvertie}}},
        {"armee: double clic a 0,2 s", true, {{E::Clic, 0, I::PageAvertie}, {E::Clic, 200, I::Ignoree}}},
        {"armee: insistance a 3 s", true, {{E::Clic, 0, I::PageAvertie}, {E::Clic, 3000, I::Quitte}}},
        {"armee: nouvelle demande a 15 s", true, {{E::Clic, 0, I::PageAvertie}, {E::Clic, 15000, I::PageAvertie}}},
        {"armee: bornes 500 et 10000 ms",
         true,
         {{E::Clic, 0, I::PageAvertie}, {E::Clic, 499, I::Ignoree}, {E::Clic, 500, I::Quitte}}},
        {"armee: 10000 ms insiste encore", true, {{E::Clic, 0, I::PageAvertie}, {E::Clic, 10000, I::Quitte}}},
        {"armee: 10001 ms redemande", true, {{E::Clic, 0, I::PageAvertie}, {E::Clic, 10001, I::PageAvertie}}},
        {"armee: la page a entendu, le clic a 3 s redemande",
         true,
         {{E::Clic, 0, I::PageAvertie}, {E::Entendu, 1000}, {E::Clic, 2000, I::PageAvertie}}},
        {"armee: clics toutes les 0,3 s puis une pause",
         true,
         {{E::Clic, 0, I::PageAvertie},
          {E::Clic, 300, I::Ignoree},
          {E::Clic, 300, I::Ignoree},
          {E::Clic, 300, I::Ignoree},
          {E::Clic, 300, I::Ignoree},
          {E::Clic, 500, I::Quitte}}},
        {"la page desarme puis rappelle quitter",
         true,
         {{E::Clic, 0, I::PageAvertie}, {E::Desarmer, 100}, {E::Clic, 500, I::Quitte}}},
        {"desarmee puis armee entre deux clics rapproches",
         false,
         {{E::Armer, 0}, {E::Clic, 0, I::PageAvertie}, {E::Clic, 100, I::Ignoree}}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Clock and guard are new for each case, so no request time leaks from one scenario into
        // the next.
        HorlogeVirtuelle horloge;
        GardeQuitter garde;
        garde_armer(garde, c.armee);
        Journal journal;
        // In order: show the window, send the event to the page and say whether it went out, quit.
        // Returning true here means the page was reached.
        const ActionsQuitter actions{[&] { journal.push_back("afficher"); },
                                     [&] {
                                         journal.push_back("bureau:quitter");
                                         return true;
                                     },
                                     [&] { journal.push_back("quitter"); }};
        for (const auto& e : c.etapes) {
            horloge.avancer(Duree{e.apres_ms});
            switch (e.genre) {
                case Etape::Clic: {
                    // Emptied before each click, so the comparison below sees the effects of that
                    // click alone.
                    journal.clear();
                    const auto issue = demande_quitter(garde, horloge, actions);
                    EXPECT_EQ(issue, e.attendu);
                    // The outcome fixes the effects and their order: quitting does nothing else
                    // first, telling the page shows the window before the event, and an ignored
                    // click leaves no trace.
                    const Journal attendu = e.attendu == I::Quitte        ? Journal{"quitter"}
                                            : e.attendu == I::PageAvertie ? Journal{"afficher", "bureau:quitter"}
                                                                          : Journal{};
                    EXPECT_EQ(journal, attendu);
                    EXPECT_EQ(garde.heure_demande.load(), static_cast<std::uint64_t>(horloge.epoque_ms()))
                        << "every request stores its time";
                    break;
                }
                case Etape::Entendu:
                    quitter_entendu(garde);
                    // With the time back at 0 the next click counts as a first one: heard at 1000
                    // ms, a click at 3000 ms tells the page again instead of quitting.
                    EXPECT_EQ(garde.heure_demande.load(), 0u);
                    break;
                case Etape::Desarmer:
                    garde_armer(garde, false);
                    break;
                case Etape::Armer:
                    garde_armer(garde, true);
                    break;
            }
        }
    }
}

// A page that cannot be told cannot answer either, so the first click on an armed guard already
// ends in Quitte.
TEST(GardeQuitter, AnEventThatCannotBeEmittedQuitsAfterShowingTheWindow) {
    HorlogeVirtuelle horloge;
    GardeQuitter garde;
    garde_armer(garde, true);
    Journal journal;
    const ActionsQuitter actions{[&] { journal.push_back("afficher"); },
                                 [&] {
                                     journal.push_back("bureau:quitter");
                                     return false;
                                 },
                                 [&] { journal.push_back("quitter"); }};
    EXPECT_EQ(demande_quitter(garde, horloge, actions), IssueDemande::Quitte);
    // The window is shown and the event tried before the fallback quits, so the order of the
    // entries matters.
    EXPECT_EQ(journal, (Journal{"afficher", "bureau:quitter", "quitter"}));
}

TEST(GardeQuitter, RestartObstacleReasonsComeInOrder) {
    struct Cas {
        bool armee, connexion, installation;
        std::optional<std::string> attendu;
    };
    // The first reason that holds wins: unsaved settings, then a pending connection, then an
    // installation. With all three true only the settings are reported, and with none the result
    // is nullopt.
    const Cas cas[] = {
        {false, false, false, std::nullopt},
        {true, true, true, "des reglages ne sont pas enregistres"},
        {true, false, false, "des reglages ne sont pas enregistres"},
        {false, true, true, "une connexion attend son retour"},
        {false, true, false, "une connexion attend son retour"},
        {false, false, true, "la page installe deja"},
    };
    for (const auto& c : cas) {
        GardeQuitter garde;
        garde_armer(garde, c.armee);
        EXPECT_EQ(obstacle_redemarrage(garde.armee.load(), {c.connexion, c.installation}), c.attendu)
            << c.armee << c.connexion << c.installation;
    }
}

TEST(GardeQuitter, RacingRequestsSeeEachOthersTime) {
    // Two threads ask at the same instant with the guard armed: exactly one
    // of them tells the page, the other is a double click.
    for (int tour = 0; tour < 50; ++tour) {
        // The clock is never advanced, so the gap between the two requests is 0 ms, well under the
        // 500 ms limit.
        HorlogeVirtuelle horloge;
        GardeQuitter garde;
        garde_armer(garde, true);
        std::atomic<int> averties{0}, ignorees{0}, quittees{0};
        // Empty callbacks share no data, so both threads can run them without a lock.
        const ActionsQuitter actions{[] {}, [] { return true; }, [] {}};
        auto demande = [&] {
            switch (demande_quitter(garde, horloge, actions)) {
                case IssueDemande::PageAvertie:
                    ++averties;
                    break;
                case IssueDemande::Ignoree:
                    ++ignorees;
                    break;
                case IssueDemande::Quitte:
                    ++quittees;
                    break;
            }
        };
        std::thread a(demande), b(demande);
        // Both threads hold references to the guard, clock and counters of this round, so they
        // must end before these are read or destroyed.
        a.join();
        b.join();
        // If reading the old time and storing the new one were separate steps, both threads could
        // find no earlier request and the page would be told twice.
        EXPECT_EQ(averties.load(), 1);
        EXPECT_EQ(ignorees.load(), 1);
        EXPECT_EQ(quittees.load(), 0);
    }
}

}  // namespace
}  // namespace pondhaven
