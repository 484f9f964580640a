// JSON reading with the rules the shell's files and peers need: a strict
// parser that refuses duplicate object keys, on top of nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

using Json = nlohmann::json;
using JsonOrdonne = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that the strict reader accepts.
inline constexpr std::size_t kProfondeurJsonMax = 128;

// Parses `texte` as one JSON value. Fails on syntax errors, trailing
// content, duplicate keys in any object and nesting deeper than
// kProfondeurJsonMax; the message says which.
Resultat<Json> lire_json_strict(std::string_view texte);
Resultat<JsonOrdonne> lire_json_strict_ordonne(std::string_view texte);

// Serialises a value that may hold text from outside: invalid UTF-8 is
// replaced by U+FFFD instead of throwing. Compact by default; an
// indentation >= 0 gives that many spaces per level.
std::string texte_json(const Json& valeur, int indentation = -1);

// The string at `cle` of the object `objet`; errors: "cle \"{cle}\" absente",
// "\"{cle}\" n'est pas une chaine".
Resultat<std::string> lire_champ(const Json& objet, const char* cle);
std::string texte_json(const JsonOrdonne& valeur, int indentation = -1);

}  // namespace pondhaven
