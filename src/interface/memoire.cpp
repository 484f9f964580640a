#include "interface/memoire.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace pondhaven {
namespace {

constexpr std::size_t kGrandePage = std::size_t{2} << 20;

}  // namespace

Resultat<ZoneMemoire> ZoneMemoire::reserver(std::size_t capacite) {
    ZoneMemoire zone;
    if (capacite == 0) return zone;
    // One extra huge page of address space lets the start be aligned.
    const std::size_t longueur = capacite + kGrandePage;
    void* base = ::mmap(nullptr, longueur, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return erreur(std::strerror(errno));
    zone.m_base = static_cast<char*>(base);
    zone.m_longueur = longueur;
    const auto adresse = reinterpret_cast<std::uintptr_t>(base);
    zone.m_debut = zone.m_base + ((kGrandePage - adresse % kGrandePage) % kGrandePage);
    zone.m_capacite = capacite;
    // Only advice: without transparent huge pages the zone works the same.
    ::madvise(zone.m_debut, capacite, MADV_HUGEPAGE);
    return zone;
}

ZoneMemoire::~ZoneMemoire() {
    if (m_base != nullptr) ::munmap(m_base, m_longueur);
}

ZoneMemoire::ZoneMemoire(ZoneMemoire&& autre) noexcept
    : m_base(std::exchange(autre.m_base, nullptr)),
      m_longueur(std::exchange(autre.m_longueur, 0)),
      m_debut(std::exchange(autre.m_debut, nullptr)),
      m_capacite(std::exchange(autre.m_capacite, 0)) {}

ZoneMemoire& ZoneMemoire::operator=(ZoneMemoire&& autre) noexcept {
    if (this != &autre) {
        if (m_base != nullptr) ::munmap(m_base, m_longueur);
        m_base = std::exchange(autre.m_base, nullptr);
        m_longueur = std::exchange(autre.m_longueur, 0);
        m_debut = std::exchange(autre.m_debut, nullptr);
        m_capacite = std::exchange(autre.m_capacite, 0);
    }
    return *this;
}

char* MemoireContenus::allouer(std::size_t taille) {
    if (taille > m_zone.capacite() - m_utilise) return nullptr;
    char* p = m_zone.debut() + m_utilise;
    m_utilise += taille;
    return p;
}

Resultat<int> ouvrir_fichier_ordinaire(const std::filesystem::path& chemin) {
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return erreur(std::strerror(errno));
    struct stat infos {};
    if (::fstat(fd, &infos) != 0 || !S_ISREG(infos.st_mode)) {
        const int cause = errno;
        const bool dossier = S_ISDIR(infos.st_mode);
        ::close(fd);
        if (dossier) return erreur(std::strerror(EISDIR));
        if (infos.st_mode != 0) return erreur("pas un fichier ordinaire");
        return erreur(std::strerror(cause));
    }
    return fd;
}

namespace {

std::string trop_gros(std::uint64_t taille_max) {
    return "fichier trop gros (plus de " + std::to_string(taille_max) + " octets)";
}

}  // namespace

Resultat<std::string> lire_fichier_borne(const std::filesystem::path& chemin, std::size_t taille_max) {
    auto ouvert = ouvrir_fichier_ordinaire(chemin);
    if (!ouvert) return erreur(ouvert.erreur());
    const int fd = *ouvert;
    std::string octets;
    char tampon[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string message = std::strerror(errno);
            ::close(fd);
            return erreur(message);
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > taille_max - octets.size()) {
            ::close(fd);
            return erreur(trop_gros(taille_max));
        }
        octets.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return octets;
}

Resultat<OctetsFichier> OctetsFichier::lire(const std::filesystem::path& chemin, std::uint64_t taille_max) {
    auto ouvert = ouvrir_fichier_ordinaire(chemin);
    if (!ouvert) return erreur(ouvert.erreur());
    const int fd = *ouvert;
    const auto echec = [fd](std::string message) {
        ::close(fd);
        return erreur(std::move(message));
    };
    struct stat infos {};
    if (::fstat(fd, &infos) != 0) return echec(std::strerror(errno));
    const std::uint64_t taille = static_cast<std::uint64_t>(infos.st_size > 0 ? infos.st_size : 0);
    if (taille > taille_max) return echec(trop_gros(taille_max));
    OctetsFichier fichier;
    // One byte more than the size shows whether the file grew meanwhile.
    std::size_t capacite = static_cast<std::size_t>(taille) + 1;
    while (true) {
        auto zone = ZoneMemoire::reserver(capacite);
        if (!zone) return echec(zone.erreur());
        if (fichier.m_taille > 0) std::memcpy(zone->debut(), fichier.m_zone.debut(), fichier.m_taille);
        fichier.m_zone = std::move(zone).valeur();
        while (fichier.m_taille < capacite) {
            const ssize_t n = ::read(fd, fichier.m_zone.debut() + fichier.m_taille, capacite - fichier.m_taille);
            if (n < 0) {
                if (errno == EINTR) continue;
                return echec(std::strerror(errno));
            }
            if (n == 0) {
                ::close(fd);
                return fichier;
            }
            fichier.m_taille += static_cast<std::size_t>(n);
        }
        if (fichier.m_taille > taille_max) return echec(trop_gros(taille_max));
        capacite *= 2;
    }
}

}  // namespace pondhaven
