// "fenetre.json" (read and written) and the legacy ".window-state.json"
// (read only), both in the application's configuration directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/resultat.hpp"
#include "window_state/tenue.hpp"

namespace pondhaven {

inline constexpr std::string_view nom_fichier_fenetre = "fenetre.json";
inline constexpr std::string_view nom_ancien_fichier_fenetre = ".window-state.json";

// {"x":..,"y":..,"largeur":..,"hauteur":..,"agrandie":..}: compact, keys in
// this order, no trailing newline.
std::string place_en_json(const Place& place);

// All five keys with their types and ranges; duplicate keys are refused,
// other keys ignored.
Resultat<Place> place_depuis_json(std::string_view texte);

// The legacy format: the object under "main". The position is
// "prev_x"/"prev_y" when "maximized" is true, else "x"/"y"; the size
// "width"/"height". No place unless every value read fits its range and
// both sizes are non-zero.
std::optional<Place> place_depuis_ancien_json(std::string_view texte);

// "fenetre.json" when it parses, else the legacy file, else nothing.
std::optional<Place> lire_place_sauvee(const std::filesystem::path& dossier_config);

// Creates the directory and its parents, then replaces "fenetre.json"
// through a temporary file that is flushed to disk before the rename, so
// the file is never seen half-written.
Vide ecrire_place(const std::filesystem::path& dossier_config, const Place& place);

}  // namespace pondhaven
