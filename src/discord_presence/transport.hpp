// The narrow seam between the IPC client's rules and the operating system's
// local stream sockets.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

// One connected stream. Dropping it closes the socket. Each call ends
// within the stream's time limit: a peer that does not take or give the
// bytes in time makes it fail.
class Flux {
public:
    virtual ~Flux() = default;
    // Writes every byte, retrying interrupted and partial writes. A peer that
    // went away gives a failure, never a broken-pipe signal.
    virtual Vide ecrire_tout(std::string_view octets) = 0;
    // Reads exactly `taille` bytes into `destination`; the end of the stream
    // before that is a failure.
    virtual Vide lire_exactement(char* destination, std::size_t taille) = 0;
    // Shuts the stream down in both directions.
    virtual void arreter() = 0;
};

class Connecteur {
public:
    virtual ~Connecteur() = default;
    // Connects a stream socket to the Unix socket at `chemin`, waiting at
    // most the time limit for a listener whose queue is full.
    virtual Resultat<std::unique_ptr<Flux>> connecter(const std::string& chemin) = 0;
};

}  // namespace pondhaven
