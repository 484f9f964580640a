/*
 * Wraps getenv in a callable that copies each value at once, since a later change to the
 * environment may invalidate getenv's pointer.
 */
#include "common/environnement.hpp"

#include <cstdlib>

namespace pondhaven {

LireVariable variables_du_processus() {
    return [](const std::string& nom) -> std::optional<std::string> {
        const char* valeur = std::getenv(nom.c_str());
        if (valeur == nullptr) return std::nullopt;
        return std::string(valeur);
    };
}

}  // namespace pondhaven
