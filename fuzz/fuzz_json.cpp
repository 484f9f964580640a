// The strict JSON reader, on any text. Properties: the ordered and the
// unordered readers agree; what they accept is valid JSON with unique keys
// and at most kProfondeurJsonMax levels; its serialisation reads back to an
// equal value.
#include <cstdint>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

// Deepest nesting of arrays and objects, walked without recursion.
template <class J>
std::size_t profondeur(const J& racine) {
    std::size_t maximum = 0;
    std::vector<std::pair<const J*, std::size_t>> pile{{&racine, 0}};
    while (!pile.empty()) {
        const auto [valeur, niveau] = pile.back();
        pile.pop_back();
        if (!valeur->is_structured()) continue;
        maximum = std::max(maximum, niveau + 1);
        for (const auto& enfant : *valeur) pile.emplace_back(&enfant, niveau + 1);
    }
    return maximum;
}

template <class J>
void relire(const J& valeur, Resultat<J> (*lire)(std::string_view)) {
    for (const int indentation : {-1, 2}) {
        const std::string texte = texte_json(valeur, indentation);
        auto relu = lire(texte);
        EXIGER_DETAIL(relu.ok(), relu.ok() ? texte : relu.erreur() + " : " + texte);
        EXIGER_DETAIL(*relu == valeur, texte);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view texte = fuzz::vue(donnees, taille);
    const auto lu = lire_json_strict(texte);
    const auto ordonne = lire_json_strict_ordonne(texte);
    EXIGER(lu.ok() == ordonne.ok());
    if (!lu) {
        EXIGER(!lu.erreur().empty());
        return 0;
    }
    // Strictness only narrows what the library's own reader accepts.
    EXIGER(Json::accept(texte));
    EXIGER(profondeur(*lu) <= kProfondeurJsonMax);
    relire<Json>(*lu, &lire_json_strict);
    relire<JsonOrdonne>(*ordonne, &lire_json_strict_ordonne);
    // Both readers see the same value; only the order of keys differs.
    auto depuis_ordonne = lire_json_strict(texte_json(*ordonne));
    EXIGER(depuis_ordonne.ok() && *depuis_ordonne == *lu);
    return 0;
}
