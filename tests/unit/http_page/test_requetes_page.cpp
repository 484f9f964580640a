#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "attendre.hpp"
#include "client_pilote.hpp"
#include "common/base64.hpp"
#include "common/horloge.hpp"
#include "common/taches.hpp"
#include "configuration_essai.hpp"
#include "contexte_essai.hpp"
#include "http_page/requetes_page.hpp"

namespace pondhaven {
namespace {

using test::attendre_que;
using test::configuration_essai;
using test::contexte_essai;

using namespace std::chrono_literals;
using test::Echec;
using test::Fin;
using test::Morceau;
using test::Tete;

// Bytes 0, 1, ... 250, 0, 1...: a misplaced piece shows.
std::string motif(std::size_t taille, std::size_t debut = 0) {
    std::string octets(taille, '\0');
    for (std::size_t i = 0; i < taille; ++i) octets[i] = static_cast<char>((debut + i) % 251);
    return octets;
}

TeteHttp tete(int statut = 200, std::string raison = "OK", EntetesHttp entetes = {}) {
    return TeteHttp{statut, std::move(raison), std::move(entetes), std::nullopt};
}

class RequetesHttpPageEssai : public ::testing::Test {
protected:
    void creer(LimitesHttpPage limites = {}) {
        m_limites = limites;
        m_pool = std::make_unique<PoolTaches>(2 * static_cast<unsigned>(limites.requetes_max));
        requetes = RequetesHttpPage::creer({.configuration = configuration_essai(),
                                            .client = m_client,
                                            .erreur_client = "libcurl n'a pas pu demarrer",
                                            .contexte = contexte_essai(horloge),
                                            .executeur = *m_pool,
                                            .limites = limites});
    }
    void SetUp() override { creer(); }
    void TearDown() override {
        requetes->arreter();
        m_pool.reset();
    }

    std::uint64_t ouvrir(const std::string& adresse = "https://pondhavn.fr/donnees",
                         const std::string& label = "main") {
        auto rid = requetes->ouvrir(label, std::nullopt, adresse, {});
        if (!rid) throw std::runtime_error(rid.erreur());
        return *rid;
    }
    std::future<Resultat<Json>> envoyer(std::uint64_t rid, const std::string& label = "main") {
        return std::async(std::launch::async, [this, rid, label] { return requetes->envoyer(label, rid); });
    }
    std::future<Resultat<Json>> lire(std::uint64_t rid, const std::string& label = "main") {
        return std::async(std::launch::async, [this, rid, label] { return requetes->lire(label, rid); });
    }
    // Opens, sends and hands over the head of transfer `i`.
    std::uint64_t ouvrir_jusqu_a_la_tete(std::size_t i) {
        const auto rid = ouvrir();
        auto envoi = envoyer(rid);
        m_client->echange(i)->pousser(Tete{tete()});
        const auto reponse = envoi.get();
        if (!reponse) throw std::runtime_error(reponse.erreur());
        return rid;
    }
    // One read that must succeed: its bytes and whether it was the end.
    std::pair<std::string, bool> morceau(std::uint64_t rid) {
        const auto r = requetes->lire("main", rid);
        if (!r) throw std::runtime_error(r.erreur());
        return {decoder_base64((*r)["chunk"].get<std::string>()).valeur(), (*r)["done"].get<bool>()};
    }
    // A thread waits on the clock (a page's send or read, or a transfer
    // waiting for room or for the page).
    bool endormis(int n) const { return horloge.attendre_dormeurs(n) && horloge.dormeurs() == n; }

