// Semantic versions (SemVer 2.0.0), parsed strictly and ordered by
// precedence, with build metadata as a final tie-break so that two versions
// are equal only when their texts are identical.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/resultat.hpp"

namespace pondhaven {

class VersionSemantique {
public:
    VersionSemantique() = default;
    VersionSemantique(std::uint64_t majeur, std::uint64_t mineur, std::uint64_t correctif)
        : m_majeur(majeur), m_mineur(mineur), m_correctif(correctif) {}

    // No leading "v", no leading zeros in numbers, no surrounding blanks.
    static Resultat<VersionSemantique> lire(std::string_view texte);

    // The canonical text: the parsed form printed back.
    std::string texte() const;

    std::uint64_t majeur() const { return m_majeur; }
    std::uint64_t mineur() const { return m_mineur; }
    std::uint64_t correctif() const { return m_correctif; }
    const std::vector<std::string>& pre_version() const { return m_pre; }
    const std::vector<std::string>& construction() const { return m_construction; }

    // Precedence (major, minor, patch, pre-release), then build metadata.
    std::strong_ordering operator<=>(const VersionSemantique& autre) const;
    bool operator==(const VersionSemantique& autre) const { return (*this <=> autre) == 0; }

    // Precedence only: build metadata ignored, as SemVer itself defines it.
    std::strong_ordering comparer_precedence(const VersionSemantique& autre) const;

private:
    std::uint64_t m_majeur = 0;
    std::uint64_t m_mineur = 0;
    std::uint64_t m_correctif = 0;
    std::vector<std::string> m_pre;
    std::vector<std::string> m_construction;
};

inline Resultat<VersionSemantique> lire_version(std::string_view texte) { return VersionSemantique::lire(texte); }

}  // namespace pondhaven
