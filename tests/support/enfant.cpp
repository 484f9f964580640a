/*
 * Forks a child that runs a test's function and signals the parent by writing bytes to a pipe. The
 * parent waits for the byte it expects, then reaps the child, killing it first if asked. Reaping
 * closes the read end, so it comes once, after the last wait for a byte.
 */
#include "enfant.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace pondhaven::test {

Enfant lancer_enfant(const std::function<int(int tube)>& corps) {
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tube[0]);
        // Kept when corps throws; the exception must not unwind into the parent's code copied by
        // fork.
        int statut = 3;
        try {
            statut = corps(tube[1]);
        } catch (...) {
        }
        ::_exit(statut);
    }
    ::close(tube[1]);
    if (pid < 0) {
        ::close(tube[0]);
        return {};
    }
    return {pid, tube[0]};
}

bool attendre_octet(const Enfant& enfant, char attendu, std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (true) {
        // Recomputed each round, so other bytes, which are dropped, do not extend the limit.
        const auto reste =
            std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count();
        if (reste <= 0) return false;
        pollfd p{enfant.tube, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(reste)) != 1) return false;
        char octet = 0;
        if (::read(enfant.tube, &octet, 1) != 1) return false;
        if (octet == attendu) return true;
    }
}

int attendre_fin(const Enfant& enfant) {
    if (enfant.pid <= 0) return -1;
    int statut = 0;
    while (::waitpid(enfant.pid, &statut, 0) < 0 && errno == EINTR) {
    }
    ::close(enfant.tube);
    // The raw wait status: an exit code of 3 gives 768, to be read with WEXITSTATUS.
    return statut;
}

int tuer(const Enfant& enfant) {
    if (enfant.pid > 0) ::kill(enfant.pid, SIGKILL);
    return attendre_fin(enfant);
}

long microsecondes_depuis(std::chrono::steady_clock::time_point debut) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - debut).count());
}

}  // namespace pondhaven::test
