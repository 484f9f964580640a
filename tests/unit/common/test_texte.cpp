// The one UTF-8 decoder: well-formed sequences, and every kind of
// ill-formed one replaced the way browsers do (one U+FFFD per maximal
// ill-formed subpart).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/texte.hpp"

namespace pondhaven {
namespace {

// One decoding step, copied from SequenceUtf8 into a type with an equality operator so that whole
// walks can be compared.
struct Pas {
    char32_t valeur;
    std::size_t longueur;
    bool valide;
    bool operator==(const Pas&) const = default;
};

// Moves on by the length of each sequence, ill-formed ones included, so the steps cover the text
// without gap or overlap.
std::vector<Pas> parcourir(std::string_view texte) {
    std::vector<Pas> pas;
    for (std::size_t i = 0; i < texte.size();) {
        const SequenceUtf8 s = lire_sequence_utf8(texte, i);
        pas.push_back({s.valeur, s.longueur, s.valide});
        // A zero length would leave i in place for ever. The step is recorded first, so the
        // comparison fails instead of the test hanging.
        if (s.longueur == 0) break;
        i += s.longueur;
    }
    return pas;
}

constexpr char32_t R = kCaractereRemplacement;

TEST(DecodeurUtf8, DecodesWellFormedTextAndReplacesEachMaximalIllFormedSubpart) {
    struct Cas {
        const char* nom;
        std::string octets;
        std::vector<Pas> attendu;
        // Byte offset of the first ill-formed sequence, not its rank among the characters; npos
        // when the text is valid.
        std::size_t premier_invalide;
    };
    const auto npos = std::string::npos;
    // A subpart goes on as long as the bytes could still begin a valid sequence. F0 9F 98 at the
    // end is such a beginning, hence one replacement of length 3. After E0 the second byte must be
    // at least A0, so in E0 80 AF the E0 stands alone, and 80 and AF are stray continuations:
    // three replacements. ED followed by A0 and F4 followed by 90 break off in the same way. One
    // literal is split before "A" because A is a hex digit and would otherwise join the \x82
    // escape.
    const std::vector<Cas> cas = {
        {"ascii", "A", {{'A', 1, true}}, npos},
        {"two bytes", "\xC3\xA9", {{0xE9, 2, true}}, npos},
        {"three bytes", "\xE2\x82\xAC", {{0x20AC, 3, true}}, npos},
        {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4, true}}, npos},
        {"a genuine U+FFFD", "\xEF\xBF\xBD", {{0xFFFD, 3, true}}, npos},
        {"last code point", "\xF4\x8F\xBF\xBF", {{0x10FFFF, 4, true}}, npos},
        {"last before the surrogates", "\xED\x9F\xBF", {{0xD7FF, 3, true}}, npos},
        {"overlong two bytes", "\xC0\xAF", {{R, 1, false}, {R, 1, false}}, 0},
        {"overlong two bytes C1", "\xC1\xBF", {{R, 1, false}, {R, 1, false}}, 0},
        {"overlong three bytes", "\xE0\x80\xAF", {{R, 1, false}, {R, 1, false}, {R, 1, false}}, 0},
        {"overlong four bytes", "\xF0\x80\x80\xAF", {{R, 1, false}, {R, 1, false}, {R, 1, false}, {R, 1, false}}, 0},
        {"high surrogate", "\xED\xA0\x80", {{R, 1, false}, {R, 1, false}, {R, 1, false}}, 0},
        {"low surrogate", "\xED\xBF\xBF", {{R, 1, false}, {R, 1, false}, {R, 1, false}}, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {{R, 1, false}, {R, 1, false}, {R, 1, false}, {R, 1, false}}, 0},
        {"F5 lead", "\xF5\x80", {{R, 1, false}, {R, 1, false}}, 0},
        {"FF", "\xFF", {{R, 1, false}}, 0},
        {"lone continuation", "a\x80", {{'a', 1, true}, {R, 1, false}}, 1},
        {"truncated three bytes at the end", "x\xE2\x82", {{'x', 1, true}, {R, 2, false}}, 1},
        {"truncated four bytes at the end", "\xF0\x9F\x98", {{R, 3, false}}, 0},
        {"truncated before ASCII",
         "\xE2\x82"
         "A",
         {{R, 2, false}, {'A', 1, true}},
         0},
        {"truncated before a lead byte", "\xF0\x9F\xC3\xA9", {{R, 2, false}, {0xE9, 2, true}}, 0},
        {"NUL is a character", std::string("\0", 1), {{0, 1, true}}, npos},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(parcourir(c.octets), c.attendu) << c.nom;
        EXPECT_EQ(premier_octet_invalide(c.octets), c.premier_invalide) << c.nom;
        EXPECT_EQ(est_utf8_valide(c.octets), c.premier_invalide == npos) << c.nom;
        // decoder_utf8 steps over an ill-formed byte one at a time.
        for (std::size_t i = 0; i < c.octets.size();) {
            const PointUtf8 p = decoder_utf8(c.octets, i);
            const SequenceUtf8 s = lire_sequence_utf8(c.octets, i);
            EXPECT_EQ(p.valeur, s.valeur) << c.nom << " at " << i;
            // For F0 9F 98 both give U+FFFD at offset 0, but with length 3 here and 1 there. The
            // walk then goes on at 9F, inside the subpart, where both see a stray continuation
            // byte.
            EXPECT_EQ(p.longueur, s.valide ? s.longueur : 1) << c.nom << " at " << i;
            // Advances by the shorter step, so that offsets within an ill-formed subpart are
            // compared too.
            i += p.longueur;
        }
    }
}

TEST(LectureEntierDecimal, UnPlusFacultatifPuisDesChiffresQuiTiennentSur64Bits) {
    struct Cas {
        const char* texte;
        std::optional<std::uint64_t> attendu;
    };
    // The whole text has to be the number: blanks, units and a second sign are refused rather than
    // skipped. 18446744073709551616 would wrap round to 0 in 64 bits, hence an empty result, which
    // a caller can tell from a real "0".
    const Cas cas[] = {
        {"0", 0},
        {"60", 60},
        {"+30", 30},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"-5", std::nullopt},
        {"15m", std::nullopt},
        {" 5", std::nullopt},
        {"5\n", std::nullopt},
        {"abc", std::nullopt},
        {"\xd9\xa5", std::nullopt},  // an Arabic-Indic digit is no decimal digit here
    };
    for (const auto& c : cas) EXPECT_EQ(lire_entier_decimal(c.texte), c.attendu) << '"' << c.texte << '"';
}

TEST(Hexadecimal, DeuxChiffresMinusculesParOctetDansLOrdre) {
    // 0x00 and 0x0f would lose digits without padding to two, and 0xa0 shows that the high half
    // comes first.
    const std::vector<std::uint8_t> octets = {0x00, 0x0f, 0xa0, 0xff, 0x7e};
    EXPECT_EQ(hexadecimal(octets), "000fa0ff7e");
    EXPECT_EQ(hexadecimal({}), "");
}

}  // namespace
}  // namespace pondhaven
