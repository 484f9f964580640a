/*
 * Recognises an image by its first bytes and reads the size its header announces, so that
 * oversized or malformed input is refused before anything is decoded. lire_entete_image checks the
 * length, then hands the bytes to one reader per format; these share a bounds-checked Lecteur, and
 * the raster ones pass their sizes through verifier_dimensions. The rest applies the same limits
 * to other inputs: sides and RGBA buffers, byte arrays or Base64 in JSON, and sizes for drawing an
 * SVG. It also turns bundle paths into keys and confines image paths to the application's own
 * directories, following links before it accepts one.
 */
#include "core/images.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/base64.hpp"
#include "common/dossiers.hpp"

namespace pondhaven {
namespace {

constexpr std::string_view kSignaturePng = "\x89PNG\r\n\x1a\n";
// Bounds the marker loop of entete_jpeg: a file made of thousands of tiny segments is refused
// instead of being walked to its end.
constexpr std::size_t kSegmentsJpegMax = 4096;
constexpr std::size_t kImagesGifMax = 4096;

// Reads integers at an offset, or says the bytes stop before.
class Lecteur {
public:
    // Keeps a view, not a copy: the bytes must outlive the reader. The integer readers check
    // nothing themselves, so each caller first asks a() for the whole span it is about to read.
    explicit Lecteur(std::string_view octets) : m_octets(octets) {}
    bool a(std::size_t position, std::size_t longueur) const {
        // The position is compared first so that the subtraction cannot wrap. Adding position and
        // longueur instead could overflow on a huge offset and seem to fit.
        return position <= m_octets.size() && longueur <= m_octets.size() - position;
    }
    // The cast to unsigned char matters: where char is signed, byte 0xFF would otherwise widen to
    // 0xFFFFFFFF and spoil the shifts built on it.
    std::uint32_t u8(std::size_t p) const { return static_cast<unsigned char>(m_octets[p]); }
    std::uint32_t be16(std::size_t p) const { return u8(p) << 8 | u8(p + 1); }
    std::uint32_t be32(std::size_t p) const { return be16(p) << 16 | be16(p + 2); }
    std::uint32_t le16(std::size_t p) const { return u8(p) | u8(p + 1) << 8; }
    std::uint32_t le32(std::size_t p) const { return le16(p) | le16(p + 2) << 16; }
    std::size_t taille() const { return m_octets.size(); }
    std::string_view depuis(std::size_t p) const { return m_octets.substr(p); }

private:
    std::string_view m_octets;
};

std::string tronquee(std::string_view format) { return "image " + std::string(format) + " tronquee"; }

// Narrows to 32 bits only after the check, when both sides are known to be within kImageCoteMax,
// so the casts lose nothing.
Resultat<EnteteImage> avec_dimensions(FormatImage format, std::uint64_t largeur, std::uint64_t hauteur) {
    PONDHAVEN_VERIFIER(verifier_dimensions(largeur, hauteur));
    return EnteteImage{format, static_cast<std::uint32_t>(largeur), static_cast<std::uint32_t>(hauteur)};
}

// The size an IHDR announces, unchecked.
Resultat<TailleImage> taille_png(const Lecteur& l) {
    // signature, then the IHDR chunk: length 13, type, width, height, 5 bytes, CRC.
    if (!l.a(0, 8 + 8 + 13)) return erreur(tronquee("PNG"));
    // The chunk starts at offset 8, with its length there and its type at 12, which puts the width
    // at 16 and the height at 20.
    if (l.be32(8) != 13 || l.depuis(12).substr(0, 4) != "IHDR") return erreur("image PNG sans en-tete IHDR");
    const std::uint32_t largeur = l.be32(16), hauteur = l.be32(20);
    // Anything above 2^31 - 1 would not fit the int fields of TailleImage. The application's own
    // limits are left to the callers, entete_png and entete_ico.
    if (largeur > 0x7fffffffu || hauteur > 0x7fffffffu) return erreur("image PNG de taille invalide");
    return TailleImage{static_cast<int>(largeur), static_cast<int>(hauteur)};
}

Resultat<EnteteImage> entete_png(const Lecteur& l) {
    PONDHAVEN_ESSAYER(TailleImage t, taille_png(l));
    return avec_dimensions(FormatImage::Png, static_cast<std::uint32_t>(t.largeur),
                           static_cast<std::uint32_t>(t.hauteur));
}

bool est_sof(std::uint32_t marqueur) {
    // C4, C8 and CC lie in the range of the frame headers but are not frames (Huffman tables, a
    // reserved code, arithmetic conditioning), so no size can be read from them.
    return marqueur >= 0xC0 && marqueur <= 0xCF && marqueur != 0xC4 && marqueur != 0xC8 && marqueur != 0xCC;
}

// Walks from marker to marker until a frame header gives the size. At the top of each turn p must
// be on an 0xFF; after the fill bytes it is on the marker code itself, and the offsets below count
// from there.
Resultat<EnteteImage> entete_jpeg(const Lecteur& l) {
    std::size_t p = 2;  // after SOI
    for (std::size_t segments = 0; segments < kSegmentsJpegMax; ++segments) {
        if (!l.a(p, 1)) return erreur(tronquee("JPEG"));
        if (l.u8(p) != 0xFF) return erreur("image JPEG invalide : marqueur attendu");
        while (l.a(p, 1) && l.u8(p) == 0xFF) ++p;  // fill bytes
        if (!l.a(p, 1)) return erreur(tronquee("JPEG"));
        const std::uint32_t marqueur = l.u8(p);
        if (marqueur == 0x01 || marqueur == 0xD8 || (marqueur >= 0xD0 && marqueur <= 0xD7)) {
            ++p;  // a marker without a segment
            continue;
        }
        // The end of the image (D9) or the start of the compressed data (DA) came before any frame
        // header. An 0xFF followed by 00 is a data byte, not a marker.
        if (marqueur == 0xD9 || marqueur == 0xDA || marqueur == 0x00)
            return erreur("image JPEG sans taille avant ses donnees");
        if (!l.a(p + 1, 2)) return erreur(tronquee("JPEG"));
        const std::uint32_t longueur = l.be16(p + 1);
        // The length counts its own two bytes, so 0 or 1 is impossible.
        if (longueur < 2) return erreur("image JPEG invalide : segment trop court");
        if (est_sof(marqueur)) {
            if (longueur < 8) return erreur("image JPEG invalide : segment SOF trop court");
            if (!l.a(p + 1, 7)) return erreur(tronquee("JPEG"));
            // From the marker code: length at +1, precision at +3, height at +4, width at +6. The
            // height is stored first, hence the swapped order of the arguments.
            return avec_dimensions(FormatImage::Jpeg, l.be16(p + 6), l.be16(p + 4));
        }
        // The length leaves out the marker code, hence the 1. With the code at 3 and a length of
        // 16, p becomes 20, where the next 0xFF is expected.
        p += 1 + longueur;
    }
    return erreur("image JPEG invalide : trop de segments avant sa taille");
}

// Bytes taken by a colour table, or 0 when bit 7 says there is none. The low three bits give its
// size: 0x81 means 2 << 1 = 4 colours of 3 bytes, so 12 bytes; 0x87 means 256 colours, so 768.
std::size_t taille_table_gif(std::uint32_t drapeaux) { return (drapeaux & 0x80) ? 3u * (2u << (drapeaux & 7)) : 0; }

// Skips data sub-blocks; false when the bytes stop first.
bool sauter_sous_blocs(const Lecteur& l, std::size_t& p) {
    while (l.a(p, 1)) {
        const std::uint32_t n = l.u8(p);
        ++p;
        if (n == 0) return true;
        if (!l.a(p, n)) return false;
        p += n;
    }
    return false;
}

Resultat<EnteteImage> entete_gif(const Lecteur& l) {
    // The 6-byte signature and the 7-byte screen descriptor: width at 6, height at 8, flags at 10.
    if (!l.a(0, 13)) return erreur(tronquee("GIF"));
    PONDHAVEN_ESSAYER(EnteteImage entete, avec_dimensions(FormatImage::Gif, l.le16(6), l.le16(8)));
    // Every frame is kept while the image loads: their sizes and their
    // number are checked too, as far as the bytes go (the decoder refuses
    // what is cut short).
    std::size_t p = 13 + taille_table_gif(l.u8(10));
    std::uint64_t pixels = 0;
    std::size_t images = 0;
    while (l.a(p, 1)) {
        const std::uint32_t bloc = l.u8(p);
        if (bloc == 0x3B) break;  // trailer
        if (bloc == 0x21) {
            // This may step past the end of the bytes; sauter_sous_blocs checks p before it reads
            // and returns false then.
            p += 2;  // introducer, label
            if (!sauter_sous_blocs(l, p)) break;
        } else if (bloc == 0x2C) {
            if (!l.a(p, 10)) break;
            const std::uint32_t largeur = l.le16(p + 5), hauteur = l.le16(p + 7);
            if (largeur > kImageCoteMax || hauteur > kImageCoteMax)
                return erreur("image GIF dont une image fait " + std::to_string(largeur) + " x " +
                              std::to_string(hauteur) + " (" + std::to_string(kImageCoteMax) + " au plus de cote)");
            // Each side has just been bounded and the total is checked at every frame, so the sum
            // stops growing soon after it passes the limit.
            pixels += std::uint64_t(largeur) * hauteur;
            if (++images > kImagesGifMax || pixels > kPixelsAnimationMax)
                return erreur("animation GIF trop grande (" + std::to_string(kImagesGifMax) + " images et " +
                              std::to_string(kPixelsAnimationMax) + " pixels au plus)");
            p += 10 + taille_table_gif(l.u8(p + 9)) + 1;  // descriptor, local table, LZW code size
            if (!sauter_sous_blocs(l, p)) break;
        } else {
            break;  // what follows is not GIF: the decoder says so
        }
    }
    return entete;
}

// The size a DIB header (BMP, or an ICO entry stored as BMP) announces.
Resultat<TailleImage> taille_dib(const Lecteur& l, std::size_t p, std::string_view format) {
    if (!l.a(p, 4)) return erreur(tronquee(format));
    const std::uint32_t taille = l.le32(p);
    // The 12-byte header stores its sides as 16-bit numbers; the longer ones accepted below use
    // signed 32-bit numbers, so their sides are at other offsets.
    if (taille == 12) {
        if (!l.a(p, 8)) return erreur(tronquee(format));
        return TailleImage{static_cast<int>(l.le16(p + 4)), static_cast<int>(l.le16(p + 6))};
    }
    if (taille < 16 || taille > 124) return erreur("image " + std::string(format) + " : en-tete DIB inconnu");
    if (!l.a(p, 12)) return erreur(tronquee(format));
    const auto largeur = static_cast<std::int32_t>(l.le32(p + 4));
    const auto hauteur = static_cast<std::int32_t>(l.le32(p + 8));
    // A negative height is a top-down image.
    if (largeur < 0 || hauteur == INT32_MIN) return erreur("image " + std::string(format) + " de taille invalide");
    // INT32_MIN was refused above because its opposite does not fit in 32 bits. A height of -64
    // comes out as 64.
    return TailleImage{largeur, hauteur < 0 ? -hauteur : hauteur};
}

Resultat<EnteteImage> entete_bmp(const Lecteur& l) {
    // The DIB header follows a 14-byte file header.
    PONDHAVEN_ESSAYER(TailleImage t, taille_dib(l, 14, "BMP"));
    return avec_dimensions(FormatImage::Bmp, static_cast<std::uint32_t>(t.largeur),
                           static_cast<std::uint32_t>(t.hauteur));
}

// Checks every entry and returns the size of the one with the most pixels, the first of them when
// several are equal. One entry that fails its checks refuses the whole file.
Resultat<EnteteImage> entete_ico(const Lecteur& l) {
    if (!l.a(0, 6)) return erreur(tronquee("ICO"));
    const std::size_t nombre = l.le16(4);
    if (nombre == 0) return erreur("image ICO sans image");
    // The whole directory must be there before any entry is read: 2 entries need 6 + 32 = 38
    // bytes.
    if (!l.a(6, 16 * nombre)) return erreur(tronquee("ICO"));
    EnteteImage plus_grande{FormatImage::Ico, 0, 0};
    for (std::size_t i = 0; i < nombre; ++i) {
        const std::size_t e = 6 + 16 * i;
        // A side is stored in one byte, where 0 stands for 256.
        std::uint64_t largeur = l.u8(e) ? l.u8(e) : 256, hauteur = l.u8(e + 1) ? l.u8(e + 1) : 256;
        // The decoder takes the size from the entry's own header: it is
        // checked too when it is there.
        const std::size_t position = l.le32(e + 12);
        if (l.a(position, kSignaturePng.size()) && l.depuis(position).substr(0, 8) == kSignaturePng) {
            // The new Lecteur starts at the entry, so the offsets of taille_png hold there. The
            // PNG's own size replaces the directory's, even when it is smaller.
            PONDHAVEN_ESSAYER(TailleImage t, taille_png(Lecteur(l.depuis(position))));
            largeur = static_cast<std::uint32_t>(t.largeur);
            hauteur = static_cast<std::uint32_t>(t.hauteur);
        } else if (l.a(position, 12)) {
            PONDHAVEN_ESSAYER(TailleImage t, taille_dib(l, position, "ICO"));
            // The larger of the two announced sizes is kept, so neither can hide the other. A
            // directory saying 32 x 32 with a header of 48 x 96 gives 48 x 48, the header's height
            // covering two layers.
            largeur = std::max<std::uint64_t>(largeur, static_cast<std::uint32_t>(t.largeur));
            hauteur = std::max<std::uint64_t>(hauteur, static_cast<std::uint32_t>(t.hauteur) / 2);  // image and mask
        }
        PONDHAVEN_VERIFIER(verifier_dimensions(largeur, hauteur));
        if (largeur * hauteur > std::uint64_t(plus_grande.largeur) * plus_grande.hauteur) {
            plus_grande.largeur = static_cast<std::uint32_t>(largeur);
            plus_grande.hauteur = static_cast<std::uint32_t>(hauteur);
        }
    }
    return plus_grande;
}

bool espace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// nullopt means the bytes are not SVG and lets the caller report an unknown format; an error
// inside the optional means they are SVG but refused.
std::optional<Resultat<EnteteImage>> entete_svg(std::string_view octets) {
    std::string_view texte = octets;
    // A UTF-8 byte order mark may come before the first "<".
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);
    std::size_t debut = 0;
    while (debut < texte.size() && debut < kDebutSvgMax && espace(texte[debut])) ++debut;
    if (debut >= texte.size() || texte[debut] != '<') return std::nullopt;
    const std::string_view tete = texte.substr(0, kDebutSvgMax);
    bool racine = false;
    for (std::size_t p = tete.find("<svg"); p != std::string_view::npos; p = tete.find("<svg", p + 1)) {
        const std::size_t apres = p + 4;
        // The character after the name must end it, so "<svgfoo" is not taken for the root. A name
        // cut off by the end of the examined head does not count either.
        if (apres < tete.size() && (espace(tete[apres]) || tete[apres] == '>' || tete[apres] == '/')) {
            racine = true;
            break;
        }
    }
    if (!racine) return std::nullopt;
    // Entities expand inside the XML parser, before any size is known: a
    // few hundred bytes of them can stand for gigabytes of text.
    if (texte.find("<!ENTITY") != std::string_view::npos)
        return Resultat<EnteteImage>(erreur("image SVG declarant des entites refusee"));
    // 0 x 0 stands for a size not read here. verifier_dimensions would refuse it, so it is not
    // called.
    return Resultat<EnteteImage>(EnteteImage{FormatImage::Svg, 0, 0});
}

// Compares whole path elements, so "/a/bc" is not inside "/a/b". At least one element must follow
// the root: the root itself is not inside itself. Neither path is looked up on disk, so links
// count only if the caller has resolved them.
bool dans(const std::filesystem::path& chemin, const std::filesystem::path& racine) {
    auto [r, c] = std::mismatch(racine.begin(), racine.end(), chemin.begin(), chemin.end());
    // A root written with a trailing "/" ends with an empty element.
    if (r != racine.end() && r->empty() && std::next(r) == racine.end()) r = racine.end();
    return r == racine.end() && c != chemin.end();
}

}  // namespace

