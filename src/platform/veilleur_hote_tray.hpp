// The watch of the desktop's tray host: the owner of the name
// org.kde.StatusNotifierWatcher on the session bus. One per process, shared
// by every icon of the process (see HoteTray).
#pragma once

#include <memory>

#include "common/resultat.hpp"
#include "core/hote_tray.hpp"

namespace pondhaven::plateforme {

inline constexpr const char* kNomHoteTray = "org.kde.StatusNotifierWatcher";

// Main thread. Fails with the reason when the session bus cannot be reached.
// The host's presence is known at once; its appearances are reported from
// the main loop.
Resultat<std::unique_ptr<HoteTray>> veiller_hote_tray();

}  // namespace pondhaven::plateforme