    HorlogeVirtuelle horloge;
    std::shared_ptr<test::ClientPilote> m_client = std::make_shared<test::ClientPilote>();
    LimitesHttpPage m_limites;
    std::unique_ptr<PoolTaches> m_pool;
    std::shared_ptr<RequetesHttpPage> requetes;
};

TEST_F(RequetesHttpPageEssai, UneRequeteVaDeLOuvertureALaFinDuCorpsLuEnPlusieursMorceaux) {
    const auto rid = requetes->ouvrir("main", "get", "https://pondhavn.fr/donnees?x=1#ancre",
                                      {{"Accept", "application/json"}, {"X-Vide", ""}});
    ASSERT_TRUE(rid.ok()) << rid.erreur();
    // Nothing leaves before the send.
    EXPECT_EQ(m_client->nombre(), 0u);
    auto envoi = envoyer(*rid);
    auto echange = m_client->echange(0);
    const RequeteHttp& demandee = echange->requete();
    EXPECT_EQ(demandee.methode, MethodeHttp::Get);
    EXPECT_EQ(demandee.url, "https://pondhavn.fr/donnees?x=1");
    EXPECT_EQ(demandee.entetes, (EntetesHttp{{"Accept", "application/json"}, {"X-Vide", ""}}));
    EXPECT_EQ(demandee.delai_connexion, 15s);
    EXPECT_EQ(demandee.delai_total, 120s);
    EXPECT_TRUE(demandee.https_seulement);

    echange->pousser(Tete{tete(200, "OK", {{"content-type", "application/octet-stream"}, {"x-a", "1"}, {"x-a", "2"}})});
    const auto reponse = envoi.get();
    ASSERT_TRUE(reponse.ok()) << reponse.erreur();
    EXPECT_EQ(*reponse, (Json{{"status", 200},
                              {"statusText", "OK"},
                              {"headers", Json::array({Json::array({"content-type", "application/octet-stream"}),
                                                       Json::array({"x-a", "1"}), Json::array({"x-a", "2"})})},
                              {"url", "https://pondhavn.fr/donnees?x=1"}}));

    // 200 000 bytes in three pieces of the server, read 64 KiB at a time.
    const std::string corps = motif(200'000);
    echange->pousser(Morceau{corps.substr(0, 70'000)});
    echange->pousser(Morceau{corps.substr(70'000, 70'000)});
    echange->pousser(Morceau{corps.substr(140'000)});
    echange->pousser(Fin{});
    std::string lu;
    int lectures = 0;
    for (bool fin = false; !fin;) {
        auto [octets, derniere] = morceau(*rid);
        EXPECT_LE(octets.size(), 64u * 1024);
        lu += octets;
        fin = derniere;
        ASSERT_LT(++lectures, 20);
    }
    EXPECT_EQ(lu, corps);
    EXPECT_GE(lectures, 4);
    // Closed once the end was given: the transfer's place is freed.
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
    // The client returned without error.
    EXPECT_EQ(echange->resultat(), std::make_optional(std::optional<std::string>()));
    const auto apres = requetes->lire("main", *rid);
    ASSERT_FALSE(apres.ok());
    EXPECT_EQ(apres.erreur(), "requete 1 inconnue (jamais ouverte, deja terminee, annulee ou expiree)");
}

TEST_F(RequetesHttpPageEssai, HeadEstDemandeeEtSonCorpsVideFinitDesLaPremiereLecture) {
    const auto rid = requetes->ouvrir("main", "HEAD", "https://pondhavn.fr/paquet", {});
    ASSERT_TRUE(rid.ok()) << rid.erreur();
    auto envoi = envoyer(*rid);
    auto echange = m_client->echange(0);
    EXPECT_EQ(echange->requete().methode, MethodeHttp::Head);
    echange->pousser(Tete{tete(200, "OK", {{"content-length", "5000"}})});
    echange->pousser(Fin{});
    ASSERT_TRUE(envoi.get().ok());
    EXPECT_EQ(morceau(*rid), std::make_pair(std::string(), true));
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
}

TEST_F(RequetesHttpPageEssai, LesCookiesDeLaReponseNeParviennentPasALaPage) {
    // What a browser's fetch never shows a script, whatever the case of the
    // name; names that merely contain it are ordinary headers.
    const EntetesHttp recus{{"Set-Cookie", "session=1; HttpOnly; Secure"},
                            {"content-type", "application/json"},
                            {"set-cookie", "suivi=2"},
                            {"SET-COOKIE2", "ancien=3"},
                            {"Set-Cookie2", "ancien=4"},
                            {"X-Set-Cookie", "garde"},
                            {"set-cookie-note", "garde"},
                            {"Cookie", "garde"}};
    const auto rid = ouvrir();
    auto envoi = envoyer(rid);
    m_client->echange(0)->pousser(Tete{tete(200, "OK", recus)});
    const auto reponse = envoi.get();
    ASSERT_TRUE(reponse.ok()) << reponse.erreur();
    EXPECT_EQ((*reponse)["headers"],
              Json::array({Json::array({"content-type", "application/json"}), Json::array({"X-Set-Cookie", "garde"}),
                           Json::array({"set-cookie-note", "garde"}), Json::array({"Cookie", "garde"})}));
}

TEST_F(RequetesHttpPageEssai, CeQuiEstRefuseALOuvertureNePartJamais) {
    struct Cas {
        const char* nom;
        std::optional<std::string> methode;
        std::string adresse;
        EntetesHttp entetes;
        std::string refus;
    };
    const Cas cas[] = {
        {"une autre origine",
         std::nullopt,
         "https://evil.example/",
         {},
         "requete refusee, hote evil.example : le programme n'envoie de requetes qu'aux adresses "
         "https://pondhavn.fr/..."},
        {"http",
         std::nullopt,
         "http://pondhavn.fr/",
         {},
         "requete refusee, schema http au lieu de https : le programme n'envoie de requetes qu'aux adresses "
         "https://pondhavn.fr/..."},
        {"POST", "POST", "https://pondhavn.fr/", {}, "methode POST non prise en charge : seules GET et HEAD le sont"},
        {"une methode qui n'en est pas une",
         "GET /x HTTP/1.1\r\n",
         "https://pondhavn.fr/",
         {},
         "methode HTTP invalide"},
        {"Host",
         std::nullopt,
         "https://pondhavn.fr/",
         {{"Host", "evil.example"}},
         "en-tete de requete reserve au programme : host"},
        {"Content-Length",
         std::nullopt,
         "https://pondhavn.fr/",
         {{"content-length", "0"}},
         "en-tete de requete reserve au programme : content-length"},
        {"Transfer-Encoding",
         std::nullopt,
         "https://pondhavn.fr/",
         {{"Transfer-Encoding", "chunked"}},
         "en-tete de requete reserve au programme : transfer-encoding"},
        {"un en-tete de mandataire",
         std::nullopt,
         "https://pondhavn.fr/",
         {{"Proxy-Authorization", "x"}},
         "en-tete de requete reserve au programme : proxy-authorization"},
        {"une fin de ligne dans une valeur",
         std::nullopt,
         "https://pondhavn.fr/",
         {{"X-A", "1\r\nHost: evil"}},
         "valeur de l'en-tete x-a invalide : caractere de controle"},
        {"un nom avec deux-points",
         std::nullopt,
         "https://pondhavn.fr/",
         {{"X-A:", "1"}},
         "nom d'en-tete de requete invalide"},
        {"un nom vide", std::nullopt, "https://pondhavn.fr/", {{"", "1"}}, "nom d'en-tete de requete invalide"},
        {"trop d'en-tetes", std::nullopt, "https://pondhavn.fr/", EntetesHttp(65, {"X-A", "1"}),
         "trop d'en-tetes de requete (plus de 64)"},
        {"des en-tetes trop longs",
         std::nullopt,
         "https://pondhavn.fr/",
         {{"X-A", std::string(20'000, 'a')}, {"X-B", std::string(20'000, 'b')}},
         "en-tetes de requete trop longs (plus de 32768 octets)"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto rid = requetes->ouvrir("main", c.methode, c.adresse, c.entetes);
        ASSERT_FALSE(rid.ok());
        EXPECT_EQ(rid.erreur(), c.refus);
    }
    EXPECT_EQ(requetes->ouvertes(), 0u);
    EXPECT_EQ(m_client->nombre(), 0u);
}

TEST_F(RequetesHttpPageEssai, LeTransfertAttendLaPageAuDelaDuTamponBorne) {
    LimitesHttpPage limites;
    limites.tampon_max = 1000;
    limites.morceau_max = 300;
    creer(limites);
    const auto rid = ouvrir_jusqu_a_la_tete(0);
    auto echange = m_client->echange(0);
    const std::string corps = motif(4000);
    for (std::size_t debut = 0; debut < corps.size(); debut += 400) echange->pousser(Morceau{corps.substr(debut, 400)});
    echange->pousser(Fin{});
    // Two pieces fit (800 bytes); the third waits for room.
    ASSERT_TRUE(endormis(1));
    EXPECT_EQ(echange->livres(), 800u);
    // One read of 300 leaves 500: the third piece fits, not the fourth.
    EXPECT_EQ(morceau(rid), std::make_pair(corps.substr(0, 300), false));
    ASSERT_TRUE(attendre_que([&] { return echange->livres() == 1200; }));
    ASSERT_TRUE(endormis(1));
    EXPECT_EQ(echange->livres(), 1200u);

    std::string lu = corps.substr(0, 300);
    for (bool fin = false; !fin;) {
        auto [octets, derniere] = morceau(rid);
        ASSERT_LE(octets.size(), 300u);
        lu += octets;
        fin = derniere;
    }
    EXPECT_EQ(lu, corps);
}

TEST_F(RequetesHttpPageEssai, UnePageSilencieuseLacheSaRequeteEtSesOctetsApresLeDelai) {
    struct Cas {
        const char* nom;
        bool corps_fini;  // the whole body arrived, unread; else the transfer waits for room
    };
    for (const Cas c : {Cas{"transfert en attente de place", false}, Cas{"corps arrive, jamais lu", true}}) {
        SCOPED_TRACE(c.nom);
        LimitesHttpPage limites;
        limites.tampon_max = 1000;
        creer(limites);
        const std::size_t i = m_client->nombre();
        const auto rid = ouvrir_jusqu_a_la_tete(i);
        auto echange = m_client->echange(i);
        if (c.corps_fini) {
            echange->pousser(Morceau{motif(400)});
            echange->pousser(Morceau{motif(400)});
            echange->pousser(Fin{});
            ASSERT_TRUE(attendre_que([&] { return echange->resultat().has_value(); }));
        } else {
            echange->pousser(Morceau{motif(900)});
            echange->pousser(Morceau{motif(900)});
        }
        // Either the transfer waits for room, or it has ended and waits for the page.
        ASSERT_TRUE(endormis(1));
        EXPECT_EQ(echange->livres(), c.corps_fini ? 800u : 900u);
        horloge.avancer(30s - 1ms);
        ASSERT_TRUE(endormis(1));
        EXPECT_EQ(requetes->ouvertes(), 1u);
        horloge.avancer(1ms);
        ASSERT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
        ASSERT_TRUE(attendre_que([&] { return echange->resultat().has_value(); }));
        EXPECT_EQ(*echange->resultat(), c.corps_fini ? std::nullopt : std::optional<std::string>("transfert annule"));
        const auto lu = requetes->lire("main", rid);
        ASSERT_FALSE(lu.ok());
        EXPECT_EQ(lu.erreur(),
                  "requete " + std::to_string(rid) + " inconnue (jamais ouverte, deja terminee, annulee ou expiree)");
        TearDown();
    }
}

TEST_F(RequetesHttpPageEssai, LesRequetesOuvertesSontBorneesEtCellesJamaisEnvoyeesExpirent) {
    LimitesHttpPage limites;
    limites.requetes_max = 3;
    creer(limites);
    const auto premiere = ouvrir();
    ouvrir();
    ouvrir();
    const auto refus = requetes->ouvrir("main", std::nullopt, "https://pondhavn.fr/", {});
    ASSERT_FALSE(refus.ok());
    EXPECT_EQ(refus.erreur(), "trop de requetes ouvertes (3) : lisez ou annulez les precedentes");

    // A cancelled request that never started gives its place back at once.
    ASSERT_TRUE(requetes->annuler("main", premiere).ok());
    const auto quatrieme = ouvrir();
    EXPECT_EQ(requetes->ouvertes(), 3u);

    // A sent request keeps its place until its transfer has ended.
    auto envoi = envoyer(quatrieme);
    auto echange = m_client->echange(0);
    ASSERT_TRUE(requetes->annuler("main", quatrieme).ok());
    EXPECT_EQ(envoi.get().erreur(), "requete annulee");
    ASSERT_TRUE(attendre_que([&] { return echange->resultat().has_value(); }));
    ASSERT_TRUE(attendre_que([&] { return requetes->ouvertes() == 2; }));

    // Those never sent go once the page has left them alone long enough.
    ouvrir();
    EXPECT_FALSE(requetes->ouvrir("main", std::nullopt, "https://pondhavn.fr/", {}).ok());
    horloge.avancer(30s);
    EXPECT_TRUE(requetes->ouvrir("main", std::nullopt, "https://pondhavn.fr/", {}).ok());
    EXPECT_EQ(requetes->ouvertes(), 1u);
}

TEST_F(RequetesHttpPageEssai, UneAnnulationArreteLeTransfertEtLaLectureEnAttente) {
    struct Cas {
        const char* nom;
        std::function<Vide(RequetesHttpPage&, std::uint64_t)> annuler;
    };
    const Cas cas[] = {
        {"fetch_cancel", [](RequetesHttpPage& r, std::uint64_t rid) { return r.annuler("main", rid); }},
        {"fetch_cancel_body", [](RequetesHttpPage& r, std::uint64_t rid) { return r.abandonner_corps("main", rid); }},
    };
    for (std::size_t i = 0; i < std::size(cas); ++i) {
        SCOPED_TRACE(cas[i].nom);
        const auto rid = ouvrir_jusqu_a_la_tete(i);
        auto echange = m_client->echange(i);
        echange->pousser(Morceau{motif(100)});
        EXPECT_EQ(morceau(rid), std::make_pair(motif(100), false));
        // A read waits for the next bytes.
        auto lecture = lire(rid);
        ASSERT_TRUE(endormis(1));
        const auto seconde = requetes->lire("main", rid);
        ASSERT_FALSE(seconde.ok());
        EXPECT_EQ(seconde.erreur(), "requete " + std::to_string(rid) + " : une attente de la page est deja en cours");

        ASSERT_TRUE(cas[i].annuler(*requetes, rid).ok());
        const auto lue = lecture.get();
        ASSERT_FALSE(lue.ok());
        EXPECT_EQ(lue.erreur(), "requete annulee");
        ASSERT_TRUE(attendre_que([&] { return echange->resultat().has_value(); }));
        EXPECT_EQ(*echange->resultat(), std::optional<std::string>("transfert annule"));
        EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
        // Cancelling again, or what no longer exists, is no error.
        EXPECT_TRUE(requetes->annuler("main", rid).ok());
        EXPECT_TRUE(requetes->abandonner_corps("main", rid).ok());
    }
}

TEST_F(RequetesHttpPageEssai, LeCorpsNeSAbandonneQuUneFoisLaReponseArrivee) {
    const auto rid = ouvrir();
    const auto avant = requetes->abandonner_corps("main", rid);
    ASSERT_FALSE(avant.ok());
    EXPECT_EQ(avant.erreur(),
              "requete 1 sans reponse encore : fetch_cancel l'annule, fetch_cancel_body ne vaut qu'une fois la "
              "reponse arrivee");
    // The request is still there and goes on.
    auto envoi = envoyer(rid);
    m_client->echange(0)->pousser(Tete{tete(404, "Not Found")});
    const auto reponse = envoi.get();
    ASSERT_TRUE(reponse.ok()) << reponse.erreur();
    EXPECT_EQ((*reponse)["status"], 404);
}

TEST_F(RequetesHttpPageEssai, LesOctetsRecusAvantUnEchecSontLivresPuisLEchec) {
    const auto rid = ouvrir_jusqu_a_la_tete(0);
    auto echange = m_client->echange(0);
    echange->pousser(Morceau{motif(100)});
    echange->pousser(Echec{"echange interrompu : connexion coupee"});
    ASSERT_TRUE(attendre_que([&] { return echange->resultat().has_value(); }));
    EXPECT_EQ(morceau(rid), std::make_pair(motif(100), false));
    const auto echec = requetes->lire("main", rid);
    ASSERT_FALSE(echec.ok());
    EXPECT_EQ(echec.erreur(), "echange interrompu : connexion coupee");
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
}

TEST_F(RequetesHttpPageEssai, LEnvoiEchoueAvecLeTransportOuApresSonDelai) {
    // The transport's failure before any head.
    const auto refusee = ouvrir();
    auto envoi = envoyer(refusee);
    m_client->echange(0)->pousser(Echec{"connexion impossible : Could not connect"});
    EXPECT_EQ(envoi.get().erreur(), "connexion impossible : Could not connect");
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));

    // A server that never answers: the send gives up after the transfer's
    // bound and a margin, and the transfer is stopped.
    const auto muette = ouvrir();
    auto attente = envoyer(muette);
    auto echange = m_client->echange(1);
    ASSERT_TRUE(endormis(1));
    horloge.avancer(125s - 1ms);
    ASSERT_TRUE(endormis(1));
    EXPECT_EQ(attente.wait_for(0s), std::future_status::timeout);
    horloge.avancer(1ms);
    EXPECT_EQ(attente.get().erreur(), "aucune reponse du serveur en 125 s");
    ASSERT_TRUE(attendre_que([&] { return echange->resultat().has_value(); }));
    EXPECT_EQ(*echange->resultat(), std::optional<std::string>("transfert annule"));
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
}

TEST_F(RequetesHttpPageEssai, UneLectureSansOctetsRendUnMorceauVideApresSonAttente) {
    const auto rid = ouvrir_jusqu_a_la_tete(0);
    auto lecture = lire(rid);
    ASSERT_TRUE(endormis(1));
    horloge.avancer(15s - 1ms);
    ASSERT_TRUE(endormis(1));
    horloge.avancer(1ms);
    const auto vide = lecture.get();
    ASSERT_TRUE(vide.ok()) << vide.erreur();
    EXPECT_EQ(*vide, (Json{{"chunk", ""}, {"done", false}}));
    // The request goes on.
    m_client->echange(0)->pousser(Morceau{"abc"});
    EXPECT_EQ(morceau(rid), std::make_pair(std::string("abc"), false));
}

TEST_F(RequetesHttpPageEssai, LOrdreDesAppelsEstTenu) {
    const auto rid = ouvrir();
    const auto avant = requetes->lire("main", rid);
    ASSERT_FALSE(avant.ok());
    EXPECT_EQ(avant.erreur(), "requete 1 pas encore envoyee (fetch_send d'abord)");
    auto envoi = envoyer(rid);
    auto echange = m_client->echange(0);
    const auto pendant = requetes->lire("main", rid);
    ASSERT_FALSE(pendant.ok());
    EXPECT_EQ(pendant.erreur(), "requete 1 : une attente de la page est deja en cours");
    echange->pousser(Tete{tete()});
    ASSERT_TRUE(envoi.get().ok());
    const auto deux_fois = requetes->envoyer("main", rid);
    ASSERT_FALSE(deux_fois.ok());
    EXPECT_EQ(deux_fois.erreur(), "requete 1 deja envoyee");
    EXPECT_EQ(m_client->nombre(), 1u);
}

TEST_F(RequetesHttpPageEssai, UneFenetreNAtteintPasLesRequetesDUneAutre) {
    const auto rid = ouvrir("https://pondhavn.fr/", "main");
    const std::string inconnue = "requete 1 inconnue (jamais ouverte, deja terminee, annulee ou expiree)";
    EXPECT_EQ(requetes->envoyer("tray-panel", rid).erreur(), inconnue);
    EXPECT_EQ(requetes->lire("tray-panel", rid).erreur(), inconnue);
    EXPECT_TRUE(requetes->annuler("tray-panel", rid).ok());
    EXPECT_TRUE(requetes->abandonner_corps("tray-panel", rid).ok());
    // Nothing happened to it.
    auto envoi = envoyer(rid, "main");
    m_client->echange(0)->pousser(Tete{tete()});
    EXPECT_TRUE(envoi.get().ok());
}

TEST_F(RequetesHttpPageEssai, LArretFermeToutEtRefuseLaSuite) {
    const auto lue = ouvrir_jusqu_a_la_tete(0);
    auto lecture = lire(lue);
    const auto en_attente = ouvrir();
    auto envoi = envoyer(en_attente);
    auto echange = m_client->echange(1);
    ASSERT_TRUE(endormis(2));
    requetes->arreter();
    EXPECT_EQ(lecture.get().erreur(), "requete interrompue : le programme s'arrete");
    EXPECT_EQ(envoi.get().erreur(), "requete interrompue : le programme s'arrete");
    EXPECT_EQ(requetes->ouvrir("main", std::nullopt, "https://pondhavn.fr/", {}).erreur(),
              "requete interrompue : le programme s'arrete");
    for (std::size_t i : {0u, 1u}) {
        ASSERT_TRUE(attendre_que([&] { return m_client->echange(i)->resultat().has_value(); }));
        EXPECT_EQ(*m_client->echange(i)->resultat(), std::optional<std::string>("transfert annule"));
    }
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
}

TEST_F(RequetesHttpPageEssai, UneFenetreQuitteeRendAussitotLesPlacesDeSesRequetes) {
    // Every place taken: seven by the main window's document, one by another window.
    for (std::size_t i = 0; i + 1 < m_limites.requetes_max; ++i) ouvrir();
    const auto autre = ouvrir("https://pondhavn.fr/", "tray-panel");
    ASSERT_FALSE(requetes->ouvrir("main", std::nullopt, "https://pondhavn.fr/", {}).ok());
    requetes->fermer_fenetre("main");
    EXPECT_EQ(requetes->ouvertes(), 1u);
    EXPECT_EQ(requetes->envoyer("main", 1).erreur(),
              "requete 1 inconnue (jamais ouverte, deja terminee, annulee ou expiree)");
    // The window's next document has the places at once.
    for (std::size_t i = 0; i + 1 < m_limites.requetes_max; ++i) ouvrir();
    EXPECT_EQ(requetes->ouvertes(), m_limites.requetes_max);
    // The other window's request goes on.
    auto envoi = envoyer(autre, "tray-panel");
    m_client->echange(0)->pousser(Tete{tete()});
    EXPECT_TRUE(envoi.get().ok());
}

TEST_F(RequetesHttpPageEssai, LesAttentesEtLesTransfertsDUneFenetreQuitteeSArretent) {
    // The main window's document waits for a head and for bytes, and holds
    // a body received whole but not read; another window reads its own.
    const auto lue = ouvrir_jusqu_a_la_tete(0);
    auto lecture = lire(lue);
    const auto envoyee = ouvrir();
    auto envoi = envoyer(envoyee);
    m_client->echange(1);
    const auto finie = ouvrir_jusqu_a_la_tete(2);
    m_client->echange(2)->pousser(Morceau{motif(10)});
    m_client->echange(2)->pousser(Fin{});
    ASSERT_TRUE(attendre_que([&] { return m_client->echange(2)->resultat().has_value(); }));
    const auto autre = requetes->ouvrir("tray-panel", std::nullopt, "https://pondhavn.fr/", {});
    ASSERT_TRUE(autre.ok());
    auto envoi_autre = envoyer(*autre, "tray-panel");
    m_client->echange(3)->pousser(Tete{tete()});
    ASSERT_TRUE(envoi_autre.get().ok());
    // The read, the send, and the ended transfer waiting for the page to read.
    ASSERT_TRUE(endormis(3));

    requetes->fermer_fenetre("main");
    EXPECT_EQ(lecture.get().erreur(), "requete interrompue : la page a ete quittee");
    EXPECT_EQ(envoi.get().erreur(), "requete interrompue : la page a ete quittee");
    EXPECT_EQ(requetes->lire("main", finie).erreur(),
              "requete " + std::to_string(finie) + " inconnue (jamais ouverte, deja terminee, annulee ou expiree)");
    for (std::size_t i : {0u, 1u}) {
        ASSERT_TRUE(attendre_que([&] { return m_client->echange(i)->resultat().has_value(); }));
        EXPECT_EQ(*m_client->echange(i)->resultat(), std::optional<std::string>("transfert annule"));
    }
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 1; }));
    m_client->echange(3)->pousser(Morceau{"abc"});
    const auto piece = requetes->lire("tray-panel", *autre);
    ASSERT_TRUE(piece.ok()) << piece.erreur();
    EXPECT_EQ(*piece, (Json{{"chunk", encoder_base64("abc")}, {"done", false}}));
}

TEST_F(RequetesHttpPageEssai, SansClientLEnvoiDitPourquoi) {
    requetes = RequetesHttpPage::creer({.configuration = configuration_essai(),
                                        .client = nullptr,
                                        .erreur_client = "libcurl n'a pas pu demarrer",
                                        .contexte = contexte_essai(horloge),
                                        .executeur = *m_pool});
    const auto rid = ouvrir();
    EXPECT_EQ(requetes->envoyer("main", rid).erreur(), "client HTTP indisponible : libcurl n'a pas pu demarrer");
    EXPECT_TRUE(attendre_que([&] { return requetes->ouvertes() == 0; }));
}

}  // namespace
}  // namespace pondhaven
