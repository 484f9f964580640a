// The rules for the images pages make (plugin:image|...): what bytes a page
// may hand over, what an encoded image announces before anything decodes it,
// and which files a page may read as pixels. Pages are outside input: an
// image is refused on its header alone when it announces more pixels than
// the bounds, so that a small file cannot make the decoder allocate
// gigabytes, and truncated or garbage bytes are a refusal, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environnement.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

// An encoded image (bytes or file) is at most this long.
inline constexpr std::size_t kImageEncodeeMax = 16u << 20;
// A decoded image is at most this wide and this high...
inline constexpr std::uint32_t kImageCoteMax = 4096;
// ...and holds at most this many bytes of RGBA pixels (4 per pixel), so
// 2048 x 2048 or 4096 x 1024 at most.
inline constexpr std::size_t kImageDecodeeMax = 16u << 20;
// An animated GIF keeps one byte per pixel of each of its frames while it
// loads: all its frames together hold at most this many pixels.
inline constexpr std::size_t kPixelsAnimationMax = 16u << 20;
// How far the SVG root element may be from the start of the document.
inline constexpr std::size_t kDebutSvgMax = 64u << 10;

// The formats a page may hand over, each named as its decoder is.
enum class FormatImage { Png, Jpeg, Gif, Bmp, Ico, Svg };

// "png", "jpeg", "gif", "bmp", "ico", "svg".
std::string_view nom_format(FormatImage format);

// What the header of an encoded image announces. An SVG has no size of its
// own here: it is drawn at a bounded size (taille_svg_bornee).
struct EnteteImage {
    FormatImage format;
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
};

// Refused: a zero side, a side over kImageCoteMax, more than
// kImageDecodeeMax bytes of RGBA.
Vide verifier_dimensions(std::uint64_t largeur, std::uint64_t hauteur);

// Reads the format and the announced size from the bytes alone, checks the
// size against the bounds and reads nothing beyond what is there. Raster
// formats: PNG (IHDR), JPEG (the first SOF segment, found by walking the
// segments), GIF (the logical screen and every frame), BMP (the DIB header),
// ICO and CUR (every entry of the directory, 0 meaning 256, and the IHDR of
// an entry stored as PNG; the largest entry is reported). SVG: an XML
// document whose root element is svg; one declaring entities is refused.
Resultat<EnteteImage> lire_entete_image(std::string_view octets);

// The size an SVG announcing `largeur` x `hauteur` is drawn at: the same
// when it fits the bounds, else scaled down, proportions kept, to fit.
// Nullopt for a zero side.
struct TailleImage {
    int largeur;
    int hauteur;
};
std::optional<TailleImage> taille_svg_bornee(int largeur, int hauteur);

// Bytes as a page sends them: a JSON array of integers from 0 to 255, or a
// Base64 string (standard alphabet, padded). At most `taille_max` bytes.
// Failure: what was expected, for the argument refusal.
Resultat<std::string> lire_octets_page(const Json* valeur, std::size_t taille_max);

// Bytes as the page gets them back: an array of integers, or Base64 text.
Json octets_en_json(std::string_view octets, bool base64);

// A side given by the page: an integer from 1 to kImageCoteMax.
Resultat<std::uint32_t> lire_cote(const Json* valeur);

// Raw pixels for plugin:image|new: exactly largeur x hauteur x 4 bytes of
// RGBA within the bounds.
Vide verifier_rgba(std::size_t longueur, std::uint32_t largeur, std::uint32_t hauteur);

// A key of the page bundle for a path the page gave ("assets/a.png",
// "/assets/a.png", "./assets/../assets/a.png" are all "/assets/a.png"); nullopt
// when it climbs above the root or is empty.
std::optional<std::string> cle_de_bundle(std::string_view chemin);

// The directories whose files a page may read as images: the application's
// data, configuration and cache directories (XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME when absolute, else HOME/.local/share, HOME/.config,
// HOME/.cache; then `identifiant`). Those that cannot be named are left out.
std::vector<std::filesystem::path> dossiers_images(const LireVariable& variables, std::string_view identifiant);

// The file a page may read for `chemin`: an absolute path that, once "." and
// ".." are taken out and every link is resolved, is a file inside one of
// `racines` (themselves resolved). The result is that resolved path, to be
// opened without following a link (a link planted after the check is then
// refused). Errors: "chemin relatif", "hors des dossiers de l'application",
// "introuvable".
Resultat<std::filesystem::path> chemin_image_permis(std::string_view chemin,
                                                    const std::vector<std::filesystem::path>& racines);

}  // namespace pondhaven
