// An interface package unpacked and prepared in memory. It is the page
// source of a launch that shows a downloaded interface.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "common/resultat.hpp"
#include "common/semver.hpp"
#include "interface/memoire.hpp"
#include "interface/pages.hpp"

namespace pondhaven {

// Upper bound on the sum of the kept file sizes of one package.
inline constexpr std::uint64_t kTailleDeplieeMax = 268'435'456;

// Upper bound on everything the gzip stream of one package inflates to,
// skipped entries ("._" companions, link bodies, pax headers) and tar
// headers and padding included: the kept contents plus 64 MiB of room for
// the rest, which a real package (a 512-byte header and at most 511 bytes of
// padding per entry) never comes near. It bounds the time an unpacking can
// take; beyond it the package is refused as "archive trop grosse une fois
// depliee".
inline constexpr std::uint64_t kOctetsDecompressesMax = kTailleDeplieeMax + 67'108'864;

// Upper bound on the size of a stored package file: the limit a package is
// downloaded under.
inline constexpr std::uint64_t kTailleArchiveMax = 67'108'864;

class PaquetDeplie final : public FournisseurPages {
public:
    PaquetDeplie() = default;
    PaquetDeplie(PaquetDeplie&&) = default;
    PaquetDeplie& operator=(PaquetDeplie&&) = default;
    // The views point into memory this package owns.
    PaquetDeplie(const PaquetDeplie&) = delete;
    PaquetDeplie& operator=(const PaquetDeplie&) = delete;

    // Key "/" + relative path; pages already prepared. The bytes belong to
    // the package (or, when set by hand, to the caller).
    TableVues fichiers;
    VersionSemantique version;
    VersionSemantique logiciel_minimum;
    std::vector<std::string> empreintes_scripts;
    std::map<std::string, std::vector<std::string>> empreintes_pages;

    // Hashes the scripts and rewrites the pages of `fichiers`.
    void preparer();

    std::optional<std::string_view> chercher(std::string_view cle) const override;
    // Every script file hash, then the page's inline-script hashes.
    std::vector<std::string> empreintes_pour(std::string_view cle_page) const override;
    std::vector<std::string> cles() const override;

private:
    friend Resultat<PaquetDeplie> deplier_paquet(std::string_view archive, std::uint64_t octets_decompresses_max);
    std::unique_ptr<MemoireContenus> m_contenus;
    std::map<std::string, std::string> m_pages_preparees;
};

// Decompresses (exactly one gzip layer) and reads the tar archive in memory,
// keeps its regular files under the path rules, reads "paquet.json" and
// prepares the pages. Nothing is written to disk. A damaged tar header, a
// second compression layer and more than kOctetsDecompressesMax inflated
// bytes refuse the package. The caller checks the signature first.
Resultat<PaquetDeplie> deplier_paquet(std::string_view archive);
// The same with another bound on the inflated bytes (tests).
Resultat<PaquetDeplie> deplier_paquet(std::string_view archive, std::uint64_t octets_decompresses_max);

}  // namespace pondhaven
