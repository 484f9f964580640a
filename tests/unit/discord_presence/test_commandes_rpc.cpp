/*
 * Drives the presence commands through TableCommandes, from a JSON argument object to the reply.
 * One test puts a Discord that reads and stays silent behind them: a command on another pool must
 * still be answered at once, and the presence commands must end by themselves when the limit runs
 * out. The other runs the commands on a direct executor and checks how arguments are decoded, how
 * refusals are worded and what they leave unchanged. In both, the ContexteAppel carries a pointer
 * to an EtatsGeres, where the commands' state is registered by name before the calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "appel_commande.hpp"
#include "core/commandes.hpp"
#include "discord_presence/commandes_discord_presence.hpp"
#include "discord_presence/rpc.hpp"
#include "discord_presence/statut.hpp"
#include "dossier_temporaire.hpp"
#include "serveur_discord.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;
using namespace test;

// One dispatched call and its reply, whenever it comes.
class Appel {
public:
    // The closure holds its own reference to the promise, so a reply that comes after this object
    // is gone still has a place to go. A second reply would make set_value throw.
    Repondre repondre() {
        return [promesse = m_promesse](Resultat<Json> r) { promesse->set_value(std::move(r)); };
    }
    // Waiting leaves the result in place, so this can be asked repeatedly; 0ms is a plain poll.
    bool repondu_dans(std::chrono::milliseconds duree) {
        return m_reponse.wait_for(duree) == std::future_status::ready;
    }
    // Blocks until the reply comes and empties the future: call it once per Appel, after
    // repondu_dans.
    Resultat<Json> reponse() { return m_reponse.get(); }

private:
    std::shared_ptr<std::promise<Resultat<Json>>> m_promesse = std::make_shared<std::promise<Resultat<Json>>>();
    // Built from m_promesse, which must therefore stay declared first.
    std::future<Resultat<Json>> m_reponse = m_promesse->get_future();
};

TEST(ServicesSepares, UnDiscordMuetNeRetientQueLesCommandesDePresence) {
    // Twice the 500 ms granted to token_get below, and the source of the "1000 ms" in the expected
    // error.
    constexpr Duree delai = 1s;
    DossierTemporaire dossier;
    // Accepts the connection, reads every frame and never answers.
    ServeurDiscord serveur((dossier / "discord-ipc-0").string());
    serveur.definir_repondeur([](const TrameRecue&) { return Reponse{}; });
    HorlogeVirtuelle horloge;
    EtatsGeres etats;
    etats.enregistrer(std::make_shared<RpcState>(contexte_reel(dossier.chemin().string(), delai), horloge), "RpcState");

    // As the shell wires them: the presence commands on workers of their own,
    // the keyring's on others, everything else on the shared pool.
    PoolTaches partage(4);
    // With a single worker, rpc_set holds the pool during the handshake and the rpc_status calls
    // queue behind it.
    PoolTaches presence(1);
    PoolTaches trousseau(1);
    TableCommandes table;
    for (auto& commande : commandes_discord_presence({&presence})) table.ajouter(std::move(commande));
    table.ajouter({"token_get",
                   {},
                   ModeCommande::Async,
                   [](const Json&, const ContexteAppel&) -> Resultat<Json> { return Json("jeton"); },
                   &trousseau});

    auto distribuer = [&](const char* nom, Json arguments, Appel& appel) {
        ContexteAppel contexte;
        contexte.label = "main";
        contexte.etats = &etats;
        table.distribuer(nom, arguments, contexte, partage, appel.repondre());
    };
    Appel set;
    std::vector<Appel> statuts(4);
    Appel jeton;
    // Sent first so that it takes the presence worker before the status calls.
    distribuer("rpc_set", {{"appId", "111"}, {"activity", Json::object()}}, set);
    for (Appel& statut : statuts) distribuer("rpc_status", Json::object(), statut);
    distribuer("token_get", Json::object(), jeton);

    ASSERT_TRUE(jeton.repondu_dans(500ms)) << "token_get attend derriere les commandes de presence";
    EXPECT_EQ(jeton.reponse().valeur(), Json("jeton"));
    // Still pending here, which proves that token_get was answered during the silent handshake and
    // not after it.
    EXPECT_FALSE(set.repondu_dans(0ms)) << "rpc_set devait encore attendre la reponse a la poignee de main";

    ASSERT_TRUE(set.repondu_dans(delai + 5s)) << "rpc_set attend sans fin un pair muet";
    const Resultat<Json> r = set.reponse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(),
              "Connexion à Discord impossible (Discord doit être ouvert) : "
              "no answer from the Discord IPC socket within 1000 ms");
    // The failed handshake left no connection, so the queued calls now answer false without a wait
    // of their own.
    for (Appel& statut : statuts) {
        ASSERT_TRUE(statut.repondu_dans(1s));
        EXPECT_EQ(statut.reponse().valeur(), Json(false));
    }
}

TEST(CommandesPresence, LeStatutEtLesArgumentsDePresenceSontDecodesParLeModule) {
    EtatsGeres etats;
    auto statut = std::make_shared<Statut>();
    etats.enregistrer(statut, "Statut");
    ExecuteurDirect ex;
    TableCommandes table;
    for (auto& commande : commandes_discord_presence({&ex})) table.ajouter(std::move(commande));
    EXPECT_EQ(table.noms(),
              (std::vector<std::string>{"rpc_clear", "rpc_disconnect", "rpc_set", "rpc_status", "statut_discord"}));
    auto appeler = [&](const char* nom, const Json& arguments) {
        ContexteAppel contexte;
        contexte.etats = &etats;
        return test::reponse_immediate(table, nom, arguments, contexte, ex);
    };

    // A null etat decodes to nullopt, and a button travels as a two-element array, label first.
    auto r = appeler("statut_discord", {{"actif", true},
                                        {"details", "En jeu"},
                                        {"etat", nullptr},
                                        {"boutons", Json::array({Json::array({"a", "https://a"})})}});
    ASSERT_TRUE(r.ok()) << r.erreur();
    const InstantaneStatut lu = statut->lire();
    EXPECT_TRUE(lu.actif);
    EXPECT_EQ(lu.details, "En jeu");
    EXPECT_EQ(lu.etat, std::nullopt);
    ASSERT_EQ(lu.boutons.size(), 1u);
    EXPECT_EQ(lu.boutons[0].label, "a");

    struct Cas {
        const char* commande;
        Json arguments;
        const char* debut;  // of the refusal
    };
    // RpcState is deliberately not registered here. The rpc_set rows still get an argument error,
    // so decoding comes before the state lookup; rpc_status, with valid arguments, reaches the
    // lookup and is refused there.
    const Cas cas[] = {
        {"statut_discord",
         {{"actif", true}, {"boutons", 3}},
         "arguments invalides pour la commande statut_discord : cle \"boutons\" invalide : une liste de boutons ("},
        {"statut_discord",
         {{"actif", true}},
         "arguments invalides pour la commande statut_discord : cle \"boutons\" manquante"},
        {"rpc_set",
         {{"appId", "1"}, {"activity", "x"}},
         "arguments invalides pour la commande rpc_set : cle \"activity\" invalide : un objet d'activite ("},
        {"rpc_set", {{"appId", "1"}}, "arguments invalides pour la commande rpc_set : cle \"activity\" manquante"},
        {"rpc_status", Json::object(), "etat non enregistre : RpcState (commande rpc_status)"},
    };
    for (const Cas& c : cas) {
        auto refus = appeler(c.commande, c.arguments);
        ASSERT_FALSE(refus.ok()) << c.debut;
        // rfind from position 0 tests for a prefix, which leaves the detail after the parenthesis
        // free.
        EXPECT_EQ(refus.erreur().rfind(c.debut, 0), 0u) << refus.erreur();
    }
    EXPECT_EQ(statut->lire(), lu) << "a refused call changes nothing";
}

}  // namespace
}  // namespace pondhaven
