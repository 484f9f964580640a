// The session token's keyring entry on the Secret Service (libsecret).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/jeton.hpp"

namespace pondhaven {

// Written as the "application" attribute of the item, and in its label.
inline constexpr std::string_view kApplicationTrousseau = "pondhaven-trousseau";
inline constexpr std::string_view kNoteVersionTrousseau = "pondhaven-trousseau 1";
// The entry's target when none is given.
inline constexpr std::string_view kCibleTrousseau = "default";

// Creates the entry handle for (service, user); an OuvrirTrousseau. It does
// not talk to the bus: every call of the entry does, synchronously, and may
// be made from any thread. All entries share the process's one connection
// to the Secret Service: opened with its session by the first call that
// needs it, kept, and opened again once the keyring daemon that gave the
// session has gone (a call that fails then is made once more on the new one).
Resultat<std::shared_ptr<Trousseau>> ouvrir_trousseau_secret(const std::string& service,
                                                             const std::string& utilisateur);

}  // namespace pondhaven
