// The main window's geometry and layout state, shared by the window events,
// the page commands and the helper timers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pondhaven {

// The geometry to restore and save: outer position and inner size in
// physical pixels. A record made by the shell never has a zero size.
struct Place {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
    bool agrandie = false;  // maximized, and not fullscreen, when last saved
    bool operator==(const Place&) const = default;
};

struct Tenue {
    // Milliseconds since the Unix epoch; moves and resizes before this
    // instant are not recorded.
    std::atomic<std::uint64_t> pause_jusqu_a{0};
    // The main layout is in effect; geometry is tracked and saved only then.
    std::atomic<bool> active{false};
    // The saved geometry has been read from disk (at most once per process).
    std::atomic<bool> chargee{false};

    std::mutex verrou;
    std::optional<Place> place;  // guarded by verrou
};

}  // namespace pondhaven