std::string_view nom_format(FormatImage format) {
    switch (format) {
        case FormatImage::Png:
            return "png";
        case FormatImage::Jpeg:
            return "jpeg";
        case FormatImage::Gif:
            return "gif";
        case FormatImage::Bmp:
            return "bmp";
        case FormatImage::Ico:
            return "ico";
        case FormatImage::Svg:
            return "svg";
    }
    // Reached only by a value that matches none of the cases above.
    return "";
}

// The sides are bounded before they are multiplied: 2^32 x 2^32 would wrap to 0 in 64 bits and
// pass the pixel limit. The factor 4 is the bytes of one decoded pixel.
Vide verifier_dimensions(std::uint64_t largeur, std::uint64_t hauteur) {
    const std::string taille = std::to_string(largeur) + " x " + std::to_string(hauteur);
    if (largeur == 0 || hauteur == 0) return erreur("image vide (" + taille + ")");
    if (largeur > kImageCoteMax || hauteur > kImageCoteMax)
        return erreur("image trop grande : " + taille + " (" + std::to_string(kImageCoteMax) + " au plus de cote)");
    if (largeur * hauteur * 4 > kImageDecodeeMax)
        return erreur("image trop grande : " + taille + " (" + std::to_string(kImageDecodeeMax / 4) +
                      " pixels au plus)");
    return {};
}

