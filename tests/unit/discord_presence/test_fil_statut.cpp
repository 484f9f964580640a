#include <gtest/gtest.h>

#include "contexte_essai.hpp"
#include "discord_presence/socket_unix.hpp"
#include "discord_presence/statut.hpp"
#include "dossier_temporaire.hpp"
#include "journal_temoin.hpp"
#include "serveur_discord.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr std::int64_t kEpoque = 1'700'000'000'000;
// How long the client waits on a silent socket in these tests.
constexpr Duree kDelai = 1s;

// What the main window answers, and how many questions it was asked.
struct VueFenetre {
    std::atomic<int> questions{0};
    std::atomic<bool> est_visible{true};
    std::atomic<bool> est_minimisee{false};
    std::atomic<bool> visible_echoue{false};
    std::atomic<bool> minimisee_echoue{false};
};

std::shared_ptr<test::FenetreFactice> fenetre_de(VueFenetre& vue) {
    auto fenetre = std::make_shared<test::FenetreFactice>();
    fenetre->sur_visible = [&vue]() -> std::optional<bool> {
        ++vue.questions;
        if (vue.visible_echoue) return std::nullopt;
        return vue.est_visible.load();
    };
    fenetre->sur_minimisee = [&vue]() -> std::optional<bool> {
        ++vue.questions;
        if (vue.minimisee_echoue) return std::nullopt;
        return vue.est_minimisee.load();
    };
    return fenetre;
}

// The status thread's context: the test's clock and journal, the product's
// origin "https://pondhavn.test", and this main window.
ContexteShell contexte_du_fil(Horloge& horloge, test::JournalTemoin& journal,
                              std::shared_ptr<FenetrePrincipale> fenetre) {
    ContexteShell contexte = test::contexte_essai(horloge, std::move(fenetre));
    contexte.journal = journal.puits();
    contexte.origine = "https://pondhavn.test";
    return contexte;
}

std::vector<std::int64_t> instants(const std::vector<TrameRecue>& trames) {
    std::vector<std::int64_t> sortie;
    for (const TrameRecue& t : trames) sortie.push_back(t.instant);
    return sortie;
}

TEST(VisibiliteDuStatut, LaFenetreVisibleOuMinimiseeCompteCommeOuverte) {
    struct Cas {
        const char* nom;
        bool visible, visible_echoue, minimisee, minimisee_echoue;
        bool attendu;
    };
    const Cas cas[] = {
        {"visible", true, false, false, false, true},
        {"minimisee", false, false, true, false, true},
        {"cachee", false, false, false, false, false},
        {"question visible echouee, minimisee", false, true, true, false, true},
        {"les deux questions echouees", false, true, false, true, false},
        {"cachee, question minimisee echouee", false, false, false, true, false},
    };
    for (const Cas& c : cas) {
        VueFenetre vue;
        vue.est_visible = c.visible;
        vue.visible_echoue = c.visible_echoue;
        vue.est_minimisee = c.minimisee;
        vue.minimisee_echoue = c.minimisee_echoue;
        EXPECT_EQ(fenetre_ouverte(fenetre_de(vue).get()), c.attendu) << c.nom;
    }
    EXPECT_FALSE(fenetre_ouverte(nullptr)) << "sans fenetre principale";
}

