// An interface package unpacked and prepared in memory. It is the page
// source of a launch that shows a downloaded interface.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "common/resultat.hpp"
#include "common/semver.hpp"
#include "interface/pages.hpp"

namespace pondhaven {

// Upper bound on the sum of the kept file sizes of one package.
inline constexpr std::uint64_t kTailleDeplieeMax = 268'435'456;

class PaquetDeplie final : public FournisseurPages {
public:
    // Key "/" + relative path; pages already prepared.
    TableFichiers fichiers;
    VersionSemantique version;
    VersionSemantique logiciel_minimum;
    std::vector<std::string> empreintes_scripts;
    std::map<std::string, std::vector<std::string>> empreintes_pages;

    std::optional<std::string_view> chercher(std::string_view cle) const override;
    // Every script file hash, then the page's inline-script hashes.
    std::vector<std::string> empreintes_pour(std::string_view cle_page) const override;
    std::vector<std::string> cles() const override;
};

// Decompresses (gzip) and reads the tar archive in memory, keeps its regular
// files under the path rules, reads "paquet.json" and prepares the pages.
// Nothing is written to disk. The caller checks the signature first.
Resultat<PaquetDeplie> deplier_paquet(std::string_view archive);

}  // namespace pondhaven
