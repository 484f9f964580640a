// Shell commands for tests whose fixtures come from real tools (python3,
// minisign, the desktop validators).
#pragma once

#include <string>

namespace pondhaven::test {

// `texte` as one word for /bin/sh: in single quotes, each quote inside
// written as '\''.
std::string guillemets(const std::string& texte);

// Runs `commande` through /bin/sh; throws, with the exit status and the
// command, when it does not exit with 0.
void executer(const std::string& commande);

}  // namespace pondhaven::test
