// Large in-memory buffers for package bytes. They are anonymous mappings
// advised for transparent huge pages: filling hundreds of megabytes page by
// page costs far more in page faults than the copying itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

// One anonymous mapping with a fixed capacity; untouched pages cost no memory.
class ZoneMemoire {
public:
    ZoneMemoire() = default;
    // Reserves `capacite` bytes of address space (nothing when 0).
    static Resultat<ZoneMemoire> reserver(std::size_t capacite);
    ~ZoneMemoire();
    ZoneMemoire(ZoneMemoire&& autre) noexcept;
    ZoneMemoire& operator=(ZoneMemoire&& autre) noexcept;
    ZoneMemoire(const ZoneMemoire&) = delete;
    ZoneMemoire& operator=(const ZoneMemoire&) = delete;

    char* debut() const { return m_debut; }
    std::size_t capacite() const { return m_capacite; }

private:
    char* m_base = nullptr;  // the whole mapping, owned
    std::size_t m_longueur = 0;
    char* m_debut = nullptr;  // first byte, aligned for huge pages
    std::size_t m_capacite = 0;
};

// Bump allocation of file contents inside one zone. Nothing is ever freed
// before the whole zone goes.
class MemoireContenus {
public:
    explicit MemoireContenus(ZoneMemoire zone) : m_zone(std::move(zone)) {}
    // Nothing when the zone is full.
    char* allouer(std::size_t taille);
    std::size_t utilise() const { return m_utilise; }

private:
    ZoneMemoire m_zone;
    std::size_t m_utilise = 0;
};

// The whole of a regular file of the interface directory, read with
// lire_fichier_ordinaire (a link as the last component is refused, a FIFO
// does not block, a directory is refused with the system's own text),
// refused as "fichier trop gros (plus de N octets)" beyond `taille_max`.
Resultat<std::string> lire_fichier_borne(const std::filesystem::path& chemin, std::size_t taille_max);

// The bytes of a whole regular file (opened as above), read once with
// read(2) into a zone; refused when it holds more than `taille_max` bytes.
class OctetsFichier {
public:
    static Resultat<OctetsFichier> lire(const std::filesystem::path& chemin,
                                        std::uint64_t taille_max = std::numeric_limits<std::uint64_t>::max());
    std::string_view octets() const { return {m_zone.debut(), m_taille}; }

private:
    ZoneMemoire m_zone;
    std::size_t m_taille = 0;
};

}  // namespace pondhaven
