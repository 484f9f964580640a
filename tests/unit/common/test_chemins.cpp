// Path texts with the POSIX rules: one table per rule, each with the
// ordinary cases and the edges (empty, root, slashes, dots, ".." past the
// root), then the bounds every page input goes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/chemins.hpp"

namespace pondhaven {
namespace {

// Checks the path functions as text: each table pairs an input with the exact string expected, and
// no test creates a file. The two-column row declared here serves the parent, extension and
// normalising tests, while tests that need a suffix, a list of parts or an error text declare a
// row of their own. Most loops print the input on failure, which identifies the row. No state is
// shared, so the tests can run in any order.
struct Cas {
    const char* entree;
    const char* attendu;
};

TEST(Chemins, NomDeBase) {
    struct CasBase {
        const char* chemin;
        const char* suffixe;
        const char* attendu;
    };
    // The suffix is compared as plain text, not as an extension: "html" without its dot leaves
    // "b.", and ".htm" removes nothing because the name does not end with it. Trailing slashes go
    // before the name is taken, so "/a/b//" gives "b".
    const std::vector<CasBase> cas = {
        {"/a/b.html", "", "b.html"},
        {"/a/b.html", ".html", "b"},
        {"/a/b.html", "html", "b."},
        {"/a/b.html", ".htm", "b.html"},
        {"/a/b/", "", "b"},
        {"/a/b//", "", "b"},
        {"b", "", "b"},
        {".html", ".html", ".html"},  // nothing would remain
        {"a.html", "a.html", "a.html"},
        {"/", "", ""},
        {"//", "", ""},
        {"", "", ""},
        {"/a/b.tar.gz", ".gz", "b.tar"},
        {"/étés/café.txt", ".txt", "café"},
    };
    for (const auto& c : cas) EXPECT_EQ(nom_de_base(c.chemin, c.suffixe), c.attendu) << c.chemin << " " << c.suffixe;
}

TEST(Chemins, DossierParent) {
    // Trailing slashes do not count as a level, so "/a/b/c/" has the same parent as "/a/b/c". A
    // relative name without a parent gives ".", and the root is its own parent.
    const std::vector<Cas> cas = {
        {"/a/b/c", "/a/b"}, {"/a/b/c/", "/a/b"}, {"/a", "/"},    {"/", "/"},   {"//", "/"},
        {"//a", "/"},       {"a", "."},          {"", "."},      {"a/b", "a"}, {"a//b", "a"},
        {"/a//b//", "/a"},  {"./a", "."},        {"../a", ".."},
    };
    for (const auto& c : cas) EXPECT_EQ(dossier_parent(c.entree), c.attendu) << c.entree;
}

TEST(Chemins, Extension) {
    // Dots at the start of a name begin no extension: ".index" and "..." give "", yet "..a.b"
    // gives ".b". The search stays within the last component, so the dot of "/a.b/c" is ignored.
    const std::vector<Cas> cas = {
        {"index.html", ".html"},
        {"index.coffee.md", ".md"},
        {"index.", "."},
        {"index", ""},
        {".index", ""},
        {".index.md", ".md"},
        {"..", ""},
        {"...", ""},
        {"..a.b", ".b"},
        {"/a.b/c", ""},
        {"/a/c.d/", ".d"},
        {"", ""},
        {"/", ""},
    };
    for (const auto& c : cas) EXPECT_EQ(extension(c.entree), c.attendu) << c.entree;
}

TEST(Chemins, EstAbsolu) {
    EXPECT_TRUE(est_absolu("/"));
    EXPECT_TRUE(est_absolu("/a/../b"));
    EXPECT_TRUE(est_absolu("//a"));
    EXPECT_FALSE(est_absolu(""));
    EXPECT_FALSE(est_absolu("a/b"));
    EXPECT_FALSE(est_absolu("./a"));
    // The tilde is expanded by a shell, not by the path rules, so this is a relative path.
    EXPECT_FALSE(est_absolu("~/a"));
}

TEST(Chemins, Normaliser) {
    // The trailing slash survives after a name but not after ".": "a/../" gives ".", not "./". In
    // "../../a/.." the last ".." cancels "a" and the two leading ones remain.
    const std::vector<Cas> cas = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b", "/a/b"},
        {"//a///b", "/a/b"},
        {"/a/b/", "/a/b/"},  // the trailing slash stays
        {"/..", "/"},
        {"/../../a", "/a"},  // above the root is the root
        {"/a/../..", "/"},
        {"../a", "../a"},  // above a relative start stays
        {"a/../../b", "../b"},
        {"../../a/..", "../.."},
        {"a/..", "."},
        {"a/../", "."},
        {"./", "."},
        {".", "."},
        {"", "."},
        {"/", "/"},
        {"///", "/"},
        {"a/b/c/../../d", "a/d"},
        {"..a/.b/...", "..a/.b/..."},  // names that only start with dots
    };
    for (const auto& c : cas) EXPECT_EQ(normaliser(c.entree), c.attendu) << c.entree;
}

TEST(Chemins, Joindre) {
    struct CasParties {
        std::vector<std::string> parties;
        const char* attendu;
    };
    // The parts are joined, then normalised: "a", "..", "..", "b" becomes "a/../../b", then
    // "../b". Empty parts add nothing, and when nothing is left the result is ".".
    const std::vector<CasParties> cas = {
        {{"/a", "b", "c"}, "/a/b/c"},
        {{"/a/", "/b/", "c"}, "/a/b/c"},  // an absolute part is joined, not restarted
        {{"a", "", "b"}, "a/b"},
        {{"a", "..", "..", "b"}, "../b"},
        {{"/a", "../..", "b"}, "/b"},
        {{}, "."},
        {{"", ""}, "."},
        {{"a", "b/"}, "a/b/"},
    };
    for (const auto& c : cas) EXPECT_EQ(joindre(c.parties), c.attendu) << testing::PrintToString(c.parties);
}

TEST(Chemins, ResoudreSousLaRacine) {
    struct CasParties {
        std::vector<std::string> parties;
        const char* attendu;
    };
    // The result is absolute in every row. With "a/b/" and "../c/" the text under the root is
    // "/a/b/../c/", which reduces to "/a/c" and loses the slash that joindre would keep.
    const std::vector<CasParties> cas = {
        {{"/a", "b", "c"}, "/a/b/c"},
        {{"/a", "/b", "c"}, "/b/c"},  // the last absolute part starts over
        {{"a", "b"}, "/a/b"},         // none absolute: under "/"
        {{"a/b/", "../c/"}, "/a/c"},  // no trailing slash
        {{"../../x"}, "/x"},
        {{}, "/"},
        {{""}, "/"},
        {{"/a", ""}, "/a"},
    };
    for (const auto& c : cas) EXPECT_EQ(resoudre(c.parties), c.attendu) << testing::PrintToString(c.parties);
}

TEST(Chemins, SousDossierRefuseCeQuiEnSort) {
    struct CasSous {
        const char* relatif;
        const char* attendu;  // "!" + error for a refusal
    };
    // The decision follows normalising: "a/../b" stays inside and passes, "a/../../x" becomes
    // "../x" and is refused. "../d2" leads to "/base/d2", which begins with the text "/base/d", so
    // a bare prefix comparison would accept it. The error quotes the input as received.
    const std::vector<CasSous> cas = {
        {"", "/base/d"},
        {".", "/base/d"},
        {"a/b.txt", "/base/d/a/b.txt"},
        {"a/../b", "/base/d/b"},
        {"./a//b/", "/base/d/a/b/"},
        {"..", "!chemin qui sort du dossier : .."},
        {"../d2", "!chemin qui sort du dossier : ../d2"},
        {"a/../../x", "!chemin qui sort du dossier : a/../../x"},
        {"/etc/passwd", "!chemin absolu refuse : /etc/passwd"},
        {"..a", "/base/d/..a"},  // a name, not the parent
    };
    for (const auto& c : cas) {
        const auto r = sous_dossier("/base/d", c.relatif);
        EXPECT_EQ(r ? *r : "!" + r.erreur(), c.attendu) << c.relatif;
    }
}

TEST(Chemins, LesEntreesHostilesSontRefuseesAvecUnMessageClair) {
    struct CasHostile {
        const char* nom;
        std::string chemin;
        const char* attendu;  // "" when accepted
    };
    // The explicit length 7 keeps the bytes after the NUL, where a plain literal would end. The
    // bytes C0 AF are an overlong form of "/", which strict UTF-8 forbids. A path of exactly
    // kLongueurMaxChemin bytes is still accepted.
    const std::vector<CasHostile> cas = {
        {"vide", "", ""},
        {"4096 octets", std::string(kLongueurMaxChemin, 'a'), ""},
        {"4097 octets", std::string(kLongueurMaxChemin + 1, 'a'), "chemin trop long (plus de 4096 octets)"},
        {"1 Mo", std::string(1 << 20, '/'), "chemin trop long (plus de 4096 octets)"},
        {"octet nul", std::string("/a\0/etc", 7), "chemin avec un octet nul"},
        {"UTF-8 tronque", "/caf\xc3", "chemin qui n'est pas de l'UTF-8 valide"},
        {"octet isole", "/\xff/a", "chemin qui n'est pas de l'UTF-8 valide"},
        {"forme trop longue", "/\xc0\xaf", "chemin qui n'est pas de l'UTF-8 valide"},
        {"UTF-8 valide", "/été/日本", ""},
    };
    for (const auto& c : cas) {
        const Vide v = verifier_chemin(c.chemin);
        EXPECT_EQ(v ? "" : v.erreur(), c.attendu) << c.nom;
    }
}

TEST(Chemins, LesPartiesSontBorneesEnNombreEtEnLongueurTotale) {
    // The bound is inclusive: kPartiesMaxChemin parts pass and one more is refused.
    const std::vector<std::string> assez(kPartiesMaxChemin, "a");
    EXPECT_TRUE(verifier_parties(assez));
    std::vector<std::string> trop(kPartiesMaxChemin + 1, "a");
    EXPECT_EQ(verifier_parties(trop).erreur(), "trop de parties (plus de 64)");
    // Each part within the bound, their sum beyond it.
    const std::vector<std::string> longues(2, std::string(3000, 'a'));
    // Two parts of 3000 bytes make 6000, over 4096, though either one alone would fit.
    EXPECT_EQ(verifier_parties(longues).erreur(), "chemin trop long (plus de 4096 octets)");
    const std::vector<std::string> une_nulle = {"a", std::string("b\0", 2)};
    EXPECT_EQ(verifier_parties(une_nulle).erreur(), "chemin avec un octet nul");
}

}  // namespace
}  // namespace pondhaven
