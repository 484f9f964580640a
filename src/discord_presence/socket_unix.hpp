// Unix-domain stream sockets for the Discord IPC client.
#pragma once

#include <memory>

#include "discord_presence/transport.hpp"

namespace pondhaven {

// Longest socket path a sockaddr_un holds with its terminating NUL.
inline constexpr std::size_t kCheminSocketMax = 107;

std::shared_ptr<Connecteur> connecteur_unix();

}  // namespace pondhaven
