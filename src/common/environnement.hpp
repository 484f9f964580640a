// The process environment as the rules see it: a reader they receive, so
// that a test gives them the variables it wants, and one real reader.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pondhaven {

// Reads one environment variable; nullopt when it is unset (an empty value
// is a value).
using LireVariable = std::function<std::optional<std::string>(const std::string& nom)>;

// The real process environment, through getenv(3).
LireVariable variables_du_processus();

}  // namespace pondhaven
