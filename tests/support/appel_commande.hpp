// A page command dispatched as the shell dispatches it, for tests whose
// reply comes at once.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "core/commandes.hpp"

namespace pondhaven::test {

// Dispatches `nom` with `arguments` through `table` and returns the reply
// given before distribuer returned: a synchronous command's, or an
// asynchronous one's whose executor ran it at once. No reply by then fails
// the test and gives the error "pas de reponse".
inline Resultat<Json> reponse_immediate(const TableCommandes& table, std::string_view nom, const Json& arguments,
                                        const ContexteAppel& contexte, Executeur& executeur) {
    std::optional<Resultat<Json>> reponse;
    table.distribuer(nom, arguments, contexte, executeur, [&](Resultat<Json> r) { reponse = std::move(r); });
    EXPECT_TRUE(reponse.has_value()) << nom << " : pas de reponse immediate";
    if (!reponse) return erreur("pas de reponse");
    return std::move(*reponse);
}

}  // namespace pondhaven::test
