// The descriptor owner: every byte written despite interrupted and short
// writes, a bounded read of the whole file, one close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "common/descripteur.hpp"
#include "common/fichiers.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by the SIGALRM handler and the test body. The handler just adds one, because little else
// is allowed inside a signal handler.
std::atomic<int> g_signaux{0};
void compter_signal(int) { g_signaux.fetch_add(1); }

// EBADF is the error for a number that names no open descriptor, so another failure still counts
// as open. errno is looked at after a failed call, not otherwise.
bool descripteur_ouvert(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// If pipe2 fails, both ends keep their default state, which a test can detect with ouvert().
struct Tube {
    Tube() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            lecture = Descripteur(fds[0]);
            ecriture = Descripteur(fds[1]);
        }
    }
    Descripteur lecture, ecriture;
};

// Eight MiB is far more than a pipe holds, so the writer blocks again and again while a fast timer
// interrupts it; the reader then compares what arrived with what was sent.
TEST(Descripteur, WritesEveryByteWhenSignalsInterruptTheWrites) {
    // A handler without SA_RESTART: a blocked write(2) into a full pipe then
    // returns early, with a short count or EINTR.
    struct sigaction action {};
    action.sa_handler = compter_signal;
    struct sigaction ancienne {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &ancienne), 0);
    Tube tube;
    ASSERT_TRUE(tube.lecture.ouvert());

    const std::size_t taille = 8 * 1024 * 1024;
    std::string octets(taille, '\0');
    // Neighbouring bytes differ, and the pattern shifts by one every 4096 bytes: byte 0 is 0,
    // while byte 4096 is 4096 * 131 + 1, which is 1 modulo 256. Without the second term a lost or
    // doubled 4096-byte block in the middle would look like its neighbours.
    for (std::size_t i = 0; i < taille; ++i) octets[i] = static_cast<char>(i * 131 + i / 4096);

    // The reader blocks the signal so that it lands on the writer, and
    // drains slowly so that the pipe stays full.
    auto lu = std::async(std::launch::async, [&] {
        sigset_t bloques;
        sigemptyset(&bloques);
        sigaddset(&bloques, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &bloques, nullptr);
        std::string recu;
        char tampon[65536];
        for (;;) {
            const ssize_t n = ::read(tube.lecture.fd(), tampon, sizeof tampon);
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the pipe, reached once the write end is closed and the pipe is
            // drained.
            if (n <= 0) break;
            recu.append(tampon, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(100us);
        }
        return recu;
    });
    g_signaux = 0;
    // The first signal comes after 200 microseconds, then one every 200 microseconds.
    itimerval minuterie{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &minuterie, nullptr);
    const Vide ecrit = tube.ecriture.ecrire_tout(octets);
    // A zero value disarms the timer. This comes before the old action is restored, since a late
    // SIGALRM under the default action would end the process.
    itimerval arret{};
    ::setitimer(ITIMER_REAL, &arret, nullptr);
    ::sigaction(SIGALRM, &ancienne, nullptr);
    // Closed before the assertions: the reader stops at end of file, and the future from
    // std::async waits for its thread when destroyed. An early return with the write end still
    // open would hang there.
    const Vide ferme = tube.ecriture.fermer();

    ASSERT_TRUE(ecrit.ok()) << ecrit.erreur();
    EXPECT_TRUE(ferme.ok());
    EXPECT_GT(g_signaux.load(), 0) << "no signal came during the write: nothing was interrupted";
    const std::string recu = lu.get();
    ASSERT_EQ(recu.size(), octets.size());
    // Compared as a boolean so that a failure does not print megabytes of data.
    EXPECT_TRUE(recu == octets) << "bytes lost, repeated or reordered";
}

TEST(Descripteur, WriteErrorsAreTheSystemsText) {
    Tube tube;
    ASSERT_TRUE(tube.lecture.fermer().ok());
    struct sigaction ignorer {};
    // With SIGPIPE at its default, writing to a pipe without a reader would kill the test process;
    // ignored, the write returns EPIPE instead.
    ignorer.sa_handler = SIG_IGN;
    struct sigaction ancienne {};
    ::sigaction(SIGPIPE, &ignorer, &ancienne);
    const Vide ecrit = tube.ecriture.ecrire_tout("x");
    ::sigaction(SIGPIPE, &ancienne, nullptr);
    ASSERT_FALSE(ecrit.ok());
    EXPECT_EQ(ecrit.erreur(), std::strerror(EPIPE));
}

