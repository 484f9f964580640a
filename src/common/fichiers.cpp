/*
 * Writes files by filling a temporary sibling and renaming it over the target, and reads them back
 * with checks made on the opened descriptor. Both writers go through creer_temporaire, fill the
 * file, then hand it to mettre_en_place, which alone closes, renames or cleans up after a late
 * failure. Errors met between creation and rename are carried as text in an optional, so the first
 * one survives the cleanup calls that overwrite errno. Fresh names follow a fixed pattern that
 * effacer_temporaires recognises later.
 */
#include "common/fichiers.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/texte.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

// The suffix and the digit count both build fresh names and recognise them in est_temporaire_de;
// after a change, leftovers with the former pattern are no longer swept.
constexpr std::string_view kSuffixeTemporaire = ".part";
constexpr std::size_t kChiffresAleatoires = 12;
constexpr int kEssaisNomsFrais = 64;

std::string texte_systeme(int numero) { return std::strerror(numero); }

// Twelve hex digits from the kernel's generator; when it cannot answer, a
// counter mixed with the clock and the process id still gives distinct
// names, and the exclusive creation makes any collision harmless.
std::string suffixe_aleatoire() {
    // Each byte gives two digits, so twelve digits take six bytes.
    std::uint8_t octets[kChiffresAleatoires / 2] = {};
    // GRND_NONBLOCK makes the call fail instead of waiting while the kernel's generator is not
    // ready yet. A short answer takes the fallback too.
    if (::getrandom(octets, sizeof octets, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof octets)) {
        static std::atomic<std::uint64_t> compteur{0};
        std::uint64_t melange =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 32) ^ (compteur.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        // Takes the low six of the eight bytes, lowest first: 0x1122334455667788 gives 88, 77, 66,
        // 55, 44, 33.
        for (auto& o : octets) {
            o = static_cast<std::uint8_t>(melange);
            melange >>= 8;
        }
    }
    return hexadecimal(octets);
}

// For "dir/etat.json" the prefix is ".etat.json.", and a full fresh name looks like
// ".etat.json.0123456789ab.part".
std::string prefixe_temporaire(const fs::path& chemin) {
    // Appended in pieces: GCC 12 at -O3 reports a false -Wrestrict inside
    // libstdc++ for "." + std::string(...).
    std::string prefixe = ".";
    prefixe += chemin.filename().string();
    prefixe += '.';
    return prefixe;
}

