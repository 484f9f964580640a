// UTF-8 text rules shared by the modules: decoding one character, validity,
// Unicode white space, UTF-16 length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pondhaven {

struct PointUtf8 {
    char32_t valeur;
    std::size_t longueur;  // bytes taken in the UTF-8 text
};

inline constexpr char32_t kCaractereRemplacement = 0xFFFD;

// One step of a walk through UTF-8 text, the one decoder of the shell. A
// well-formed sequence gives its character and its length. Anything else
// (a stray continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF, a truncated sequence) gives `valide` false, U+FFFD, and the
// length of the maximal ill-formed subpart there: the bytes a browser
// replaces with one U+FFFD. That length is never 0 and never covers an ASCII
// byte.
struct SequenceUtf8 {
    char32_t valeur;
    std::size_t longueur;
    bool valide;
};
SequenceUtf8 lire_sequence_utf8(std::string_view texte, std::size_t position);

// Decodes the character at `position` (< size). A malformed sequence yields
// U+FFFD of length 1, so that walking a text always progresses.
PointUtf8 decoder_utf8(std::string_view texte, std::size_t position);

// Position of the first byte that does not start a valid UTF-8 sequence, or
// npos when the whole text is valid.
std::size_t premier_octet_invalide(std::string_view texte);

// "+" at most once in front, then one or more decimal digits whose value
// fits in 64 bits; nothing for any other text.
std::optional<std::uint64_t> lire_entier_decimal(std::string_view texte);

// A text from outside (a server, a manifest, a header) as it may go into a
// log line or a message: control characters dropped, the tab kept, so that
// the line stays one line.
std::string sans_controles(std::string_view texte);

// `texte` without the ASCII white space around it (space, tab, line feed,
// carriage return, form feed, vertical tab).
std::string_view sans_blancs(std::string_view texte);

// Two lower-case hexadecimal digits per byte, in order.
std::string hexadecimal(std::span<const std::uint8_t> octets);
inline bool est_utf8_valide(std::string_view texte) { return premier_octet_invalide(texte) == std::string_view::npos; }

// True for the code points of Unicode's White_Space property.
bool est_espace_unicode(char32_t point);

// `texte` without its leading and trailing Unicode white space.
std::string_view retirer_espaces(std::string_view texte);

// True when `texte` holds something besides Unicode white space.
inline bool a_du_contenu(std::string_view texte) { return !retirer_espaces(texte).empty(); }

// Number of UTF-16 code units of a UTF-8 text.
std::size_t unites_utf16(std::string_view texte);
inline std::size_t unites_utf16(char32_t point) { return point >= 0x10000 ? 2 : 1; }

}  // namespace pondhaven
