/*
 * Converts between floating-point and 32-bit sizes and works out where a window goes and how large
 * it is. The functions share no state and depend on their arguments and the layout constants
 * alone. Corner tests use 64-bit sums so that they cannot overflow, while centring wraps at 32
 * bits on purpose.
 */
#include "window_state/geometrie.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pondhaven {
namespace {

// Converting an out-of-range double to an integer is undefined in C++, so the bounds are tested
// before the cast. NaN needs its own test because it fails both comparisons. -3.5 gives 0 and 5e9
// gives 4294967295.
std::uint32_t vers_u32_saturant(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Two's-complement wrapping, as 32-bit machine arithmetic would do it.
std::int32_t enroule(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

bool dans(const Moniteur& m, std::int64_t x, std::int64_t y) {
    return x >= m.x && x < static_cast<std::int64_t>(m.x) + m.largeur && y >= m.y &&
           y < static_cast<std::int64_t>(m.y) + m.hauteur;
}

}  // namespace

std::int32_t vers_i32_saturant(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// For a 2560x1440 monitor at (1920, 0), scale 1, an 860x640 window leaves 1700 and 800, so it goes
// to (2770, 400). A window wider than the monitor gives a negative remainder: -301 is halved to
// -150 and the window starts left of the monitor.
PositionPhysique position_centree(const Moniteur& moniteur, TailleLogique taille) {
    const std::int32_t largeur = vers_i32_saturant(taille.largeur * moniteur.echelle);
    const std::int32_t hauteur = vers_i32_saturant(taille.hauteur * moniteur.echelle);
    const std::int32_t reste_x = enroule(static_cast<std::int64_t>(enroule(moniteur.largeur)) - largeur);
    const std::int32_t reste_y = enroule(static_cast<std::int64_t>(enroule(moniteur.hauteur)) - hauteur);
    return {enroule(static_cast<std::int64_t>(moniteur.x) + reste_x / 2),
            enroule(static_cast<std::int64_t>(moniteur.y) + reste_y / 2)};
}

// An empty monitor list gives false.
bool place_visible(const Place& place, const std::vector<Moniteur>& moniteurs) {
    const std::int64_t gauche = place.x, haut = place.y;
    const std::int64_t droite = gauche + place.largeur, bas = haut + place.hauteur;
    return std::any_of(moniteurs.begin(), moniteurs.end(), [&](const Moniteur& m) {
        return dans(m, gauche, haut) || dans(m, droite, haut) || dans(m, gauche, bas) || dans(m, droite, bas);
    });
}

// The minimum is in logical pixels and the saved size in physical ones, hence the scaling. At
// scale 1.25 the minimum is 1100x750, so a saved 1000x800 becomes 1100x800.
TaillePhysique taille_a_appliquer(const Place& place, double echelle) {
    return {std::max(place.largeur, vers_u32_saturant(std::trunc(taille_min_principale.largeur * echelle))),
            std::max(place.hauteur, vers_u32_saturant(std::trunc(taille_min_principale.hauteur * echelle)))};
}

}  // namespace pondhaven
