// SHA-256 through OpenSSL, which uses the processor's SHA instructions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pondhaven {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view octets);

}  // namespace pondhaven
