// The two options a user may give the program on its command line, read
// before anything else starts: "--version" and "--help" print their text on
// standard output and end the process, without a window, without the
// session bus, without reaching a copy that already runs. Every other
// argument is left to the single running copy and the deep links.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pondhaven {

enum class OptionLigne { aucune, version, aide };

// The option the argument list (program path first) asks for: the first
// argument that is exactly "--version" or "--help", before a "--" that ends
// the options. A link of the scheme can never be taken for one.
OptionLigne option_demandee(const std::vector<std::string>& arguments);

// "Pondhaven 0.1.174" and a newline.
std::string texte_version(std::string_view nom_produit, std::string_view version);

// The usage text, ending with a newline. `automatisation`: the test build,
// which also accepts --automation.
std::string texte_aide(std::string_view nom_produit, bool automatisation);

}  // namespace pondhaven
