/*
 * Feeds HTTP response heads line by line to LecteurTeteHttp and checks what it keeps: status,
 * reason, headers, usable length, and whether the final head is complete. The helper lire() runs a
 * fresh reader over a list of lines and gathers its state in a Lu, which the table-driven tests
 * compare with the expected values. The last test also drives a reader directly, because it has to
 * see which exact line crosses the size limit.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/tete_http.hpp"

namespace pondhaven {
namespace {

// The reader's state after the last line given; ok turns false when a line was refused, and erreur
// then tells why.
struct Lu {
    bool ok = true;
    TeteHttp tete;
    bool finie = false;
    std::string erreur;
};

// The lines given one by one, as libcurl hands them over; stops at the
// first refusal.
Lu lire(const std::vector<std::string>& lignes) {
    LecteurTeteHttp lecteur;
    Lu lu;
    for (const auto& ligne : lignes) {
        if (!lecteur.lire_ligne(ligne)) {
            lu.ok = false;
            break;
        }
    }
    // Read after a refusal as well, so that the tests can look at the error text.
    lu.tete = lecteur.tete();
    lu.finie = lecteur.finie();
    lu.erreur = lecteur.erreur();
    return lu;
}

TEST(LecteurTeteHttp, LitLaDerniereTeteFinaleEtSesEntetes) {
    struct Cas {
        const char* nom;
        std::vector<std::string> lignes;
        int statut;
        std::string raison;
        // An ordered list of pairs, not a map: a repeated name keeps both its entries, in the
        // order they arrived.
        EntetesHttp entetes;
        // Empty when there is no Content-Length and also when the one given cannot be used.
        std::optional<std::uint64_t> longueur;
        bool finie;
    };
    // A status line after a finished block starts the head afresh, which is why the Link of the
    // 103 and the Proxy-Agent of the CONNECT reply are gone from the result. Other lines after a
    // final head are trailers and leave it as it was. A lone 100 shows its status but is not
    // finished, as a final head must follow. Control characters go before blanks are trimmed:
    // "\x01 OK \x02" becomes " OK ", then "OK". A tab inside a value stays, and of an escape
    // sequence only the ESC byte is removed.
    const std::vector<Cas> cas = {
        {"HTTP/1.1 simple",
         {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "Content-Length: 12\r\n", "\r\n"},
         200,
         "OK",
         {{"content-type", "text/plain"}, {"content-length", "12"}},
         12,
         true},
        {"raison de plusieurs mots", {"HTTP/1.1 404 Not Found\r\n", "\r\n"}, 404, "Not Found", {}, std::nullopt, true},
        {"HTTP/2 sans raison", {"HTTP/2 200 \r\n", "\r\n"}, 200, "", {}, std::nullopt, true},
        {"statut sans espace final", {"HTTP/1.1 503\r\n", "\r\n"}, 503, "", {}, std::nullopt, true},
        {"fin de ligne LF seule",
         {"HTTP/1.0 200 OK\n", "X-A: b\n", "\n"},
         200,
         "OK",
         {{"x-a", "b"}},
         std::nullopt,
         true},
        {"noms en minuscules, valeurs rognees, ordre garde",
         {"HTTP/1.1 200 OK\r\n", "X-Premier:  un \t\r\n", "SET-Cookie: a=1\r\n", "x-premier: deux\r\n", "\r\n"},
         200,
         "OK",
         {{"x-premier", "un"}, {"set-cookie", "a=1"}, {"x-premier", "deux"}},
         std::nullopt,
         true},
        {"valeur vide",
         {"HTTP/1.1 200 OK\r\n", "X-Vide:\r\n", "\r\n"},
         200,
         "OK",
         {{"x-vide", ""}},
         std::nullopt,
         true},
        {"ligne de continuation",
         {"HTTP/1.1 200 OK\r\n", "X-Long: debut\r\n", "   suite  \r\n", "\tfin\r\n", "\r\n"},
         200,
         "OK",
         {{"x-long", "debut suite fin"}},
         std::nullopt,
         true},
        {"lignes qui ne sont pas des en-tetes ignorees",
         {"HTTP/1.1 200 OK\r\n", "sans deux points\r\n", ": sans nom\r\n", "X Espace: non\r\n", "X-A: oui\r\n", "\r\n"},
         200,
         "OK",
         {{"x-a", "oui"}},
         std::nullopt,
         true},
        {"reponses 100 et 103 sautees",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a.css>\r\n", "\r\n",
          "HTTP/1.1 201 Created\r\n", "Location: /x\r\n", "\r\n"},
         201,
         "Created",
         {{"location", "/x"}},
         std::nullopt,
         true},
        {"reponse du mandataire a CONNECT remplacee",
         {"HTTP/1.1 200 Connection established\r\n", "Proxy-Agent: p\r\n", "\r\n", "HTTP/1.1 204 No Content\r\n",
          "\r\n"},
         204,
         "No Content",
         {},
         std::nullopt,
         true},
        {"entetes de fin apres un corps en morceaux hors de la tete",
         {"HTTP/1.1 200 OK\r\n", "Trailer: X-Somme\r\n", "\r\n", "X-Somme: 42\r\n", "\r\n"},
         200,
         "OK",
         {{"trailer", "X-Somme"}},
         std::nullopt,
         true},
        {"tete pas encore finie",
         {"HTTP/1.1 200 OK\r\n", "X-A: b\r\n"},
         200,
         "OK",
         {{"x-a", "b"}},
         std::nullopt,
         false},
        {"tete intermediaire seule pas finie",
         {"HTTP/1.1 100 Continue\r\n", "\r\n"},
         100,
         "Continue",
         {},
         std::nullopt,
         false},
        {"caracteres de controle retires",
         {std::string("HTTP/1.1 200 O\x01K\x7f\r\n"), std::string("X-A: a\x1b[31mb\tc\r\n"), "\r\n"},
         200,
         "OK",
         {{"x-a", "a[31mb\tc"}},
         std::nullopt,
         true},
        {"blancs derriere un caractere de controle rognes",
         {"HTTP/1.1 200 \x01 OK \x02\r\n", "X-A: \r\tb \x0e\r\n", "\r\n"},
         200,
         "OK",
         {{"x-a", "b"}},
         std::nullopt,
         true},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        const Lu lu = lire(k.lignes);
        ASSERT_TRUE(lu.ok) << lu.erreur;
        EXPECT_EQ(lu.tete.statut, k.statut);
        EXPECT_EQ(lu.tete.raison, k.raison);
        EXPECT_EQ(lu.tete.entetes, k.entetes);
        EXPECT_EQ(lu.tete.longueur, k.longueur);
        EXPECT_EQ(lu.finie, k.finie);
    }
}

TEST(LecteurTeteHttp, LaLongueurNEstPriseQueDUnContentLengthSansAmbiguite) {
    // The upper bound is exact: 18446744073709551615 fits in 64 bits and the next number gives no
    // length. The count of digits does not matter, so 28 digits with leading zeros still read as
    // 12. Two equal headers agree on 12, but "12, 12" within one header is not a plain number.
    // Transfer-Encoding cancels a length that is otherwise valid.
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::uint64_t>>> cas = {
        {{"Content-Length: 0"}, 0},
        {{"content-length:  18446744073709551615 "}, UINT64_MAX},
        {{"Content-Length: 18446744073709551616"}, std::nullopt},
        {{"Content-Length: 123456789012345678901"}, std::nullopt},
        {{"Content-Length: 0000000000000000000000000012"}, 12},
        {{"Content-Length: 12", "Content-Length: 12"}, 12},
        {{"Content-Length: 12", "Content-Length: 13"}, std::nullopt},
        {{"Content-Length: 12, 12"}, std::nullopt},
        {{"Content-Length: +12"}, std::nullopt},
        {{"Content-Length: -1"}, std::nullopt},
        {{"Content-Length: 0x10"}, std::nullopt},
        {{"Content-Length:"}, std::nullopt},
        {{"Content-Length: 12", "Transfer-Encoding: chunked"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [entetes, longueur] : cas) {
        std::vector<std::string> lignes = {"HTTP/1.1 200 OK\r\n"};
        for (const auto& e : entetes) lignes.push_back(e + "\r\n");
        lignes.push_back("\r\n");
        SCOPED_TRACE(::testing::PrintToString(entetes));
        const Lu lu = lire(lignes);
        // An unusable length is no reason to refuse the head: the lines are accepted and only the
        // length stays empty.
        ASSERT_TRUE(lu.ok) << lu.erreur;
        EXPECT_EQ(lu.tete.longueur, longueur);
    }
}

// The status must be exactly three digits, not below 100, after a single space, and followed by a
// space or the end of the line. So "099", two spaces and a tab are refused, while a missing reason
// passes in the table of valid heads.
TEST(LecteurTeteHttp, RefuseUneLigneDeStatutIllisible) {
    for (const std::string ligne :
         {"HTTP/1.1\r\n", "HTTP/1.1 \r\n", "HTTP/1.1 20\r\n", "HTTP/1.1 2000 OK\r\n", "HTTP/1.1 2x0 OK\r\n",
          "HTTP/1.1 -20 OK\r\n", "HTTP/1.1 099 Trop bas\r\n", "HTTP/1.1  200 OK\r\n", "HTTP/1.1 200\tOK\r\n"}) {
        SCOPED_TRACE(ligne);
        const Lu lu = lire({ligne, "\r\n"});
        EXPECT_FALSE(lu.ok);
        EXPECT_TRUE(lu.erreur.starts_with("ligne de statut illisible : ")) << lu.erreur;
        // The error quotes the refused line, but without its line ending.
        EXPECT_EQ(lu.erreur.find('\r'), std::string::npos);
    }
}

TEST(LecteurTeteHttp, LesTetesSontBorneesEnTout) {
    const std::string entete = "X-Remplissage: " + std::string(1000, 'r') + "\r\n";
    // The status line counts among the 60, leaving 59 headers of 1017 bytes: 17 + 60,003 + 2 =
    // 60,022 bytes, under the limit.
    std::vector<std::string> lignes = {"HTTP/1.1 200 OK\r\n"};
    while (lignes.size() < 60) lignes.push_back(entete);
    lignes.push_back("\r\n");
    const Lu sous = lire(lignes);
    EXPECT_TRUE(sous.ok) << sous.erreur;

    // The bound counts every head, interim ones too, up to the byte.
    LecteurTeteHttp lecteur;
    ASSERT_TRUE(lecteur.lire_ligne("HTTP/1.1 103 Early Hints\r\n"));
    ASSERT_TRUE(lecteur.lire_ligne("\r\n"));
    // The two lines just read: 26 bytes of status line and 2 of blank line.
    std::size_t lus = 28;
    // 5 + 93 + 2 = 100 bytes. With a limit of 65,536, the loop accepts 655 of them and stops at
    // 65,528.
    const std::string ligne = "X-R: " + std::string(93, 'r') + "\r\n";
    while (lus + ligne.size() <= kOctetsEntetesMax) {
        ASSERT_TRUE(lecteur.lire_ligne(ligne));
        lus += ligne.size();
    }
    // Fills the 8 bytes left exactly: "X: ", three letters and the line ending. The subtraction is
    // unsigned, so it needs at least 5 bytes left; another limit or line size may break that.
    const std::string derniere = "X: " + std::string(kOctetsEntetesMax - lus - 5, 'r') + "\r\n";
    ASSERT_TRUE(lecteur.lire_ligne(derniere));
    // A single byte beyond the limit is enough, even when it would have ended the head.
    EXPECT_FALSE(lecteur.lire_ligne("\n"));
    EXPECT_EQ(lecteur.erreur(), "en-tetes de reponse trop longs (plus de 65536 octets)");
    // Once refused, nothing more is read.
    EXPECT_FALSE(lecteur.lire_ligne("\r\n"));
}

}  // namespace
}  // namespace pondhaven
