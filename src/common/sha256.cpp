#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace pondhaven {

// The OpenSSL calls fail only on allocation failure or a missing algorithm,
// neither of which the shell can recover from.

Sha256 sha256(std::string_view octets) {
    Sha256 empreinte{};
    unsigned int longueur = 0;
    if (EVP_Digest(octets.data(), octets.size(), empreinte.data(), &longueur, EVP_sha256(), nullptr) != 1 ||
        longueur != empreinte.size())
        std::abort();
    return empreinte;
}

Sha256Progressif::Sha256Progressif() : m_contexte(EVP_MD_CTX_new()) {
    if (m_contexte == nullptr || EVP_DigestInit_ex(m_contexte, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256Progressif::~Sha256Progressif() { EVP_MD_CTX_free(m_contexte); }

void Sha256Progressif::ajouter(std::string_view octets) {
    if (!octets.empty() && EVP_DigestUpdate(m_contexte, octets.data(), octets.size()) != 1) std::abort();
}

Sha256 Sha256Progressif::finir() {
    Sha256 empreinte{};
    unsigned int longueur = 0;
    if (EVP_DigestFinal_ex(m_contexte, empreinte.data(), &longueur) != 1 || longueur != empreinte.size()) std::abort();
    return empreinte;
}

}  // namespace pondhaven
