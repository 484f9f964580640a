// Standard Base64 (RFC 4648 alphabet, "=" padding required) and the UTF-8
// check that goes with decoding texts received as Base64.
#pragma once

#include <string>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

std::string encoder_base64(std::string_view octets);

// Strict decoding: the length must be a multiple of four, padding is
// required, no character outside the alphabet is allowed (not even white
// space) and the unused bits of the last group must be zero.
Resultat<std::string> decoder_base64(std::string_view texte);

// Succeeds when `octets` is valid UTF-8; the message names the first bad byte.
Vide verifier_utf8(std::string_view octets);

}  // namespace pondhaven
