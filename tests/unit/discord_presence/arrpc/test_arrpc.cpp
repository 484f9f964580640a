// The presence client against arRPC, an open-source Discord RPC server, as a
// real peer. lancer_arrpc.sh starts it with XDG_RUNTIME_DIR pointing at a
// fresh directory, where it listens on discord-ipc-0, and runs these tests
// with the same XDG_RUNTIME_DIR. arRPC parses a frame as soon as any of it
// arrives: a frame that comes in two pieces makes it close the connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "discord_presence/rpc.hpp"
#include "discord_presence/statut.hpp"
#include "journal_temoin.hpp"

namespace pondhaven {
namespace {

constexpr const char* kApplication = "1187345209817263104";
constexpr int kEnvois = 400;

using test::JournalTemoin;

class PairArrpc : public ::testing::Test {
protected:
    void SetUp() override {
        // Never a real Discord's directory: only the one arRPC was started in.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_NE(runtime, nullptr) << "a lancer par lancer_arrpc.sh";
        ASSERT_NE(std::string(runtime).find("pondhaven-arrpc-"), std::string::npos)
            << "XDG_RUNTIME_DIR doit etre le dossier de lancer_arrpc.sh, pas " << runtime;
    }
    HorlogeVirtuelle m_horloge;
};

TEST_F(PairArrpc, UneConnexionDeLaPageTient400Envois) {
    RpcState etat(contexte_ipc_systeme(), m_horloge);
    for (int i = 0; i < kEnvois; ++i) {
        RpcActivityPayload activite;
        activite.details = "Envoi " + std::to_string(i);
        activite.state = "Tableau de bord";
        activite.show_elapsed = true;
        activite.button_label = "Site";
        activite.button_url = "https://pondhavn.test";
        const Resultat<Json> r = rpc_set(etat, kApplication, activite);
        ASSERT_TRUE(r) << "envoi " << i << " : " << r.erreur();
        ASSERT_TRUE(r->is_null()) << "envoi " << i;
    }
    EXPECT_EQ(rpc_status(etat)->dump(), "true");
    const Resultat<Json> clear = rpc_clear(etat);
    EXPECT_TRUE(clear) << clear.erreur();
    // Still the first connection: a send that failed would have said so.
    const Resultat<Json> encore = rpc_set(etat, kApplication, {});
    EXPECT_TRUE(encore) << encore.erreur();
    EXPECT_TRUE(rpc_disconnect(etat));
    EXPECT_EQ(rpc_status(etat)->dump(), "false");
}

TEST_F(PairArrpc, ArrpcRenvoieChaqueActiviteDansSaReponse) {
    ConnexionIpc connexion(kApplication, contexte_ipc_systeme());
    const Vide connecte = connexion.connecter();
    ASSERT_TRUE(connecte) << connecte.erreur();
    for (int i = 0; i < kEnvois; ++i) {
        Activite activite;
        activite.details = "Envoi " + std::to_string(i);
        activite.boutons = {{"Site", "https://pondhavn.test"}};
        ASSERT_TRUE(connexion.definir_activite(activite_json(activite))) << "envoi " << i;
        const Resultat<MessageIpc> reponse = connexion.lire();
        ASSERT_TRUE(reponse) << "envoi " << i << " : " << reponse.erreur();
        ASSERT_EQ(reponse->opcode, 1u) << "envoi " << i << " : " << texte_json(reponse->charge);
        const Json& charge = reponse->charge;
        EXPECT_EQ(charge.value("cmd", ""), "SET_ACTIVITY") << texte_json(charge);
        EXPECT_TRUE(charge.contains("evt") && charge["evt"].is_null()) << texte_json(charge);
        ASSERT_TRUE(charge.contains("data") && charge["data"].is_object()) << texte_json(charge);
        EXPECT_EQ(charge["data"].value("details", ""), "Envoi " + std::to_string(i));
        EXPECT_EQ(charge["data"].value("application_id", ""), kApplication);
    }
    ASSERT_TRUE(connexion.effacer_activite());
    const Resultat<MessageIpc> effacee = connexion.lire();
    ASSERT_TRUE(effacee) << effacee.erreur();
    EXPECT_TRUE(effacee->charge.contains("data") && effacee->charge["data"].is_null()) << texte_json(effacee->charge);
    EXPECT_TRUE(connexion.fermer());
}

TEST_F(PairArrpc, LeStatutEstPublieAChaquePassagePuisRetire) {
    // What the status thread does on each pass: it reads arRPC's answer each
    // time and would log and drop the connection on a close or an error.
    JournalTemoin journal;
    PresenceStatut presence(contexte_ipc_systeme(), m_horloge, journal.puits(), kApplication, "https://pondhavn.test");
    const InstantaneStatut statut{true, "En jeu", "Salon", {{"Site", "https://pondhavn.test"}}};
    for (int passage = 0; passage < 100; ++passage) {
        presence.mettre_a_jour(true, statut);
        ASSERT_TRUE(presence.connectee())
            << "passage " << passage << " : " << ::testing::PrintToString(journal.lignes());
    }
    presence.mettre_a_jour(false, statut);
    EXPECT_FALSE(presence.connectee());
    EXPECT_EQ(journal.lignes(),
              (std::vector<std::string>{"[presence] connecte a Discord", "[presence] statut retire"}));
}

}  // namespace
}  // namespace pondhaven
