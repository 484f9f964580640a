// The compiled-in page bundle: files keyed "/" + path, prepared at build time
// (script hashes, nonce placeholders) by the same page preparation as
// downloaded packages, stored gzip-compressed in the program.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

struct ContenuBundle {
    std::map<std::string, std::string> fichiers;
    std::vector<std::string> empreintes_scripts;
    std::map<std::string, std::vector<std::string>> empreintes_pages;
};

// Serialises and gzip-compresses a prepared bundle.
Resultat<std::string> encoder_bundle(const ContenuBundle& contenu);
Resultat<ContenuBundle> decoder_bundle(std::string_view compresse);

class BundleEmbarque final : public FournisseurPages {
public:
    explicit BundleEmbarque(ContenuBundle contenu) : m_contenu(std::move(contenu)) {}
    std::optional<std::string_view> chercher(std::string_view cle) const override;
    std::vector<std::string> empreintes_pour(std::string_view cle_page) const override;
    std::vector<std::string> cles() const override;

private:
    ContenuBundle m_contenu;
};

}  // namespace pondhaven
