// "fenetre.json" and the legacy ".window-state.json", parsed from the same
// text. Properties: a place read from "fenetre.json" writes back to a text
// that reads to the same place; the legacy reader never gives a zero size.
#include <cstdint>

#include "outils.hpp"
#include "window_state/fichier_fenetre.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    using namespace pondhaven;
    const std::string_view texte = fuzz::vue(donnees, taille);
    if (const auto place = place_depuis_json(texte)) {
        const std::string ecrit = place_en_json(*place);
        const auto relue = place_depuis_json(ecrit);
        EXIGER_DETAIL(relue.ok() && *relue == *place, ecrit);
    } else {
        EXIGER(!place.erreur().empty());
    }
    if (const auto ancienne = place_depuis_ancien_json(texte)) {
        EXIGER(ancienne->largeur != 0 && ancienne->hauteur != 0);
        // Whatever the legacy file held, the new file can keep it.
        const auto relue = place_depuis_json(place_en_json(*ancienne));
        EXIGER(relue.ok() && *relue == *ancienne);
    }
    return 0;
}