Resultat<EnteteImage> lire_entete_image(std::string_view octets) {
    if (octets.size() > kImageEncodeeMax)
        return erreur("image trop longue : " + std::to_string(octets.size()) + " octets (" +
                      std::to_string(kImageEncodeeMax) + " au plus)");
    if (octets.empty()) return erreur("image vide (aucun octet)");
    const Lecteur l(octets);
    if (octets.starts_with(kSignaturePng)) return entete_png(l);
    if (octets.starts_with("\xFF\xD8\xFF")) return entete_jpeg(l);
    if (octets.starts_with("GIF87a") || octets.starts_with("GIF89a")) return entete_gif(l);
    if (octets.starts_with("BM")) return entete_bmp(l);
    // The explicit length is needed because these signatures contain zero bytes, at which a plain
    // literal would be cut.
    if (octets.starts_with(std::string_view("\0\0\1\0", 4)) || octets.starts_with(std::string_view("\0\0\2\0", 4)))
        return entete_ico(l);
    // Tried last, since SVG is text with no fixed signature and has to be searched for.
    if (auto svg = entete_svg(octets)) return std::move(*svg);
    return erreur("format d'image non reconnu (PNG, JPEG, GIF, BMP, ICO ou SVG attendu)");
}

std::optional<TailleImage> taille_svg_bornee(int largeur, int hauteur) {
    if (largeur <= 0 || hauteur <= 0) return std::nullopt;
    if (verifier_dimensions(largeur, hauteur)) return TailleImage{largeur, hauteur};
    const double l = largeur, h = hauteur;
    // The strictest of three scales, applied to both sides to keep the proportions. The pixel
    // limit goes through a square root because the scale counts twice in the area: four times too
    // many pixels gives 0.5.
    const double echelle = std::min({kImageCoteMax / l, kImageCoteMax / h, std::sqrt(kImageDecodeeMax / 4 / (l * h))});
    // Rounding down stays within the limits; the minimum of 1 keeps a very thin drawing from
    // losing a side.
    return TailleImage{std::max(1, static_cast<int>(std::floor(l * echelle))),
                       std::max(1, static_cast<int>(std::floor(h * echelle)))};
}

