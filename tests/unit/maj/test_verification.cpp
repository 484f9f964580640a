/*
 * Drives a whole update check against a scripted component and a virtual clock: retries at launch,
 * one attempt with the window closed, then download, installation and restart request. `lancer`
 * starts the check on another thread, `derouler` lets it run to its end, and the tests then
 * compare log lines, page events, the shared status and the flag that keeps two checks apart.
 * Tests that drive a download by hand wait for it to start before they send chunks or move time,
 * and wait for the check to end before they join it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "banc_maj.hpp"
#include "maj/verification.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;
using test::BancMaj;
using test::FauxComposant;
using test::offre;

constexpr ModeVerification kLancement = ModeVerification::AuLancement;
constexpr ModeVerification kFermee = ModeVerification::FenetreFermee;

using Lignes = std::vector<std::string>;

Json statut_json(const std::string& etape, const std::string& version, Json part, Json erreur = nullptr) {
    return Json{{"etape", etape}, {"version", version}, {"part", part}, {"erreur", erreur}};
}

// Checks the event name on the way, so a test that compares payloads also covers the channel they
// came through.
std::vector<Json> charges(const BancMaj& banc) {
    std::vector<Json> resultat;
    for (const auto& e : banc.evenements()) {
        EXPECT_EQ(e.nom, "maj:lancement");
        resultat.push_back(e.charge);
    }
    return resultat;
}

// Answers at once in virtual time, so a test's instants come from the check itself and not from
// the feed.
FauxComposant::Reponse offerte(const std::string& version) {
    return {Duree(0), std::optional<MiseAJourOfferte>(offre(version))};
}

std::vector<std::int64_t> secondes(const std::vector<Instant>& instants) {
    std::vector<std::int64_t> resultat;
    for (const auto i : instants) resultat.push_back(i.count() / 1000);
    return resultat;
}

TEST(ObstacleAuRedemarrage, LaGardeArmeePassePremiereEtChaqueDrapeauDonneSaRaison) {
    struct Cas {
        bool garde, connexion, installation;
        std::optional<std::string> attendu;
    };
    // With the three flags set the guard's reason comes out; without the guard, the connection
    // hides the page's installation. The order is part of the contract, since a single reason is
    // returned.
    const Cas cas[] = {
        {false, false, false, std::nullopt},
        {true, true, true, "des reglages ne sont pas enregistres"},
        {false, true, true, "une connexion attend son retour"},
        {false, false, true, "la page installe deja"},
        {true, false, false, "des reglages ne sont pas enregistres"},
    };
    for (const auto& c : cas) {
        MajAuLancement maj;
        maj.connexion_en_attente = c.connexion;
        maj.installation_page = c.installation;
        EXPECT_EQ(obstacle_redemarrage(c.garde, maj), c.attendu) << c.garde << c.connexion << c.installation;
    }
}

TEST(RechercheDeMaj, LesEssaisDuLancementSuiventLeCalendrierEtUnDelaiDepasseRepousseLesSuivants) {
    struct Cas {
        const char* nom;
        std::vector<Duree> durees;  // how long each feed request takes
        std::vector<std::int64_t> debuts_s;
        std::vector<std::int64_t> lignes_s;
    };
    // Attempts are due at 0, 5, 15 and 30 s, and one that is due while another still runs starts
    // when that one ends. In the second case the first attempt ends at 15 s, so the second starts
    // there, ten seconds late, the third is on time at 15 and the fourth at 30. When each takes 15
    // s they follow one another at 0, 15, 30 and 45.
    const Cas cas[] = {
        {"chaque essai echoue aussitot", {0s, 0s, 0s, 0s}, {0, 5, 15, 30}, {0, 5, 15, 30}},
        {"le premier tombe sur le delai de 15 s", {15s, 0s, 0s, 0s}, {0, 15, 15, 30}, {15, 15, 15, 30}},
        {"le deuxieme tombe sur le delai", {0s, 15s, 0s, 0s}, {0, 5, 20, 30}, {0, 20, 20, 30}},
        {"le troisieme tombe sur le delai", {0s, 0s, 15s, 0s}, {0, 5, 15, 30}, {0, 5, 30, 30}},
        {"chaque essai tombe sur le delai", {15s, 15s, 15s, 15s}, {0, 15, 30, 45}, {15, 30, 45, 60}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BancMaj banc;
        // Drops the bench's default answer, so that attempt i receives error i+1 and the log shows
        // which attempt failed.
        banc.composant.reponses.clear();
        for (std::size_t i = 0; i < c.durees.size(); ++i)
            banc.composant.reponses.push_back({c.durees[i], erreur("erreur " + std::to_string(i + 1))});
        banc.lancer(kLancement);
        banc.derouler();

        EXPECT_EQ(secondes(banc.composant.appels_verifier()), c.debuts_s);
        Lignes attendues;
        // The logged second is the one at which an attempt ended, counted from the start of the
        // check, not the one at which it began.
        for (std::size_t i = 0; i < c.lignes_s.size(); ++i)
            attendues.push_back("[maj] recherche du lancement sans reponse (" + std::to_string(c.lignes_s[i]) +
                                " s) : erreur " + std::to_string(i + 1));
        attendues.push_back("[maj] recherche du lancement abandonnee, la page reessaiera : erreur 4");
        EXPECT_EQ(banc.lignes(), attendues);
        EXPECT_TRUE(banc.evenements().empty());
        EXPECT_TRUE(banc.maj->statut_json().is_null());
        EXPECT_FALSE(banc.maj->verification_en_cours.load());
    }
}

TEST(RechercheDeMaj, FenetreFermeeSansReseauUnSeulEssaiEtUneSeuleLigne) {
    BancMaj banc;
    banc.lancer(kFermee);
    banc.derouler();
    // The bench's own answer is a network failure. With the window closed it ends the check after
    // one attempt, without the line that announces giving up.
    EXPECT_EQ(secondes(banc.composant.appels_verifier()), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(banc.lignes(), (Lignes{"[maj] recherche fenetre fermee sans reponse : reseau coupe"}));
    EXPECT_TRUE(banc.evenements().empty());
}

TEST(RechercheDeMaj, UnReseauQuiRevientAuTroisiemeEssaiArreteLesEssais) {
    BancMaj banc;
    // A default answer is a network failure. The third attempt succeeds with nothing to offer,
    // which ends the schedule, so no attempt is made at 30 s.
    banc.composant.reponses = {
        FauxComposant::Reponse{}, FauxComposant::Reponse{}, {Duree(0), std::optional<MiseAJourOfferte>()}};
    banc.lancer(kLancement);
    banc.derouler();
    EXPECT_EQ(secondes(banc.composant.appels_verifier()), (std::vector<std::int64_t>{0, 5, 15}));
    EXPECT_EQ(banc.lignes(),
              (Lignes{"[maj] recherche du lancement sans reponse (0 s) : reseau coupe",
                      "[maj] recherche du lancement sans reponse (5 s) : reseau coupe", "[maj] a jour au lancement"}));
}

TEST(RechercheDeMaj, AJourAuLancementUneLigneSansEvenementEtRienFenetreFermee) {
    for (const auto mode : {kLancement, kFermee}) {
        BancMaj banc;
        banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>()}};
        banc.lancer(mode);
        banc.derouler();
        // The same outcome is logged at launch and silent with the window closed, where a line
        // would otherwise come back at each watch period.
        EXPECT_EQ(banc.lignes(), mode == kLancement ? Lignes{"[maj] a jour au lancement"} : Lignes{});
        EXPECT_TRUE(banc.evenements().empty());
        EXPECT_EQ(banc.composant.telechargements(), 0);
    }
}

TEST(RechercheDeMaj, UnComposantImpossibleADonnerEstJournaliseEtLibereLeDrapeau) {
    BancMaj banc;
    banc.composant_impossible = "cle de signature illisible";
    banc.lancer(kLancement);
    banc.derouler();
    EXPECT_EQ(banc.lignes(), (Lignes{"[maj] recherche impossible : cle de signature illisible"}));
    EXPECT_TRUE(banc.composant.appels_verifier().empty());
    // A flag left set here would make later checks return without doing anything.
    EXPECT_FALSE(banc.maj->verification_en_cours.load());
}

TEST(RechercheDeMaj, UnObstacleLaisseLaVersionALaPageSansTelecharger) {
    struct Cas {
        bool garde, connexion, installation;
        std::string raison;
    };
    const Cas cas[] = {
        {true, true, false, "des reglages ne sont pas enregistres"},
        {false, true, false, "une connexion attend son retour"},
        {false, false, true, "la page installe deja"},
    };
    for (const auto& c : cas) {
        for (const auto mode : {kLancement, kFermee}) {
            BancMaj banc;
            // The obstacles exist before the check starts, yet the feed is still asked: they are
            // weighed once a version is found, and that is why the line can name 0.2.0.
            banc.garde = c.garde;
            banc.maj->connexion_en_attente = c.connexion;
            banc.maj->installation_page = c.installation;
            banc.composant.reponses = {offerte("0.2.0")};
            banc.lancer(mode);
            banc.derouler();
            EXPECT_EQ(banc.lignes(), (Lignes{"[maj] 0.2.0 disponible, laissee a la page : " + c.raison}));
            EXPECT_EQ(banc.composant.telechargements(), 0);
            EXPECT_TRUE(banc.evenements().empty());
            EXPECT_TRUE(banc.maj->statut_json().is_null());
        }
    }
}

TEST(RechercheDeMaj, UneVersionTrouveeEstTelechargeeInstalleePuisLeRedemarrageDemande) {
    BancMaj banc;
    banc.composant.reponses = {offerte("0.2.0")};
    // Two halves of 100 bytes. The status begins with an unknown part, goes to 0.5, then 1.0, and
    // the later steps carry 1.
    banc.composant.morceaux = {{50, 100}, {50, 100}};
    banc.lancer(kLancement);
    banc.derouler();

    EXPECT_EQ(banc.lignes(),
              (Lignes{"[maj] 0.2.0 trouvee au lancement, telechargement", "[maj] 0.2.0 installee, redemarrage"}));
    EXPECT_EQ(charges(banc), (std::vector<Json>{
                                 statut_json("telecharge", "0.2.0", nullptr),
                                 statut_json("telecharge", "0.2.0", 0.5),
                                 statut_json("telecharge", "0.2.0", 1.0),
                                 statut_json("installe", "0.2.0", 1),
                                 statut_json("redemarre", "0.2.0", 1),
                             }));
    EXPECT_EQ(banc.composant.installes(), (std::vector<std::string>{"octets du paquet"}));
    // The restart is asked for 600 ms after "redemarre", once.
    EXPECT_EQ(banc.redemarrages(), (std::vector<Instant>{600ms}));
    EXPECT_EQ(banc.maj->statut_json(), statut_json("redemarre", "0.2.0", 1));
    // A launch-mode restart is a visible one.
    EXPECT_FALSE(banc.marque_presente());
    EXPECT_FALSE(banc.maj->verification_en_cours.load());
}

TEST(RechercheDeMaj, FenetreFermeeLaMarquePoseeAvantLInstallationAnnonceUnRedemarrageCache) {
    BancMaj banc;
    banc.composant.reponses = {offerte("0.2.0")};
    banc.lancer(kFermee);
    banc.derouler();
    EXPECT_EQ(banc.lignes(),
              (Lignes{"[maj] 0.2.0 trouvee fenetre fermee, telechargement", "[maj] 0.2.0 installee, redemarrage"}));
    ASSERT_TRUE(banc.marque_presente());
    std::ifstream lu(banc.dossier_config() / "redemarrage-cache");
    std::stringstream contenu;
    contenu << lu.rdbuf();
    // The marker was written before the installation, and the clock then ran 600 ms up to the
    // restart request, so its time is the present one minus 600.
    EXPECT_EQ(contenu.str(), std::to_string(banc.horloge.epoque_ms() - 600));
    EXPECT_EQ(banc.redemarrages().size(), 1u);
}

TEST(RechercheDeMaj, UneFenetreOuverteAvantLeTelechargementArreteLaRechercheSansUnMot) {
    BancMaj banc;
    // The window turns out open when the version is found, so a check meant for a closed window
    // gives way: no line, no event, no download.
    banc.fermee = {false};
    banc.composant.reponses = {offerte("0.2.0")};
    banc.lancer(kFermee);
    banc.derouler();
    EXPECT_TRUE(banc.lignes().empty());
    EXPECT_TRUE(banc.evenements().empty());
    EXPECT_EQ(banc.composant.telechargements(), 0);
    EXPECT_FALSE(banc.maj->verification_en_cours.load());
}

TEST(RechercheDeMaj, UneFenetreOuvertePendantLeTelechargementInstalleSansMarque) {
    BancMaj banc;
    // Closed when the version is found, open when the installation begins.
    banc.fermee = {true, false};
    banc.composant.reponses = {offerte("0.2.0")};
    banc.lancer(kFermee);
    banc.derouler();
    // The window was open again by then, so installation and restart still take place, but without
    // the marker that would hide the next start.
    EXPECT_EQ(banc.composant.installes().size(), 1u);
    EXPECT_FALSE(banc.marque_presente());
    EXPECT_EQ(banc.redemarrages().size(), 1u);
    EXPECT_EQ(banc.lignes().back(), "[maj] 0.2.0 installee, redemarrage");
}

TEST(RechercheDeMaj, UnEchecDeTelechargementOuDInstallationEstRapporteSelonLeMode) {
    struct Cas {
        const char* nom;
        ModeVerification mode;
        std::vector<bool> fermee;
        bool echec_installation;
        std::vector<std::string> etapes;
        std::string ligne;
    };
    // A failure reaches the page as "echec" at launch, or when the window has been opened
    // meanwhile; with the window still closed the status goes straight to null. In the third case
    // the first answer lets the download start and the second, asked after the failure, finds the
    // window open.
    const Cas cas[] = {
        {"telechargement au lancement",
         kLancement,
         {true},
         false,
         {"telecharge", "echec", "null"},
         "[maj] 0.2.0 non installee au lancement : telechargement : signature invalide"},
        {"telechargement fenetre fermee",
         kFermee,
         {true},
         false,
         {"telecharge", "null"},
         "[maj] 0.2.0 non installee fenetre fermee : telechargement : signature invalide"},
        {"telechargement, fenetre ouverte entre-temps",
         kFermee,
         {true, false},
         false,
         {"telecharge", "echec", "null"},
         "[maj] 0.2.0 non installee fenetre fermee : telechargement : signature invalide"},
        {"installation au lancement",
         kLancement,
         {true},
         true,
         {"telecharge", "installe", "echec", "null"},
         "[maj] 0.2.0 non installee au lancement : installation : disque plein"},
        {"installation fenetre fermee",
         kFermee,
         {true},
         true,
         {"telecharge", "installe", "null"},
         "[maj] 0.2.0 non installee fenetre fermee : installation : disque plein"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BancMaj banc;
        banc.fermee = c.fermee;
        banc.composant.reponses = {offerte("0.2.0")};
        if (c.echec_installation)
            banc.composant.installation = erreur("disque plein");
        else
            banc.composant.telechargement = erreur("signature invalide");
        banc.lancer(c.mode);
        banc.derouler();
        EXPECT_EQ(banc.etapes(), c.etapes);
        EXPECT_EQ(banc.lignes().back(), c.ligne);
        for (const auto& charge : charges(banc)) {
            if (!charge.is_null() && charge["etape"] == "echec") {
                EXPECT_EQ(charge, statut_json("echec", "0.2.0", nullptr,
                                              c.echec_installation ? "installation : disque plein"
                                                                   : "telechargement : signature invalide"));
            }
        }
        EXPECT_TRUE(banc.maj->statut_json().is_null());
        EXPECT_TRUE(banc.redemarrages().empty());
        // A marker written for the failed installation is gone.
        EXPECT_FALSE(banc.marque_presente());
    }
}

TEST(RechercheDeMaj, UnObstacleSurvenuPendantLeTelechargementLaisseLePaquetALaPage) {
    BancMaj banc;
    banc.composant.reponses = {offerte("0.2.0")};
    banc.composant.telechargement_pilote = true;
    banc.lancer(kLancement);
    // The obstacle must appear after the first look, the one made before the download, so the test
    // waits until the download is running.
    ASSERT_TRUE(test::attendre_que([&] { return banc.composant.telechargement_en_cours(); }));
    banc.maj->installation_page = true;
    banc.composant.terminer();
    banc.derouler();
    // The second look, after the download, finds the page installing. The package is left alone
    // and the status goes back to null, without "echec" because nothing failed.
    EXPECT_EQ(banc.lignes(), (Lignes{"[maj] 0.2.0 trouvee au lancement, telechargement",
                                     "[maj] 0.2.0 telechargee, laissee a la page : la page installe deja"}));
    EXPECT_EQ(banc.etapes(), (std::vector<std::string>{"telecharge", "null"}));
    EXPECT_TRUE(banc.composant.installes().empty());
    EXPECT_TRUE(banc.redemarrages().empty());
}

TEST(ProgressionDuTelechargement, PourcentsEntiersArrondisPlafonnesEtRapportesAuChangement) {
    struct Cas {
        const char* nom;
        std::vector<FauxComposant::Morceau> morceaux;
        std::vector<Json> parts;
    };
    const std::optional<std::uint64_t> sans_longueur;
    // In the first case 1 of 200 is half a percent and rounds up to 1; 2 of 200 is still 1 and
    // says nothing; 99 of 200 is 49.5 and gives 50; 100 of 200 is still 50; 200 gives 100. An
    // excess is capped: 120 of 100 reports 1.0, and 130 repeats it, so it stays silent.
    const Cas cas[] = {
        {"moitie arrondie vers le haut, puis rien tant que le pourcent ne change pas",
         {{1, 200}, {1, 200}, {97, 200}, {1, 200}, {100, 200}},
         {nullptr, 0.01, 0.5, 1.0}},
        {"tiers", {{1, 3}, {1, 3}, {1, 3}}, {nullptr, 0.33, 0.67, 1.0}},
        {"un premier morceau sous le demi-pourcent", {{4, 1000}, {996, 1000}}, {nullptr, 0.0, 1.0}},
        {"plus d'octets qu'annonce : plafonne a 100", {{60, 100}, {60, 100}, {10, 100}}, {nullptr, 0.6, 1.0}},
        {"sans longueur", {{10, sans_longueur}, {10, sans_longueur}}, {nullptr}},
        {"longueur nulle", {{10, 0}, {10, 0}}, {nullptr}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BancMaj banc;
        banc.composant.reponses = {offerte("0.2.0")};
        banc.composant.morceaux = c.morceaux;
        banc.lancer(kLancement);
        banc.derouler();
        std::vector<Json> parts;
        // Later steps carry a part of 1 as well, so they are left out of the comparison.
        for (const auto& charge : charges(banc))
            if (charge["etape"] == "telecharge") parts.push_back(charge["part"]);
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(banc.etapes().back(), "redemarre");
    }
}

TEST(ProgressionDuTelechargement, LeCalculTientSurToutLIntervalle) {
    struct Cas {
        std::uint64_t octets, total;
        int attendu;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Halves round up: 199 of 200 is 99.5 and gives 100, while 397 of 400 is 99.25 and gives 99.
    // With a total near the 64-bit limit, multiplying the bytes by 100 first would overflow. max /
    // 200 falls just under half a percent and gives 0; one byte more passes it and gives 1.
    const Cas cas[] = {
        {0, 1, 0},
        {1, 200, 1},
        {1, 201, 0},
        {199, 200, 100},
        {398, 400, 100},
        {397, 400, 99},
        {2, 3, 67},
        {1, 3, 33},
        {5, 1, 100},
        {max / 2, max, 50},
        {max / 3, max, 33},
        {max - 1, max, 100},
        {max / 200 + 1, max, 1},
        {max / 200, max, 0},
    };
    for (const auto& c : cas)
        EXPECT_EQ(pourcentage_telecharge(c.octets, c.total), c.attendu) << c.octets << " / " << c.total;
}

// A launch check offered 0.2.0, whose download the test then drives chunk
// by chunk, started and downloading. The predicate it returns holds when
// the check's threads are quiet (back asleep on the clock, or done).
std::function<bool()> lancer_telechargement_pilote(BancMaj& banc) {
    banc.composant.reponses = {offerte("0.2.0")};
    banc.composant.telechargement_pilote = true;
    banc.lancer(kLancement);
    // Uses EXPECT because ASSERT cannot leave a function that returns a value; the callers
    // therefore assert the same condition again.
    EXPECT_TRUE(test::attendre_que([&] { return banc.composant.telechargement_en_cours(); }));
    // Keeps a reference to the bench, so the predicate must not outlive it. One sleeper on the
    // clock means that the watch over the download is waiting for its next look.
    return [&banc] { return banc.fini() || banc.horloge.dormeurs() == 1; };
}

// The stall watch looks every 5 s; a download is abandoned at the first look
// that finds more than 60 s without a chunk.
TEST(SurveillanceDuTelechargement, SoixanteSecondesPilesContinuentAuDelaLeTelechargementEstAbandonne) {
    struct Cas {
        const char* nom;
        std::optional<Instant> morceau;  // when the only chunk arrives
        Instant encore_vivant;           // a look at that moment lets it go on
        Instant abandon;                 // the look that gives up
        std::string message;
    };
    // Silence is measured from the last chunk, or from the start without one. A chunk at 5 s is 60
    // s old at the look of 65 s, which is allowed, and 65 s old at 70. A chunk at 4.999 s is
    // 60.001 s old at 65, just over, and the message drops the fraction.
    const Cas cas[] = {
        {"aucun morceau", std::nullopt, 60s, 65s, "plus rien n'arrive depuis 65 s"},
        {"un morceau a 5 s", 5s, 65s, 70s, "plus rien n'arrive depuis 65 s"},
        {"un morceau a 4,999 s", 4999ms, 60s, 65s, "plus rien n'arrive depuis 60 s"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BancMaj banc;
        const auto calme = lancer_telechargement_pilote(banc);
        ASSERT_TRUE(banc.composant.telechargement_en_cours());
        if (c.morceau) {
            ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(*c.morceau, calme));
            banc.composant.envoyer(10, 1000);
        }
        ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(c.encore_vivant, calme));
        EXPECT_FALSE(banc.composant.annule_vu());
        EXPECT_TRUE(banc.composant.telechargement_en_cours());
        ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(c.abandon, calme));
        ASSERT_TRUE(test::attendre_que([&] { return banc.fini(); }));
        banc.joindre();
        EXPECT_TRUE(banc.composant.annule_vu());
        EXPECT_EQ(banc.lignes().back(), "[maj] 0.2.0 non installee au lancement : telechargement : " + c.message);
        // The last event is the null that clears the status, so the failure is the one before it.
        EXPECT_EQ(charges(banc).at(charges(banc).size() - 2),
                  statut_json("echec", "0.2.0", nullptr, "telechargement : " + c.message));
        EXPECT_TRUE(banc.composant.installes().empty());
    }
}

// A server that never stops but sends a little at a time is bounded too:
// fewer than 120 KiB over the last 120 s (below 1 KiB/s), or 30 minutes in
// all, ends the download at a tick, and the check's flag is free again.
TEST(SurveillanceDuTelechargement, UnServeurQuiDistilleOuQuiTraineEstAbandonne) {
    struct Cas {
        const char* nom;
        std::size_t taille;     // each chunk's size
        Duree intervalle;       // between chunks, the first one after that long
        Instant encore_vivant;  // a look at that moment lets it go on
        Instant abandon;        // the look that gives up
        std::string message;
    };
    constexpr std::size_t kKio = 1024;
    // The gaps of 29 and 59 s stay under the 60 s silence limit, so another rule has to act. One
    // byte at 29, 58, 87 and 116 s makes 4 by 120 s. Two chunks of 59 KiB make 118, under the 120
    // required, while two of 60 KiB reach it exactly and last until the 30 minute limit. At 115 s
    // no full 120 s have passed, so the rate is not judged yet.
    const Cas cas[] = {
        {"un octet toutes les 29 s", 1, 29s, 115s, 120s, "trop lent : 4 octets en 120 s, moins de 1 Kio/s"},
        {"59 Kio toutes les 59 s", 59 * kKio, 59s, 115s, 120s,
         "trop lent : " + std::to_string(2 * 59 * kKio) + " octets en 120 s, moins de 1 Kio/s"},
        {"60 Kio toutes les 59 s, 30 minutes durant", 60 * kKio, 59s, 1795s, 1800s,
         "trop long : toujours en cours apres 30 min"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BancMaj banc;
        const auto calme = lancer_telechargement_pilote(banc);
        ASSERT_TRUE(banc.composant.telechargement_en_cours());
        Instant prochain = Instant{} + c.intervalle;
        // Keeps `prochain` between its two calls, so the second goes on with the same chunk
        // schedule. Chunks due up to the target are sent at their own instants before the clock
        // takes the last step.
        const auto avancer = [&](Instant jusqu_a) {
            for (; prochain <= jusqu_a; prochain += c.intervalle) {
                ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(prochain, calme));
                banc.composant.envoyer(c.taille, std::nullopt);
            }
            ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(jusqu_a, calme));
        };
        avancer(c.encore_vivant);
        EXPECT_FALSE(banc.composant.annule_vu());
        EXPECT_TRUE(banc.composant.telechargement_en_cours());
        avancer(c.abandon);
        ASSERT_TRUE(test::attendre_que([&] { return banc.fini(); }));
        banc.joindre();
        EXPECT_TRUE(banc.composant.annule_vu());
        EXPECT_EQ(banc.lignes().back(), "[maj] 0.2.0 non installee au lancement : telechargement : " + c.message);
        EXPECT_TRUE(banc.composant.installes().empty());
        EXPECT_FALSE(banc.maj->verification_en_cours.load());
    }
}

TEST(SurveillanceDuTelechargement, UnDebitDUnKioParSecondeTientLeTelechargementEnVie) {
    BancMaj banc;
    const auto calme = lancer_telechargement_pilote(banc);
    ASSERT_TRUE(banc.composant.telechargement_en_cours());
    // Whatever 120 s the watch looks at hold two chunks: 120 KiB.
    for (int minute = 1; minute <= 10; ++minute) {
        ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(minute * 59s, calme));
        // The announced 50 bytes are far fewer than what arrives; the download goes on regardless.
        banc.composant.envoyer(60 * 1024, 50);
    }
    EXPECT_FALSE(banc.composant.annule_vu());
    banc.composant.terminer();
    banc.derouler();
    EXPECT_EQ(banc.lignes().back(), "[maj] 0.2.0 installee, redemarrage");
}

TEST(SurveillanceDuTelechargement, LArretDuProgrammeAnnuleLeTelechargementAuTicSuivant) {
    BancMaj banc;
    const auto calme = lancer_telechargement_pilote(banc);
    ASSERT_TRUE(banc.composant.telechargement_en_cours());
    // The looks fall at 5 and 10 s. The chunk and the stop request come at 6 s, nothing happens at
    // 9, and the look at 10 s sees the request and cancels.
    ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(6s, calme));
    banc.composant.envoyer(10, 1000);
    banc.arret.demander();
    ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(9s, calme));
    EXPECT_FALSE(banc.composant.annule_vu());
    ASSERT_TRUE(banc.horloge.avancer_pas_a_pas(10s, calme));
    ASSERT_TRUE(test::attendre_que([&] { return banc.fini(); }));
    banc.joindre();
    EXPECT_TRUE(banc.composant.annule_vu());
    EXPECT_EQ(banc.lignes().back(), "[maj] 0.2.0 non installee au lancement : telechargement : arret du programme");
    EXPECT_TRUE(banc.composant.installes().empty());
}

TEST(RechercheDeMaj, DeuxRecherchesNeSeChevauchentJamais) {
    BancMaj banc;
    banc.composant.verifier_bloque = true;
    banc.lancer(kLancement);
    ASSERT_TRUE(test::attendre_que([&] { return banc.composant.appels_verifier().size() == 1; }));
    EXPECT_TRUE(banc.maj->verification_en_cours.load());
    // A second check while the first one runs does nothing at all, at once.
    std::atomic<bool> second_fini{false};
    std::thread second([&] {
        verifier_maj(banc.dependances(), kFermee);
        second_fini = true;
    });
    const bool rendu = test::attendre_que([&] { return second_fini.load(); });
    // The wait above has a bound. If the second check did hang, opening the component lets both go
    // on, so the join can end and the assertion below can report.
    if (!rendu) banc.composant.ouvrir_verifier();
    // Joined before the ASSERT, since leaving the test with a joinable thread would terminate the
    // program.
    second.join();
    ASSERT_TRUE(rendu) << "la seconde recherche a attendu la premiere";
    EXPECT_EQ(banc.composant.appels_verifier().size(), 1u);
    EXPECT_TRUE(banc.lignes().empty());
    banc.composant.ouvrir_verifier();
    banc.derouler();
    // Four calls are the first check's own attempts at 0, 5, 15 and 30 s; the second check added
    // none.
    EXPECT_EQ(banc.composant.appels_verifier().size(), 4u);
    EXPECT_FALSE(banc.maj->verification_en_cours.load());
    // Once it ended, the next one runs.
    banc.lancer(kFermee);
    banc.derouler();
    EXPECT_EQ(banc.composant.appels_verifier().size(), 5u);
}

TEST(RechercheAuLancement, LaVariableCoupeLaRechercheMemeVideSinonLeModeSuitLeRedemarrageCache) {
    struct Cas {
        const char* nom;
        std::optional<std::string> variable;
        bool cache;
        Lignes lignes;
    };
    // A variable that is defined but empty still turns the check off, and it wins over a hidden
    // restart. Without it, an ordinary start makes the four attempts and a hidden restart the
    // single one of the closed window mode.
    const Cas cas[] = {
        {"variable vide", "", false, {"[maj] recherche du lancement coupee (PONDHAVEN_SANS_MAJ_AU_LANCEMENT)"}},
        {"variable a 1", "1", true, {"[maj] recherche du lancement coupee (PONDHAVEN_SANS_MAJ_AU_LANCEMENT)"}},
        {"lancement ordinaire",
         std::nullopt,
         false,
         {"[maj] recherche du lancement sans reponse (0 s) : reseau coupe",
          "[maj] recherche du lancement sans reponse (5 s) : reseau coupe",
          "[maj] recherche du lancement sans reponse (15 s) : reseau coupe",
          "[maj] recherche du lancement sans reponse (30 s) : reseau coupe",
          "[maj] recherche du lancement abandonnee, la page reessaiera : reseau coupe"}},
        {"redemarrage cache", std::nullopt, true, {"[maj] recherche fenetre fermee sans reponse : reseau coupe"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BancMaj banc;
        // Left out of the map when absent, because absent and empty lead to opposite results.
        if (c.variable) banc.variables["PONDHAVEN_SANS_MAJ_AU_LANCEMENT"] = *c.variable;
        banc.maj->redemarrage_cache = c.cache;
        demarrer_verification_au_lancement(banc.partagees());
        // The start only hands the check to the executor.
        EXPECT_TRUE(banc.composant.appels_verifier().empty());
        // With the variable set, no task reaches the executor, so there is nothing to run below.
        EXPECT_EQ(banc.taches_retenues(), c.variable ? 0u : 1u);
        if (!c.variable) {
            banc.lancer_tache_retenue();
            banc.derouler();
        }
        EXPECT_EQ(banc.lignes(), c.lignes);
    }
}

}  // namespace
}  // namespace pondhaven
