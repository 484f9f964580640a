// Large in-memory buffers for package bytes. They are anonymous mappings
// advised for transparent huge pages: filling hundreds of megabytes page by
// page costs far more in page faults than the copying itself.
#pragma once

#include <cstddef>
#include <filesystem>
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
    char* m_base = nullptr;   // the whole mapping, owned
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

// The bytes of a whole file, read once with read(2) into a zone.
class OctetsFichier {
public:
    static Resultat<OctetsFichier> lire(const std::filesystem::path& chemin);
    std::string_view octets() const { return {m_zone.debut(), m_taille}; }

private:
    ZoneMemoire m_zone;
    std::size_t m_taille = 0;
};

}  // namespace pondhaven
