/*
 * Provides the memory that holds package bytes and the bounded reads that fill it. A ZoneMemoire
 * owns one mapping and gives it back when destroyed; MemoireContenus hands out consecutive pieces
 * of a zone, and OctetsFichier reads a file into one. Pointers into a zone stay valid when it is
 * moved, but not once its last owner is gone.
 */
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

#include "common/fichiers.hpp"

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
    // Rounds the start up to a multiple of 2 MiB: an address 4096 bytes past a boundary moves
    // forward by 2093056. The outer remainder keeps an aligned address where it is instead of
    // skipping a whole huge page.
    zone.m_debut = zone.m_base + ((kGrandePage - adresse % kGrandePage) % kGrandePage);
    zone.m_capacite = capacite;
    // Only advice: without transparent huge pages the zone works the same.
    ::madvise(zone.m_debut, capacite, MADV_HUGEPAGE);
    return zone;
}

ZoneMemoire::~ZoneMemoire() {
    if (m_base != nullptr) ::munmap(m_base, m_longueur);
}

// The source is left with a null base, so its destructor does not unmap memory that now belongs
// here.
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
    // Compares with the room left rather than adding to m_utilise, since that sum could overflow
    // for a huge size. Pieces follow each other without alignment padding, which suits plain
    // bytes.
    if (taille > m_zone.capacite() - m_utilise) return nullptr;
    char* p = m_zone.debut() + m_utilise;
    m_utilise += taille;
    return p;
}

namespace {

std::string trop_gros(std::uint64_t taille_max) {
    return "fichier trop gros (plus de " + std::to_string(taille_max) + " octets)";
}

Resultat<Descripteur> ouvrir_du_dossier(const std::filesystem::path& chemin) {
    return ouvrir_fichier_ordinaire(chemin, Liens::refuser, Dossiers::texte_systeme);
}

}  // namespace

Resultat<std::string> lire_fichier_borne(const std::filesystem::path& chemin, std::size_t taille_max) {
    return lire_fichier_ordinaire(chemin, taille_max, Liens::refuser, trop_gros(taille_max), Dossiers::texte_systeme);
}

Resultat<OctetsFichier> OctetsFichier::lire(const std::filesystem::path& chemin, std::uint64_t taille_max) {
    PONDHAVEN_ESSAYER(const Descripteur fd, ouvrir_du_dossier(chemin));
    PONDHAVEN_ESSAYER(const struct stat infos, fd.infos());
    const std::uint64_t taille = static_cast<std::uint64_t>(infos.st_size > 0 ? infos.st_size : 0);
    if (taille > taille_max) return erreur(trop_gros(taille_max));
    OctetsFichier fichier;
    // One byte more than the size shows whether the file grew meanwhile.
    std::size_t capacite = static_cast<std::size_t>(taille) + 1;
    // A file of 10 bytes gets 11 of capacity: one read takes 10, the next returns 0 and ends the
    // loop. If the eleventh byte is filled, the file has grown, and the next turn copies what was
    // read into a zone of 22 and carries on from there.
    while (true) {
        PONDHAVEN_ESSAYER(ZoneMemoire zone, ZoneMemoire::reserver(capacite));
        if (fichier.m_taille > 0) std::memcpy(zone.debut(), fichier.m_zone.debut(), fichier.m_taille);
        fichier.m_zone = std::move(zone);
        while (fichier.m_taille < capacite) {
            const ssize_t n = ::read(fd.fd(), fichier.m_zone.debut() + fichier.m_taille, capacite - fichier.m_taille);
            if (n < 0) {
                if (errno == EINTR) continue;
                return erreur(std::strerror(errno));
            }
            // End of file is the only successful way out; a short read just continues the inner
            // loop.
            if (n == 0) return fichier;
            fichier.m_taille += static_cast<std::size_t>(n);
        }
        if (fichier.m_taille > taille_max) return erreur(trop_gros(taille_max));
        capacite *= 2;
    }
}

}  // namespace pondhaven
