/*
 * Opens Unix stream sockets and moves bytes over them, holding each connect, write and read to the
 * same delay. The factory at the end hands out a connector, which opens a socket, sets its send
 * time-out, connects it and returns it wrapped in a stream. Writes and reads then loop over
 * non-blocking calls, polling between them until a deadline fixed on entry. Failures come back as
 * error texts, and the stream owns its descriptor, so dropping it closes the socket.
 */
#include "discord_presence/socket_unix.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/descripteur.hpp"

namespace pondhaven {

namespace {

using HorlogeSysteme = std::chrono::steady_clock;

std::string erreur_systeme(int numero) {
    return std::string(std::strerror(numero)) + " (os error " + std::to_string(numero) + ")";
}

std::string en_ms(Duree delai) { return std::to_string(delai.count()) + " ms"; }

// Waits until `descripteur` is ready for `evenement` or `echeance` passes.
// True when ready (or in error, which the next call on it reports).
bool attendre_jusqua(int descripteur, short evenement, HorlogeSysteme::time_point echeance) {
    while (true) {
        // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired. It is
        // computed again on each turn, so an interrupted poll waits only for what remains.
        const auto reste = std::chrono::ceil<std::chrono::milliseconds>(echeance - HorlogeSysteme::now()).count();
        if (reste <= 0) return false;
        pollfd attente{descripteur, evenement, 0};
        const int pret = ::poll(&attente, 1, static_cast<int>(reste));
        if (pret > 0) return true;
        if (pret < 0 && errno != EINTR) return true;
    }
}

// Every call is non-blocking on the socket itself (MSG_DONTWAIT); the waits
// between them are polls bounded by the call's deadline, so a peer that
// trickles bytes cannot stretch one call past it either.
class FluxUnix final : public Flux {
public:
    FluxUnix(Descripteur descripteur, Duree delai) : m_descripteur(std::move(descripteur)), m_delai(delai) {}

    Vide ecrire_tout(std::string_view octets) override {
        // One deadline covers the whole buffer and progress does not extend it: with 3000 ms, a
        // first part taken after 2900 ms leaves 100 ms of waiting for the rest.
        const auto echeance = HorlogeSysteme::now() + m_delai;
        while (!octets.empty()) {
            const ssize_t ecrits =
                ::send(m_descripteur.fd(), octets.data(), octets.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (ecrits < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return erreur(erreur_systeme(errno));
                if (!attendre_jusqua(m_descripteur.fd(), POLLOUT, echeance)) {
                    return erreur("the Discord IPC socket took no data within " + en_ms(m_delai));
                }
                continue;
            }
            if (ecrits == 0) return erreur("failed to write whole buffer");
            // A partial send drops only the bytes taken: after 4 of 10, the next turn offers the
            // last 6.
            octets.remove_prefix(static_cast<std::size_t>(ecrits));
        }
        return {};
    }

    Vide lire_exactement(char* destination, std::size_t taille) override {
        const auto echeance = HorlogeSysteme::now() + m_delai;
        std::size_t lus = 0;
        while (lus < taille) {
            const ssize_t n = ::recv(m_descripteur.fd(), destination + lus, taille - lus, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return erreur(erreur_systeme(errno));
                if (!attendre_jusqua(m_descripteur.fd(), POLLIN, echeance)) {
                    return erreur("no answer from the Discord IPC socket within " + en_ms(m_delai));
                }
                continue;
            }
            // Zero means the peer ended its side, since the size asked for is above zero inside
            // this loop. Bytes already received stay in `destination`.
            if (n == 0) return erreur("failed to fill whole buffer");
            lus += static_cast<std::size_t>(n);
        }
        return {};
    }

    // Shuts down without closing: the descriptor stays owned by `m_descripteur` until the stream
    // is destroyed.
    void arreter() override { ::shutdown(m_descripteur.fd(), SHUT_RDWR); }

private:
    Descripteur m_descripteur;
    Duree m_delai;
};

class ConnecteurUnix final : public Connecteur {
public:
    explicit ConnecteurUnix(Duree delai) : m_delai(delai) {}

    Resultat<std::unique_ptr<Flux>> connecter(const std::string& chemin) override {
        sockaddr_un adresse{};
        adresse.sun_family = AF_UNIX;
        // The size limit keeps the copy inside `sun_path` and leaves a zero byte after it, as
        // `adresse` starts zeroed. An embedded NUL would cut the path short and name another
        // socket.
        if (chemin.size() > kCheminSocketMax || chemin.find('\0') != std::string::npos) {
            return erreur("invalid socket path");
        }
        std::memcpy(adresse.sun_path, chemin.data(), chemin.size());
        const int descripteur = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descripteur < 0) return erreur(erreur_systeme(errno));
        // The stream takes ownership before the next steps can fail, so the error returns below
        // also close the socket.
        auto flux = std::make_unique<FluxUnix>(Descripteur(descripteur), m_delai);
        // A listener whose queue is full makes connect() wait; on a Unix
        // socket that wait is bounded by the send time-out, after which it
        // fails with EAGAIN.
        const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(m_delai);
        timeval limite{};
        limite.tv_sec = static_cast<time_t>(secondes.count());
        // `tv_usec` holds only the part below one second: 2500 ms gives 2 s and 500000 us.
        limite.tv_usec =
            static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(m_delai - secondes).count());
        if (::setsockopt(descripteur, SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite) != 0) {
            return erreur(erreur_systeme(errno));
        }
        if (::connect(descripteur, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return erreur("the Discord IPC socket accepted no connection within " + en_ms(m_delai));
            }
            return erreur(erreur_systeme(errno));
        }
        return std::unique_ptr<Flux>(std::move(flux));
    }

private:
    Duree m_delai;
};

}  // namespace

std::shared_ptr<Connecteur> connecteur_unix(Duree delai) { return std::make_shared<ConnecteurUnix>(delai); }

}  // namespace pondhaven
