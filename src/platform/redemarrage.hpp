// Restart: the command line is marked before GTK and GIO see it, and the
// program is executed again once the loop has ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/journal.hpp"

namespace pondhaven::plateforme {

// The list handed to the application: the program path, then every argument
// behind a marker, without --automation when it is accepted.
struct LigneMarquee {
    std::vector<std::string> arguments;
    bool automatisation = false;  // --automation was given and is accepted
};
LigneMarquee marquer_arguments(int argc, char** argv, bool accepter_automatisation);

// One argument as it was given (the marker taken off).
std::string_view demarquer_argument(std::string_view argument);

// Gives up the single-instance name, then executes the program again with
// `arguments` (program path first). Returns only on failure, with the exit
// status, after writing why.
int relancer(const std::vector<std::string>& arguments, const std::string& identifiant, const Journal& journal);

}  // namespace pondhaven::plateforme
