// How many kills a kill test makes: PONDHAVEN_ARRETS when it is a positive
// number, `defaut` otherwise.
#pragma once

#include <cstdlib>

namespace pondhaven::test {

inline int nombre_d_arrets(int defaut) {
    if (const char* n = std::getenv("PONDHAVEN_ARRETS"); n != nullptr && std::atoi(n) > 0) return std::atoi(n);
    return defaut;
}

}  // namespace pondhaven::test
