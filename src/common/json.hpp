// JSON reading with the rules the shell's files and peers need: a strict
// parser that refuses duplicate object keys, on top of nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

using Json = nlohmann::json;
using JsonOrdonne = nlohmann::ordered_json;

// Parses `texte` as one JSON value. Fails on syntax errors, trailing
// content and duplicate keys in any object; the message says which.
Resultat<Json> lire_json_strict(std::string_view texte);
Resultat<JsonOrdonne> lire_json_strict_ordonne(std::string_view texte);

}  // namespace pondhaven