Resultat<std::string> lire_octets_page(const Json* valeur, std::size_t taille_max) {
    const std::string attendu =
        "un tableau d'au plus " + std::to_string(taille_max) + " octets (entiers de 0 a 255) ou leur Base64";
    if (!valeur) return erreur(attendu);
    if (valeur->is_string()) {
        const auto& texte = valeur->get_ref<const std::string&>();
        // Refuses an overlong text before decoding it. Four characters give three bytes, of which
        // padding may remove two, hence the + 2: with a limit of 10, 16 characters count as 12 and
        // pass, and the exact size is checked after decoding.
        if (texte.size() / 4 * 3 > taille_max + 2) return erreur(attendu);
        auto octets = decoder_base64(texte);
        if (!octets || octets->size() > taille_max) return erreur(attendu);
        return std::move(*octets);
    }
    if (!valeur->is_array() || valeur->size() > taille_max) return erreur(attendu);
    std::string octets;
    octets.reserve(valeur->size());
    for (const Json& element : *valeur) {
        if (!element.is_number_integer()) return erreur(attendu);
        // An unsigned JSON number above the signed range turns negative here and is refused by the
        // next test. Decimals such as 1.0 were already refused as not being integers.
        const auto n = element.get<std::int64_t>();
        if (n < 0 || n > 255) return erreur(attendu);
        octets.push_back(static_cast<char>(n));
    }
    return octets;
}

