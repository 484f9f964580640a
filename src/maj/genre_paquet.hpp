// The package kind of the running copy, recorded in the program file itself.
// The executable carries a fixed-length mark: a prefix found nowhere else in
// the file, then a field that the packaging step (tools/marquer_genre)
// rewrites in place with "deb", "rpm" or "appimage". A copy whose field was
// never rewritten is of kind "unknown".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

// Length of the mark's prefix and of its field, in bytes.
inline constexpr std::size_t kLongueurPrefixeMarque = 32;
inline constexpr std::size_t kLongueurChampMarque = 16;

inline constexpr std::string_view kGenreInconnu = "unknown";

// "deb", "rpm", "appimage" or "unknown": read from the mark at each call, so
// that nothing can fold the placeholder's initial value into the code.
std::string genre_paquet();

// Whether `genre` is a kind the packaging step may write on Linux.
bool genre_marquable(std::string_view genre);

// The mark's prefix, read from this process's own mark.
std::string prefixe_marque();

// Rewrites the field of the one mark in the executable at `chemin` with
// `genre`, through a temporary file in the same directory and one rename,
// keeping the file's permissions. Refuses a kind that genre_marquable does
// not accept, a link, and a file holding the prefix zero or several times.
Vide marquer_genre(const std::filesystem::path& chemin, std::string_view genre);

}  // namespace pondhaven
