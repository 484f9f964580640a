// What the framework's window and web view commands decide without the
// toolkit: whether this build opens the web inspector, the refusal of
// commands that have no meaning on Linux, and which monitor holds a point.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/resultat.hpp"

namespace pondhaven {

// The web inspector gives whoever sits at the keyboard the page, its
// script and its command channel: only the test build (built for
// automation) opens it. Error, in the shipped program:
// "webview|internal_toggle_devtools : outils de developpement absents de ce programme".
Vide outils_developpement_permis(bool construction_essai);

// The reply of a command that only another system answers:
// "<commande> : pas disponible sur Linux" ("window|activity_name" ...).
std::string refus_hors_linux(std::string_view commande);

// A monitor's area in the desktop's logical pixels, and its scale.
struct ZoneMoniteur {
    int x = 0, y = 0, largeur = 0, hauteur = 0;
    double echelle = 1;
};

// The first monitor whose area, in physical pixels (logical times its
// scale), holds the physical point (x, y); the right and bottom edges are
// outside. nullopt when none does.
std::optional<std::size_t> moniteur_au_point(const std::vector<ZoneMoniteur>& zones, double x, double y);

}  // namespace pondhaven
