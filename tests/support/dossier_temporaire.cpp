/*
 * Creates a uniquely named directory and deletes its whole tree on destruction.
 */
#include "dossier_temporaire.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace pondhaven::test {

DossierTemporaire::DossierTemporaire() : DossierTemporaire(std::filesystem::temp_directory_path()) {}

DossierTemporaire::DossierTemporaire(const std::filesystem::path& parent) {
    std::string modele = (parent / "pondhaven-essai-XXXXXX").string();
    // mkdtemp writes the final name into modele itself.
    if (::mkdtemp(modele.data()) == nullptr) throw std::runtime_error("mkdtemp " + modele);
    m_chemin = modele;
}

DossierTemporaire::~DossierTemporaire() {
    // With an error_code, a failed removal does not throw from the destructor.
    std::error_code code;
    std::filesystem::remove_all(m_chemin, code);
}

}  // namespace pondhaven::test
