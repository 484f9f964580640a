#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>

#include "discord_presence/rpc.hpp"
#include "discord_presence/socket_unix.hpp"
#include "dossier_temporaire.hpp"
#include "serveur_discord.hpp"

namespace pondhaven {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Reads the identifier out of a handshake frame, the first frame of each connection. A charge that
// is not JSON, or a client_id that is not a string, throws and so fails the calling test.
std::string client_id(const TrameRecue& trame) { return Json::parse(trame.charge)["client_id"]; }

// The array form is positional: its eleven places follow the order of the assignments below, with
// show_elapsed last. Ten or twelve elements are refused, so trailing places cannot be left out; an
// absent value must be written as null.
TEST(LectureDesArguments, UneActiviteSeLitEnObjetOuEnTableauDe11Elements) {
    // Each text field gets a different value, so two fields swapped by the positional reading
    // would show up in the comparison.
    RpcActivityPayload complete;
    complete.details = "d";
    complete.state = "s";
    complete.large_image = "li";
    complete.large_text = "lt";
    complete.small_image = "si";
    complete.small_text = "st";
    complete.button_label = "b";
    complete.button_url = "u";
    complete.button2_label = "b2";
    complete.button2_url = "u2";
    complete.show_elapsed = true;
    RpcActivityPayload details_seul;
    details_seul.details = "d";

    struct Cas {
        const char* nom;
        const char* json;
        std::optional<RpcActivityPayload> attendu;  // none: refused
    };
    const Cas cas[] = {
        {"objet vide", "{}", RpcActivityPayload{}},
        {"objet complet",
         R"({"details":"d","state":"s","large_image":"li","large_text":"lt","small_image":"si","small_text":"st",)"
         R"("button_label":"b","button_url":"u","button2_label":"b2","button2_url":"u2","show_elapsed":true})",
         complete},
        {"null vaut absent", R"({"details":"d","state":null,"show_elapsed":null})", details_seul},
        {"cle inconnue ignoree", R"({"details":"d","autre":5})", details_seul},
        {"tableau de 11", R"(["d","s","li","lt","si","st","b","u","b2","u2",true])", complete},
        {"tableau de nulls", "[null,null,null,null,null,null,null,null,null,null,null]", RpcActivityPayload{}},
        {"tableau de 10", R"(["d","s","li","lt","si","st","b","u","b2","u2"])", std::nullopt},
        {"tableau de 12", R"(["d","s","li","lt","si","st","b","u","b2","u2",true,1])", std::nullopt},
        {"texte d'un autre type", R"({"details":5})", std::nullopt},
        {"show_elapsed d'un autre type", R"({"show_elapsed":"oui"})", std::nullopt},
        {"booleen a la place d'un texte dans le tableau", "[true,null,null,null,null,null,null,null,null,null,null]",
         std::nullopt},
        {"ni objet ni tableau", R"("activite")", std::nullopt},
        {"null", "null", std::nullopt},
    };
    for (const Cas& c : cas) {
        const Resultat<RpcActivityPayload> lu = lire_activite(Json::parse(c.json));
        // ASSERT leaves the test on a mismatch, so the dereference below never touches a refused
        // result. The conditional keeps erreur() from being called on a result that succeeded.
        ASSERT_EQ(lu.ok(), c.attendu.has_value()) << c.nom << (lu ? "" : ": " + lu.erreur());
        if (c.attendu) {
            EXPECT_EQ(*lu, *c.attendu) << c.nom;
        }
    }
}

// Reading checks only the shape: each element must be an array of exactly two strings. One bad
// element refuses the whole list rather than being skipped, and the number of pairs is not limited
// to two here.
TEST(LectureDesArguments, UneListeDeBoutonsNeContientQueDesPairesDeChaines) {
    struct Cas {
        const char* nom;
        const char* json;
        std::optional<std::vector<Bouton>> attendu;
    };
    const Cas cas[] = {
        {"vide", "[]", std::vector<Bouton>{}},
        {"deux paires", R"([["Site","https://a"],["Aide","https://b"]])",
         std::vector<Bouton>{{"Site", "https://a"}, {"Aide", "https://b"}}},
        {"trois paires gardees telles quelles", R"([["a","1"],["b","2"],["c","3"]])",
         std::vector<Bouton>{{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"une seule chaine", R"([["Site"]])", std::nullopt},
        {"trois chaines", R"([["a","b","c"]])", std::nullopt},
        {"membre non chaine", R"([["a",1]])", std::nullopt},
        {"un element fautif parmi de bons", R"([["a","b"],["c"]])", std::nullopt},
        {"objet au lieu d'une paire", R"([{"label":"a","url":"b"}])", std::nullopt},
        {"pas un tableau", R"("a")", std::nullopt},
    };
    for (const Cas& c : cas) {
        const Resultat<std::vector<Bouton>> lu = lire_boutons(Json::parse(c.json));
        ASSERT_EQ(lu.ok(), c.attendu.has_value()) << c.nom;
        if (c.attendu) {
            EXPECT_EQ(*lu, *c.attendu) << c.nom;
        }
    }
}

// A blank text counts as absent, but a text that is kept is not trimmed. A button needs both its
// label and its url: with "Site" alone and a complete second pair, only "B" is sent, and it takes
// the first place in the list. When nothing remains, the assets, buttons or timestamps member is
// left out instead of being sent empty.
TEST(ActiviteDeLaPage, SeulsLesTextesNonBlancsComptentEtSontGardesTelsQuels) {
    struct Cas {
        const char* nom;
        const char* payload;
        const char* attendu;
    };
    const Cas cas[] = {
        {"activite vide", "{}", "{}"},
        {"texte blanc absent, texte entoure d'espaces garde tel quel", R"({"details":"  ","state":" En jeu "})",
         R"({"state":" En jeu "})"},
        {"show_elapsed null: pas de timestamps", R"({"show_elapsed":null})", "{}"},
        {"show_elapsed false: pas de timestamps", R"({"show_elapsed":false})", "{}"},
        {"show_elapsed true: debut maintenant", R"({"show_elapsed":true})", R"({"timestamps":{"start":1700000123}})"},
        {"assets avec les seuls membres presents", R"({"small_text":"x","large_image":"\t"})",
         R"({"assets":{"small_text":"x"}})"},
        {"button_label seul: pas de boutons", R"({"button_label":"Site"})", "{}"},
        {"seconde paire seule", R"({"button_label":"Site","button2_label":"B","button2_url":"https://b"})",
         R"({"buttons":[{"label":"B","url":"https://b"}]})"},
        {"deux paires dans l'ordre",
         R"({"button_label":"A","button_url":"https://a","button2_label":"B","button2_url":"https://b"})",
         R"({"buttons":[{"label":"A","url":"https://a"},{"label":"B","url":"https://b"}]})"},
    };
    for (const Cas& c : cas) {
        const Resultat<RpcActivityPayload> payload = lire_activite(Json::parse(c.payload));
        ASSERT_TRUE(payload) << c.nom;
        // The current time is passed in as seconds, so the start value can be written into the
        // expected text. The comparison is made on the dumped text, which makes member order and
        // spacing count too.
        EXPECT_EQ(activite_json(activite_de_page(*payload, 1700000123)).dump(), c.attendu) << c.nom;
    }
}

// Each test gets its own directory, clock and state. The directory and the clock are declared
// before m_etat because its initializer uses both; they are also destroyed after it.
class CommandesRpc : public ::testing::Test {
protected:
    DossierTemporaire m_dossier;
    // The clock counts in milliseconds while Discord's start is in seconds: 1,700,000,000,000 here
    // becomes 1700000000 in the first activity sent.
    HorlogeVirtuelle m_horloge{1'700'000'000'000};
    RpcState m_etat{contexte_reel(m_dossier.chemin().string()), m_horloge};

    // Starting the server is left to each test, so that one of them can run with no socket at all.
    // The socket is created inside the directory given to m_etat. The tests hold the server in a
    // local variable, so it is gone before the fixture removes that directory.
    std::unique_ptr<ServeurDiscord> demarrer_serveur() {
        return std::make_unique<ServeurDiscord>((m_dossier / "discord-ipc-0").string());
    }
};

// The second rpc_set finds the connection already open for "111" and sends only its activity. That
// makes three frames: one handshake and two activities.
TEST_F(CommandesRpc, DeuxEnvoisAvecLeMemeIdentifiantPartagentUneConnexion) {
    auto serveur = demarrer_serveur();
    RpcActivityPayload payload;
    payload.details = "Tableau de bord";
    payload.show_elapsed = true;
    ASSERT_TRUE(rpc_set(m_etat, "111", payload));
    payload.details = "Reglages";
    ASSERT_TRUE(rpc_set(m_etat, "111", payload));
    ASSERT_TRUE(serveur->attendre_trames(3));

    const auto trames = serveur->trames();
    ASSERT_EQ(trames.size(), 3u);
    EXPECT_EQ(serveur->connexions(), 1);
    EXPECT_EQ(client_id(trames[0]), "111");
    EXPECT_EQ(activite_envoyee(trames[1]).dump(), R"({"details":"Tableau de bord","timestamps":{"start":1700000000}})");
    EXPECT_EQ(activite_envoyee(trames[2])["details"], "Reglages");
    EXPECT_EQ(rpc_status(m_etat)->dump(), "true");
}

TEST_F(CommandesRpc, UnAutreIdentifiantFermeLaPremiereConnexionAvantDeReconnecter) {
    auto serveur = demarrer_serveur();
    // The second handshake is answered only once the first connection has
    // received its close message; a client that connected first would wait
    // for that answer without ever sending the close.
    std::atomic<bool> fermee_avant{false};
    // The callback is stored in the server itself, so it takes a plain pointer rather than a share
    // in ownership. The pointer stays valid because the server outlives its own callback.
    ServeurDiscord* brut = serveur.get();
    serveur->definir_repondeur([&fermee_avant, brut](const TrameRecue& t) {
        // Opcode 0 on connection 2 is the second handshake. Its answer is held back here until
        // connection 1 has received opcode 2, the close message, and the outcome is kept for the
        // check made after the commands.
        if (t.opcode == 0 && t.connexion == 2) fermee_avant = brut->attendre_opcode_sur(1, 2);
        return test::reponse_ordinaire(t);
    });
    ASSERT_TRUE(rpc_set(m_etat, "111", {}));
    ASSERT_TRUE(rpc_set(m_etat, "222", {}));
    // Five frames in all: handshake, activity and close on the first connection, then handshake
    // and activity on the second. An empty payload still sends an activity.
    ASSERT_TRUE(serveur->attendre_trames(5));
    EXPECT_TRUE(fermee_avant);

    const auto premiere = serveur->trames_de(1);
    ASSERT_EQ(premiere.size(), 3u);
    EXPECT_EQ(client_id(premiere[0]), "111");
    EXPECT_EQ(premiere[1].opcode, 1u);
    // The raw bytes are compared, so both the frame header and the "{}" body of the close message
    // are covered.
    EXPECT_EQ(premiere[2].brut, test::trame_brute(2, "{}"));
    const auto seconde = serveur->trames_de(2);
    ASSERT_EQ(seconde.size(), 2u);
    EXPECT_EQ(client_id(seconde[0]), "222");
    EXPECT_EQ(seconde[1].opcode, 1u);
}

// No server is started, so there is no socket to connect to. The failed rpc_set must leave no
// half-made connection behind: status answers false, and clear and disconnect then succeed with
// null because they have nothing to act on.
TEST_F(CommandesRpc, SansDiscordLaConnexionEchoueEtRienNEstGarde) {
    const Resultat<Json> r = rpc_set(m_etat, "111", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(),
              "Connexion à Discord impossible (Discord doit être ouvert) : Couldn't connect to the Discord IPC socket");
    EXPECT_EQ(rpc_status(m_etat)->dump(), "false");
    EXPECT_EQ(rpc_clear(m_etat)->dump(), "null");
    EXPECT_EQ(rpc_disconnect(m_etat)->dump(), "null");
}

// A connection is opened first, so the test also shows that a refused identifier neither closes it
// nor replaces its identifier.
TEST_F(CommandesRpc, UnIdentifiantBlancEstRefuseSansRienToucher) {
    auto serveur = demarrer_serveur();
    ASSERT_TRUE(rpc_set(m_etat, "111", {}));
    // The last value is U+2003, an em space, in UTF-8: blankness covers Unicode spaces and not
    // just ASCII ones.
    for (const char* blanc : {"", "   ", "\t\n", "\xE2\x80\x83"}) {
        const Resultat<Json> r = rpc_set(m_etat, blanc, {});
        EXPECT_EQ(r.erreur(), "Application ID Discord requis");
    }
    // The two frames are the handshake and the activity of the accepted call. The four refusals
    // add none.
    ASSERT_TRUE(serveur->attendre_trames(2));
    EXPECT_EQ(serveur->connexions(), 1);
    EXPECT_EQ(serveur->trames().size(), 2u);
    EXPECT_EQ(rpc_status(m_etat)->dump(), "true");
}

// Clearing keeps the connection open and sends an activity of null, whereas disconnecting sends
// the close message and drops the connection. The first connection therefore carries four frames
// (handshake, activity, null activity, close) and the second carries two, six in total.
TEST_F(CommandesRpc, ClearEnvoieUneActiviteNulleEtDisconnectFermeEtOublieLIdentifiant) {
    auto serveur = demarrer_serveur();
    ASSERT_TRUE(rpc_set(m_etat, "111", {}));
    ASSERT_TRUE(rpc_clear(m_etat));
    ASSERT_TRUE(rpc_disconnect(m_etat));
    EXPECT_EQ(rpc_status(m_etat)->dump(), "false");
    // The same identifier after a disconnect opens a new connection.
    ASSERT_TRUE(rpc_set(m_etat, "111", {}));
    ASSERT_TRUE(serveur->attendre_trames(6));

    const auto premiere = serveur->trames_de(1);
    ASSERT_EQ(premiere.size(), 4u);
    EXPECT_TRUE(activite_envoyee(premiere[2]).is_null());
    EXPECT_EQ(premiere[3].brut, test::trame_brute(2, "{}"));
    const auto seconde = serveur->trames_de(2);
    ASSERT_EQ(seconde.size(), 2u);
    EXPECT_EQ(client_id(seconde[0]), "111");
}

// A failed send reports its error but does not drop the connection or open another one. Status
// therefore tells whether a connection is held, not whether Discord still listens at the other
// end.
TEST_F(CommandesRpc, UnEchecDEnvoiGardeLaConnexion) {
    auto serveur = demarrer_serveur();
    serveur->definir_repondeur([](const TrameRecue& t) {
        Reponse r = test::reponse_ordinaire(t);
        r.fermer_apres = t.opcode == 1;  // Discord goes away after the first activity
        return r;
    });
    ASSERT_TRUE(rpc_set(m_etat, "111", {}));
    // Without this wait, the next sends could go out before the server has closed its end, and
    // would succeed.
    ASSERT_TRUE(serveur->attendre_deconnexions());
    std::optional<std::string> echec;
    // The loop allows for sends that still go through after the close and stops at the first
    // error. Ten tries bound it, so a failure that never comes fails the assertion below instead
    // of looping forever.
    for (int i = 0; i < 10 && !echec; ++i) {
        if (Resultat<Json> r = rpc_set(m_etat, "111", {}); !r) echec = r.erreur();
    }
    ASSERT_TRUE(echec.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is left unchecked.
    EXPECT_EQ(echec->rfind("Envoi RPC: ", 0), 0u) << *echec;
    EXPECT_EQ(rpc_status(m_etat)->dump(), "true");
    const Resultat<Json> clear = rpc_clear(m_etat);
    ASSERT_FALSE(clear);
    EXPECT_EQ(clear.erreur().rfind("Clear RPC: ", 0), 0u) << clear.erreur();
    EXPECT_EQ(serveur->connexions(), 1);
}

TEST_F(CommandesRpc, LesReponsesDeDiscordNeSAccumulentPasDansLeSocket) {
    auto serveur = demarrer_serveur();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rpc_set(m_etat, "111", {}));
    ASSERT_TRUE(rpc_clear(m_etat));
    // Seven frames: one handshake, five activities and one clear.
    ASSERT_TRUE(serveur->attendre_trames(7));
    // Every answer written so far, the handshake's and the six commands', was read.
    EXPECT_EQ(serveur->octets_non_lus(1), std::optional<int>(0));
    EXPECT_EQ(serveur->connexions(), 1);
}

TEST(ReponsesAuxCommandesRpc, LaReponseLueNeChangePasCeQueRepondentSetEtClear) {
    // The answer to each command is read and set aside: whatever Discord
    // answers, or when it does not answer in time, the command replies as
    // long as its send went through, and the connection stays.
    const std::string imbrique = std::string(500'000, '[') + std::string(500'000, ']');
    struct Cas {
        const char* nom;
        std::function<Reponse(const TrameRecue&)> reponse;
    };
    // The nested answer is a million characters long, 500,000 opening brackets and as many closing
    // ones, so a reader that recursed once per level would risk exhausting its stack. The last
    // case sends a length one above kChargeRecueMax.
    const Cas cas[] = {
        {"accuse ordinaire", test::reponse_ordinaire},
        {"aucune reponse", [](const TrameRecue&) { return Reponse{}; }},
        {"evenement ERROR",
         [](const TrameRecue&) {
             return Reponse{test::trame_brute(1, R"({"cmd":"SET_ACTIVITY","data":{"code":4000},"evt":"ERROR"})")};
         }},
        {"JSON imbrique 500 000 fois", [&](const TrameRecue&) { return Reponse{test::trame_brute(2, imbrique)}; }},
        {"longueur au-dela de la borne",
         [](const TrameRecue&) { return Reponse{test::trame_avec_longueur(1, kChargeRecueMax + 1)}; }},
    };
    for (const Cas& c : cas) {
        // Directory, clock, state and server are built anew for each case, so the connection and
        // frame counts start from zero and one answer cannot affect the next case.
        DossierTemporaire dossier;
        HorlogeVirtuelle horloge;
        RpcState etat(contexte_reel(dossier.chemin().string(), 300ms), horloge);
        ServeurDiscord serveur((dossier / "discord-ipc-0").string());
        // Only activity frames, opcode 1, get the answer under test. The handshake keeps its
        // ordinary answer, because without it the connection would not open and the commands would
        // fail for another reason.
        serveur.definir_repondeur(
            [&](const TrameRecue& t) { return t.opcode == 1 ? c.reponse(t) : test::reponse_ordinaire(t); });
        const Resultat<Json> set = rpc_set(etat, "111", {});
        ASSERT_TRUE(set) << c.nom << ": " << set.erreur();
        EXPECT_TRUE(set->is_null()) << c.nom;
        const Resultat<Json> clear = rpc_clear(etat);
        ASSERT_TRUE(clear) << c.nom << ": " << clear.erreur();
        EXPECT_TRUE(clear->is_null()) << c.nom;
        EXPECT_EQ(rpc_status(etat)->dump(), "true") << c.nom;

        // One more send with ordinary answers shows that the same connection is still usable after
        // the odd ones. The four frames are the handshake, the first set, the clear and this set.
        serveur.definir_repondeur(test::reponse_ordinaire);
        EXPECT_TRUE(rpc_set(etat, "111", {})) << c.nom;
        ASSERT_TRUE(serveur.attendre_trames(4)) << c.nom;
        EXPECT_EQ(serveur.connexions(), 1) << c.nom;
    }
}

// An exception leaving sous_verrou reaches its caller and marks the state as poisoned for good. No
// server runs here, so getting this message from rpc_set rather than a connection error shows that
// the lock is checked before connecting.
TEST_F(CommandesRpc, UnCorpsQuiEchoueSousLeVerrouEmpoisonneToutesLesCommandes) {
    // The return type is written out because a lambda that only throws would otherwise be deduced
    // to return void.
    EXPECT_THROW((void)m_etat.sous_verrou([](RpcState::Contenu&) -> Resultat<Json> { throw std::runtime_error("x"); }),
                 std::runtime_error);
    const std::string attendu = "poisoned lock: another task failed inside";
    EXPECT_EQ(rpc_set(m_etat, "111", {}).erreur(), attendu);
    EXPECT_EQ(rpc_clear(m_etat).erreur(), attendu);
    EXPECT_EQ(rpc_disconnect(m_etat).erreur(), attendu);
    EXPECT_EQ(rpc_status(m_etat).erreur(), attendu);
}

}  // namespace
}  // namespace pondhaven