// The exact length keeps one file's sweep away from another's temporaries. For a file "a", the
// prefix ".a." asks for 3 + 12 + 5 = 20 characters, so ".a.b." followed by twelve digits and
// ".part", which belongs to "a.b", has 22 and is refused. It also keeps the index below in range.
bool est_temporaire_de(const std::string& nom, const std::string& prefixe) {
    if (nom.size() != prefixe.size() + kChiffresAleatoires + kSuffixeTemporaire.size()) return false;
    if (!nom.starts_with(prefixe) || !nom.ends_with(kSuffixeTemporaire)) return false;
    for (std::size_t i = prefixe.size(); i < prefixe.size() + kChiffresAleatoires; ++i) {
        const char c = nom[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// O_EXCL makes the open fail if the name exists in any form, a link included, so the bytes go only
// into a file created here. O_CLOEXEC keeps the descriptor out of programs the shell executes.
constexpr int kDrapeauxCreation = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Destroying this closes the descriptor but leaves the file on disk: whoever holds it must rename
// or unlink chemin.
struct Temporaire {
    Descripteur fd;
    fs::path chemin;
};

// The file is made in the target's own directory because rename cannot cross file systems.
Resultat<Temporaire> creer_temporaire(const fs::path& dossier, const fs::path& chemin, mode_t mode,
                                      std::string_view nom_fixe) {
    if (!nom_fixe.empty()) {
        const fs::path chemin_fixe = dossier / nom_fixe;
        // A leftover of an interrupted write, or anything planted there; a
        // directory stays and makes the exclusive creation fail.
        ::unlink(chemin_fixe.c_str());
        PONDHAVEN_ESSAYER(Descripteur fd, Descripteur::ouvrir(chemin_fixe, kDrapeauxCreation, mode));
        return Temporaire{std::move(fd), chemin_fixe};
    }
    const std::string prefixe = prefixe_temporaire(chemin);
    for (int essai = 0; essai < kEssaisNomsFrais; ++essai) {
        fs::path chemin_frais = dossier / (prefixe + suffixe_aleatoire() + std::string(kSuffixeTemporaire));
        // Opened directly, since the loop needs errno itself to tell a taken name, worth another
        // try, from an error that a new name would not cure.
        const int fd = ::open(chemin_frais.c_str(), kDrapeauxCreation, mode);
        if (fd >= 0) return Temporaire{Descripteur(fd), std::move(chemin_frais)};
        if (errno != EEXIST) return erreur(texte_systeme(errno));
    }
    return erreur(texte_systeme(EEXIST));
}

// Steps 2 and 3 of a replacement: sync, close, rename, sync the directory.
Vide mettre_en_place(Temporaire& temporaire, const fs::path& dossier, const fs::path& chemin,
                     std::optional<std::string> echec) {
    // The bytes must be on disk before the rename makes them the file.
    if (!echec && ::fsync(temporaire.fd.fd()) != 0) echec = texte_systeme(errno);
    // Closes even after an earlier failure, and keeps the earlier error. A close error counts as a
    // failure because some file systems report a failed write only then.
    if (auto ferme = temporaire.fd.fermer(); !ferme && !echec) echec = ferme.erreur();
    if (!echec && ::rename(temporaire.chemin.c_str(), chemin.c_str()) != 0) echec = texte_systeme(errno);
    if (echec) {
        ::unlink(temporaire.chemin.c_str());
        return erreur(*echec);
    }
    // Makes the rename itself durable. A directory that cannot be synced
    // still holds the new file, so this is not a failure.
    if (const auto fd_dossier = Descripteur::ouvrir(dossier, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        ::fsync(fd_dossier->fd());
    return {};
}

// A bare name such as "etat.json" has an empty parent, which could not be opened for the directory
// sync; "." stands for it.
fs::path dossier_de(const fs::path& chemin) { return chemin.has_parent_path() ? chemin.parent_path() : fs::path("."); }

}  // namespace

Vide ecrire_fichier_atomique(const fs::path& chemin, std::string_view octets, mode_t mode,
                             std::string_view nom_temporaire) {
    const fs::path dossier = dossier_de(chemin);
    PONDHAVEN_ESSAYER(Temporaire temporaire, creer_temporaire(dossier, chemin, mode, nom_temporaire));
    std::optional<std::string> echec;
    // The error is held, not returned, so that mettre_en_place still closes and removes the
    // temporary file.
    if (auto ecrit = temporaire.fd.ecrire_tout(octets); !ecrit) echec = ecrit.erreur();
    return mettre_en_place(temporaire, dossier, chemin, std::move(echec));
}

Vide remplacer_fichier(const fs::path& chemin, mode_t mode, const std::function<Vide(const Descripteur& fd)>& remplir) {
    const fs::path dossier = dossier_de(chemin);
    // Only the user can access the file while it is being filled; the final mode comes once the
    // content is complete.
    PONDHAVEN_ESSAYER(Temporaire temporaire, creer_temporaire(dossier, chemin, 0600, {}));
    if (auto rempli = remplir(temporaire.fd); !rempli) {
        ::unlink(temporaire.chemin.c_str());
        return rempli;
    }
    std::optional<std::string> echec;
    // fchmod ignores the umask, unlike the mode given to open, and it comes before the rename so
    // the target never appears with the provisional mode.
    if (::fchmod(temporaire.fd.fd(), mode) != 0) echec = texte_systeme(errno);
    return mettre_en_place(temporaire, dossier, chemin, std::move(echec));
}

void effacer_temporaires(const fs::path& chemin) {
    const fs::path dossier = dossier_de(chemin);
    const std::string prefixe = prefixe_temporaire(chemin);
    std::error_code ec;
    // A missing or unreadable directory sets ec, so the loop does not start; an error midway ends
    // the sweep without a report.
    fs::directory_iterator entrees(dossier, ec);
    for (const fs::directory_iterator fin; !ec && entrees != fin; entrees.increment(ec)) {
        const std::string nom = entrees->path().filename().string();
        if (est_temporaire_de(nom, prefixe)) ::unlink(entrees->path().c_str());
    }
}

Resultat<Descripteur> ouvrir_fichier_ordinaire(const fs::path& chemin, Liens liens, Dossiers dossiers) {
    // O_NOCTTY keeps a terminal found at this path from becoming the process's controlling
    // terminal.
    int drapeaux = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (liens == Liens::refuser) drapeaux |= O_NOFOLLOW;
    PONDHAVEN_ESSAYER(Descripteur fd, Descripteur::ouvrir(chemin, drapeaux));
    // The type is read from the open descriptor, not from the path, so the file checked is the
    // file returned even if the path is replaced meanwhile.
    PONDHAVEN_ESSAYER(const struct stat infos, fd.infos());
    // Opening a directory read-only succeeds on Linux, so the system's text for it has to be
    // produced here.
    if (S_ISDIR(infos.st_mode) && dossiers == Dossiers::texte_systeme) return erreur(texte_systeme(EISDIR));
    if (!S_ISREG(infos.st_mode)) return erreur("pas un fichier ordinaire");
    return fd;
}

Resultat<std::string> lire_fichier_ordinaire(const fs::path& chemin, std::size_t taille_max, Liens liens,
                                             std::string_view trop_grand, Dossiers dossiers) {
    PONDHAVEN_ESSAYER(const Descripteur fd, ouvrir_fichier_ordinaire(chemin, liens, dossiers));
    PONDHAVEN_ESSAYER(const struct stat infos, fd.infos());
    // Refuses a large file before reading any of it. The limit is passed on to lire_tout as well,
    // because some files, such as those under /proc, report a size of 0 yet have content.
    if (static_cast<std::uint64_t>(infos.st_size) > taille_max) return erreur(std::string(trop_grand));
    return fd.lire_tout(taille_max, trop_grand);
}

}  // namespace pondhaven