Json octets_en_json(std::string_view octets, bool base64) {
    if (base64) return Json(encoder_base64(octets));
    Json tableau = Json::array();
    tableau.get_ref<Json::array_t&>().reserve(octets.size());
    // Without the cast, a byte such as 0xFF could be written as -1 instead of 255, which
    // lire_octets_page would not take back.
    for (char c : octets) tableau.push_back(static_cast<unsigned char>(c));
    return tableau;
}

Resultat<std::uint32_t> lire_cote(const Json* valeur) {
    if (valeur && valeur->is_number_integer()) {
        const auto n = valeur->get<std::int64_t>();
        if (n >= 1 && n <= kImageCoteMax) return static_cast<std::uint32_t>(n);
    }
    return erreur("un entier de 1 a " + std::to_string(kImageCoteMax));
}

Vide verifier_rgba(std::size_t longueur, std::uint32_t largeur, std::uint32_t hauteur) {
    // Comes before the product, which is then computed from bounded sides. 2 x 3 pixels need
    // exactly 24 bytes; a longer buffer is refused as well as a shorter one.
    PONDHAVEN_VERIFIER(verifier_dimensions(largeur, hauteur));
    const std::uint64_t attendus = std::uint64_t(largeur) * hauteur * 4;
    if (longueur != attendus)
        return erreur("pixels RGBA : " + std::to_string(longueur) + " octets pour " + std::to_string(largeur) + " x " +
                      std::to_string(hauteur) + ", " + std::to_string(attendus) + " attendus");
    return {};
}

