/*
 * Drives the page's five HTTP commands through the command table, with a scripted client in place
 * of the network. A fetch registers a request and returns its number; fetch_send starts the
 * exchange and answers with the response head; fetch_read_body is then repeated until it reports
 * the end. The test plays the remote side by pushing the head, the bytes and the end into the
 * exchange. Malformed arguments are checked separately, as they must be refused before a request
 * is registered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "client_pilote.hpp"
#include "common/base64.hpp"
#include "common/horloge.hpp"
#include "common/taches.hpp"
#include "configuration_essai.hpp"
#include "contexte_essai.hpp"
#include "http_page/requetes_page.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;
using test::configuration_essai;
using test::contexte_essai;

// The dispatcher's shared workers: no command of this table may wait there.
class ExecuteurInterdit final : public Executeur {
public:
    // The task is reported as a failure and not run.
    void lancer(Tache) override { ADD_FAILURE() << "commande lancee sur les ouvriers partages"; }
};

class CommandesHttpPage : public ::testing::Test {
protected:
    // The request table is built anew for each test, so numbering starts again at 1. It receives
    // the pool as its own executor, while the dispatcher is handed the forbidden one in appeler;
    // work sent to the wrong one is thus noticed.
    void SetUp() override {
        requetes = RequetesHttpPage::creer({.configuration = configuration_essai(),
                                            .client = client,
                                            .erreur_client = "",
                                            .contexte = contexte_essai(horloge),
                                            .executeur = pool});
        for (auto& commande : commandes_http_page(requetes)) table.ajouter(std::move(commande));
    }
    // Stops the requests while the client, the clock and the pool they use still exist; the
    // members are destroyed only afterwards.
    void TearDown() override { requetes->arreter(); }

    // Dispatches as the shell does, from the window "main"; the reply may
    // come from another thread.
    std::future<Resultat<Json>> appeler(const std::string& nom, const Json& arguments) {
        // The promise is shared with the reply callback because the reply can arrive after this
        // function has returned. A command that replied twice would make set_value throw.
        auto promesse = std::make_shared<std::promise<Resultat<Json>>>();
        ContexteAppel contexte;
        contexte.label = "main";
        table.distribuer(nom, arguments, contexte, partages,
                         [promesse](Resultat<Json> r) { promesse->set_value(std::move(r)); });
        return promesse->get_future();
    }
    // For commands that must answer before distribuer returns. The zero wait only looks whether
    // the reply is there, so a late one becomes an error result instead of blocking the test.
    Resultat<Json> appeler_tout_de_suite(const std::string& nom, const Json& arguments) {
        auto reponse = appeler(nom, arguments);
        if (reponse.wait_for(0s) != std::future_status::ready) return erreur("pas de reponse immediate");
        return reponse.get();
    }

    HorlogeVirtuelle horloge;
    std::shared_ptr<test::ClientPilote> client = std::make_shared<test::ClientPilote>();
    PoolTaches pool{16};
    ExecuteurInterdit partages;
    std::shared_ptr<RequetesHttpPage> requetes;
    TableCommandes table;
};

TEST_F(CommandesHttpPage, LaPageOuvreEnvoieLitEtFermeParLesCinqCommandes) {
    EXPECT_EQ(table.noms(), (std::vector<std::string>{"plugin:http|fetch", "plugin:http|fetch_cancel",
                                                      "plugin:http|fetch_cancel_body", "plugin:http|fetch_read_body",
                                                      "plugin:http|fetch_send"}));
    // Headers as an object, and as pairs in order with a repeated name.
    const auto premiere = appeler_tout_de_suite(
        "plugin:http|fetch", {{"url", "https://pondhavn.fr/a"}, {"method", "get"}, {"headers", {{"Accept", "x/y"}}}});
    ASSERT_TRUE(premiere.ok()) << premiere.erreur();
    // Numbers are given out in order from 1, and fetch alone sends nothing: the client sees an
    // exchange only after fetch_send.
    EXPECT_EQ(*premiere, Json(1));
    // Json::array is spelled out because nested braces holding pairs that start with a string
    // would be built as an object, which would lose the repeated name.
    const auto seconde = appeler_tout_de_suite(
        "plugin:http|fetch", {{"url", "https://pondhavn.fr/b"},
                              {"headers", Json::array({Json::array({"X-A", "1"}), Json::array({"X-A", "2"})})}});
    ASSERT_TRUE(seconde.ok()) << seconde.erreur();
    EXPECT_EQ(*seconde, Json(2));

    // The reply stays pending until the head is pushed below, so the future is kept rather than
    // awaited here.
    auto envoi = appeler("plugin:http|fetch_send", {{"rid", 2}});
    // Index 0 is the client's first exchange, which belongs to request 2 because request 1 is
    // never sent.
    auto echange = client->echange(0);
    EXPECT_EQ(echange->requete().url, "https://pondhavn.fr/b");
    EXPECT_EQ(echange->requete().entetes, (EntetesHttp{{"X-A", "1"}, {"X-A", "2"}}));
    echange->pousser(test::Tete{TeteHttp{201, "Created", {{"etag", "\"v1\""}}, std::nullopt}});
    const auto tete = envoi.get();
    ASSERT_TRUE(tete.ok()) << tete.erreur();
    // Headers come back as an array of pairs, a form that can hold repeated names in order, unlike
    // an object.
    EXPECT_EQ(*tete, (Json{{"status", 201},
                           {"statusText", "Created"},
                           {"headers", Json::array({Json::array({"etag", "\"v1\""})})},
                           {"url", "https://pondhavn.fr/b"}}));

    // The length is given explicitly because the data begins with a zero byte, at which a plain
    // literal would end.
    echange->pousser(test::Morceau{std::string("\x00\xff\x01 binaire", 10)});
    echange->pousser(test::Fin{});
    // The end comes with the last bytes or in a read of its own.
    std::string corps;
    // Reads until done is true and joins the pieces, so the test does not depend on how the body
    // is split. A failed read leaves the test at once instead of looping.
    for (bool fin = false; !fin;) {
        const auto morceau = appeler("plugin:http|fetch_read_body", {{"rid", 2}}).get();
        ASSERT_TRUE(morceau.ok()) << morceau.erreur();
        // Each piece is decoded on its own before being joined; the body holds bytes that JSON
        // text cannot carry directly, hence base64.
        corps += decoder_base64((*morceau)["chunk"].get<std::string>()).valeur();
        fin = (*morceau)["done"].get<bool>();
    }
    EXPECT_EQ(corps, std::string("\x00\xff\x01 binaire", 10));
    // Once the end has been delivered, the number is no longer readable: a further read is an
    // error, not an empty piece.
    EXPECT_FALSE(appeler("plugin:http|fetch_read_body", {{"rid", 2}}).get().ok());

    // Request 1 was registered but never sent. Cancelling it gives null, and so does cancelling
    // its body afterwards, when the request is already cancelled.
    EXPECT_EQ(appeler_tout_de_suite("plugin:http|fetch_cancel", {{"rid", 1}}).valeur(), Json(nullptr));
    EXPECT_EQ(appeler_tout_de_suite("plugin:http|fetch_cancel_body", {{"rid", 1}}).valeur(), Json(nullptr));
    // Only request 2 reached the client; neither fetch nor the cancellations started an exchange
    // for request 1.
    EXPECT_EQ(client->nombre(), 1u);
}

TEST_F(CommandesHttpPage, DesArgumentsMalFormesSontRefusesAvantToutCorps) {
    struct Cas {
        const char* commande;
        Json arguments;
        std::string cle;
        std::string detail;
    };
    const std::string entetes = "invalide : un objet de chaines ou un tableau de paires de chaines attendu";
    // A missing key and a key of the wrong type give different details, and null counts as the
    // wrong type for rid. A rid must be a whole number that is not negative: "1", -1 and 1.5 are
    // all refused. One bad header value or one incomplete pair refuses the headers as a whole.
    const Cas cas[] = {
        {"plugin:http|fetch", Json::object(), "url", "manquante"},
        {"plugin:http|fetch", {{"url", 3}}, "url", "invalide : une chaine attendu"},
        {"plugin:http|fetch",
         {{"url", "https://pondhavn.fr/"}, {"method", 1}},
         "method",
         "invalide : une chaine ou null attendu"},
        {"plugin:http|fetch", {{"url", "https://pondhavn.fr/"}, {"headers", "Accept: x"}}, "headers", entetes},
        {"plugin:http|fetch", {{"url", "https://pondhavn.fr/"}, {"headers", {{"Accept", 1}}}}, "headers", entetes},
        {"plugin:http|fetch",
         {{"url", "https://pondhavn.fr/"}, {"headers", Json::array({Json::array({"a"})})}},
         "headers",
         entetes},
        {"plugin:http|fetch",
         {{"url", "https://pondhavn.fr/"}, {"headers", Json::array({Json::array({"a", 2})})}},
         "headers",
         entetes},
        {"plugin:http|fetch_send", Json::object(), "rid", "manquante"},
        {"plugin:http|fetch_send", {{"rid", "1"}}, "rid", "invalide : un numero de requete attendu"},
        {"plugin:http|fetch_read_body", {{"rid", -1}}, "rid", "invalide : un numero de requete attendu"},
        {"plugin:http|fetch_cancel", {{"rid", 1.5}}, "rid", "invalide : un numero de requete attendu"},
        {"plugin:http|fetch_cancel_body", {{"rid", nullptr}}, "rid", "invalide : un numero de requete attendu"},
    };
    for (const auto& c : cas) {
        // The parentheses make the inner sum a std::string first; without them, two character
        // pointers would be added, which does not compile.
        SCOPED_TRACE(c.commande + (" " + c.arguments.dump()));
        // Even fetch_send and fetch_read_body, which may normally answer later, must refuse bad
        // arguments at once.
        const auto r = appeler_tout_de_suite(c.commande, c.arguments);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), refus_arguments(c.commande, c.cle, c.detail));
    }
    // No refused call left a request registered or reached the client, including those whose url
    // was valid.
    EXPECT_EQ(requetes->ouvertes(), 0u);
    EXPECT_EQ(client->nombre(), 0u);
}

}  // namespace
}  // namespace pondhaven
