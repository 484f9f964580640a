#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace pondhaven {

Sha256 sha256(std::string_view octets) {
    Sha256 empreinte{};
    unsigned int longueur = 0;
    // EVP_Digest fails only on allocation failure or a missing algorithm,
    // neither of which the shell can recover from.
    if (EVP_Digest(octets.data(), octets.size(), empreinte.data(), &longueur, EVP_sha256(), nullptr) != 1 ||
        longueur != empreinte.size())
        std::abort();
    return empreinte;
}

}  // namespace pondhaven
