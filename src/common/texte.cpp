/*
 * Decodes UTF-8 that may be malformed, and builds on it the checking, trimming and measuring of
 * text, next to byte-wise helpers for hexadecimal, decimal numbers and cleaning. One decoder
 * reports how many bytes a broken sequence spans; the other narrows that to a single byte, and the
 * loops over characters use the latter, so they advance even through garbage. Nothing here keeps
 * state. Trimmed results are views into the caller's text, which must outlive them.
 */
#include "common/texte.hpp"

#include <limits>

namespace pondhaven {

// `position` must be below texte.size(), as the first byte is read without a check. Each later
// byte adds six bits: for E2 82 AC the value goes from 0x2 to 0x82, then to 0x20AC.
SequenceUtf8 lire_sequence_utf8(std::string_view texte, std::size_t position) {
    const auto octet = [&](std::size_t i) { return static_cast<unsigned char>(texte[i]); };
    const unsigned char premier = octet(position);
    if (premier < 0x80) return {premier, 1, true};
    std::size_t longueur = 0;
    char32_t valeur = 0;
    // The second byte's range excludes overlong forms (after E0 and F0),
    // surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char bas = 0x80, haut = 0xBF;
    if (premier >= 0xC2 && premier <= 0xDF) {
        longueur = 2;
        valeur = premier & 0x1F;
    } else if (premier >= 0xE0 && premier <= 0xEF) {
        longueur = 3;
        valeur = premier & 0x0F;
        if (premier == 0xE0) bas = 0xA0;
        if (premier == 0xED) haut = 0x9F;
    } else if (premier >= 0xF0 && premier <= 0xF4) {
        longueur = 4;
        valeur = premier & 0x07;
        if (premier == 0xF0) bas = 0x90;
        if (premier == 0xF4) haut = 0x8F;
    } else {
        // These bytes cannot begin a sequence: 80 to BF only continue one, C0 and C1 could only
        // start overlong forms, and F5 upwards would exceed U+10FFFF.
        return {kCaractereRemplacement, 1, false};
    }
    for (std::size_t k = 1; k < longueur; ++k) {
        if (position + k >= texte.size()) return {kCaractereRemplacement, k, false};
        const unsigned char suite = octet(position + k);
        // The length covers just the k bytes accepted so far, which leaves the offending byte to
        // be read next: E2 82 41 gives an error of length 2, then "A".
        if (suite < (k == 1 ? bas : 0x80) || suite > (k == 1 ? haut : 0xBF)) return {kCaractereRemplacement, k, false};
        valeur = (valeur << 6) | (suite & 0x3F);
    }
    return {valeur, longueur, true};
}

PointUtf8 decoder_utf8(std::string_view texte, std::size_t position) {
    const SequenceUtf8 s = lire_sequence_utf8(texte, position);
    // One replacement per byte, whatever span was reported: E2 82 41 gives two replacements, then
    // "A". premier_octet_invalide depends on this length of 1.
    if (!s.valide) return {kCaractereRemplacement, 1};
    return {s.valeur, s.longueur};
}

std::size_t premier_octet_invalide(std::string_view texte) {
    for (std::size_t i = 0; i < texte.size();) {
        const PointUtf8 p = decoder_utf8(texte, i);
        // A genuine U+FFFD takes three bytes; a one-byte replacement is an error.
        if (p.valeur == kCaractereRemplacement && p.longueur == 1) return i;
        i += p.longueur;
    }
    return std::string_view::npos;
}

// Zero-width characters such as U+200B and U+FEFF do not count as spaces.
bool est_espace_unicode(char32_t p) {
    return (p >= 0x09 && p <= 0x0D) || p == 0x20 || p == 0x85 || p == 0xA0 || p == 0x1680 ||
           (p >= 0x2000 && p <= 0x200A) || p == 0x2028 || p == 0x2029 || p == 0x202F || p == 0x205F || p == 0x3000;
}

// A malformed byte decodes to U+FFFD, which is no space, so it is kept. Text made only of spaces
// gives an empty view.
std::string_view retirer_espaces(std::string_view texte) {
    std::size_t debut = 0;
    while (debut < texte.size()) {
        const PointUtf8 p = decoder_utf8(texte, debut);
        if (!est_espace_unicode(p.valeur)) break;
        debut += p.longueur;
    }
    // Walk forward to find the end of the last non-space character, since
    // UTF-8 cannot be decoded reliably backwards when it may be malformed.
    std::size_t fin = debut;
    for (std::size_t i = debut; i < texte.size();) {
        const PointUtf8 p = decoder_utf8(texte, i);
        i += p.longueur;
        // Inner spaces survive because a later character moves the end past them: for "a b " it
        // goes to 1, then to 3, and the last space leaves it there.
        if (!est_espace_unicode(p.valeur)) fin = i;
    }
    return texte.substr(debut, fin - debut);
}

std::size_t unites_utf16(std::string_view texte) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < texte.size();) {
        const PointUtf8 p = decoder_utf8(texte, i);
        // Each malformed byte is counted as one U+FFFD.
        total += unites_utf16(p.valeur);
        i += p.longueur;
    }
    return total;
}

std::string hexadecimal(std::span<const std::uint8_t> octets) {
    static constexpr char kChiffres[] = "0123456789abcdef";
    std::string texte;
    texte.reserve(octets.size() * 2);
    for (const std::uint8_t o : octets) {
        // High half first and always two digits, so 0x0A gives "0a" and the text is exactly twice
        // as long as the input.
        texte.push_back(kChiffres[o >> 4]);
        texte.push_back(kChiffres[o & 0x0F]);
    }
    return texte;
}

std::optional<std::uint64_t> lire_entier_decimal(std::string_view texte) {
    // Only one sign is removed: "+007" gives 7, while "+" alone and "++1" give nothing.
    if (!texte.empty() && texte.front() == '+') texte.remove_prefix(1);
    if (texte.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t valeur = 0;
    for (const char c : texte) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto chiffre = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiplication, which would otherwise wrap: 18446744073709551615 is
        // read, 18446744073709551616 is refused.
        if (valeur > (kMax - chiffre) / 10) return std::nullopt;
        valeur = valeur * 10 + chiffre;
    }
    return valeur;
}

std::string sans_controles(std::string_view texte) {
    std::string r;
    r.reserve(texte.size());
    for (const char c : texte) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; the
        // cast keeps them, and with them the UTF-8 sequences.
        const auto o = static_cast<unsigned char>(c);
        if ((o >= 0x20 && o != 0x7f) || c == '\t') r += c;
    }
    return r;
}

std::string_view sans_blancs(std::string_view texte) {
    constexpr std::string_view kBlancs = " \t\n\r\f\v";
    const std::size_t debut = texte.find_first_not_of(kBlancs);
    if (debut == std::string_view::npos) return {};
    // A non-blank byte exists at this point, so the backward search cannot fail: in "  ab " it
    // finds 3, and 3 - 2 + 1 keeps two bytes.
    return texte.substr(debut, texte.find_last_not_of(kBlancs) - debut + 1);
}

}  // namespace pondhaven
