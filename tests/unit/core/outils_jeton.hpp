// A small fixture shared by the token and preference tests: a fake
// environment.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/jeton.hpp"

namespace pondhaven::test {

using Variables = std::map<std::string, std::string>;

inline LireVariable lecteur(const Variables& variables) {
    return [variables](std::string_view nom) -> std::optional<std::string> {
        auto it = variables.find(std::string(nom));
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace pondhaven::test
