/*
 * Exercises the Discord IPC client from the choice of a socket path to the bytes on the wire and
 * the time limits against a silent peer. The path tests mostly use a connector that records and
 * refuses, while the protocol tests talk to a ServeurDiscord listening in a temporary directory. A
 * session runs in a fixed order: connecter, which includes the handshake and its answer, then a
 * send followed by lire for its answer, and fermer last, which gets no answer. The tests on delays
 * run their operation on a second thread, so that a hang becomes a failure.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <set>

#include "discord_presence/ipc.hpp"
#include "discord_presence/socket_unix.hpp"
#include "dossier_temporaire.hpp"
#include "serveur_discord.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Backs the variable lookup with a map, so the search for a base directory does not depend on the
// environment of the test process.
LireVariable environnement_de(test::Variables variables) { return test::lecteur(std::move(variables)); }

// Records every path the client tries and refuses them all.
class ConnecteurTemoin final : public Connecteur {
public:
    // An ordinary "not found" error makes the client move on to the next candidate, so one call to
    // connecter reveals the whole search.
    Resultat<std::unique_ptr<Flux>> connecter(const std::string& chemin) override {
        essais.push_back(chemin);
        return erreur("No such file or directory (os error 2)");
    }
    // In the order tried. A path the client rules out by itself does not appear here.
    std::vector<std::string> essais;
};

TEST(RechercheDuSocket, EssaieLes40CheminsDansLOrdreSousLaPremiereVariableValide) {
    struct Cas {
        const char* nom;
        std::map<std::string, std::string> variables;
        std::string base;  // prefix of the first path, with its separator
    };
    // "/var/tmp/" keeps its single slash while "/t2" gains one. An empty value is still a choice:
    // with XDG_RUNTIME_DIR empty, TMP is ignored and the paths are relative, whereas a value that
    // is not UTF-8 falls through to the next variable.
    const Cas cas[] = {
        {"XDG_RUNTIME_DIR d'abord",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/t1"}, {"TMP", "/t2"}, {"TEMP", "/t3"}},
         "/run/user/1000/"},
        {"TMPDIR ensuite", {{"TMPDIR", "/var/tmp/"}, {"TMP", "/t2"}, {"TEMP", "/t3"}}, "/var/tmp/"},
        {"TMP ensuite", {{"TMP", "/t2"}, {"TEMP", "/t3"}}, "/t2/"},
        {"TEMP enfin", {{"TEMP", "/t3"}}, "/t3/"},
        {"aucune: chemins relatifs", {}, ""},
        {"une valeur qui n'est pas de l'UTF-8 est sautee", {{"XDG_RUNTIME_DIR", "/run/\xFF"}, {"TMP", "/t2"}}, "/t2/"},
        {"une valeur vide compte comme definie", {{"XDG_RUNTIME_DIR", ""}, {"TMP", "/t2"}}, ""},
    };
    // Order of the attempts within one socket number; the plain form comes first.
    const char* sous_dossiers[] = {"", "app/com.discordapp.Discord/", "snap.discord-canary/", "snap.discord/"};
    for (const Cas& c : cas) {
        auto temoin = std::make_shared<ConnecteurTemoin>();
        ConnexionIpc connexion("1", ContexteIpc{temoin, environnement_de(c.variables), [] { return 1u; }});
        const Vide r = connexion.connecter();
        ASSERT_FALSE(r) << c.nom;
        EXPECT_EQ(r.erreur(), "Couldn't connect to the Discord IPC socket") << c.nom;
        // Ten numbers times four directories. Fatal on mismatch, because the loops below index up
        // to 39.
        ASSERT_EQ(temoin->essais.size(), 40u) << c.nom;
        for (int n = 0; n < 10; ++n) {
            for (int s = 0; s < 4; ++s) {
                // The number is the outer loop: index 3 is "snap.discord/discord-ipc-0" and index
                // 4 is already "discord-ipc-1". Swapping the loops would change which running
                // client is found first.
                EXPECT_EQ(temoin->essais[static_cast<std::size_t>(4 * n + s)],
                          c.base + sous_dossiers[s] + "discord-ipc-" + std::to_string(n))
                    << c.nom << ", essai " << 4 * n + s;
            }
        }
    }
}

TEST(RechercheDuSocket, UnCheminTropLongOuAvecNulEstUnEssaiEchoue) {
    // With a base of 80 bytes, "base/snap.discord/discord-ipc-N" is exactly
    // 107 bytes and still tried; one byte more and only the plain form fits.
    struct Cas {
        std::size_t longueur_base;
        std::vector<std::string> sous_dossiers_essayes;
    };
    // 80 + 1 for the slash + 13 for "snap.discord/" + 13 for the name = 107. The
    // "snap.discord-canary/" form would need 114 bytes and the "app/" form 121, so both are
    // skipped even at 80; at 81 the last fitting subdirectory is lost too.
    const Cas cas[] = {{80, {"", "snap.discord/"}}, {81, {""}}};
    for (const Cas& c : cas) {
        const std::string base = "/" + std::string(c.longueur_base - 1, 'd');
        auto temoin = std::make_shared<ConnecteurTemoin>();
        ConnexionIpc connexion("1", ContexteIpc{temoin, environnement_de({{"XDG_RUNTIME_DIR", base}}), nullptr});
        EXPECT_FALSE(connexion.connecter());
        // Skipped paths leave no gap: 20 attempts are expected for the base of 80 bytes and 10 for
        // the base of 81.
        std::vector<std::string> attendus;
        for (int n = 0; n < 10; ++n) {
            for (const std::string& sous_dossier : c.sous_dossiers_essayes) {
                attendus.push_back(base + "/" + sous_dossier + "discord-ipc-" + std::to_string(n));
            }
        }
        EXPECT_EQ(temoin->essais, attendus) << "base de " << c.longueur_base << " octets";
    }

    auto temoin_nul = std::make_shared<ConnecteurTemoin>();
    // The explicit length 4 keeps the embedded NUL; without it the string would end at "/a", an
    // ordinary base. A socket address would be cut at the same place, so such a path must not
    // reach the connector.
    ConnexionIpc nul(
        "1", ContexteIpc{temoin_nul, environnement_de({{"XDG_RUNTIME_DIR", std::string("/a\0b", 4)}}), nullptr});
    const Vide r = nul.connecter();
    // Same error as when nothing was found: an unusable path does not get a message of its own.
    EXPECT_EQ(r.erreur(), "Couldn't connect to the Discord IPC socket");
    EXPECT_TRUE(temoin_nul->essais.empty());
}

TEST(RechercheDuSocket, TrouveUnVraiSocketDansUnSousDossierSnap) {
    DossierTemporaire dossier;
    // Twelfth candidate (index 4 * 2 + 3 = 11), so the search has to survive eleven real
    // connection failures before this one succeeds.
    ServeurDiscord serveur((dossier / "snap.discord/discord-ipc-2").string());
    ConnexionIpc connexion("1187345209817263104", contexte_reel(dossier.chemin().string()));
    ASSERT_TRUE(connexion.connecter());
    EXPECT_EQ(serveur.connexions(), 1);
}

TEST(ProtocoleIpc, LesChargesEnvoyeesSontOctetPourOctetCellesAttendues) {
    DossierTemporaire dossier;
    ServeurDiscord serveur((dossier / "discord-ipc-0").string());
    ConnexionIpc connexion("1187345209817263104", contexte_reel(dossier.chemin().string()));
    ASSERT_TRUE(connexion.connecter());

    Activite activite;
    activite.state = "Salon";
    activite.details = "En jeu";
    activite.debut = 1700000000;
    activite.large_image = "https://pondhavn.fr/logo.png";
    activite.large_text = "Pondhaven";
    activite.boutons = {{"Site", "https://pondhavn.fr"}};
    activite.type = 0;
    ASSERT_TRUE(connexion.definir_activite(activite_json(activite)));
    // Takes the answer to the activity off the stream. Left unread, it would be what the next lire
    // returns in place of the answer to the clearing.
    ASSERT_TRUE(connexion.lire());
    ASSERT_TRUE(connexion.effacer_activite());
    ASSERT_TRUE(connexion.lire());
    ASSERT_TRUE(connexion.fermer());
    // Nothing acknowledges the close frame, so wait until the server has read all four before
    // looking at them.
    ASSERT_TRUE(serveur.attendre_trames(4));

    const std::vector<TrameRecue> trames = serveur.trames();
    ASSERT_EQ(trames.size(), 4u);
    // The handshake is the one JSON request here without a nonce, so its whole frame can be
    // compared as it is.
    EXPECT_EQ(trames[0].brut, test::trame_brute(0, R"({"client_id":"1187345209817263104","v":1})"));

    std::string nonce1;
    std::string nonce2;
    // The key order is part of the expectation: activity fields come out as state, details,
    // timestamps, assets, buttons, type, not sorted. The random nonce is replaced by a marker
    // before the comparison.
    const std::string attendu_activite =
        R"({"args":{"activity":{"state":"Salon","details":"En jeu","timestamps":{"start":1700000000},)"
        R"("assets":{"large_image":"https://pondhavn.fr/logo.png","large_text":"Pondhaven"},)"
        R"("buttons":[{"label":"Site","url":"https://pondhavn.fr"}],"type":0},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"<nonce>"})";
    EXPECT_EQ(trames[1].opcode, 1u);
    EXPECT_EQ(test::sans_nonce(trames[1].charge, &nonce1), attendu_activite);
    // The first 8 bytes are the header, opcode then payload length. It is checked against the
    // payload as received, since removing the nonce changes the size.
    EXPECT_EQ(trames[1].brut.substr(0, 8),
              test::trame_avec_longueur(1, static_cast<std::uint32_t>(trames[1].charge.size())));

    // Clearing is the same command with a null activity, not an opcode of its own.
    EXPECT_EQ(trames[2].opcode, 1u);
    EXPECT_EQ(test::sans_nonce(trames[2].charge, &nonce2),
              R"({"args":{"activity":null,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"<nonce>"})");
    EXPECT_NE(nonce1, nonce2);

    EXPECT_EQ(trames[3].brut, test::trame_brute(2, "{}"));
    // Closing gives up the socket, and a later send reports its absence as an error instead of
    // writing.
    EXPECT_FALSE(connexion.a_un_socket());
    EXPECT_EQ(connexion.definir_activite(Json::object()).erreur(), "Couldn't retrieve the Discord IPC socket");
}

TEST(ProtocoleIpc, LesTramesLivreesOctetParOctetSontLuesEntieres) {
    DossierTemporaire dossier;
    ServeurDiscord serveur((dossier / "discord-ipc-0").string());
    // Splits the header as well as the payload over many reads, so a client that trusted a single
    // read to fill its buffer would decode a partial frame.
    serveur.octet_par_octet(true);
    ConnexionIpc connexion("1", contexte_reel(dossier.chemin().string()));
    ASSERT_TRUE(connexion.connecter());
    ASSERT_TRUE(connexion.definir_activite(Json::object()));
    const Resultat<MessageIpc> reponse = connexion.lire();
    ASSERT_TRUE(reponse) << reponse.erreur();
    EXPECT_EQ(reponse->opcode, 1u);
    EXPECT_EQ(reponse->charge["cmd"], "SET_ACTIVITY");
    EXPECT_TRUE(test::est_uuid_v4_minuscule(reponse->charge["nonce"].get<std::string>()));
}

TEST(ProtocoleIpc, UneLongueurAnnonceeAuDelaDeLaBorneEstRefuseeSansAttendreLaCharge) {
    struct Cas {
        const char* nom;
        std::uint32_t longueur;
    };
    // One byte over the limit is the smallest refused length; 0xFFFFFFFF is the largest a 32-bit
    // length field can announce. Accepting it would mean making room for almost 4 GiB on the
    // peer's word.
    const Cas cas[] = {{"juste au-dela de la borne", kChargeRecueMax + 1}, {"4 Gio", 0xFFFFFFFFu}};
    for (const Cas& c : cas) {
        DossierTemporaire dossier;
        auto serveur = std::make_unique<ServeurDiscord>((dossier / "discord-ipc-0").string());
        // Only the header is sent and the connection stays open: a client that
        // tried to read the announced payload would block here.
        serveur->definir_repondeur(
            [&](const TrameRecue&) { return Reponse{test::trame_avec_longueur(1, c.longueur)}; });
        ConnexionIpc connexion("1", contexte_reel(dossier.chemin().string()));
        // Run on its own thread so that the test can stop waiting for a client that blocks.
        auto resultat = std::async(std::launch::async, [&] { return connexion.connecter(); });
        const bool a_temps = resultat.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        serveur.reset();  // closes the connection, so a blocked client returns
        // Must come after the server is gone: get() waits for the thread, and so would the
        // destructor of a future made by std::async.
        const Vide r = resultat.get();
        EXPECT_TRUE(a_temps) << c.nom << ": le client attendait la charge annoncee";
        ASSERT_FALSE(r) << c.nom;
        EXPECT_NE(r.erreur().find("exceeds the limit"), std::string::npos) << c.nom << ": " << r.erreur();
    }
}

TEST(ProtocoleIpc, UneChargeDeLaTailleDeLaBorneEstAcceptee) {
    DossierTemporaire dossier;
    ServeurDiscord serveur((dossier / "discord-ipc-0").string());
    // The wrapping takes 8 bytes, 6 before the text and 2 after, so the payload lands exactly on
    // the limit. With the refusal of one byte more above, this pins the bound as inclusive.
    const std::string grande = R"({"x":")" + std::string(kChargeRecueMax - 8, 'a') + R"("})";
    ASSERT_EQ(grande.size(), kChargeRecueMax);
    serveur.definir_repondeur([&](const TrameRecue&) { return Reponse{test::trame_brute(1, grande)}; });
    ConnexionIpc connexion("1", contexte_reel(dossier.chemin().string()));
    EXPECT_TRUE(connexion.connecter());
}

TEST(ProtocoleIpc, UnPairDisparuDonneUneErreurEtPasUnSignal) {
    DossierTemporaire dossier;
    ServeurDiscord serveur((dossier / "discord-ipc-0").string());
    // Answers the handshake normally and then hangs up, so connecter succeeds and the loss shows
    // up on a later write.
    serveur.definir_repondeur([](const TrameRecue& t) {
        Reponse r = test::reponse_ordinaire(t);
        r.fermer_apres = true;
        return r;
    });
    ConnexionIpc connexion("1", contexte_reel(dossier.chemin().string()));
    ASSERT_TRUE(connexion.connecter());
    ASSERT_TRUE(serveur.attendre_deconnexions());
    // The first write may still land in the socket buffer; a later one meets
    // the closed peer. Without MSG_NOSIGNAL the process would die here.
    std::optional<std::string> echec;
    // Stops at the first error; ten writes leave room for those the socket accepts before the
    // closure is noticed.
    for (int i = 0; i < 10 && !echec; ++i) {
        if (Vide r = connexion.definir_activite(Json::object()); !r) echec = r.erreur();
    }
    ASSERT_TRUE(echec.has_value());
    EXPECT_NE(echec->find("os error"), std::string::npos) << *echec;
}

TEST(ProtocoleIpc, UneReponseQuiNEstPasDuJsonEstUnEchecDeLecture) {
    struct Cas {
        const char* nom;
        std::string charge;
    };
    // The duplicate key is refused outright, so neither "READY" nor "ERROR" silently wins. The
    // nested value is well-formed JSON and is refused for its depth alone.
    const Cas cas[] = {
        {"texte", "pas du json"},
        {"UTF-8 invalide", "\"\xFF\""},
        {"tronque", "{\"evt\":"},
        {"cle en double", R"({"evt":"READY","evt":"ERROR"})"},
        // Within the size limit, but every later walk of such a value
        // (copy, comparison, serialisation) would recurse 500,000 times.
        {"500 000 niveaux d'imbrication", std::string(500'000, '[') + std::string(500'000, ']')},
    };
    for (const Cas& c : cas) {
        DossierTemporaire dossier;
        ServeurDiscord serveur((dossier / "discord-ipc-0").string());
        serveur.definir_repondeur([&](const TrameRecue&) { return Reponse{test::trame_brute(1, c.charge)}; });
        ConnexionIpc connexion("1", contexte_reel(dossier.chemin().string()));
        const Vide r = connexion.connecter();
        ASSERT_FALSE(r) << c.nom;
        EXPECT_EQ(r.erreur().rfind("IPC message is not valid", 0), 0u) << c.nom << ": " << r.erreur();
        // A handshake answered with garbage must not leave a half-open connection that later calls
        // would take for a working one.
        EXPECT_FALSE(connexion.a_un_socket()) << c.nom;
    }
}

// Passes each stream of a real connector through, recording every write call.
class ConnecteurEcritures final : public Connecteur {
public:
    Resultat<std::unique_ptr<Flux>> connecter(const std::string& chemin) override {
        auto flux = m_reel->connecter(chemin);
        if (!flux) return erreur(flux.erreur());
        // The wrapper owns the real stream and shares the list of writes with this connector.
        return std::unique_ptr<Flux>(std::make_unique<FluxTemoin>(std::move(*flux), ecritures));
    }
    // Shared with the streams, so the record stays readable after the client has closed its
    // connection.
    std::shared_ptr<std::vector<std::string>> ecritures = std::make_shared<std::vector<std::string>>();

private:
    class FluxTemoin final : public Flux {
    public:
        FluxTemoin(std::unique_ptr<Flux> reel, std::shared_ptr<std::vector<std::string>> ecritures)
            : m_reel(std::move(reel)), m_ecritures(std::move(ecritures)) {}
        // One entry per call, added before the write is attempted, so a failed write is recorded
        // too. The test relies on this: a frame sent in two calls would show up as two entries.
        Vide ecrire_tout(std::string_view octets) override {
            m_ecritures->emplace_back(octets);
            return m_reel->ecrire_tout(octets);
        }
        Vide lire_exactement(char* destination, std::size_t taille) override {
            return m_reel->lire_exactement(destination, taille);
        }
        void arreter() override { m_reel->arreter(); }

    private:
        std::unique_ptr<Flux> m_reel;
        std::shared_ptr<std::vector<std::string>> m_ecritures;
    };
    std::shared_ptr<Connecteur> m_reel = connecteur_unix();
};

TEST(ProtocoleIpc, ChaqueTrameEstEcriteEnUnSeulAppel) {
    // A peer that reads a frame as soon as anything arrives sees the header
    // alone when it is written apart from the payload, and drops the
    // connection. Each frame must leave in one write of header and payload.
    DossierTemporaire dossier;
    ServeurDiscord serveur((dossier / "discord-ipc-0").string());
    auto connecteur = std::make_shared<ConnecteurEcritures>();
    ConnexionIpc connexion(
        "1187345209817263104",
        ContexteIpc{connecteur, environnement_de({{"XDG_RUNTIME_DIR", dossier.chemin().string()}}), nullptr});
    ASSERT_TRUE(connexion.connecter());
    // Makes one frame of more than 70,000 bytes, so the single write is checked on a large payload
    // and not just on the short ones.
    ASSERT_TRUE(connexion.definir_activite(Json{{"details", std::string(70'000, 'd')}}));
    ASSERT_TRUE(connexion.lire());
    ASSERT_TRUE(connexion.effacer_activite());
    ASSERT_TRUE(connexion.lire());
    ASSERT_TRUE(connexion.fermer());
    ASSERT_TRUE(serveur.attendre_trames(4));

    // Compared by size first: a failure then reads without a 70 kB dump.
    std::vector<std::string> trames;
    std::vector<std::size_t> tailles_trames;
    for (const TrameRecue& t : serveur.trames()) {
        trames.push_back(t.brut);
        tailles_trames.push_back(t.brut.size());
    }
    std::vector<std::size_t> tailles_ecritures;
    for (const std::string& e : *connecteur->ecritures) tailles_ecritures.push_back(e.size());
    ASSERT_EQ(trames.size(), 4u);
    // Four frames must match four writes in order; a header written apart would give more writes
    // than frames.
    ASSERT_EQ(tailles_ecritures, tailles_trames);
    // Wrapped in EXPECT_TRUE because EXPECT_EQ would print both lists on failure.
    EXPECT_TRUE(*connecteur->ecritures == trames);
}

// A Unix socket that listens and never accepts, reads or answers.
class EcouteMuette {
public:
    // The path and its terminating NUL must fit in sun_path. A constructor cannot use the ASSERT
    // macros, so a setup problem is recorded with ADD_FAILURE and the test goes on.
    EcouteMuette(const std::string& chemin, int file_attente) : m_chemin(chemin) {
        m_descripteur = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un adresse{};
        adresse.sun_family = AF_UNIX;
        std::memcpy(adresse.sun_path, chemin.c_str(), chemin.size() + 1);
        if (::bind(m_descripteur, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
            ::listen(m_descripteur, file_attente) != 0) {
            ADD_FAILURE() << "ecoute impossible sur " << chemin;
        }
    }
    // Closing a Unix socket leaves its file in the directory, hence the unlink.
    ~EcouteMuette() {
        ::close(m_descripteur);
        ::unlink(m_chemin.c_str());
    }

private:
    std::string m_chemin;
    int m_descripteur = -1;
};

// Runs `operation` and gives its result with the real time it took.
template <class F>
auto chronometrer(F operation) {
    const auto debut = std::chrono::steady_clock::now();
    // A separate thread puts a bound on the wait. The time measured also covers starting that
    // thread and whatever setup the operation does.
    auto resultat = std::async(std::launch::async, std::move(operation));
    if (resultat.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "l'operation attend encore apres 20 s";
        std::abort();  // a thread stuck on the socket cannot be joined
    }
    auto valeur = resultat.get();
    return std::pair{std::move(valeur), std::chrono::steady_clock::now() - debut};
}

TEST(DelaisDuSocket, ChaqueAttenteSurUnPairMuetPrendFinApresLeDelai) {
    // Static so that the lambdas below, which capture nothing, can use it.
    static constexpr Duree delai = 300ms;
    struct Cas {
        const char* nom;
        // Sets a peer up under `dossier` and runs one socket operation on it.
        std::function<Vide(const std::string& dossier)> operation;
    };
    const Cas cas[] = {
        {"connexion a une file d'attente pleine",
         [](const std::string& dossier) -> Vide {
             const std::string chemin = dossier + "/discord-ipc-0";
             // On Linux a backlog of 0 still queues one connection. The first connect therefore
             // succeeds though nothing accepts it, and the second has to wait for a place.
             EcouteMuette ecoute(chemin, 0);
             auto connecteur = connecteur_unix(delai);
             auto premiere = connecteur->connecter(chemin);  // fills the queue
             if (!premiere) return erreur("la premiere connexion devait passer : " + premiere.erreur());
             auto seconde = connecteur->connecter(chemin);
             // An unexpected success is returned as success, which the loop below reports as a
             // failure of the case.
             if (seconde) return {};
             return erreur(seconde.erreur());
         }},
        {"poignee de main sans reponse",
         [](const std::string& dossier) -> Vide {
             ServeurDiscord serveur(dossier + "/discord-ipc-0");
             serveur.definir_repondeur([](const TrameRecue&) { return Reponse{}; });
             ConnexionIpc connexion("1", contexte_reel(dossier, delai));
             return connexion.connecter();
         }},
        {"en-tete sans charge",
         [](const std::string& dossier) -> Vide {
             ServeurDiscord serveur(dossier + "/discord-ipc-0");
             // The header arrives and announces 100 bytes that do not follow, so it is the second
             // wait, the one for the payload, that must expire.
             serveur.definir_repondeur([](const TrameRecue&) { return Reponse{test::trame_avec_longueur(1, 100)}; });
             ConnexionIpc connexion("1", contexte_reel(dossier, delai));
             return connexion.connecter();
         }},
        {"reponse au compte-gouttes",
         [](const std::string& dossier) -> Vide {
             // Each byte comes well within the limit; the whole answer would
             // take a minute.
             ServeurDiscord serveur(dossier + "/discord-ipc-0");
             // The limit has to cover the whole header, not one byte: at 60 ms each, its 8 bytes
             // need about 480 ms, past the 300 ms allowed. A limit restarted at each byte would
             // let the roughly 1,000 bytes drag on.
             serveur.octet_par_octet(true, 60ms);
             serveur.definir_repondeur([](const TrameRecue&) {
                 return Reponse{test::trame_brute(1, R"({"x":")" + std::string(1000, 'x') + R"("})")};
             });
             ConnexionIpc connexion("1", contexte_reel(dossier, delai));
             return connexion.connecter();
         }},
        {"ecriture vers un pair qui ne lit pas",
         [](const std::string& dossier) -> Vide {
             const std::string chemin = dossier + "/discord-ipc-0";
             EcouteMuette ecoute(chemin, 4);
             auto flux = connecteur_unix(delai)->connecter(chemin);
             if (!flux) return erreur("la connexion devait passer : " + flux.erreur());
             // 16 MiB is far more than a socket normally buffers, so the write fills the buffer
             // and then blocks on a peer that does not read.
             return (*flux)->ecrire_tout(std::string(16 << 20, 'x'));
         }},
    };
    for (const Cas& c : cas) {
        DossierTemporaire dossier;
        // A fresh directory per case, because they all listen on the same socket name.
        const auto [resultat, duree] = chronometrer([&] { return c.operation(dossier.chemin().string()); });
        ASSERT_FALSE(resultat) << c.nom;
        // Setup errors carry "devait passer"; without this check one of them would pass for the
        // expected timeout.
        EXPECT_EQ(resultat.erreur().find("devait passer"), std::string::npos) << c.nom << ": " << resultat.erreur();
        // The kernel counts a connect's limit in clock ticks, and may end it one tick early.
        EXPECT_GE(duree, delai - 20ms) << c.nom;
        // A read waits for the header, then for the payload: two limits at most.
        EXPECT_LT(duree, 2 * delai + 1s) << c.nom;
    }
}

TEST(DelaisDuSocket, UnPairLentMaisDansLesDelaisEstAttendu) {
    // Header and payload each come within the limit, one byte per 5 ms.
    DossierTemporaire dossier;
    ServeurDiscord serveur((dossier / "discord-ipc-0").string());
    // The 8 header bytes take about 40 ms in all. Together with the 60 ms case above, this shows
    // that slowness alone is no error as long as each part is complete in time.
    serveur.octet_par_octet(true, 5ms);
    ConnexionIpc connexion("1", contexte_reel(dossier.chemin().string()));
    const Vide r = connexion.connecter();
    EXPECT_TRUE(r) << r.erreur();
}

TEST(ProtocoleIpc, LesNoncesSontDesUuidVersion4EnMinuscules) {
    std::set<std::string> vus;
    for (int i = 0; i < 200; ++i) {
        const std::string nonce = nouvel_uuid_v4();
        ASSERT_TRUE(test::est_uuid_v4_minuscule(nonce)) << nonce;
        vus.insert(nonce);
    }
    // A set drops duplicates, so one repeated value among the 200 would bring the size to 199.
    EXPECT_EQ(vus.size(), 200u);
}

}  // namespace
}  // namespace pondhaven
