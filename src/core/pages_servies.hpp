// Serving one page response: content type by extension and the security
// policy with the page's script hashes and the response's nonce. Pure text
// work, kept apart from the toolkit so it is unit-tested.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.hpp"

namespace pondhaven {

std::string type_de_contenu(std::string_view cle);

// "/" and "" name the start page.
std::string cle_de_chemin(std::string_view chemin);

// The configuration's policy with "'nonce-<nonce>'" and the hashes added to
// script-src. The style nonce is deliberately not added to style-src: a nonce
// there would switch off 'unsafe-inline' and break style="" attributes.
std::string politique_de_reponse(const Configuration& configuration, const std::vector<std::string>& empreintes,
                                 std::string_view nonce);

// The page text with the script-nonce placeholder replaced by `nonce`, the
// response's script nonce, and the style-nonce placeholder by `nonce_style`.
// The two must differ: a style element's nonce is readable by any script of
// the page, and the script nonce would let such a script add scripts. The
// style value is in no policy (style-src keeps 'unsafe-inline').
std::string remplacer_placeholders(std::string_view page, std::string_view nonce, std::string_view nonce_style);

bool est_page_html(std::string_view cle);

}  // namespace pondhaven
