/*
 * Exercises the strict JSON readers at their limits (nesting depth and repeated keys) and the JSON
 * writer on bytes that are not UTF-8. A refusal comes back as a false result carrying an error
 * text, so the tests look at that text rather than catch exceptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"

namespace pondhaven {
namespace {

// Gives well-formed JSON, such as "[[]]" for 2 levels of brackets, so depth is the only ground for
// a refusal.
std::string imbrique(std::size_t niveaux, char ouvrant, char fermant) {
    return std::string(niveaux, ouvrant) + std::string(niveaux, fermant);
}

TEST(JsonStrict, AcceptsNestingUpToTheLimitAndRefusesOneLevelMore) {
    EXPECT_TRUE(lire_json_strict(imbrique(kProfondeurJsonMax, '[', ']')));
    const auto trop = lire_json_strict(imbrique(kProfondeurJsonMax + 1, '[', ']'));
    ASSERT_FALSE(trop);
    EXPECT_NE(trop.erreur().find("imbrique"), std::string::npos) << trop.erreur();
}

TEST(JsonStrict, RefusesHostileDepthsWithoutExhaustingTheStack) {
    // Half a million levels of arrays, then of objects: a recursive reader
    // or a recursive copy of the result would overflow the stack.
    EXPECT_FALSE(lire_json_strict(imbrique(500'000, '[', ']')));
    std::string objets;
    for (int i = 0; i < 200'000; ++i) objets += "{\"a\":";
    // The innermost value and the matching closers complete the document.
    objets += "1" + std::string(200'000, '}');
    EXPECT_FALSE(lire_json_strict_ordonne(objets));
}

TEST(JsonStrict, RefusesDuplicateKeysAtAnyDepth) {
    const auto lu = lire_json_strict(R"({"a":{"b":1,"b":2}})");
    ASSERT_FALSE(lu);
    EXPECT_NE(lu.erreur().find("b"), std::string::npos);
}

TEST(TexteJson, ReplacesInvalidUtf8InsteadOfThrowing) {
    // The hyphen is no continuation byte, so 0xE9 is cut short; it and 0xFF each become one
    // U+FFFD, the bytes EF BF BD.
    const Json valeur = Json::array({std::string("pondhavn://caf\xe9-\xff")});
    EXPECT_EQ(texte_json(valeur), "[\"pondhavn://caf\xef\xbf\xbd-\xef\xbf\xbd\"]");
    EXPECT_EQ(texte_json(JsonOrdonne{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

}  // namespace
}  // namespace pondhaven
