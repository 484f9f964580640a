// Where the page's HTTP requests may go: the product's web origin, and
// nothing else. The rule reads the address exactly as the page wrote it and
// refuses it before anything leaves the machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/resultat.hpp"
#include "config/configuration.hpp"

namespace pondhaven {

// Longer addresses are refused without being read further.
inline constexpr std::size_t kLongueurAdresseMax = 8192;

// An address is let through when it is "https://" + the product's domain +
// "/" + anything: scheme https, the host the domain itself (no subdomain,
// no user information, no port, not even ":443", so that one resource has
// one written form and the rule never has to decide that two forms are the
// same), then a path. It must be in the canonical form the page's URL
// parser gives: printable ASCII without spaces or backslashes, scheme and
// host in lower case, any other byte percent-encoded. The answer is the
// address to request: the same, less its fragment, which never goes on the
// wire. The refusal says why, in French.
Resultat<std::string> adresse_dans_la_portee(const Configuration& configuration, std::string_view adresse);

}  // namespace pondhaven
