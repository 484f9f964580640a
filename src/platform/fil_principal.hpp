// Every GTK and WebKit object belongs to the main thread; the platform's
// public methods that touch one start with exiger_fil_principal(). A worker
// must go through ApplicationWeb::poster instead.
//
// In a debug build and in the test build (PONDHAVEN_AUTOMATISATION) a call
// from another thread writes one line naming the method and aborts, so the
// fault shows where it happens. In the shipped program it writes the same
// line and carries on: the call is already made, and ending the user's
// session for it would lose more than it saves. It never fires in normal use
// (the end-to-end suite runs the test build).
#pragma once

#include <glib.h>

#include <cstdlib>
#include <string>

#include "common/journal.hpp"

namespace pondhaven::plateforme {

#if !defined(NDEBUG) || defined(PONDHAVEN_AUTOMATISATION)
inline constexpr bool kArretHorsFilPrincipal = true;
#else
inline constexpr bool kArretHorsFilPrincipal = false;
#endif

inline void exiger_fil_principal(const char* methode = __builtin_FUNCTION()) {
    if (g_main_context_is_owner(g_main_context_default())) return;
    journal_stderr()(std::string("[fil] ") + methode + " appelee hors du fil principal");
    if constexpr (kArretHorsFilPrincipal) std::abort();
}

}  // namespace pondhaven::plateforme
