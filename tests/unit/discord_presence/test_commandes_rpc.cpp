#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "core/commandes.hpp"
#include "discord_presence/rpc.hpp"
#include "dossier_temporaire.hpp"
#include "serveur_discord.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;
using test::contexte_reel;
using test::DossierTemporaire;
using test::Reponse;
using test::ServeurDiscord;
using test::TrameRecue;

// One dispatched call and its reply, whenever it comes.
class Appel {
public:
    Repondre repondre() {
        return [promesse = m_promesse](Resultat<Json> r) { promesse->set_value(std::move(r)); };
    }
    bool repondu_dans(std::chrono::milliseconds duree) {
        return m_reponse.wait_for(duree) == std::future_status::ready;
    }
    Resultat<Json> reponse() { return m_reponse.get(); }

private:
    std::shared_ptr<std::promise<Resultat<Json>>> m_promesse = std::make_shared<std::promise<Resultat<Json>>>();
    std::future<Resultat<Json>> m_reponse = m_promesse->get_future();
};

TEST(ServicesSepares, UnDiscordMuetNeRetientQueLesCommandesDePresence) {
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
    PoolTaches presence(1);
    PoolTaches trousseau(1);
    const auto async = ModeCommande::Async;
    TableCommandes table;
    table.ajouter({"rpc_set",
                   {arg_chaine("appId")},
                   async,
                   [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                       auto rpc = c.etat<RpcState>("RpcState");
                       if (!rpc) return erreur(rpc.erreur());
                       return rpc_set(**rpc, a["appId"].get<std::string>(), {});
                   },
                   &presence});
    table.ajouter({"rpc_status",
                   {},
                   async,
                   [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
                       auto rpc = c.etat<RpcState>("RpcState");
                       if (!rpc) return erreur(rpc.erreur());
                       return rpc_status(**rpc);
                   },
                   &presence});
    table.ajouter({"token_get",
                   {},
                   async,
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
    distribuer("rpc_set", {{"appId", "111"}}, set);
    for (Appel& statut : statuts) distribuer("rpc_status", Json::object(), statut);
    distribuer("token_get", Json::object(), jeton);

    ASSERT_TRUE(jeton.repondu_dans(500ms)) << "token_get attend derriere les commandes de presence";
    EXPECT_EQ(jeton.reponse().valeur(), Json("jeton"));
    EXPECT_FALSE(set.repondu_dans(0ms)) << "rpc_set devait encore attendre la reponse a la poignee de main";

    ASSERT_TRUE(set.repondu_dans(delai + 5s)) << "rpc_set attend sans fin un pair muet";
    const Resultat<Json> r = set.reponse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(),
              "Connexion à Discord impossible (Discord doit être ouvert) : "
              "no answer from the Discord IPC socket within 1000 ms");
    for (Appel& statut : statuts) {
        ASSERT_TRUE(statut.repondu_dans(1s));
        EXPECT_EQ(statut.reponse().valeur(), Json(false));
    }
}

}  // namespace
}  // namespace pondhaven
