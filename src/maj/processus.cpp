/*
 * Starts a program by its absolute path, feeds it a text through one socket pair, collects its
 * output from another and reaps it before a deadline. A single poll loop on the calling thread
 * serves both directions, so a program that writes before it has read all its input cannot lock up
 * with us. The child leads its own process group, which lets the timeout path kill its descendants
 * in that group too. Leaving the loop without a collected exit status leads to one last look, then
 * to the kill and a blocking wait, so no zombie stays behind.
 */
#include "maj/processus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/descripteur.hpp"

extern char** environ;

namespace pondhaven {
namespace {

// Monotonic, so setting the system clock during a run neither shortens nor extends the deadline.
std::int64_t maintenant_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Ties both spawn objects to the scope, so the early returns of executer() release them as well.
struct Attributs {
    posix_spawnattr_t attributs{};
    posix_spawn_file_actions_t actions{};
    Attributs() {
        posix_spawnattr_init(&attributs);
        posix_spawn_file_actions_init(&actions);
    }
    ~Attributs() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributs);
    }
    Attributs(const Attributs&) = delete;
    Attributs& operator=(const Attributs&) = delete;
};

// Returns the pid once the child is reaped, 0 when WNOHANG finds it still running, -1 on error. A
// signal only restarts the wait; `statut` has meaning only when the pid comes back.
int attendre_fils(pid_t pid, int options, int& statut) {
    while (true) {
        const pid_t r = ::waitpid(pid, &statut, options);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

Resultat<FinProcessus> ExecuteurPosix::executer(const std::vector<std::string>& argv, std::string_view entree,
                                                Duree delai) {
    if (argv.empty()) return erreur("aucun programme");
    // Never looked up on PATH, which any process of the user can change.
    if (!argv[0].starts_with('/')) return erreur("programme sans chemin absolu : " + argv[0]);
    // Sockets rather than pipes: writing to a program that closed its input
    // then fails with EPIPE instead of raising SIGPIPE in this process.
    int paire_entree[2], paire_sortie[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire_entree) != 0)
        return erreur(std::string("socketpair : ") + std::strerror(errno));
    Descripteur entree_fils(paire_entree[0]), entree_nous(paire_entree[1]);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire_sortie) != 0)
        return erreur(std::string("socketpair : ") + std::strerror(errno));
    // A socket pair carries data both ways; the two shutdowns below leave each pair one direction,
    // like a pipe.
    Descripteur sortie_fils(paire_sortie[0]), sortie_nous(paire_sortie[1]);
    ::shutdown(entree_fils.fd(), SHUT_WR);
    ::shutdown(sortie_fils.fd(), SHUT_RD);

    Attributs a;
    sigset_t vide, defauts;
    sigemptyset(&vide);
    sigemptyset(&defauts);
    // Ignored signals and the blocked mask survive an exec, so both are reset; otherwise the
    // program could inherit a blocked SIGTERM from the calling thread.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defauts, s);
    posix_spawnattr_setsigmask(&a.attributs, &vide);
    posix_spawnattr_setsigdefault(&a.attributs, &defauts);
    // Group 0 means a new group whose number is the child's pid, which is what makes kill(-pid)
    // below reach it.
    posix_spawnattr_setpgroup(&a.attributs, 0);
    posix_spawnattr_setflags(&a.attributs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // The copies made by dup2 lose the close-on-exec flag, so they survive the exec while the
    // originals do not.
    posix_spawn_file_actions_adddup2(&a.actions, entree_fils.fd(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&a.actions, sortie_fils.fd(), STDOUT_FILENO);
    // Every descriptor above standard error, whatever its close-on-exec flag.
    posix_spawn_file_actions_addclosefrom_np(&a.actions, STDERR_FILENO + 1);

    std::vector<char*> arguments;
    for (const auto& arg : argv) arguments.push_back(const_cast<char*>(arg.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence strerror(echec) and not errno.
    const int echec = ::posix_spawn(&pid, argv[0].c_str(), &a.actions, &a.attributs, arguments.data(), environ);
    if (echec == ENOENT) return erreur("introuvable : " + argv[0]);
    if (echec != 0) return erreur(argv[0] + " : " + std::strerror(echec));
    (void)entree_fils.fermer();
    (void)sortie_fils.fermer();

    const std::int64_t fin = maintenant_ms() + delai.count();
    std::string_view a_ecrire = entree;
    // With nothing to send, closing at once gives the program its end of input.
    if (a_ecrire.empty()) (void)entree_nous.fermer();
    FinProcessus resultat;
    bool sortie_ouverte = true;
    int statut = 0;
    bool termine = false;
    while (!termine) {
        const std::int64_t reste = fin - maintenant_ms();
        if (reste <= 0) break;
        pollfd attentes[2];
        nfds_t n = 0;
        if (sortie_ouverte) attentes[n++] = {sortie_nous.fd(), POLLIN, 0};
        if (entree_nous.fd() >= 0) attentes[n++] = {entree_nous.fd(), POLLOUT, 0};
        // Without descriptors left, the exit is polled every 50 ms.
        const int attente = static_cast<int>(std::min<std::int64_t>(reste, n == 0 ? 50 : 1000));
        // The 1 s cap lets the loop notice an exit even when a descendant keeps the output open
        // and silent; with 300 ms left, the wait is 300 ms.
        const int r = ::poll(attentes, n, attente);
        if (r < 0 && errno != EINTR) break;
        for (nfds_t i = 0; r > 0 && i < n; ++i) {
            if (attentes[i].revents == 0) continue;
            if (attentes[i].fd == sortie_nous.fd()) {
                char tampon[4096];
                const ssize_t lu = ::read(sortie_nous.fd(), tampon, sizeof tampon);
                if (lu > 0) {
                    // Past the limit, bytes are still read but dropped, so the program never
                    // blocks on a full socket. With 65000 bytes held, 536 of a 4096-byte read are
                    // kept.
                    const std::size_t place = kSortieProcessusMax - resultat.sortie.size();
                    resultat.sortie.append(tampon, std::min<std::size_t>(place, static_cast<std::size_t>(lu)));
                } else if (lu == 0 || errno != EINTR) {
                    sortie_ouverte = false;
                    (void)sortie_nous.fermer();
                }
            } else {
                // POLLOUT promises some room, not room for everything: a blocking send of a long
                // text could stall here while the output goes unread.
                const ssize_t ecrit =
                    ::send(entree_nous.fd(), a_ecrire.data(), a_ecrire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (ecrit > 0) a_ecrire.remove_prefix(static_cast<std::size_t>(ecrit));
                // Closing after the last byte signals the end of input. A program that stops
                // reading early (EPIPE) merely loses the rest; that is not a failure of the run.
                if ((ecrit < 0 && errno != EINTR && errno != EAGAIN) || a_ecrire.empty()) (void)entree_nous.fermer();
            }
        }
        if (attendre_fils(pid, WNOHANG, statut) == pid) termine = true;
    }
    // What the program wrote just before it ended; a descendant that keeps
    // the output open does not hold us.
    while (termine && sortie_ouverte) {
        char tampon[4096];
        const ssize_t lu = ::recv(sortie_nous.fd(), tampon, sizeof tampon, MSG_DONTWAIT);
        if (lu <= 0) break;
        const std::size_t place = kSortieProcessusMax - resultat.sortie.size();
        resultat.sortie.append(tampon, std::min<std::size_t>(place, static_cast<std::size_t>(lu)));
    }
    // The program may have ended between the last look and the deadline; it then counts as
    // finished.
    if (!termine && attendre_fils(pid, WNOHANG, statut) == pid) termine = true;
    if (!termine) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait needs no time limit.
        attendre_fils(pid, 0, statut);
        return erreur(argv[0] + " : delai depasse");
    }
    // A non-zero exit is still a successful call; the caller tells the cases apart through
    // `statut`.
    if (WIFEXITED(statut)) resultat.statut = WEXITSTATUS(statut);
    return resultat;
}

}  // namespace pondhaven
