/*
 * Checks, by tables of cases, the normalising of status texts and the validation of UTF-8. Inputs
 * outside ASCII are written as byte escapes, so the results do not depend on the encoding of the
 * source.
 */
#include <gtest/gtest.h>

#include "discord_presence/texte.hpp"

namespace pondhaven {
namespace {

std::string repeter(const std::string& motif, int fois) {
    std::string sortie;
    for (int i = 0; i < fois; ++i) sortie += motif;
    return sortie;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

// Spaces are trimmed first, then lengths are counted in UTF-16 units: under two gives nothing,
// over 128 is cut. An accented letter is two bytes but one unit, so it is too short alone. With
// 127 letters and an emoji the total is 129; the emoji goes entirely, leaving 127, since half a
// pair is not a character.
TEST(NormalisationDuStatut, GardeAuPlus128UnitesUtf16DeCaracteresEntiers) {
    struct Cas {
        const char* nom;
        std::optional<std::string> entree;
        std::optional<std::string> attendu;
    };
    const Cas cas[] = {
        {"absent reste absent", std::nullopt, std::nullopt},
        {"une lettre entre espaces ne compte pas", " a ", std::nullopt},
        {"vide", "", std::nullopt},
        {"blancs seulement", " \t\n ", std::nullopt},
        {"une lettre accentuee vaut une unite", "\xC3\xA9", std::nullopt},
        {"deux lettres suffisent", "ab", "ab"},
        {"un emoji vaut deux unites", kEmoji, kEmoji},
        {"200 lettres donnent les 128 premieres", repeter("a", 200), repeter("a", 128)},
        {"64 emoji remplissent la limite", repeter(kEmoji, 64), repeter(kEmoji, 64)},
        {"le 65e emoji tombe", repeter(kEmoji, 65), repeter(kEmoji, 64)},
        {"un emoji a cheval sur la limite tombe entier", repeter("a", 127) + kEmoji, repeter("a", 127)},
        {"espaces Unicode retires aux deux bouts", "\xE3\x80\x80\xC2\xA0 En jeu \xE2\x80\x83\n", "En jeu"},
        {"espaces interieurs gardes", "a  b", "a  b"},
        {"coupe apres le retrait des espaces", "   " + repeter("b", 130) + "   ", repeter("b", 128)},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(normaliser_texte_statut(c.entree), c.attendu) << c.nom;
    }
}

TEST(TexteUtf8, LesSequencesMalFormeesSontRefusees) {
    struct Cas {
        const char* nom;
        std::string entree;
        bool valide;
    };
    // The refused bytes include C0 AF, an overlong slash, ED A0 80, the surrogate U+D800, and F4
    // 90 80 80, which would be U+110000.
    const Cas cas[] = {
        {"ascii", "/run/user/1000", true},
        {"accents", "/tmp/\xC3\xA9t\xC3\xA9", true},
        {"emoji", kEmoji, true},
        {"octet isole", "/tmp/\xFF", false},
        {"sequence tronquee", "\xE2\x82", false},
        {"forme trop longue", "\xC0\xAF", false},
        {"demi-codet UTF-16", "\xED\xA0\x80", false},
        {"au-dela de U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const Cas& c : cas) EXPECT_EQ(est_utf8_valide(c.entree), c.valide) << c.nom;
}

}  // namespace
}  // namespace pondhaven
