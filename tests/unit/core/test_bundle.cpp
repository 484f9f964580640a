/*
 * Checks that a bundle of pages survives encoding and decoding, that a provider built from it
 * looks files up by exact path, and that damaged bytes are refused with one fixed message. The
 * three tests start from the same sample, so changing its paths or hashes shifts the expected
 * counts and lists.
 */
#include <gtest/gtest.h>

#include "core/bundle.hpp"

namespace pondhaven {
namespace {

ContenuBundle exemple() {
    ContenuBundle c;
    c.fichiers["/index.html"] = "<html>\x00\xff</html>";
    c.fichiers["/index.html"].push_back('\0');
    c.fichiers["/assets/a.js"] = std::string(100000, 'x');
    c.fichiers["/vide.txt"] = "";
    c.empreintes_scripts = {"'sha256-A='", "'sha256-B='"};
    c.empreintes_pages["/index.html"] = {"'sha256-C='"};
    // An empty list for a page: the round trip must keep the key although it carries no hash.
    c.empreintes_pages["/lancement.html"] = {};
    return c;
}

TEST(Bundle, AllerRetourSansPerte) {
    const auto contenu = exemple();
    auto encode = encoder_bundle(contenu);
    ASSERT_TRUE(encode.ok());
    EXPECT_LT(encode->size(), 2000u) << "le contenu repetitif doit etre compresse";
    auto decode = decoder_bundle(*encode);
    ASSERT_TRUE(decode.ok()) << decode.erreur();
    EXPECT_EQ(decode->fichiers, contenu.fichiers);
    EXPECT_EQ(decode->empreintes_scripts, contenu.empreintes_scripts);
    EXPECT_EQ(decode->empreintes_pages, contenu.empreintes_pages);
}

TEST(Bundle, FournisseurDonneLesOctetsEtLesEmpreintesDeChaquePage) {
    BundleEmbarque bundle(exemple());
    ASSERT_TRUE(bundle.chercher("/vide.txt").has_value());
    EXPECT_EQ(bundle.chercher("/vide.txt")->size(), 0u);
    EXPECT_FALSE(bundle.chercher("/absent.html").has_value());
    // The leading slash is part of the key.
    EXPECT_FALSE(bundle.chercher("index.html").has_value());
    EXPECT_EQ(bundle.empreintes_pour("/index.html"),
              (std::vector<std::string>{"'sha256-A='", "'sha256-B='", "'sha256-C='"}));
    // A page without a list of its own gets just the shared script hashes.
    EXPECT_EQ(bundle.empreintes_pour("/autre.html"), (std::vector<std::string>{"'sha256-A='", "'sha256-B='"}));
    EXPECT_EQ(bundle.cles().size(), 3u);
}

TEST(Bundle, DonneesAbimeesRefusees) {
    auto encode = encoder_bundle(exemple());
    ASSERT_TRUE(encode.ok());
    std::string tronque = encode->substr(0, encode->size() / 2);
    std::string inverse = *encode;
    // The length stays the same, so only the content can betray this damage.
    inverse[inverse.size() / 2] ^= 0x55;
    for (const std::string& mauvais : {tronque, inverse, std::string("pas du gzip"), std::string()}) {
        auto r = decoder_bundle(mauvais);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), "bundle illisible");
    }
}

}  // namespace
}  // namespace pondhaven
