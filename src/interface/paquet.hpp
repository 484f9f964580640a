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
    friend Resultat<PaquetDeplie> deplier_paquet(std::string_view archive);
    std::unique_ptr<MemoireContenus> m_contenus;
    std::map<std::string, std::string> m_pages_preparees;
};

// Decompresses (gzip) and reads the tar archive in memory, keeps its regular
// files under the path rules, reads "paquet.json" and prepares the pages.
// Nothing is written to disk. The caller checks the signature first.
Resultat<PaquetDeplie> deplier_paquet(std::string_view archive);

}  // namespace pondhaven
