// An environment of a test's own: only the variables it names are set.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/environnement.hpp"

namespace pondhaven::test {

using Variables = std::map<std::string, std::string>;

inline LireVariable lecteur(Variables variables = {}) {
    return [variables = std::move(variables)](const std::string& nom) -> std::optional<std::string> {
        const auto it = variables.find(nom);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace pondhaven::test
