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

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffixeTemporaire = ".part";
constexpr std::size_t kChiffresAleatoires = 12;
constexpr int kEssaisNomsFrais = 64;

std::string texte_systeme(int numero) { return std::strerror(numero); }

// Twelve hex digits from the kernel's generator; when it cannot answer, a
// counter mixed with the clock and the process id still gives distinct
// names, and the exclusive creation makes any collision harmless.
std::string suffixe_aleatoire() {
    std::uint8_t octets[kChiffresAleatoires / 2] = {};
    if (::getrandom(octets, sizeof octets, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof octets)) {
        static std::atomic<std::uint64_t> compteur{0};
        std::uint64_t melange =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 32) ^ (compteur.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        for (auto& o : octets) {
            o = static_cast<std::uint8_t>(melange);
            melange >>= 8;
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string texte;
    for (const auto o : octets) {
        texte.push_back(hex[o >> 4]);
        texte.push_back(hex[o & 0x0F]);
    }
    return texte;
}

std::string prefixe_temporaire(const fs::path& chemin) {
    // Appended in pieces: GCC 12 at -O3 reports a false -Wrestrict inside
    // libstdc++ for "." + std::string(...).
    std::string prefixe = ".";
    prefixe += chemin.filename().string();
    prefixe += '.';
    return prefixe;
}

bool est_temporaire_de(const std::string& nom, const std::string& prefixe) {
    if (nom.size() != prefixe.size() + kChiffresAleatoires + kSuffixeTemporaire.size()) return false;
    if (!nom.starts_with(prefixe) || !nom.ends_with(kSuffixeTemporaire)) return false;
    for (std::size_t i = prefixe.size(); i < prefixe.size() + kChiffresAleatoires; ++i) {
        const char c = nom[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

constexpr int kDrapeauxCreation = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

struct Temporaire {
    int fd = -1;
    fs::path chemin;
};

Resultat<Temporaire> creer_temporaire(const fs::path& dossier, const fs::path& chemin, mode_t mode,
                                      std::string_view nom_fixe) {
    if (!nom_fixe.empty()) {
        Temporaire t{-1, dossier / nom_fixe};
        // A leftover of an interrupted write, or anything planted there; a
        // directory stays and makes the exclusive creation fail.
        ::unlink(t.chemin.c_str());
        t.fd = ::open(t.chemin.c_str(), kDrapeauxCreation, mode);
        if (t.fd < 0) return erreur(texte_systeme(errno));
        return t;
    }
    const std::string prefixe = prefixe_temporaire(chemin);
    for (int essai = 0; essai < kEssaisNomsFrais; ++essai) {
        Temporaire t{-1, dossier / (prefixe + suffixe_aleatoire() + std::string(kSuffixeTemporaire))};
        t.fd = ::open(t.chemin.c_str(), kDrapeauxCreation, mode);
        if (t.fd >= 0) return t;
        if (errno != EEXIST) return erreur(texte_systeme(errno));
    }
    return erreur(texte_systeme(EEXIST));
}

// nullopt when every byte went out, else the error text.
std::optional<std::string> tout_ecrire(int fd, std::string_view octets) {
    while (!octets.empty()) {
        const ssize_t n = ::write(fd, octets.data(), octets.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return texte_systeme(errno);
        if (n == 0) return std::string("ecriture sans progression");
        octets.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

Vide ecrire_fichier_atomique(const fs::path& chemin, std::string_view octets, mode_t mode,
                             std::string_view nom_temporaire) {
    const fs::path dossier = chemin.has_parent_path() ? chemin.parent_path() : fs::path(".");
    auto cree = creer_temporaire(dossier, chemin, mode, nom_temporaire);
    if (!cree) return erreur(cree.erreur());
    Temporaire temporaire = std::move(cree).valeur();

    std::optional<std::string> echec = tout_ecrire(temporaire.fd, octets);
    // The bytes must be on disk before the rename makes them the file.
    if (!echec && ::fsync(temporaire.fd) != 0) echec = texte_systeme(errno);
    if (::close(temporaire.fd) != 0 && !echec) echec = texte_systeme(errno);
    if (!echec && ::rename(temporaire.chemin.c_str(), chemin.c_str()) != 0) echec = texte_systeme(errno);
    if (echec) {
        ::unlink(temporaire.chemin.c_str());
        return erreur(*echec);
    }
    // Makes the rename itself durable. A directory that cannot be synced
    // still holds the new file, so this is not a failure.
    const int fd_dossier = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dossier >= 0) {
        ::fsync(fd_dossier);
        ::close(fd_dossier);
    }
    return {};
}

void effacer_temporaires(const fs::path& chemin) {
    const fs::path dossier = chemin.has_parent_path() ? chemin.parent_path() : fs::path(".");
    const std::string prefixe = prefixe_temporaire(chemin);
    std::error_code ec;
    fs::directory_iterator entrees(dossier, ec);
    for (const fs::directory_iterator fin; !ec && entrees != fin; entrees.increment(ec)) {
        const std::string nom = entrees->path().filename().string();
        if (est_temporaire_de(nom, prefixe)) ::unlink(entrees->path().c_str());
    }
}

Resultat<std::string> lire_fichier_ordinaire(const fs::path& chemin, std::size_t taille_max, Liens liens) {
    int drapeaux = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (liens == Liens::refuser) drapeaux |= O_NOFOLLOW;
    const int fd = ::open(chemin.c_str(), drapeaux);
    if (fd < 0) return erreur(texte_systeme(errno));
    const auto fermer_avec = [fd](Erreur e) -> Resultat<std::string> {
        ::close(fd);
        return e;
    };
    struct stat infos {};
    if (::fstat(fd, &infos) != 0) return fermer_avec(erreur(texte_systeme(errno)));
    if (!S_ISREG(infos.st_mode)) return fermer_avec(erreur("pas un fichier ordinaire"));
    if (static_cast<std::uint64_t>(infos.st_size) > taille_max) return fermer_avec(erreur("fichier trop grand"));

    std::string contenu;
    contenu.reserve(static_cast<std::size_t>(infos.st_size));
    char tampon[16384];
    for (;;) {
        const ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fermer_avec(erreur(texte_systeme(errno)));
        if (n == 0) break;
        // The file may grow while it is read: the bound holds anyway.
        if (contenu.size() + static_cast<std::size_t>(n) > taille_max) return fermer_avec(erreur("fichier trop grand"));
        contenu.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contenu;
}

}  // namespace pondhaven
