// Text rules of the presence module: Unicode white space, UTF-8 validity and
// the length limit of page-reported status texts, measured in UTF-16 units
// because that is how Discord counts them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pondhaven {

// The longest status text, in UTF-16 code units.
inline constexpr std::size_t kUnitesStatutMax = 128;

bool est_utf8_valide(std::string_view texte);

// True for the code points of Unicode's White_Space property.
bool est_espace_unicode(char32_t point);

// `texte` without its leading and trailing Unicode white space.
std::string_view retirer_espaces(std::string_view texte);

// True when `texte` holds something besides Unicode white space.
bool a_du_contenu(std::string_view texte);

// Number of UTF-16 code units of a UTF-8 text.
std::size_t unites_utf16(std::string_view texte);

// Normalises "details" or "etat" of "statut_discord": trims white space, keeps
// whole characters up to 128 UTF-16 units, and gives none when fewer than two
// units remain.
std::optional<std::string> normaliser_texte_statut(const std::optional<std::string>& texte);

}  // namespace pondhaven
