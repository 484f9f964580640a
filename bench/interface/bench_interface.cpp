// Compares, on the same signed packages, the shell's in-memory check and
// unpacking (signature, gzip + tar, page preparation) with "minisign -V"
// followed by "tar -xzf" into a memory file system. Prints ratios and the
// peak memory of our side; it never fails on a figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/minisign.hpp"
#include "interface/memoire.hpp"
#include "interface/paquet.hpp"

namespace fs = std::filesystem;
using namespace pondhaven;

namespace {

constexpr double kMio = 1024.0 * 1024.0;
// Each side runs this many times and its fastest time is kept, which leaves out most of the noise
// from the rest of the machine.
constexpr int kEssais = 3;

// Small files only (keys, signatures).
std::string lire(const fs::path& chemin) {
    // A file that cannot be opened gives an empty string and no error of its own.
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

double secondes_depuis(std::chrono::steady_clock::time_point debut) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

// The command goes through the shell, hence the single quotes callers put around paths. True only
// when the command could be run and ended with status 0.
bool executer(const std::string& commande) { return std::system(commande.c_str()) == 0; }

// Child mode: read, verify, unpack and prepare one package, print the time.
int mesurer(const char* archive, const char* signature, const char* cle) {
    // The clock starts inside the child, before the read: loading the archive counts, fork and
    // exec do not.
    const auto debut = std::chrono::steady_clock::now();
    // The archive is read the way the launch selection reads it.
    const auto fichier = OctetsFichier::lire(archive);
    if (!fichier) {
        std::fprintf(stderr, "lecture : %s\n", fichier.erreur().c_str());
        return 1;
    }
    // A view that owns nothing: fichier has to stay alive for as long as the check and the
    // unpacking use these bytes.
    const std::string_view octets = fichier->octets();
    // A refused signature ends the child here, so the archive is unpacked only once its signature
    // has been accepted.
    const auto verification = verifier_signature(octets, lire(signature), lire(cle));
    if (!verification) {
        std::fprintf(stderr, "signature : %s\n", verification.erreur().c_str());
        return 1;
    }
    const auto paquet = deplier_paquet(octets);
    if (!paquet) {
        std::fprintf(stderr, "depliage : %s\n", paquet.erreur().c_str());
        return 1;
    }
    // Taken while paquet is still held, so neither the sum below nor the freeing of the package is
    // timed.
    const double duree = secondes_depuis(debut);
    std::uint64_t contenu = 0;
    for (const auto& [cle_fichier, donnees] : paquet->fichiers) contenu += donnees.size();
    // These two fields, in this order, are what mesurer_dans_un_enfant parses from the pipe.
    // Nothing else may go to standard output, which is why errors go to standard error.
    std::printf("%.6f %llu\n", duree, static_cast<unsigned long long>(contenu));
    return 0;
}

// The figures count only when ok is true; a failed run may leave some of them filled in.
struct Mesure {
    double secondes = 0;
    double pic_mio = 0;
    std::uint64_t contenu = 0;
    bool ok = false;
};

// Runs this program in child mode, so that the peak resident size belongs to
// the measured work alone.
Mesure mesurer_dans_un_enfant(const fs::path& archive, const fs::path& signature, const fs::path& cle) {
    Mesure m;
    int tube[2];
    if (::pipe(tube) != 0) return m;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(tube[1], STDOUT_FILENO);
        ::close(tube[0]);
        ::close(tube[1]);
        ::execl("/proc/self/exe", "bench_interface", "--mesurer", archive.c_str(), signature.c_str(), cle.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(tube[1]);
    // The pipe is read to its end before the wait, so the child can never block on a full pipe.
    // The end comes once the write ends are closed, the parent's own included.
    std::string sortie;
    char tampon[256];
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;)
        sortie.append(tampon, static_cast<std::size_t>(n));
    ::close(tube[0]);
    int statut = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, not a maximum over all the children run so far. A
    // failed exec also lands here, through status 127.
    if (::wait4(pid, &statut, 0, &usage) != pid || !WIFEXITED(statut) || WEXITSTATUS(statut) != 0) return m;
    // sscanf needs an exact unsigned long long for %llu, and std::uint64_t may be another type of
    // the same size.
    unsigned long long contenu = 0;
    if (std::sscanf(sortie.c_str(), "%lf %llu", &m.secondes, &contenu) != 2) return m;
    m.contenu = contenu;
    m.pic_mio = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    m.ok = true;
    return m;
}

// Builds and signs one package, times both sides on it and prints the figures. The key files must
// already be in travail; genre selects what generer.py writes and names the files, so two kinds
// can share the folder.
void comparer(const std::string& nom, const fs::path& travail, const std::string& genre) {
    const fs::path archive = travail / (genre + ".tar.gz");
    const fs::path sig = travail / (genre + ".tar.gz.minisig");
    // The same signature in base64, the form given to our side; minisign reads the plain .minisig
    // file.
    const fs::path sig_base64 = travail / (genre + ".tar.gz.sig");
    const fs::path cle_base64 = travail / "cle.txt";
    if (!executer("/usr/bin/python3 '" PONDHAVEN_DOSSIER_BENCH "/generer.py' " + genre + " '" + archive.string() +
                  "'") ||
        !executer("minisign -S -s '" + (travail / "cle.sec").string() + "' -m '" + archive.string() + "' -x '" +
                  sig.string() + "' > /dev/null")) {
        std::printf("%s : preparation impossible\n", nom.c_str());
        return;
    }
    { std::ofstream(sig_base64, std::ios::binary) << encoder_base64(lire(sig)); }
    const double taille_archive = static_cast<double>(fs::file_size(archive)) / kMio;
    executer("cat '" + archive.string() + "' > /dev/null");  // both sides start from the page cache

    Mesure meilleur;
    for (int i = 0; i < kEssais; ++i) {
        const Mesure m = mesurer_dans_un_enfant(archive, sig_base64, cle_base64);
        if (!m.ok) {
            std::printf("%s : notre verification ou notre depliage a echoue\n", nom.c_str());
            return;
        }
        if (!meilleur.ok || m.secondes < meilleur.secondes) meilleur = m;
        meilleur.pic_mio = std::max(meilleur.pic_mio, m.pic_mio);
    }

    const fs::path cible = fs::path("/dev/shm") / ("pondhaven-bench-" + std::to_string(::getpid()));
    // Negative means no valid time. A failure sets it back to -1, which skips the ratio below but
    // still prints our own figures.
    double reference = -1;
    for (int i = 0; i < kEssais; ++i) {
        // Every try extracts into an empty folder, and the clearing stays outside the timed part.
        fs::remove_all(cible);
        fs::create_directories(cible);
        const auto debut = std::chrono::steady_clock::now();
        // One shell command, so tar starts only after minisign accepts the signature; the time
        // covers the shell and both programs.
        const bool ok =
            executer("minisign -Vq -p '" + (travail / "cle.pub").string() + "' -x '" + sig.string() + "' -m '" +
                     archive.string() + "' && tar -xzf '" + archive.string() + "' -C '" + cible.string() + "'");
        const double duree = secondes_depuis(debut);
        if (!ok) {
            std::printf("%s : la reference minisign + tar a echoue\n", nom.c_str());
            reference = -1;
            break;
        }
        if (reference < 0 || duree < reference) reference = duree;
    }
    fs::remove_all(cible);

    const double contenu = static_cast<double>(meilleur.contenu) / kMio;
    // Room for the archive and its unpacked contents held together, plus 16 Mio: a 64 Mio archive
    // with 64 Mio of contents gives 144 Mio.
    const double plafond = taille_archive + contenu + 16.0;
    std::printf("%s : archive %.1f Mio, contenu %.1f Mio\n", nom.c_str(), taille_archive, contenu);
    std::printf("  verification + depliage + preparation en memoire : %.3f s (meilleur de %d)\n", meilleur.secondes,
                kEssais);
    if (reference > 0) {
        std::printf("  minisign -V puis tar -xzf dans /dev/shm          : %.3f s (meilleur de %d)\n", reference,
                    kEssais);
        // A ratio under 1 means our side is faster: 0.30 s against 0.50 s gives 0.60, "atteint". A
        // miss changes only the printed word, not the exit status.
        std::printf("  rapport temps : %.2f (objectif <= 0.80) %s\n", meilleur.secondes / reference,
                    meilleur.secondes / reference <= 0.8 ? "atteint" : "NON ATTEINT");
    }
    std::printf("  pic memoire : %.1f Mio (objectif <= archive + contenu + 16 = %.1f Mio) %s\n", meilleur.pic_mio,
                plafond, meilleur.pic_mio <= plafond ? "atteint" : "NON ATTEINT");
}

}  // namespace

int main(int argc, char** argv) {
    // Matches the execl call in mesurer_dans_un_enfant: program name, option and three paths make
    // five. It comes first so that a child creates no folder or key.
    if (argc == 5 && std::string(argv[1]) == "--mesurer") return mesurer(argv[2], argv[3], argv[4]);

    // mkdtemp replaces the XXXXXX in place, so the path has to be a writable string and is final
    // only after the call.
    std::string modele = (fs::temp_directory_path() / "pondhaven-bench-XXXXXX").string();
    if (::mkdtemp(modele.data()) == nullptr) {
        std::printf("dossier temporaire impossible\n");
        return 0;
    }
    const fs::path travail = modele;
    // -W makes a key without a password, so that neither this command nor the later signing stops
    // at a prompt.
    if (!executer("minisign -G -W -f -p '" + (travail / "cle.pub").string() + "' -s '" +
                  (travail / "cle.sec").string() + "' > /dev/null")) {
        std::printf("minisign absent ou en echec : pas de mesure\n");
        fs::remove_all(travail);
        return 0;
    }
    // The temporary stream is closed at the end of this statement, so cle.txt is complete before a
    // child reads it.
    std::ofstream(travail / "cle.txt", std::ios::binary) << encoder_base64(lire(travail / "cle.pub"));
    comparer("paquet incompressible de 64 Mio", travail, "incompressible");
    comparer("paquet de ~250 Mio de texte compresse sous 64 Mio", travail, "texte");
    fs::remove_all(travail);
    return 0;
}
