/*
 * Builds small image files byte by byte and checks what is read from them before any decoding: the
 * format, the announced size, and the limits on sides, pixels and encoded length. The builders
 * write headers and little else, so a huge size costs a few bytes to announce. Later tests cover
 * what a page can send or ask for: bytes as an array or Base64, raw RGBA pixels, bundle paths, and
 * files under the application's own directories. Most tests are tables run in a loop, with the
 * case name put in the failure trace.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/images.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

// PNG and JPEG store numbers with the high byte first, so be32(13) gives 00 00 00 0D. GIF, BMP and
// ICO use the little-endian helpers below.
std::string be32(std::uint32_t n) { return {char(n >> 24), char(n >> 16 & 0xff), char(n >> 8 & 0xff), char(n & 0xff)}; }
std::string be16(std::uint32_t n) { return {char(n >> 8 & 0xff), char(n & 0xff)}; }
std::string le16(std::uint32_t n) { return {char(n & 0xff), char(n >> 8 & 0xff)}; }
std::string le32(std::uint32_t n) { return le16(n & 0xffff) + le16(n >> 16); }

const std::string kSignature = "\x89PNG\r\n\x1a\n";

// The signature and an IHDR chunk (its CRC is not read here), then some bytes
// standing for the rest.
std::string png(std::uint32_t largeur, std::uint32_t hauteur) {
    // The explicit length 5 keeps the zeros that a plain literal would stop at. The signature
    // takes 8 bytes, the chunk length and name 8 more, so the width is at 16 and the height at 20;
    // cutting the result to 20 bytes leaves the width without its height.
    return kSignature + be32(13) + "IHDR" + be32(largeur) + be32(hauteur) + std::string("\x08\x06\0\0\0", 5) + "CRC!" +
           be32(0) + "IEND" + "CRC!";
}

// SOI, an APP0 segment, a DQT segment, then SOF`n` announcing the size.
std::string jpeg(std::uint32_t largeur, std::uint32_t hauteur, unsigned char sof = 0xC0) {
    // A segment length counts its own two bytes but not the marker: 2 + 14 gives 16 here, and 2 +
    // 65 gives 67 for the next one.
    std::string app0 = "\xFF\xE0" + be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    std::string dqt = "\xFF\xDB" + be16(67) + std::string(65, '\1');
    // The height comes before the width. The announced 17 is 2 for the length, 1 for the
    // precision, 4 for the size and 10 filler bytes. SOI, APP0 and DQT take 2 + 18 + 69 = 89
    // bytes, so the case cut to 90 bytes ends just after the first byte of this marker.
    std::string sofn =
        std::string("\xFF") + char(sof) + be16(17) + "\x08" + be16(hauteur) + be16(largeur) + std::string(10, '\1');
    return "\xFF\xD8" + app0 + dqt + sofn + "\xFF\xD9";
}

// A logical screen and `images` frames of the given size, each with a
// one-block LZW stream, preceded by a graphic control extension.
std::string gif(std::uint32_t largeur, std::uint32_t hauteur, std::uint32_t l_image, std::uint32_t h_image,
                int images = 1) {
    // The flag byte 0x80 announces a global table of two colours, hence the 6 bytes after it.
    std::string g = "GIF89a" + le16(largeur) + le16(hauteur) + std::string("\x80\0\0", 3) + std::string(6, '\0');
    for (int i = 0; i < images; ++i) {
        g += std::string("\x21\xF9\x04\0\0\0\0\0", 8);
        g += "\x2C" + le16(0) + le16(0) + le16(l_image) + le16(h_image) + std::string("\0", 1);
        g += std::string("\x02\x02\x44\x01\0", 5);
    }
    return g + "\x3B";
}

std::string dib(std::uint32_t largeur, std::int32_t hauteur) {
    // 4 + 4 + 4 + 2 + 2 + 24 makes the 40 bytes that the first field announces. A negative height
    // is stored in two's complement, -32 as 0xFFFFFFE0.
    return le32(40) + le32(largeur) + le32(static_cast<std::uint32_t>(hauteur)) + le16(1) + le16(32) +
           std::string(24, '\0');
}
std::string bmp(std::uint32_t largeur, std::int32_t hauteur) {
    // The file header is 14 bytes, so the pixels would start at 14 + 40 = 54. The file size field
    // stays 0.
    return "BM" + le32(0) + le32(0) + le32(54) + dib(largeur, hauteur);
}

// Directory sizes are one byte, where 0 stands for 256. They can disagree with the size in the
// image's own header, as several cases make them do.
struct EntreeIco {
    unsigned char largeur, hauteur;
    std::string donnees;
};
std::string ico(const std::vector<EntreeIco>& entrees) {
    std::string tete = std::string("\0\0\1\0", 4) + le16(static_cast<std::uint32_t>(entrees.size()));
    std::string donnees;
    // Data starts after the 6-byte head and 16 bytes per entry. With two entries the first lies at
    // 38, and the second at 78 when the first is a 40-byte DIB.
    std::size_t position = 6 + 16 * entrees.size();
    for (const auto& e : entrees) {
        tete += std::string{char(e.largeur), char(e.hauteur), 0, 0} + le16(1) + le16(32) +
                le32(static_cast<std::uint32_t>(e.donnees.size())) + le32(static_cast<std::uint32_t>(position));
        position += e.donnees.size();
        donnees += e.donnees;
    }
    return tete + donnees;
}

// An SVG is expected as 0 x 0, because no pixel size is taken from its text.
struct Attendu {
    FormatImage format;
    std::uint32_t largeur, hauteur;
};

TEST(EnteteImage, LaTailleAnnonceeEstLueEtBorneeAvantToutDecodage) {
    // The declared width of 99999 must not be refused here: an SVG has no pixels until it is
    // drawn, and taille_svg_bornee() bounds the drawn size.
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"99999\"/>";
    struct Cas {
        const char* nom;
        std::string octets;
        std::optional<Attendu> attendu;
        const char* erreur;  // part of the refusal
    };
    // The side limit and the pixel limit act separately. 4096 x 1024 is 4,194,304 pixels and
    // passes, 4096 x 4096 breaks only the pixel limit, and 4097 x 1 only the side limit. A
    // negative BMP height means rows from top to bottom and is read as its absolute value, while
    // INT32_MIN has no positive counterpart in 32 bits and is refused. A DIB inside an ICO stores
    // twice its height, so dib(256, 512) counts as 256 x 256. For animations, 100 frames of 65,536
    // pixels pass with 6,553,600 in total and 300 fail with 19,660,800.
    const std::vector<Cas> cas = {
        {"PNG", png(32, 16), Attendu{FormatImage::Png, 32, 16}, ""},
        {"PNG au bord", png(4096, 1024), Attendu{FormatImage::Png, 4096, 1024}, ""},
        {"PNG bombe 65535 x 65535", png(65535, 65535), std::nullopt, "image trop grande : 65535 x 65535"},
        {"PNG trop de pixels", png(4096, 4096), std::nullopt, "pixels au plus"},
        {"PNG cote trop long", png(4097, 1), std::nullopt, "4096 au plus de cote"},
        {"PNG largeur nulle", png(0, 10), std::nullopt, "image vide"},
        {"PNG taille negative", png(0x80000000u, 1), std::nullopt, "taille invalide"},
        {"PNG tronque", png(32, 16).substr(0, 20), std::nullopt, "tronquee"},
        {"PNG signature seule", kSignature, std::nullopt, "tronquee"},
        {"PNG sans IHDR", kSignature + be32(13) + "IDAT" + std::string(21, '\0'), std::nullopt, "IHDR"},
        {"JPEG", jpeg(640, 480), Attendu{FormatImage::Jpeg, 640, 480}, ""},
        {"JPEG progressif", jpeg(20, 10, 0xC2), Attendu{FormatImage::Jpeg, 20, 10}, ""},
        {"JPEG bombe", jpeg(65535, 65535), std::nullopt, "image trop grande"},
        {"JPEG hauteur nulle (DNL)", jpeg(100, 0), std::nullopt, "image vide"},
        {"JPEG tronque dans un segment", jpeg(640, 480).substr(0, 30), std::nullopt, "tronquee"},
        {"JPEG tronque dans le SOF", jpeg(640, 480).substr(0, 90), std::nullopt, "tronquee"},
        {"JPEG sans SOF avant SOS", "\xFF\xD8\xFF\xDA" + be16(2) + std::string(100, '\0'), std::nullopt, "sans taille"},
        {"JPEG segment de longueur 0", std::string("\xFF\xD8\xFF\xE0\0\0", 6), std::nullopt, "trop court"},
        {"JPEG octets quelconques apres SOI", "\xFF\xD8\xFF\xE0" + be16(4) + "ab" + "garbage", std::nullopt,
         "marqueur attendu"},
        {"GIF", gif(40, 30, 40, 30), Attendu{FormatImage::Gif, 40, 30}, ""},
        {"GIF ecran bombe", gif(65535, 65535, 1, 1), std::nullopt, "image trop grande"},
        {"GIF image plus grande que l'ecran", gif(10, 10, 65535, 2), std::nullopt, "dont une image fait 65535 x 2"},
        {"GIF 300 images de 256 x 256 (19 millions de pixels)", gif(256, 256, 256, 256, 300), std::nullopt,
         "animation GIF trop grande"},
        {"GIF 100 images de 256 x 256", gif(256, 256, 256, 256, 100), Attendu{FormatImage::Gif, 256, 256}, ""},
        {"GIF tronque", std::string("GIF89a\x10\0", 8), std::nullopt, "tronquee"},
        {"BMP", bmp(64, 32), Attendu{FormatImage::Bmp, 64, 32}, ""},
        {"BMP de haut en bas", bmp(64, -32), Attendu{FormatImage::Bmp, 64, 32}, ""},
        {"BMP bombe", bmp(30000, 30000), std::nullopt, "image trop grande"},
        {"BMP largeur negative", bmp(0xFFFFFFF0u, 10), std::nullopt, "taille invalide"},
        {"BMP hauteur la plus negative", bmp(10, INT32_MIN), std::nullopt, "taille invalide"},
        {"BMP en-tete inconnu", "BM" + std::string(12, '\0') + le32(200) + std::string(40, '\0'), std::nullopt,
         "en-tete DIB inconnu"},
        {"BMP tronque", bmp(64, 32).substr(0, 20), std::nullopt, "tronquee"},
        {"ICO, la plus grande entree", ico({{16, 16, dib(16, 32)}, {0, 0, dib(256, 512)}}),
         Attendu{FormatImage::Ico, 256, 256}, ""},
        {"ICO dont une entree PNG annonce 65535 x 65535", ico({{16, 16, dib(16, 32)}, {0, 0, png(65535, 65535)}}),
         std::nullopt, "image trop grande : 65535 x 65535"},
        {"ICO dont l'en-tete BMP d'une entree est une bombe", ico({{16, 16, dib(20000, 40000)}}), std::nullopt,
         "image trop grande : 20000 x 20000"},
        {"ICO entree PNG", ico({{0, 0, png(48, 48)}}), Attendu{FormatImage::Ico, 48, 48}, ""},
        {"ICO sans image", std::string("\0\0\1\0\0\0", 6), std::nullopt, "sans image"},
        {"ICO repertoire tronque", std::string("\0\0\1\0\3\0", 6) + std::string(20, '\0'), std::nullopt, "tronquee"},
        {"SVG", svg, Attendu{FormatImage::Svg, 0, 0}, ""},
        {"SVG avec BOM et commentaire", "\xEF\xBB\xBF  <!-- x --><svg>" + std::string("</svg>"),
         Attendu{FormatImage::Svg, 0, 0}, ""},
        {"SVG declarant des entites",
         "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><svg>&b;</svg>",
         std::nullopt, "entites"},
        {"XML qui n'est pas du SVG", "<html><svgx></svgx></html>", std::nullopt, "format d'image non reconnu"},
        {"SVG trop loin du debut", "<" + std::string(kDebutSvgMax, ' ') + "<svg></svg>", std::nullopt, "non reconnu"},
        {"octets quelconques", "\x13\x37garbage bytes", std::nullopt, "format d'image non reconnu"},
        {"aucun octet", "", std::nullopt, "aucun octet"},
        {"WebP (sans decodeur)", "RIFF" + le32(30) + "WEBPVP8 ", std::nullopt, "non reconnu"},
        {"trop long", png(8, 8) + std::string(kImageEncodeeMax, '\0'), std::nullopt, "image trop longue"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto entete = lire_entete_image(c.octets);
        if (c.attendu) {
            ASSERT_TRUE(entete) << entete.erreur();
            EXPECT_EQ(entete->format, c.attendu->format);
            EXPECT_EQ(entete->largeur, c.attendu->largeur);
            EXPECT_EQ(entete->hauteur, c.attendu->hauteur);
        } else {
            ASSERT_FALSE(entete);
            EXPECT_NE(entete.erreur().find(c.erreur), std::string::npos) << entete.erreur();
        }
    }
}

TEST(EnteteImage, AucunPrefixeDUneImageValideNeLitAuDelaDeSesOctets) {
    // Every cut of every format: a refusal or a size, never a read past the
    // end (the sanitizer build watches the reads).
    for (const std::string& entiere : {png(32, 16), jpeg(640, 480), gif(40, 30, 40, 30, 3), bmp(64, 32),
                                       ico({{0, 0, png(48, 48)}, {16, 16, dib(16, 32)}})}) {
        for (std::size_t n = 0; n < entiere.size(); ++n) {
            const std::string coupe = entiere.substr(0, n);  // its own buffer: ASan sees its end
            auto entete = lire_entete_image(coupe);
            // A cut may keep a complete header and still be accepted; the size must then be within
            // bounds.
            if (entete) {
                EXPECT_LE(entete->largeur, kImageCoteMax);
                EXPECT_GT(entete->largeur, 0u);
            }
        }
    }
}

TEST(EnteteImage, UnSvgTropGrandEstDessineDansLesBornesEnGardantSesProportions) {
    struct Cas {
        const char* nom;
        int largeur, hauteur;
        std::optional<TailleImage> attendue;
    };
    // 4000 x 4000 is scaled by 0.512 to 2048 x 2048, which is 4,194,304 pixels. For 100000 x 10
    // the long side gives 4096 / 100000, so the short one would be 0.41 and is kept at 1. 1000000
    // x 500000 keeps its ratio of 2: 2896 x 1448 is 4,193,408 pixels.
    const std::vector<Cas> cas = {
        {"dans les bornes", 300, 200, TailleImage{300, 200}},
        {"au bord", 2048, 2048, TailleImage{2048, 2048}},
        {"trop de pixels", 4000, 4000, TailleImage{2048, 2048}},
        {"cote trop long", 100000, 10, TailleImage{4096, 1}},
        {"enorme", 1000000, 500000, TailleImage{2896, 1448}},
        {"vide", 0, 10, std::nullopt},
        {"negative", -5, 10, std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto taille = taille_svg_bornee(c.largeur, c.hauteur);
        ASSERT_EQ(taille.has_value(), c.attendue.has_value());
        if (!taille) continue;
        EXPECT_EQ(taille->largeur, c.attendue->largeur);
        EXPECT_EQ(taille->hauteur, c.attendue->hauteur);
        // The bounded size must also satisfy the general size check, so that the two functions
        // agree on the limits.
        EXPECT_FALSE(!verifier_dimensions(taille->largeur, taille->hauteur));
    }
}

TEST(ImagesDeLaPage, LesOctetsViennentEnTableauOuEnBase64EtSontBornes) {
    struct Cas {
        const char* nom;
        Json valeur;
        std::optional<std::string> attendus;
    };
    // The limit is 6 decoded bytes, not characters: eight Base64 characters make 6 bytes and pass,
    // while twelve with one padding sign make 8 and fail. Array items must be whole numbers from 0
    // to 255.
    const std::vector<Cas> cas = {
        {"tableau", Json::array({0, 255, 128}), std::string("\x00\xFF\x80", 3)},
        {"tableau vide", Json::array(), std::string()},
        {"Base64", Json("AP+A"), std::string("\x00\xFF\x80", 3)},
        {"Base64 a la limite", Json("AAAAAAAA"), std::string(6, '\0')},
        {"Base64 trop long", Json("AAAAAAAAAAA="), std::nullopt},
        {"Base64 invalide", Json("AP+"), std::nullopt},
        {"256", Json::array({256}), std::nullopt},
        {"negatif", Json::array({-1}), std::nullopt},
        {"flottant", Json::array({1.5}), std::nullopt},
        {"chaine dans le tableau", Json::array({"1"}), std::nullopt},
        {"tableau trop long", Json(std::vector<int>(7, 1)), std::nullopt},
        {"objet", Json::object({{"0", 1}}), std::nullopt},
        {"null", Json(nullptr), std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto octets = lire_octets_page(&c.valeur, 6);
        ASSERT_EQ(bool(octets), c.attendus.has_value());
        if (octets) {
            EXPECT_EQ(*octets, *c.attendus);
        } else {
            // The message states the limit whatever the cause of the refusal, a wrong type
            // included.
            EXPECT_NE(octets.erreur().find("au plus 6 octets"), std::string::npos);
        }
    }
    EXPECT_FALSE(lire_octets_page(nullptr, 6));

    const std::string octets("\x00\x7F\xFF", 3);
    EXPECT_EQ(octets_en_json(octets, false), Json::array({0, 127, 255}));
    EXPECT_EQ(octets_en_json(octets, true), Json("AH//"));
    // Writing and then reading gives the same bytes back, at a limit equal to their count.
    const Json retour = octets_en_json(octets, false);
    EXPECT_EQ(*lire_octets_page(&retour, 3), octets);
}

TEST(ImagesDeLaPage, LesPixelsBrutsOntExactementLaLongueurDeLeurTaille) {
    struct Cas {
        const char* nom;
        std::size_t longueur;
        std::uint32_t largeur, hauteur;
        const char* erreur;  // empty: accepted
    };
    // 2 x 3 pixels of 4 bytes need 24. In the last two cases the length does fit the size, 0 for 0
    // x 3 and 67,108,864 for 4096 x 4096, so the refusal has to come from the size itself.
    const std::vector<Cas> cas = {
        {"exacte", 2 * 3 * 4, 2, 3, ""},
        {"un octet de moins", 2 * 3 * 4 - 1, 2, 3, "23 octets pour 2 x 3, 24 attendus"},
        {"un octet de plus", 2 * 3 * 4 + 1, 2, 3, "25 octets pour 2 x 3, 24 attendus"},
        {"RGB au lieu de RGBA", 2 * 3 * 3, 2, 3, "18 octets"},
        {"aucun pixel", 0, 0, 3, "image vide"},
        {"trop de pixels", 4096u * 4096 * 4, 4096, 4096, "pixels au plus"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto v = verifier_rgba(c.longueur, c.largeur, c.hauteur);
        if (*c.erreur == '\0') {
            EXPECT_TRUE(v) << v.erreur();
        } else {
            ASSERT_FALSE(v);
            EXPECT_NE(v.erreur().find(c.erreur), std::string::npos) << v.erreur();
        }
    }
    // A side has to be a whole JSON number from 1 to 4096; the text "4" is not converted.
    for (const Json& cote : {Json(0), Json(4097), Json(-1), Json(2.5), Json("4"), Json(nullptr)})
        EXPECT_FALSE(lire_cote(&cote)) << cote.dump();
    const Json cote(4096);
    EXPECT_EQ(*lire_cote(&cote), 4096u);
}

TEST(ImagesDeLaPage, UnCheminDuBundleNeRemontePasAuDessusDeSaRacine) {
    struct Cas {
        const char* chemin;
        std::optional<std::string> cle;
    };
    // Going up is counted along the path: assets/../../a.png goes down one level and up two, so it
    // leaves the root and gives no key. A path that names nothing below the root gives none
    // either.
    const std::vector<Cas> cas = {
        {"assets/a.png", "/assets/a.png"},
        {"/assets/a.png", "/assets/a.png"},
        {"./assets/../assets//a.png", "/assets/a.png"},
        {"../a.png", std::nullopt},
        {"assets/../../a.png", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        EXPECT_EQ(cle_de_bundle(c.chemin), c.cle);
    }
    // The explicit length keeps the zero byte in the string; such a path gets no key.
    EXPECT_EQ(cle_de_bundle(std::string("a\0b", 3)), std::nullopt);
}

TEST(ImagesDeLaPage, LesDossiersPermisSontCeuxDeLApplication) {
    // The order is data, configuration, cache, and HOME supplies the defaults when the XDG
    // variables are missing.
    EXPECT_EQ(dossiers_images(test::lecteur({{"HOME", "/h"}}), "app"),
              (std::vector<std::filesystem::path>{"/h/.local/share/app", "/h/.config/app", "/h/.cache/app"}));
    EXPECT_EQ(dossiers_images(
                  test::lecteur(
                      {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}}),
                  "app"),
              (std::vector<std::filesystem::path>{"/d/app", "/c/app", "/k/app"}));
    // A relative cache directory is not used.
    EXPECT_EQ(dossiers_images(test::lecteur({{"HOME", "/h"}, {"XDG_CACHE_HOME", "k"}}), "app").back(),
              std::filesystem::path("/h/.cache/app"));
    EXPECT_TRUE(dossiers_images(test::lecteur({}), "app").empty());
}

TEST(ImagesDeLaPage, UnFichierNEstLuQueDansLesDossiersDeLApplication) {
    test::DossierTemporaire d;
    // `donnees` is the permitted directory and `dehors` its neighbour. Of the links made below,
    // one leads out by a file, one leads out by a directory, and one stays inside.
    const auto donnees = d / "donnees";
    const auto dehors = d / "dehors";
    std::filesystem::create_directories(donnees / "sous");
    std::filesystem::create_directories(dehors);
    test::ecrire(donnees / "sous" / "a.png", "a");
    test::ecrire(dehors / "id_rsa", "secret");
    std::filesystem::create_symlink(dehors / "id_rsa", donnees / "lien_dehors");
    std::filesystem::create_symlink(dehors, donnees / "dossier_dehors");
    std::filesystem::create_symlink(donnees / "sous" / "a.png", donnees / "lien_dedans");
    // A root reached through a link is the same root.
    std::filesystem::create_symlink(donnees, d / "racine_liee");
    // The second root does not exist; it must not prevent files under the first from being found.
    const std::vector<std::filesystem::path> racines = {d / "racine_liee", d / "absente"};

    struct Cas {
        const char* nom;
        std::string chemin;
        std::optional<std::filesystem::path> attendu;
        const char* erreur;
    };
    const auto dans = (d / "racine_liee").string();
    // Links and .. have to be resolved before permission is judged, so a path that is spelled
    // under the root can still be refused. The `_x` case shares the root's spelling but not its
    // directory, which is why a plain text prefix is not enough. A missing file is reported as not
    // found inside a root and as outside elsewhere.
    const std::vector<Cas> cas = {
        {"fichier du dossier", dans + "/sous/a.png", donnees / "sous" / "a.png", ""},
        {"par le dossier resolu", donnees.string() + "/sous/a.png", donnees / "sous" / "a.png", ""},
        {"avec . et ..", dans + "/sous/./../sous/a.png", donnees / "sous" / "a.png", ""},
        {"lien qui reste dedans", dans + "/lien_dedans", donnees / "sous" / "a.png", ""},
        {"remonter par ..", dans + "/../dehors/id_rsa", std::nullopt, "hors des dossiers"},
        {"lien qui sort", dans + "/lien_dehors", std::nullopt, "hors des dossiers"},
        {"dossier lie qui sort", dans + "/dossier_dehors/id_rsa", std::nullopt, "hors des dossiers"},
        {"ailleurs", (dehors / "id_rsa").string(), std::nullopt, "hors des dossiers"},
        {"prefixe sans separateur", dans + "_x/a.png", std::nullopt, "hors des dossiers"},
        {"la racine elle-meme", dans, std::nullopt, "hors des dossiers"},
        {"absent", dans + "/rien.png", std::nullopt, "introuvable"},
        {"relatif", "sous/a.png", std::nullopt, "chemin relatif"},
        {"racine absente", (d / "absente" / "a.png").string(), std::nullopt, "introuvable"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto chemin = chemin_image_permis(c.chemin, racines);
        if (c.attendu) {
            ASSERT_TRUE(chemin) << chemin.erreur();
            // The result is the resolved path, without links, and the temporary directory may
            // itself lie behind one, hence canonical() on the expected side.
            EXPECT_EQ(*chemin, std::filesystem::canonical(*c.attendu));
        } else {
            ASSERT_FALSE(chemin) << *chemin;
            EXPECT_NE(chemin.erreur().find(c.erreur), std::string::npos) << chemin.erreur();
        }
    }
}

}  // namespace
}  // namespace pondhaven