// A thread feeds the pipe while the test reads it, because 70000 bytes or more can exceed the
// pipe's capacity and a write on the same thread could block for ever.
TEST(Descripteur, ReadsToTheEndWithinTheBoundWhateverTheFileClaims) {
    // A pipe has no size to check first: the bound holds while reading.
    struct Cas {
        const char* nom;
        std::size_t octets;
        std::size_t borne;
        bool accepte;
    };
    const Cas cas[] = {
        {"empty", 0, 0, true},
        {"under the bound", 100, 1024, true},
        {"at the bound", 70000, 70000, true},
        {"one over", 70001, 70000, false},
        {"far over", 300000, 10, false},
    };
    // The writer of a refused file then writes into a closed pipe.
    struct sigaction ignorer {};
    ignorer.sa_handler = SIG_IGN;
    struct sigaction ancienne {};
    ::sigaction(SIGPIPE, &ignorer, &ancienne);
    for (const auto& c : cas) {
        Tube tube;
        const std::string octets(c.octets, 'o');
        auto ecrivain = std::async(std::launch::async, [&] {
            (void)tube.ecriture.ecrire_tout(octets);
            (void)tube.ecriture.fermer();
        });
        const auto lu = tube.lecture.lire_tout(c.borne, "trop, pour ce cas");
        (void)tube.lecture.fermer();
        // The read end is closed before this wait. In the refused 300000-byte case the writer may
        // be blocked on a full pipe, and closing the reader's end is what wakes it, with EPIPE.
        ecrivain.get();
        ASSERT_EQ(lu.ok(), c.accepte) << c.nom;
        if (c.accepte) {
            EXPECT_EQ(*lu, octets) << c.nom;
        } else {
            EXPECT_EQ(lu.erreur(), "trop, pour ce cas") << c.nom;
        }
    }
    ::sigaction(SIGPIPE, &ancienne, nullptr);
}

TEST(Descripteur, ClosesOnceAndFollowsItsMoves) {
    auto ouvert = Descripteur::ouvrir("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(ouvert.ok()) << ouvert.erreur();
    // The bare number is kept to ask the system about it after the owners are gone.
    const int fd = ouvert->fd();
    {
        Descripteur deplace = std::move(ouvert).valeur();
        EXPECT_EQ(deplace.fd(), fd);
        Descripteur cible;
        cible = std::move(deplace);
        // A moved-from owner must report itself closed; otherwise two destructors would close the
        // same number, which might by then belong to another file.
        EXPECT_FALSE(deplace.ouvert());
        EXPECT_TRUE(descripteur_ouvert(fd));
    }
    EXPECT_FALSE(descripteur_ouvert(fd)) << "the last owner did not close it";

    auto absent = Descripteur::ouvrir("/nonexistent/x", O_RDONLY | O_CLOEXEC);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.erreur(), std::strerror(ENOENT));
}

TEST(OuvertureOrdinaire, RefusesADirectoryWithTheTextTheCallerChose) {
    test::DossierTemporaire dossier;
    fs::create_directory(dossier.chemin() / "d");
    const auto comme_autre = ouvrir_fichier_ordinaire(dossier.chemin() / "d");
    ASSERT_FALSE(comme_autre.ok());
    EXPECT_EQ(comme_autre.erreur(), "pas un fichier ordinaire");
    const auto systeme = ouvrir_fichier_ordinaire(dossier.chemin() / "d", Liens::refuser, Dossiers::texte_systeme);
    ASSERT_FALSE(systeme.ok());
    EXPECT_EQ(systeme.erreur(), std::strerror(EISDIR));

    // 2000 bytes against a bound of 1999: one byte too many is enough for a refusal, with the
    // caller's text as the error.
    test::ecrire(dossier.chemin() / "f", std::string(2000, 'f'));
    const auto trop = lire_fichier_ordinaire(dossier.chemin() / "f", 1999, Liens::refuser, "a chacun son texte");
    ASSERT_FALSE(trop.ok());
    EXPECT_EQ(trop.erreur(), "a chacun son texte");
}

}  // namespace
}  // namespace pondhaven
