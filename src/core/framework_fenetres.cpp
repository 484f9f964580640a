/*
 * Answers small window questions from plain values, returning results or error texts and keeping
 * no state.
 */
#include "core/framework_fenetres.hpp"

namespace pondhaven {

Vide outils_developpement_permis(bool construction_essai) {
    if (!construction_essai)
        return erreur("webview|internal_toggle_devtools : outils de developpement absents de ce programme");
    return {};
}

std::string refus_hors_linux(std::string_view commande) {
    return std::string(commande) + " : pas disponible sur Linux";
}

std::optional<std::size_t> moniteur_au_point(const std::vector<ZoneMoniteur>& zones, double x, double y) {
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const ZoneMoniteur& z = zones[i];
        const double gauche = z.x * z.echelle, haut = z.y * z.echelle;
        const double droite = gauche + z.largeur * z.echelle, bas = haut + z.hauteur * z.echelle;
        // Left and top edges count, right and bottom do not: with two 1920-wide monitors side by
        // side at scale 1, x = 1920 belongs to the second. Where scaled areas overlap, the earlier
        // one wins.
        if (x >= gauche && x < droite && y >= haut && y < bas) return i;
    }
    return std::nullopt;
}

}  // namespace pondhaven