// Resolves the path by text alone into a key that starts with "/": "a/./b//../c" gives "/a/c".
// nullopt when it climbs above the root, holds a zero byte, or names nothing, as "", "/" and
// "a/.." do.
std::optional<std::string> cle_de_bundle(std::string_view chemin) {
    std::vector<std::string_view> parties;
    while (!chemin.empty()) {
        const std::size_t fin = chemin.find('/');
        const std::string_view partie = chemin.substr(0, fin);
        chemin = fin == std::string_view::npos ? std::string_view() : chemin.substr(fin + 1);
        if (partie.find('\0') != std::string_view::npos) return std::nullopt;
        if (partie.empty() || partie == ".") continue;
        if (partie == "..") {
            if (parties.empty()) return std::nullopt;
            parties.pop_back();
            continue;
        }
        parties.push_back(partie);
    }
    if (parties.empty()) return std::nullopt;
    std::string cle;
    for (auto partie : parties) cle.append("/").append(partie);
    return cle;
}

std::vector<std::filesystem::path> dossiers_images(const LireVariable& variables, std::string_view identifiant) {
    std::vector<std::filesystem::path> dossiers;
    if (auto donnees = dossier_donnees_base(variables)) dossiers.push_back(*donnees / identifiant);
    if (auto config = dossier_config_application(variables, identifiant)) dossiers.push_back(*config);
    const auto cache = variables("XDG_CACHE_HOME");
    const auto home = variables("HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG specification asks, and the folder under
    // HOME is used instead.
    if (cache && cache->starts_with('/'))
        dossiers.push_back(std::filesystem::path(*cache) / identifiant);
    else if (home && !home->empty())
        dossiers.push_back(std::filesystem::path(*home) / ".cache" / identifiant);
    return dossiers;
}

// Tests the path twice: as written, then with its links resolved. The first test comes before any
// lookup of the requested file, so a path written outside the roots gets the same answer whether
// or not it exists.
Resultat<std::filesystem::path> chemin_image_permis(std::string_view chemin,
                                                    const std::vector<std::filesystem::path>& racines) {
    if (!chemin.starts_with('/')) return erreur("chemin relatif");
    // System calls stop at a zero byte, so the file opened would not be the one whose path was
    // tested.
    if (chemin.find('\0') != std::string_view::npos) return erreur("hors des dossiers de l'application");
    const std::filesystem::path demande = std::filesystem::path(chemin).lexically_normal();
    std::vector<std::filesystem::path> resolues;
    bool ecrit_dedans = false;
    for (const auto& racine : racines) {
        std::error_code ec;
        auto resolue = std::filesystem::canonical(racine, ec);
        if (!ec) resolues.push_back(resolue);
        // A root counts both as written and as resolved, since the caller may use either form when
        // the root is reached through a link. A root that does not exist can match only as written
        // and is left out of the final test.
        ecrit_dedans = ecrit_dedans || dans(demande, racine.lexically_normal()) || (!ec && dans(demande, resolue));
    }
    if (!ecrit_dedans) return erreur("hors des dossiers de l'application");
    std::error_code ec;
    const auto resolu = std::filesystem::canonical(demande, ec);
    if (ec) return erreur("introuvable");
    for (const auto& racine : resolues)
        if (dans(resolu, racine)) return resolu;
    // A link inside the directories that points out of them.
    return erreur("hors des dossiers de l'application");
}

}  // namespace pondhaven
