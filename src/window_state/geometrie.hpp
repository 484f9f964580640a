// Pure arithmetic of window placement.
#pragma once

#include <cstdint>
#include <vector>

#include "window_state/fenetre_handle.hpp"
#include "window_state/tenue.hpp"

namespace pondhaven {

inline constexpr TailleLogique taille_min_principale{880, 600};
inline constexpr TailleLogique taille_par_defaut_principale{1100, 760};
inline constexpr TailleLogique taille_entree{860, 640};

// Truncates towards zero and saturates at the 32-bit bounds; NaN gives 0.
std::int32_t vers_i32_saturant(double v);

// The outer position that centres a window of logical size `taille` on the
// monitor. Sizes are scaled and truncated to 32 bits, the differences are
// taken in wrapping 32-bit arithmetic and halved towards zero.
PositionPhysique position_centree(const Moniteur& moniteur, TailleLogique taille);

// Whether one of the four corners of the place's rectangle lies inside a
// monitor, each monitor being [left, left + width) × [top, top + height).
bool place_visible(const Place& place, const std::vector<Moniteur>& moniteurs);

// The saved size, enlarged to the main layout's minimum at this scale.
TaillePhysique taille_a_appliquer(const Place& place, double echelle);

}  // namespace pondhaven
