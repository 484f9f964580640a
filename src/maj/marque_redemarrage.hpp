// The hidden-restart marker: a small file in the configuration directory
// that a restart for an update writes while the main window is closed, so
// that the next start knows it must stay hidden.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/horloge.hpp"
#include "common/journal.hpp"

namespace pondhaven {

inline constexpr std::string_view kNomMarqueRedemarrage = "redemarrage-cache";
// A marker counts when it is at most this old at the next start.
inline constexpr std::uint64_t kFraicheurMarqueMs = 600'000;

// The marker's path in `dossier_config`; nothing when the configuration
// directory is unknown (empty path).
std::optional<std::filesystem::path> chemin_marque_redemarrage(const std::filesystem::path& dossier_config);

// Writes the marker (milliseconds since the Unix epoch, "0" before it),
// creating the configuration directory when it is missing and replacing an
// old marker whole. A failure is logged and otherwise ignored; the answer
// says whether the marker is in place.
bool ecrire_marque_redemarrage(const std::filesystem::path& dossier_config, const Horloge& horloge,
                               const Journal& journal);

// Removes the marker; every error, a missing file included, is ignored.
void effacer_marque_redemarrage(const std::filesystem::path& dossier_config);

// Once at start-up: whether this launch is a hidden restart. A marker that
// cannot be read (missing, a link, not text) leaves the launch ordinary and
// stays where it is; one that can is deleted whatever it holds, and counts
// when it is at most 10 minutes old (a time in the future counts too).
bool lire_marque_redemarrage(const std::filesystem::path& dossier_config, const Horloge& horloge);

}  // namespace pondhaven
