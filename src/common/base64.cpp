/*
 * Converts bytes to Base64 and back through 24-bit groups, three bytes on one side and four 6-bit
 * digits on the other. Both directions share one alphabet: the encoder indexes it, and the decoder
 * uses a reverse table computed from it at compile time. Decoding returns either the whole result
 * or an error giving the reason, never partial output. Decoded bytes may be anything, so a caller
 * that needs text runs the UTF-8 check separately.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/texte.hpp"

namespace pondhaven {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> table_inverse() {
    std::array<std::int8_t, 256> t{};
    // Zero is the digit value of 'A', so absent characters need a negative mark. '=' keeps -1 too.
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto kInverse = table_inverse();

std::string octet_hex(unsigned char c) {
    char tampon[8];
    std::snprintf(tampon, sizeof tampon, "0x%02x", c);
    return tampon;
}

}  // namespace

std::string encoder_base64(std::string_view octets) {
    std::string sortie;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    sortie.reserve((octets.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= octets.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(octets[i]) << 16) |
                                (static_cast<unsigned char>(octets[i + 1]) << 8) |
                                static_cast<unsigned char>(octets[i + 2]);
        sortie += kAlphabet[(n >> 18) & 63];
        sortie += kAlphabet[(n >> 12) & 63];
        sortie += kAlphabet[(n >> 6) & 63];
        sortie += kAlphabet[n & 63];
    }
    const std::size_t reste = octets.size() - i;
    // The lone byte sits at the top of the group, leaving the low four bits of the second digit
    // zero, as the decoder demands. "M" (0x4d) gives digits 19 and 16, hence "TQ==".
    if (reste == 1) {
        const std::uint32_t n = static_cast<unsigned char>(octets[i]) << 16;
        sortie += kAlphabet[(n >> 18) & 63];
        sortie += kAlphabet[(n >> 12) & 63];
        sortie += "==";
    } else if (reste == 2) {
        const std::uint32_t n =
            (static_cast<unsigned char>(octets[i]) << 16) | (static_cast<unsigned char>(octets[i + 1]) << 8);
        sortie += kAlphabet[(n >> 18) & 63];
        sortie += kAlphabet[(n >> 12) & 63];
        sortie += kAlphabet[(n >> 6) & 63];
        sortie += '=';
    }
    return sortie;
}

Resultat<std::string> decoder_base64(std::string_view texte) {
    if (texte.size() % 4 != 0)
        return erreur("Base64 invalide : longueur " + std::to_string(texte.size()) + " qui n'est pas un multiple de 4");
    std::string sortie;
    sortie.reserve(texte.size() / 4 * 3);
    for (std::size_t i = 0; i < texte.size(); i += 4) {
        const bool dernier = i + 4 == texte.size();
        int bourrage = 0;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const auto c = static_cast<unsigned char>(texte[i + j]);
            // An '=' anywhere else falls through to the table lookup and is refused there.
            if (c == '=' && dernier && j >= 2) {
                // Padding may only close the text: "xx==" or "xxx=".
                if (j == 2 && texte[i + 3] != '=')
                    return erreur("Base64 invalide : caractere " + octet_hex(c) + " a la position " +
                                  std::to_string(i + j));
                ++bourrage;
                // Padding still shifts, so the real bytes stay at the same bit positions as in a
                // full group.
                n <<= 6;
                continue;
            }
            if (bourrage > 0 || kInverse[c] < 0)
                return erreur("Base64 invalide : caractere " + octet_hex(c) + " a la position " +
                              std::to_string(i + j));
            n = (n << 6) | static_cast<std::uint32_t>(kInverse[c]);
        }
        // Without this, several texts would decode to the same bytes: "TQ==" gives 0x4d0000 and
        // passes, "TR==" gives 0x4d1000 and is refused.
        if ((bourrage == 1 && (n & 0xff) != 0) || (bourrage == 2 && (n & 0xffff) != 0))
            return erreur("Base64 invalide : bits inutilises non nuls dans le dernier groupe");
        sortie += static_cast<char>((n >> 16) & 0xff);
        if (bourrage < 2) sortie += static_cast<char>((n >> 8) & 0xff);
        if (bourrage < 1) sortie += static_cast<char>(n & 0xff);
    }
    return sortie;
}

Vide verifier_utf8(std::string_view octets) {
    const std::size_t i = premier_octet_invalide(octets);
    if (i == std::string_view::npos) return {};
    const auto c = static_cast<unsigned char>(octets[i]);
    // These values can't begin a UTF-8 sequence: continuation bytes, overlong leads 0xc0 and 0xc1,
    // and leads beyond U+10FFFF. Any other byte reported here starts a sequence that is broken or
    // cut short.
    const bool debut_invalide = (c >= 0x80 && c < 0xc2) || c > 0xf4;
    return erreur(std::string("texte non UTF-8 : ") + (debut_invalide ? "octet" : "sequence") +
                  " invalide a la position " + std::to_string(i));
}

}  // namespace pondhaven
