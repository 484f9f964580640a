/*
 * Trims a status text and cuts it, between whole characters, to the UTF-16 limit.
 */
#include "discord_presence/texte.hpp"

namespace pondhaven {

std::optional<std::string> normaliser_texte_statut(const std::optional<std::string>& texte) {
    if (!texte) return std::nullopt;
    const std::string_view nu = retirer_espaces(*texte);
    std::size_t total = 0;
    std::size_t coupe = 0;
    for (std::size_t i = 0; i < nu.size();) {
        const PointUtf8 p = decoder_utf8(nu, i);
        // A character outside the basic plane counts two units: at 127 it would make 129, so the
        // text ends before it.
        if (total + unites_utf16(p.valeur) > kUnitesStatutMax) break;
        total += unites_utf16(p.valeur);
        i += p.longueur;
        coupe = i;
    }
    if (total < 2) return std::nullopt;
    return std::string(nu.substr(0, coupe));
}

}  // namespace pondhaven