TEST(CommandeStatutDiscord, RemplaceLesQuatreChampsAvecLesTextesNormalises) {
    Statut statut;
    ASSERT_TRUE(
        statut_discord(statut, true, "  Dans le tableau de bord ", " x ", {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_EQ(statut.lire(),
              (InstantaneStatut{true, "Dans le tableau de bord", std::nullopt, {{"a", "1"}, {"b", "2"}, {"c", "3"}}}));
    ASSERT_TRUE(statut_discord(statut, false, std::nullopt, std::nullopt, {}));
    EXPECT_EQ(statut.lire(), InstantaneStatut{});
}

class PresenceDuStatut : public ::testing::Test {
protected:
    DossierTemporaire m_dossier;
    HorlogeVirtuelle m_horloge{kEpoque};
    JournalTemoin m_journal;
    PresenceStatut m_presence{contexte_reel(m_dossier.chemin().string(), kDelai), m_horloge, m_journal.puits(),
                              "1187345209817263104", "https://pondhavn.test"};
    const InstantaneStatut m_actif{true, "En jeu", std::nullopt, {}};
};

TEST_F(PresenceDuStatut, UneFermetureOuUneErreurDeDiscordEstJournaliseeEtLePassageSuivantReconnecte) {
    // Flat rows: GCC 12 at -O2 reports a false maybe-uninitialized on a
    // braced table whose rows hold a Reponse aggregate.
    struct Cas {
        const char* nom;
        std::string octets;
        bool fermer_apres;
        std::string ligne;
    };
    const Cas cas[] = {
        {"trame de fermeture", test::trame_brute(2, R"({"message":"Fermeture","code":4000})"), true,
         R"([presence] {"code":4000,"message":"Fermeture"})"},
        {"evenement ERROR",
         test::trame_brute(
             1,
             R"({ "nonce": "n", "evt" : "ERROR", "data": {"message":"Invalid Client ID","code":4000}, "cmd":"SET_ACTIVITY" })"),
         false,
         R"([presence] {"cmd":"SET_ACTIVITY","data":{"code":4000,"message":"Invalid Client ID"},"evt":"ERROR","nonce":"n"})"},
        {"socket ferme sans reponse", "", true, "[presence] failed to fill whole buffer"},
        {"socket ouvert sans reponse", "", false, "[presence] no answer from the Discord IPC socket within 1000 ms"},
        {"fermeture de 500 000 niveaux d'imbrication",
         test::trame_brute(2, std::string(500'000, '[') + std::string(500'000, ']')), false,
         "[presence] IPC message is not valid JSON: JSON trop imbrique (plus de 128 niveaux)"},
    };
    for (const Cas& c : cas) {
        ServeurDiscord serveur((m_dossier / "discord-ipc-0").string());
        serveur.definir_repondeur([&](const TrameRecue& t) {
            if (t.opcode != 1) return test::reponse_ordinaire(t);
            Reponse reponse;
            reponse.octets = c.octets;
            reponse.fermer_apres = c.fermer_apres;
            return reponse;
        });
        const auto avant = m_journal.lignes().size();
        m_presence.mettre_a_jour(true, m_actif);
        EXPECT_FALSE(m_presence.connectee()) << c.nom;

        serveur.definir_repondeur(test::reponse_ordinaire);
        m_presence.mettre_a_jour(true, m_actif);
        EXPECT_TRUE(m_presence.connectee()) << c.nom;
        EXPECT_EQ(serveur.connexions(), 2) << c.nom;

        const auto lignes = m_journal.lignes();
        const std::vector<std::string> attendues{"[presence] connecte a Discord", c.ligne,
                                                 "[presence] connecte a Discord"};
        EXPECT_EQ(std::vector<std::string>(lignes.begin() + static_cast<long>(avant), lignes.end()), attendues)
            << c.nom;
        // A failed connection is dropped without a close message.
        m_presence.mettre_a_jour(false, m_actif);
        ASSERT_TRUE(serveur.attendre_deconnexions());
        std::vector<int> fermetures;
        for (const TrameRecue& t : serveur.trames_opcode(2)) fermetures.push_back(t.connexion);
        EXPECT_EQ(fermetures, std::vector<int>{2}) << c.nom;
    }
}

TEST_F(PresenceDuStatut, SansDiscordRienNEstJournalise) {
    m_presence.mettre_a_jour(true, m_actif);
    m_presence.mettre_a_jour(false, m_actif);
    EXPECT_FALSE(m_presence.connectee());
    EXPECT_TRUE(m_journal.lignes().empty());
}

TEST_F(PresenceDuStatut, UnStatutInactifRetireLaPresence) {
    ServeurDiscord serveur((m_dossier / "discord-ipc-0").string());
    m_presence.mettre_a_jour(true, m_actif);
    m_presence.mettre_a_jour(true, InstantaneStatut{false, "En jeu", std::nullopt, {}});
    EXPECT_FALSE(m_presence.connectee());
    ASSERT_TRUE(serveur.attendre_trames(3));
    EXPECT_EQ(serveur.trames().back().brut, test::trame_brute(2, "{}"));
    EXPECT_EQ(m_journal.lignes(),
              (std::vector<std::string>{"[presence] connecte a Discord", "[presence] statut retire"}));
}

class FilDuStatut : public ::testing::Test {
protected:
    void SetUp() override {
        m_fil = FilStatut::demarrer(
            FilStatut::Parametres{m_statut, contexte_du_fil(m_horloge, m_journal, fenetre_de(m_fenetre)),
                                  contexte_reel(m_dossier.chemin().string(), kDelai), "1187345209817263104"});
        ASSERT_TRUE(m_horloge.attendre_entree(1));
    }

    // Publishes a status while the thread waits for a change, and lets the pass run.
    void publier_pendant_l_attente(bool actif, std::optional<std::string> details, std::vector<Bouton> boutons) {
        const std::uint64_t n = m_horloge.entrees();
        ASSERT_TRUE(statut_discord(*m_statut, actif, details, std::nullopt, std::move(boutons)));
        ASSERT_TRUE(m_horloge.attendre_entree(n + 1));
    }

    std::vector<TrameRecue> activites() const { return m_serveur.trames_opcode(1); }

    DossierTemporaire m_dossier;
    // Driven from deadline to deadline (avancer_jusqua), so that a pass always
    // runs at exactly the virtual instant it is due.
    HorlogeVirtuelle m_horloge{kEpoque};
    ServeurDiscord m_serveur{(m_dossier / "discord-ipc-0").string(), [this] { return m_horloge.maintenant().count(); }};
    std::shared_ptr<Statut> m_statut = std::make_shared<Statut>();
    VueFenetre m_fenetre;
    JournalTemoin m_journal;
    std::unique_ptr<FilStatut> m_fil;
};

TEST_F(FilDuStatut, UnChangementEstPublieEnUnPassageEtRepublieToutesLes15Secondes) {
    publier_pendant_l_attente(true, " En jeu ", {{"a", "https://a"}, {"b", "https://b"}, {"c", "https://c"}});
    ASSERT_EQ(activites().size(), 1u);
    EXPECT_EQ(activites()[0].instant, 0);
    EXPECT_EQ(activite_envoyee(activites()[0]).dump(),
              R"({"assets":{"large_image":"https://pondhavn.test/logo.png","large_text":"Pondhaven"},)"
              R"("buttons":[{"label":"a","url":"https://a"},{"label":"b","url":"https://b"}],)"
              R"("details":"En jeu","timestamps":{"start":1700000000},"type":0})");

    ASSERT_TRUE(m_horloge.avancer_jusqua(60s));
    EXPECT_EQ(instants(activites()), (std::vector<std::int64_t>{0, 15'000, 30'000, 45'000, 60'000}));

    // A change during the 4-second pause goes out when the pause ends.
    ASSERT_TRUE(m_horloge.avancer_jusqua(61s));
    ASSERT_TRUE(statut_discord(*m_statut, true, "Reglages", std::nullopt, {}));
    ASSERT_TRUE(m_horloge.avancer_jusqua(66s));
    ASSERT_EQ(activites().size(), 6u);
    EXPECT_EQ(activites().back().instant, 64'000);
    EXPECT_EQ(activite_envoyee(activites().back()).dump(),
              R"({"assets":{"large_image":"https://pondhavn.test/logo.png","large_text":"Pondhaven"},)"
              R"("details":"Reglages","timestamps":{"start":1700000000},"type":0})");

    EXPECT_EQ(m_serveur.connexions(), 1);
    EXPECT_EQ(m_journal.lignes(), std::vector<std::string>{"[presence] connecte a Discord"});
}

TEST_F(FilDuStatut, SansStatutActifLaFenetreNEstPasInterrogee) {
    // Each question wakes the main thread: a shell idling in the tray with
    // no status to publish must not be asked every pass.
    ASSERT_TRUE(m_horloge.avancer_jusqua(61s));
    EXPECT_EQ(m_fenetre.questions.load(), 0);

    publier_pendant_l_attente(true, "En jeu", {});
    ASSERT_TRUE(m_horloge.avancer_jusqua(80s));
    EXPECT_GT(m_fenetre.questions.load(), 0);
    // The handshake and at least one activity reached the server.
    ASSERT_TRUE(m_serveur.attendre_trames(2));
    EXPECT_FALSE(activites().empty());

    // Switched off again: no more questions once the change has been seen.
    ASSERT_TRUE(statut_discord(*m_statut, false, std::nullopt, std::nullopt, {}));
    ASSERT_TRUE(m_horloge.avancer_jusqua(100s));
    const int apres_retrait = m_fenetre.questions.load();
    ASSERT_TRUE(m_horloge.avancer_jusqua(160s));
    EXPECT_EQ(m_fenetre.questions.load(), apres_retrait);
}

TEST_F(FilDuStatut, SansStatutNiConnexionLeFilDortJusquAuChangement) {
    // Nothing to publish nor to withdraw: a shell idling in the tray must not
    // wake this thread every 15 seconds, and a change still goes out at once.
    ASSERT_TRUE(m_horloge.avancer_jusqua(30min));
    EXPECT_EQ(m_horloge.entrees(), 1u);
    publier_pendant_l_attente(true, "En jeu", {});
    ASSERT_EQ(activites().size(), 1u);
    EXPECT_EQ(activites()[0].instant, 1'800'000);

    // Active, the status is re-sent every 15 seconds; withdrawn, the thread
    // goes back to waiting for the next change alone.
    ASSERT_TRUE(m_horloge.avancer_jusqua(30min + 20s));
    EXPECT_EQ(activites().size(), 2u);
    publier_pendant_l_attente(false, std::nullopt, {});
    ASSERT_TRUE(m_serveur.attendre_deconnexions());
    ASSERT_TRUE(m_horloge.avancer_jusqua(30min + 30s));
    const std::uint64_t entrees = m_horloge.entrees();
    ASSERT_TRUE(m_horloge.avancer_jusqua(50min));
    EXPECT_EQ(m_horloge.entrees(), entrees);
    EXPECT_EQ(activites().size(), 2u);
}

TEST_F(FilDuStatut, MinimiseeLaPresenceResteCacheeElleEstRetireeAuPlusTard15SecondesApres) {
    publier_pendant_l_attente(true, "En jeu", {});

    m_fenetre.est_visible = false;
    m_fenetre.est_minimisee = true;
    ASSERT_TRUE(m_horloge.avancer_jusqua(46s));
    EXPECT_EQ(instants(activites()), (std::vector<std::int64_t>{0, 15'000, 30'000, 45'000}));
    EXPECT_TRUE(m_serveur.trames_opcode(2).empty());

    // Hiding does not wake the thread: the withdrawal comes with the next pass.
    m_fenetre.est_minimisee = false;
    ASSERT_TRUE(m_horloge.avancer_jusqua(60s));
    // The close message gets no answer: wait until the server has read it.
    ASSERT_TRUE(m_serveur.attendre_deconnexions());
    const auto fermetures = m_serveur.trames_opcode(2);
    ASSERT_EQ(fermetures.size(), 1u);
    EXPECT_EQ(fermetures[0].instant, 60'000);
    EXPECT_EQ(fermetures[0].brut, test::trame_brute(2, "{}"));
    EXPECT_EQ(m_journal.lignes(),
              (std::vector<std::string>{"[presence] connecte a Discord", "[presence] statut retire"}));

    ASSERT_TRUE(m_horloge.avancer_jusqua(120s));
    EXPECT_EQ(activites().size(), 4u);
    EXPECT_EQ(m_serveur.connexions(), 1);

    // Shown again: a new connection with a new start time.
    m_fenetre.est_visible = true;
    ASSERT_TRUE(m_horloge.avancer_jusqua(136s));
    ASSERT_EQ(m_serveur.connexions(), 2);
    ASSERT_EQ(activites().size(), 5u);
    EXPECT_EQ(activites().back().connexion, 2);
    EXPECT_EQ(activite_envoyee(activites().back())["timestamps"]["start"],
              1'700'000'000 + activites().back().instant / 1000);
    EXPECT_EQ(m_journal.lignes().back(), "[presence] connecte a Discord");
}

TEST_F(FilDuStatut, UnStatutInactifRetireLaPresenceDesLePassageSuivant) {
    publier_pendant_l_attente(true, "En jeu", {});
    ASSERT_TRUE(m_horloge.avancer_jusqua(5s));  // past the pause, waiting for a change
    publier_pendant_l_attente(false, "En jeu", {});
    ASSERT_TRUE(m_serveur.attendre_deconnexions());
    const auto fermetures = m_serveur.trames_opcode(2);
    ASSERT_EQ(fermetures.size(), 1u);
    EXPECT_EQ(fermetures[0].instant, 5'000);
}

TEST_F(FilDuStatut, UnDiscordMuetNeRetientPasLeFil) {
    // The socket takes the connection and the handshake and never answers:
    // the pass gives up after the limit, silently, as when Discord is not
    // running, and the thread goes on waiting for changes.
    m_serveur.definir_repondeur([](const TrameRecue&) { return Reponse{}; });
    publier_pendant_l_attente(true, "En jeu", {});
    EXPECT_TRUE(m_journal.lignes().empty());
    EXPECT_EQ(m_serveur.connexions(), 1);

    // Discord answers again: the next pass publishes, the one after hiding withdraws.
    m_serveur.definir_repondeur(test::reponse_ordinaire);
    ASSERT_TRUE(m_horloge.avancer_jusqua(15s));
    ASSERT_EQ(activites().size(), 1u);
    EXPECT_EQ(activites()[0].connexion, 2);
    m_fenetre.est_visible = false;
    ASSERT_TRUE(m_horloge.avancer_jusqua(30s));
    ASSERT_TRUE(m_serveur.attendre_deconnexions());
    ASSERT_EQ(m_serveur.trames_opcode(2).size(), 1u);
    EXPECT_EQ(m_serveur.trames_opcode(2)[0].connexion, 2);
    EXPECT_EQ(m_journal.lignes(),
              (std::vector<std::string>{"[presence] connecte a Discord", "[presence] statut retire"}));
}

TEST_F(FilDuStatut, UnDiscordQuiSeTaitEnCoursDeRouteEstQuitteEtRepris) {
    publier_pendant_l_attente(true, "En jeu", {});
    ASSERT_EQ(activites().size(), 1u);

    // From now on activities get no answer: the pass at 15 s fails after the
    // limit, logs why and drops the connection without a close message.
    m_serveur.definir_repondeur(
        [](const TrameRecue& t) { return t.opcode == 1 ? Reponse{} : test::reponse_ordinaire(t); });
    ASSERT_TRUE(m_horloge.avancer_jusqua(15s));
    ASSERT_EQ(activites().size(), 2u);

    m_serveur.definir_repondeur(test::reponse_ordinaire);
    ASSERT_TRUE(m_horloge.avancer_jusqua(30s));
    ASSERT_EQ(activites().size(), 3u);
    EXPECT_EQ(activites()[2].connexion, 2);
    EXPECT_EQ(activite_envoyee(activites()[2])["timestamps"]["start"], 1'700'000'030);

    m_fenetre.est_visible = false;
    ASSERT_TRUE(m_horloge.avancer_jusqua(45s));
    ASSERT_TRUE(m_serveur.attendre_deconnexions());
    std::vector<int> fermetures;
    for (const TrameRecue& t : m_serveur.trames_opcode(2)) fermetures.push_back(t.connexion);
    EXPECT_EQ(fermetures, std::vector<int>{2});
    EXPECT_EQ(m_journal.lignes(),
              (std::vector<std::string>{"[presence] connecte a Discord",
                                        "[presence] no answer from the Discord IPC socket within 1000 ms",
                                        "[presence] connecte a Discord", "[presence] statut retire"}));
}

TEST(FilStatutPartage, LeFilGardeLeStatutJusquAuBoutEtLeRendQuandIlEstJoint) {
    DossierTemporaire dossier;
    HorlogeVirtuelle horloge{kEpoque};
    JournalTemoin journal;
    auto statut = std::make_shared<Statut>();
    const std::weak_ptr<Statut> suivi = statut;
    auto fenetre = std::make_shared<test::FenetreFactice>();
    fenetre->sur_visible = [] { return std::optional<bool>(false); };
    auto fil = FilStatut::demarrer(FilStatut::Parametres{statut, contexte_du_fil(horloge, journal, fenetre),
                                                         contexte_reel(dossier.chemin().string(), kDelai), "1"});
    ASSERT_TRUE(horloge.attendre_entree(1));
    // The shell lets go of its own pointer first; the thread still waits on the record.
    statut.reset();
    EXPECT_FALSE(suivi.expired());
    ASSERT_TRUE(horloge.avancer_jusqua(30s));
    fil.reset();
    EXPECT_TRUE(suivi.expired()) << "le fil joint rend le statut";
}

}  // namespace
}  // namespace pondhaven
