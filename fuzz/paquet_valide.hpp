// What every package that deplier_paquet accepts must satisfy, shared by the
// two package targets.
#pragma once

#include <string>

#include "common/texte.hpp"
#include "interface/paquet.hpp"
#include "outils.hpp"

namespace pondhaven::fuzz {

// Keys are "/" + a relative path without empty, "." or ".." components,
// valid UTF-8, no "._" companion; the sizes stay under the limit; the
// package names its versions and has its index page.
inline void verifier_paquet(const PaquetDeplie& paquet) {
    std::uint64_t total = 0;
    for (const auto& [cle, octets] : paquet.fichiers) {
        EXIGER_DETAIL(cle.size() > 1 && cle[0] == '/', cle);
        EXIGER_DETAIL(est_utf8_valide(cle), cle);
        for (const std::string_view composant : decouper(std::string_view(cle).substr(1), "/")) {
            EXIGER_DETAIL(!composant.empty() && composant != "." && composant != "..", cle);
            EXIGER_DETAIL(composant.find('\0') == std::string_view::npos, cle);
        }
        EXIGER_DETAIL(!std::string_view(cle).substr(cle.rfind('/') + 1).starts_with("._"), cle);
        if (!cle.ends_with(".html")) total += octets.size();
        EXIGER(paquet.chercher(cle) == octets);
    }
    EXIGER(total <= kTailleDeplieeMax);
    EXIGER(paquet.fichiers.contains("/paquet.json"));
    EXIGER(paquet.fichiers.contains("/index.html"));
    EXIGER(lire_version(paquet.version.texte()).ok());
    EXIGER(lire_version(paquet.logiciel_minimum.texte()).ok());
    for (const auto& [page, empreintes] : paquet.empreintes_pages) {
        EXIGER_DETAIL(page.ends_with(".html") && paquet.fichiers.contains(page), page);
        EXIGER(est_utf8_valide(paquet.fichiers.at(page)));
    }
}

}  // namespace pondhaven::fuzz
