/*
 * Builds small archives from JSON descriptions, unpacks them and checks either the resulting
 * package or the exact reason for its refusal. Most tests are tables: a description goes through
 * the fixture to the unpacker, and the case's name is attached to every failure so that the faulty
 * row can be found. The accepted cases fix how paths become keys and which entries are dropped;
 * the refused ones fix the messages. The last tests measure the limit on unpacked bytes, first
 * with a small limit passed in, then with the default one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "interface/paquet.hpp"
#include "outils.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace test;
using nlohmann::json;

// Puts a valid card and index page before the given entries, so that a case states only what it
// adds. They come first on purpose: an entry of the same name given by a case is then the later
// one, and the later one wins.
json base(json entrees) {
    json toutes =
        json::array({fichier("paquet.json", fiche("1.2.0", "0.1.0")), fichier("index.html", "<p>accueil</p>")});
    for (auto& e : entrees) toutes.push_back(e);
    return {{"entrees", toutes}};
}

// The keys in the order the package iterates over them. The expected lists are in byte order, so a
// name starting with 0xC3 comes after "/paquet.json", and a missing or extra file shows up as a
// difference between whole lists.
std::vector<std::string> cles(const PaquetDeplie& p) {
    std::vector<std::string> c;
    for (const auto& [cle, octets] : p.fichiers) c.push_back(cle);
    return c;
}

class Depliage : public ::testing::Test {
protected:
    DossierTemporaire m_dossier;
    // Goes through a real archive, built on disk under one fixed name, read into memory and
    // deleted before unpacking. The cases of a table can therefore share the same directory one
    // after the other.
    Resultat<PaquetDeplie> deplier(const json& description) {
        return deplier_paquet(archive_en_memoire(m_dossier, description));
    }
};

TEST_F(Depliage, UnPaquetCompletDonneSesFichiersSaFicheEtSesPagesPreparees) {
    auto p = deplier(base(json::array({
        fichier("assets/app.js", "console.log(1)"),
        fichier("lancement.html", "<style>p{}</style><script>x</script>"),
    })));
    ASSERT_TRUE(p.ok()) << p.erreur();
    EXPECT_EQ(p->version.texte(), "1.2.0");
    EXPECT_EQ(p->logiciel_minimum.texte(), "0.1.0");
    EXPECT_EQ(cles(*p), (std::vector<std::string>{"/assets/app.js", "/index.html", "/lancement.html", "/paquet.json"}));
    // The digests are kept in two places. This list must hold exactly one, and the different
    // digest of lancement.html is filed under that page's own key, so a page's inline script does
    // not end up in the list for the whole package.
    EXPECT_EQ(p->empreintes_scripts, std::vector<std::string>{"'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='"});
    EXPECT_EQ(p->empreintes_pages.at("/lancement.html"),
              std::vector<std::string>{"'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='"});
    // The stored page is not the archived one: its style tag has gained a nonce attribute holding
    // a placeholder, while the script tag is left as it was, being covered by a digest instead.
    EXPECT_EQ(p->fichiers.at("/lancement.html"),
              "<style nonce=\"" + std::string(kPlaceholderNonceStyle) + "\">p{}</style><script>x</script>");
}

// `cles` is the complete list of keys expected, so an ignored entry is checked by its absence.
// `contenus` is compared only where it is filled in, mainly to tell which of two entries with the
// same key was kept.
TEST_F(Depliage, LesCheminsEtLesEntreesSpecialesSuiventLesRegles) {
    struct Cas {
        const char* nom;
        json description;
        std::vector<std::string> cles;
        std::map<std::string, std::string> contenus;
    };
    // Paths are normalised before they are compared: "././assets//a.css" becomes "/assets/a.css",
    // and "./index.html" becomes the key that the base page already holds, whose content it
    // replaces. The "._" rule looks at the start of a file name, at any depth: "assets/._app.js"
    // is dropped but "a._b" is kept. Links are skipped without looking at their target, so even a
    // hard link to the existing index.html adds no key.
    const std::vector<Cas> cas = {
        {"./index.html et index.html sont une seule cle, la derniere gagne",
         base(json::array({fichier("./index.html", "deux"), fichier("././assets//a.css", "a")})),
         {"/assets/a.css", "/index.html", "/paquet.json"},
         {{"/index.html", "deux"}}},
        {"une entree en double remplace la premiere",
         base(json::array({fichier("a.css", "un"), fichier("a.css", "deux")})),
         {"/a.css", "/index.html", "/paquet.json"},
         {{"/a.css", "deux"}}},
        {"liens symboliques et liens durs ignores meme vers l'exterieur",
         base(json::array({{{"nom", "lien"}, {"type", "lien"}, {"cible", "/etc/passwd"}},
                           {{"nom", "haut"}, {"type", "lien"}, {"cible", "../../x"}},
                           {{"nom", "dur"}, {"type", "lien_dur"}, {"cible", "../../etc/passwd"}},
                           {{"nom", "dur2"}, {"type", "lien_dur"}, {"cible", "index.html"}}})),
         {"/index.html", "/paquet.json"},
         {}},
        {"dossiers ignores, leurs fichiers gardes",
         base(json::array({{{"nom", "assets"}, {"type", "dossier"}},
                           {{"nom", "./"}, {"type", "dossier"}},
                           fichier("assets/app.js", "1")})),
         {"/assets/app.js", "/index.html", "/paquet.json"},
         {}},
        {"compagnons ._ ignores",
         base(json::array({fichier("._index.html", "x"), fichier("assets/._app.js", "x"), fichier("a._b", "garde")})),
         {"/a._b", "/index.html", "/paquet.json"},
         {}},
        {"noms UTF-8 non ASCII gardes (pax)",
         base(json::array({fichier("\xc3\xa9t\xc3\xa9/\xe2\x82\xac.js", "x")})),
         {"/index.html", "/paquet.json", "/\xc3\xa9t\xc3\xa9/\xe2\x82\xac.js"},
         {}},
        {"noms UTF-8 non ASCII gardes (gnu)",
         {{"format", "gnu"}, {"entrees", base(json::array({fichier("\xc3\xa9.js", "x")}))["entrees"]}},
         {"/index.html", "/paquet.json", "/\xc3\xa9.js"},
         {}},
        {"un chemin reduit a . est ignore",
         base(json::array({fichier(".", "x")})),
         {"/index.html", "/paquet.json"},
         {}},
    };
    for (const auto& c : cas) {
        auto p = deplier(c.description);
        ASSERT_TRUE(p.ok()) << c.nom << " : " << p.erreur();
        EXPECT_EQ(cles(*p), c.cles) << c.nom;
        for (const auto& [cle, contenu] : c.contenus) EXPECT_EQ(p->fichiers.at(cle), contenu) << c.nom;
    }
}

// These two entries are combined by hand in the cases where the card or the page must be missing,
// broken or misplaced; base() would always supply valid ones.
TEST_F(Depliage, ChaqueDefautRefuseLePaquetAvecSonMessage) {
    const json index = fichier("index.html", "<p>");
    const json paquet = fichier("paquet.json", fiche("1.2.0"));
    struct Cas {
        const char* nom;
        json description;
        std::string attendu;
        bool prefixe = false;  // the rest of the message comes from a library
    };
    // Names that are not UTF-8 are given in hex because dump() throws on such strings. The 300 MiB
    // entry announces 314,572,800 bytes against a limit of 268,435,456, and must be refused for
    // its size, not as a truncated archive. The card made of 1,048,576 opening brackets must give
    // an error instead of exhausting the stack. Deflate shrinks data about 1032 times at best, so
    // the 8 MiB of zeros still take some 8 KiB and the cut at 3000 falls inside gros.bin, which
    // the message then names.
    const std::vector<Cas> cas = {
        {"chemin absolu", base(json::array({fichier("/x", "x")})), "chemin refuse : /x"},
        {"chemin qui remonte", base(json::array({fichier("../x", "x")})), "chemin refuse : ../x"},
        {"remontee au milieu", base(json::array({fichier("a/../b", "x")})), "chemin refuse : a/../b"},
        {"nom non UTF-8 (gnu)",
         {{"format", "gnu"}, {"entrees", {paquet, index, {{"nom_hex", "612fff2e6a73"}, {"texte", "x"}}}}},
         "chemin illisible"},
        {"nom non UTF-8 (pax)",
         {{"format", "pax"}, {"entrees", {paquet, index, {{"nom_hex", "c3282e6a73"}, {"texte", "x"}}}}},
         "chemin illisible"},
        {"dossier de premier niveau", {{"entrees", {paquet, fichier("dist/index.html", "<p>")}}}, "index.html absente"},
        {"pas de fiche", {{"entrees", {index}}}, "paquet.json absente"},
        {"fiche qui n'est pas du JSON",
         {{"entrees", {index, fichier("paquet.json", "{")}}},
         "paquet.json illisible : ",
         true},
        {"fiche sans logiciel_minimum",
         {{"entrees", {index, fichier("paquet.json", R"({"version":"1.0.0"})")}}},
         "paquet.json illisible : ",
         true},
        {"fiche avec une cle en double",
         {{"entrees",
           {index, fichier("paquet.json", R"({"version":"1.0.0","version":"1.0.0","logiciel_minimum":"0.1.0"})")}}},
         "paquet.json illisible : ",
         true},
        {"fiche dont la version n'est pas une chaine",
         {{"entrees", {index, fichier("paquet.json", R"({"version":1,"logiciel_minimum":"0.1.0"})")}}},
         "paquet.json illisible : ",
         true},
        {"fiche precedee d'une marque d'ordre des octets",
         {{"entrees", {index, fichier("paquet.json", "\xEF\xBB\xBF" + fiche("1.0.0"))}}},
         "paquet.json illisible : marque d'ordre des octets (BOM) avant la valeur"},
        {"fiche imbriquee sans fin",
         {{"entrees", {index, fichier("paquet.json", std::string(1 << 20, '['))}}},
         "paquet.json illisible : ",
         true},
        {"version illisible",
         {{"entrees", {index, fichier("paquet.json", fiche("v1.0.0"))}}},
         "paquet.json : version ",
         true},
        {"minimum illisible",
         {{"entrees", {index, fichier("paquet.json", fiche("1.0.0", "01.0.0"))}}},
         "paquet.json : minimum ",
         true},
        {"tar sans gzip", {{"gzip", false}, {"entrees", {paquet, index}}}, "archive : pas compressee avec gzip"},
        {"entete qui annonce plus de 256 Mio",
         {{"entrees", {paquet, index, {{"nom", "gros.bin"}, {"taille_annoncee", 300 * 1024 * 1024}}}}},
         "archive trop grosse une fois depliee"},
        {"archive tronquee dans l'entete", {{"tronquer", 20}, {"entrees", {paquet, index}}}, "archive : ", true},
        // A header that fails its checksum is never passed over: reading on
        // 512 bytes later could take bytes inside a file for entries.
        {"entete dont la somme de controle est fausse",
         {{"entrees", {paquet, index, {{"nom", "a.js"}, {"texte", "x"}, {"somme_fausse", true}}}}},
         "archive : ",
         true},
        {"bloc quelconque entre deux entrees",
         {{"entrees", {paquet, {{"type", "brut"}, {"hex", std::string(1024, 'a')}}, index}}},
         "archive : ",
         true},
        {"entete abime dont le contenu tient un entete valide",
         {{"entrees",
           {paquet, index, {{"nom", "a.bin"}, {"somme_fausse", true}, {"cachees", {fichier("evil.js", "alert(1)")}}}}}},
         "archive : ",
         true},
        {"gzip dans gzip", {{"gzip", 2}, {"entrees", {paquet, index}}}, "archive : ", true},
        {"trois couches de gzip", {{"gzip", 3}, {"entrees", {paquet, index}}}, "archive : ", true},
        {"archive tronquee dans un contenu",
         {{"tronquer", 3000}, {"entrees", {paquet, index, {{"nom", "gros.bin"}, {"zeros", 8 * 1024 * 1024}}}}},
         "gros.bin : ",
         true},
    };
    for (const auto& c : cas) {
        auto p = deplier(c.description);
        // Records a failure without leaving the test: there is no error text to compare for an
        // accepted package, and the remaining cases must still run.
        if (p.ok()) {
            ADD_FAILURE() << c.nom << " : accepte";
            continue;
        }
        if (c.prefixe) {
            EXPECT_TRUE(p.erreur().starts_with(c.attendu)) << c.nom << " : " << p.erreur();
            EXPECT_GT(p.erreur().size(), c.attendu.size()) << c.nom << " : the cause must be given";
        } else {
            EXPECT_EQ(p.erreur(), c.attendu) << c.nom;
        }
    }
}

TEST_F(Depliage, DesOctetsQuelconquesSontRefusesParLArchive) {
    // The 1024 zero bytes are the pair of empty blocks that ends a tar, so without compression
    // they could pass for an archive with no entries. The prefix checks that they are refused as
    // an archive, not later for a missing paquet.json.
    for (const std::string& octets : {std::string(), std::string("pas une archive du tout"), std::string(1024, '\0')}) {
        auto p = deplier_paquet(octets);
        ASSERT_FALSE(p.ok());
        EXPECT_TRUE(p.erreur().starts_with("archive : ")) << p.erreur();
    }
}

TEST_F(Depliage, UnEnteteAbimeNeFaitPasApparaitreLesEntreesCacheesDansUnContenu) {
    // The same body behind a sound header is a file holding bytes, nothing more.
    auto p = deplier(base(json::array({{{"nom", "a.bin"}, {"cachees", {fichier("evil.js", "alert(1)")}}}})));
    ASSERT_TRUE(p.ok()) << p.erreur();
    EXPECT_EQ(cles(*p), (std::vector<std::string>{"/a.bin", "/index.html", "/paquet.json"}));
    // The hidden entry takes a 512-byte header plus "alert(1)" padded to a 512-byte block, so at
    // least 1024 bytes must be found in the file that carries it.
    EXPECT_GE(p->fichiers.at("/a.bin").size(), 1024u);
}

TEST_F(Depliage, ToutOctetDecompresseCompteMemeDansLesEntreesIgnorees) {
    // A limit of 1,048,576 bytes, passed as the second argument, lets these cases cross it with
    // small archives instead of hundreds of megabytes.
    constexpr std::uint64_t kBorne = 1 << 20;
    const auto zeros = [](const char* nom, std::int64_t n) { return json{{"nom", nom}, {"zeros", n}}; };
    struct Cas {
        const char* nom;
        json entrees;
        bool accepte;
    };
    // Companions and links never reach the package, yet their bodies have to be decompressed to
    // get past them, so they count. In the last case two companions make 800,000 bytes, still
    // under the limit, and the kept file brings the total to 1,200,000: neither the ignored nor
    // the kept bytes are enough alone to cause the refusal.
    const std::vector<Cas> cas = {
        {"petit compagnon ._ sous la borne", json::array({zeros("._a", 100'000), zeros("garde.bin", 100'000)}), true},
        {"compagnon ._ au-dela de la borne", json::array({zeros("._a", 2 * kBorne)}), false},
        {"corps d'un lien dur au-dela de la borne",
         json::array({{{"nom", "lien"}, {"type", "lien_dur"}, {"cible", "index.html"}, {"zeros", 2 * kBorne}}}), false},
        {"compagnons et fichier gardes qui ensemble passent la borne",
         json::array({zeros("._a", 400'000), zeros("b/._b", 400'000), zeros("garde.bin", 400'000)}), false},
    };
    for (const auto& c : cas) {
        auto p = deplier_paquet(archive_en_memoire(m_dossier, base(c.entrees)), kBorne);
        if (c.accepte) {
            EXPECT_TRUE(p.ok()) << c.nom << " : " << p.erreur();
        } else if (p.ok()) {
            ADD_FAILURE() << c.nom << " : accepte";
        } else {
            EXPECT_EQ(p.erreur(), "archive trop grosse une fois depliee") << c.nom;
        }
    }
}

TEST_F(Depliage, UneBombeDansUnCompagnonEstRefuseeParLaBorneParDefaut) {
    const fs::path sortie = m_dossier / "bombe.tar.gz";
    // The entry is a companion that would be dropped anyway, and its zeros compress to a small
    // archive. No limit is passed to the unpacker, so the refusal shows that the default one also
    // covers ignored entries.
    fabriquer_archive(sortie, base(json::array({{{"nom", "._bombe"}, {"zeros", 4 * kOctetsDecompressesMax}}})));
    auto p = deplier_paquet(lire(sortie).value());
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.erreur(), "archive trop grosse une fois depliee");
}

TEST_F(Depliage, ExactementDeuxCentCinquanteSixMioSontAcceptesEtUnOctetDePlusRefuse) {
    const std::string texte_fiche = fiche("1.0.0");
    const std::string texte_index = "<p>";
    // What is left of 256 MiB once the card and the page are counted. The card is 46 bytes and the
    // page 3, so `reste` is 268,435,407. The first round can pass only if tar headers and padding
    // stay out of this sum.
    const std::int64_t reste = 268'435'456 - static_cast<std::int64_t>(texte_fiche.size() + texte_index.size());
    for (const std::int64_t en_plus : {0, 1}) {
        const fs::path sortie = m_dossier / "gros.tar.gz";
        // The big entry is split in two so that the limit applies to the sum.
        fabriquer_archive(sortie, {{"entrees",
                                    {fichier("paquet.json", texte_fiche),
                                     fichier("index.html", texte_index),
                                     {{"nom", "a.bin"}, {"zeros", reste / 2}},
                                     {{"nom", "b.bin"}, {"zeros", reste - reste / 2 + en_plus}}}}});
        auto p = deplier_paquet(lire(sortie).value());
        fs::remove(sortie);
        if (en_plus == 0) {
            ASSERT_TRUE(p.ok()) << p.erreur();
            EXPECT_EQ(p->fichiers.at("/b.bin").size(), static_cast<std::size_t>(reste - reste / 2));
        } else {
            ASSERT_FALSE(p.ok());
            EXPECT_EQ(p.erreur(), "archive trop grosse une fois depliee");
        }
    }
}

}  // namespace
}  // namespace pondhaven
