// Helpers shared by the fuzz targets: splitting one input into several
// texts, and the check that turns a broken property into a crash libFuzzer
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace pondhaven::fuzz {

inline std::string_view vue(const std::uint8_t* donnees, std::size_t taille) {
    return {reinterpret_cast<const char*>(donnees), taille};
}

// The parts of `texte` between occurrences of `separateur`; always at least
// one part, at most `maximum` (the last one keeps the rest).
inline std::vector<std::string_view> decouper(std::string_view texte, std::string_view separateur,
                                              std::size_t maximum = 64) {
    std::vector<std::string_view> parties;
    while (parties.size() + 1 < maximum) {
        const std::size_t position = texte.find(separateur);
        if (position == std::string_view::npos) break;
        parties.push_back(texte.substr(0, position));
        texte.remove_prefix(position + separateur.size());
    }
    parties.push_back(texte);
    return parties;
}

// A property that must hold for every input. A failure aborts, which
// libFuzzer reports as a crash with the input that caused it.
[[noreturn]] inline void echec_propriete(const char* propriete, const char* fichier, int ligne,
                                         std::string_view detail) {
    std::fprintf(stderr, "%s:%d: propriete non tenue : %s\n", fichier, ligne, propriete);
    if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace pondhaven::fuzz

#define EXIGER(condition)                                                                         \
    do {                                                                                          \
        if (!(condition)) ::pondhaven::fuzz::echec_propriete(#condition, __FILE__, __LINE__, {}); \
    } while (false)

#define EXIGER_DETAIL(condition, detail)                                                              \
    do {                                                                                              \
        if (!(condition)) ::pondhaven::fuzz::echec_propriete(#condition, __FILE__, __LINE__, detail); \
    } while (false)
