// What a page hands over as an image: the header reader on any bytes, the
// same bytes as the JSON of a page's argument, and as a bundle path.
// Properties: an accepted header has the format its first bytes show and a
// size within the bounds (an SVG none); accepted bytes are within their
// bound and read back equal from both reply forms; a bundle key is rooted,
// has no empty, "." or ".." part and is its own key.
#include <cstdint>
#include <string>

#include "core/images.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

void verifier_entete(std::string_view octets) {
    const auto entete = lire_entete_image(octets);
    if (!entete) return;
    EXIGER(octets.size() <= kImageEncodeeMax);
    switch (entete->format) {
        case FormatImage::Png:
            EXIGER(octets.starts_with("\x89PNG"));
            break;
        case FormatImage::Jpeg:
            EXIGER(octets.starts_with("\xFF\xD8"));
            break;
        case FormatImage::Gif:
            EXIGER(octets.starts_with("GIF8"));
            break;
        case FormatImage::Bmp:
            EXIGER(octets.starts_with("BM"));
            break;
        case FormatImage::Ico:
            EXIGER(octets.size() >= 6 && octets[0] == 0 && octets[1] == 0);
            break;
        case FormatImage::Svg:
            EXIGER(entete->largeur == 0 && entete->hauteur == 0);
            EXIGER(octets.find("<svg") != std::string_view::npos);
            EXIGER(octets.find("<!ENTITY") == std::string_view::npos);
            return;
    }
    EXIGER(static_cast<bool>(verifier_dimensions(entete->largeur, entete->hauteur)));
}

void verifier_octets(std::string_view texte) {
    auto json = lire_json_strict(texte);
    if (!json) return;
    constexpr std::size_t kMax = 64;
    const auto octets = lire_octets_page(&*json, kMax);
    if (!octets) return;
    EXIGER(octets->size() <= kMax);
    for (bool base64 : {false, true}) {
        const Json reponse = octets_en_json(*octets, base64);
        const auto relus = lire_octets_page(&reponse, kMax);
        EXIGER(relus && *relus == *octets);
    }
}

void verifier_cle(std::string_view chemin) {
    const auto cle = cle_de_bundle(chemin);
    if (!cle) return;
    EXIGER(cle->starts_with('/') && !cle->ends_with('/'));
    for (std::string_view interdit : {"//", "/./", "/../"}) EXIGER(cle->find(interdit) == std::string::npos);
    EXIGER(!cle->ends_with("/.") && !cle->ends_with("/.."));
    EXIGER(cle_de_bundle(*cle) == cle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view entree = pondhaven::fuzz::vue(donnees, taille);
    verifier_entete(entree);
    verifier_octets(entree);
    verifier_cle(entree);
    return 0;
}
