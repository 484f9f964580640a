// The length rule of page-reported status texts, measured in UTF-16 units
// because that is how Discord counts them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/texte.hpp"

namespace pondhaven {

// The longest status text, in UTF-16 code units.
inline constexpr std::size_t kUnitesStatutMax = 128;

// Normalises "details" or "etat" of "statut_discord": trims white space, keeps
// whole characters up to 128 UTF-16 units, and gives none when fewer than two
// units remain.
std::optional<std::string> normaliser_texte_statut(const std::optional<std::string>& texte);

}  // namespace pondhaven
