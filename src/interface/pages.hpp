// Page preparation: the script hashes a page's security policy needs and the
// nonce placeholders that serving replaces, computed once per package.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pondhaven {

using TableFichiers = std::map<std::string, std::string>;
// The same table whose bytes live elsewhere (an unpacked package's memory).
using TableVues = std::map<std::string, std::string_view>;

// "'sha256-<Base64 of the SHA-256 digest>'", as a source is written in a
// content security policy.
std::string texte_empreinte(std::string_view octets);

struct EmpreintesPreparees {
    // One per ".js" or ".mjs" file, sorted; duplicates stay.
    std::vector<std::string> empreintes_scripts;
    // For every ".html" page: the hashes of its inline scripts, in document order.
    std::map<std::string, std::vector<std::string>> empreintes_pages;
};

// Prepares one page: returns the rewritten text and appends the hashes of
// its inline scripts to `empreintes`. The page is split as an HTML5
// tokenizer with scripting on splits it: comments, the content of title,
// textarea, style, xmp, iframe, noembed, noframes, noscript and everything
// after plaintext are text, a tag's quoted attribute values are part of the
// tag, and a script ends where the script-data states end it. A hash covers
// the script text the browser runs: invalid UTF-8 and NUL as U+FFFD, CR LF
// and a lone CR as LF. The result is allocated once, at its exact size.
std::string preparer_page(std::string_view page, std::vector<std::string>& empreintes);

// Hashes every script file and rewrites every page of the table in place.
// Keys are "/" + path. Any content is accepted.
EmpreintesPreparees preparer_pages(TableFichiers& fichiers);
// The same over views: each rewritten page is kept in `pages_preparees`
// (node-based, so the views stay valid when the map is moved) and its view
// points there.
EmpreintesPreparees preparer_pages(TableVues& fichiers, std::map<std::string, std::string>& pages_preparees);

}  // namespace pondhaven
