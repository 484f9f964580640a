/*
 * Looks up an unpacked package's files and script hashes in memory, once preparer has rewritten
 * the pages and filled the hash lists.
 */
#include "interface/paquet.hpp"

namespace pondhaven {

void PaquetDeplie::preparer() {
    // Views of rewritten pages point into m_pages_preparees, which must outlive them.
    auto empreintes = preparer_pages(fichiers, m_pages_preparees);
    empreintes_scripts = std::move(empreintes.empreintes_scripts);
    empreintes_pages = std::move(empreintes.empreintes_pages);
}

std::optional<std::string_view> PaquetDeplie::chercher(std::string_view cle) const {
    const auto it = fichiers.find(std::string(cle));
    // An absent key gives nullopt, an empty file an empty view.
    if (it == fichiers.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> PaquetDeplie::empreintes_pour(std::string_view cle_page) const {
    // Works on a copy: two script files plus one inline script give three hashes, an unknown page
    // just two.
    std::vector<std::string> empreintes = empreintes_scripts;
    if (const auto it = empreintes_pages.find(std::string(cle_page)); it != empreintes_pages.end())
        empreintes.insert(empreintes.end(), it->second.begin(), it->second.end());
    return empreintes;
}

std::vector<std::string> PaquetDeplie::cles() const {
    std::vector<std::string> cles;
    cles.reserve(fichiers.size());
    // The map yields keys in ascending order.
    for (const auto& [cle, octets] : fichiers) cles.push_back(cle);
    return cles;
}

}  // namespace pondhaven
