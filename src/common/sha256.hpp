// SHA-256 through OpenSSL, which uses the processor's SHA instructions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct evp_md_ctx_st;

namespace pondhaven {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view octets);

// The same digest over bytes given piece by piece.
class Sha256Progressif {
public:
    Sha256Progressif();
    ~Sha256Progressif();
    Sha256Progressif(const Sha256Progressif&) = delete;
    Sha256Progressif& operator=(const Sha256Progressif&) = delete;

    void ajouter(std::string_view octets);
    // Once only.
    Sha256 finir();

private:
    evp_md_ctx_st* m_contexte;
};

}  // namespace pondhaven
