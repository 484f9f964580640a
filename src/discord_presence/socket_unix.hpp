// Unix-domain stream sockets for the Discord IPC client.
#pragma once

#include <memory>

#include "common/horloge.hpp"
#include "discord_presence/transport.hpp"

namespace pondhaven {

// Longest socket path a sockaddr_un holds with its terminating NUL.
inline constexpr std::size_t kCheminSocketMax = 107;

// How long one socket operation may wait on Discord: connecting, each write
// and each read. A peer that stays silent longer is taken as gone, so no
// caller (nor the lock it holds) waits on it without end.
inline constexpr Duree kDelaiSocketIpc{3'000};

// Streams whose every wait ends after `delai` (real time).
std::shared_ptr<Connecteur> connecteur_unix(Duree delai = kDelaiSocketIpc);

}  // namespace pondhaven
