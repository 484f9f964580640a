/*
 * Follows the background watch that looks for an update while the window is closed. The period
 * comes from an environment variable; the bench then holds the watch task, starts it, and moves
 * virtual time forward so that the instants of its checks can be compared exactly. Each round asks
 * first whether the window is closed and goes on to the component only if so. The last test stops
 * the watch while it sleeps.
 */
#include <gtest/gtest.h>

#include "banc_maj.hpp"
#include "maj/verification.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;
using test::BancMaj;
using test::FauxComposant;

// Instants count milliseconds; the division drops the fraction, so 4,999 ms reads as 4.
std::vector<std::int64_t> secondes(const std::vector<Instant>& instants) {
    std::vector<std::int64_t> resultat;
    for (const auto i : instants) resultat.push_back(i.count() / 1000);
    return resultat;
}

TEST(PeriodeDeVeille, LaVariableDonneDesSecondesSinon900) {
    struct Cas {
        std::optional<std::string> valeur;
        std::uint64_t attendu;
    };
    // Zero falls back to 900 like unreadable text, so no case gives a watch without pause. The
    // largest 64-bit number is accepted as it is and one more is not.
    const Cas cas[] = {
        {std::nullopt, 900},
        {"60", 60},
        {"+30", 30},
        {"1", 1},
        {"0", 900},
        {"+0", 900},
        {"abc", 900},
        {"", 900},
        {"-5", 900},
        {"15m", 900},
        {" 60", 900},
        {"+", 900},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 900},
        {"6\xff", 900},
    };
    for (const auto& c : cas) {
        // Answers for one name alone, so reading another variable would give 900 and fail the
        // cases that expect something else.
        const auto variables = [&](const std::string& nom) -> std::optional<std::string> {
            if (nom != "PONDHAVEN_VEILLE_MAJ_S") return std::nullopt;
            return c.valeur;
        };
        EXPECT_EQ(periode_veille_s(variables), c.attendu) << c.valeur.value_or("(absente)");
    }
}

// Runs the watch task on the bench's thread and lets virtual time reach
// `jusqu_a`.
void faire_tourner_la_veille(BancMaj& banc, Instant jusqu_a) {
    demarrer_veille_maj(banc.partagees());
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(banc.taches_retenues(), 1u);
    banc.lancer_tache_retenue();
    ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(jusqu_a, [&] { return banc.calme(); }));
}

TEST(VeilleDeMaj, FenetreFermeeUneRechercheParPeriodeLaPremiereUnePeriodeApresLeDemarrage) {
    struct Cas {
        const char* nom;
        Duree duree_recherche;
        std::vector<std::int64_t> recherches_s;
    };
    // With 15 s checks, the first runs from 60 to 75 s, the next starts 60 s later at 135 and ends
    // at 150, and the third starts at 210. A fourth would start at 285, past the 250 s observed.
    const Cas cas[] = {
        {"recherche instantanee", 0s, {60, 120, 180, 240}},
        // The next sleep begins when the check has ended.
        {"recherche de 15 s", 15s, {60, 135, 210}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BancMaj banc;
        banc.variables["PONDHAVEN_VEILLE_MAJ_S"] = "60";
        banc.composant.reponses = {{c.duree_recherche, erreur("reseau coupe")}};
        faire_tourner_la_veille(banc, 250s);
        EXPECT_EQ(secondes(banc.composant.appels_verifier()), c.recherches_s);
        EXPECT_EQ(banc.lignes(),
                  std::vector<std::string>(c.recherches_s.size(),
                                           "[maj] recherche fenetre fermee sans reponse : reseau coupe"));
    }
}

TEST(VeilleDeMaj, LaPeriodeParDefautEstDeQuinzeMinutes) {
    BancMaj banc;
    banc.composant.reponses = {{0s, std::optional<MiseAJourOfferte>()}};
    faire_tourner_la_veille(banc, 1799s);
    EXPECT_EQ(secondes(banc.composant.appels_verifier()), (std::vector<std::int64_t>{900}));
    ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(1800s, [&] { return banc.calme(); }));
    EXPECT_EQ(secondes(banc.composant.appels_verifier()), (std::vector<std::int64_t>{900, 1800}));
    // Up to date, window closed: nothing to say.
    EXPECT_TRUE(banc.lignes().empty());
}

TEST(VeilleDeMaj, FenetreOuverteOuMinimiseeAucuneRecherche) {
    BancMaj banc;
    banc.variables["PONDHAVEN_VEILLE_MAJ_S"] = "60";
    banc.fermee = {false};
    faire_tourner_la_veille(banc, 250s);
    EXPECT_TRUE(banc.composant.appels_verifier().empty());
    // The window was asked about once per period.
    EXPECT_EQ(banc.questions_fenetre(), 4);
}

TEST(VeilleDeMaj, UneRechercheEnCoursRendLaRondeDeLaVeilleSansEffet) {
    BancMaj banc;
    banc.variables["PONDHAVEN_VEILLE_MAJ_S"] = "60";
    // A check at launch blocked in its first feed request.
    banc.composant.verifier_bloque = true;
    std::thread lancement([&] { verifier_maj(banc.dependances(), ModeVerification::AuLancement); });
    // Waits until the launch check is inside the component, so that it holds the check flag before
    // the watch starts.
    ASSERT_TRUE(test::attendre_que([&] { return banc.composant.appels_verifier().size() == 1; }));
    faire_tourner_la_veille(banc, 130s);
    EXPECT_EQ(banc.composant.appels_verifier().size(), 1u);
    EXPECT_EQ(banc.questions_fenetre(), 2);
    EXPECT_TRUE(banc.lignes().empty());
    // Comes before the join, which would otherwise wait for a check that is still blocked.
    banc.composant.ouvrir_verifier();
    lancement.join();
}

TEST(VeilleDeMaj, LArretReveilleLaVeilleSansQueLeTempsAvance) {
    BancMaj banc;
    // 100 s is short of the default 900 s period, so the watch is still in its first sleep.
    faire_tourner_la_veille(banc, 100s);
    const Instant avant = banc.horloge.maintenant();
    banc.arret.demander();
    ASSERT_TRUE(test::attendre_que([&] { return banc.fini(); }));
    banc.joindre();
    EXPECT_EQ(banc.horloge.maintenant(), avant);
    EXPECT_TRUE(banc.composant.appels_verifier().empty());
}

}  // namespace
}  // namespace pondhaven
