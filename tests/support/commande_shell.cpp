/*
 * Quotes words for /bin/sh and runs commands, turning a nonzero status into an exception.
 */
#include "commande_shell.hpp"

#include <cstdlib>
#include <stdexcept>

namespace pondhaven::test {

std::string guillemets(const std::string& texte) {
    std::string resultat = "'";
    // A quote closes the string, adds an escaped quote and reopens it.
    for (char c : texte) resultat += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return resultat + "'";
}

void executer(const std::string& commande) {
    const int statut = std::system(commande.c_str());
    if (statut != 0) throw std::runtime_error("commande en echec (" + std::to_string(statut) + ") : " + commande);
}

}  // namespace pondhaven::test
