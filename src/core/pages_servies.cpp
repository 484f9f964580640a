/*
 * Supplies the text pieces of a page response: the lookup key for a path, the content type, the
 * policy and the final HTML. Type and HTML test share one extension helper, so they agree on case
 * and on dots in folder names. The nonce given to the policy must also be the script nonce written
 * into the page, or the page's scripts will not match the policy.
 */
#include "core/pages_servies.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/fournisseur_pages.hpp"

namespace pondhaven {
namespace {

// Only a dot after the last slash counts: "/app.min.JS" gives "js", while "/v1.2/readme" and
// "/file." give an empty string.
std::string extension_minuscule(std::string_view cle) {
    const auto barre = cle.rfind('/');
    const auto point = cle.rfind('.');
    if (point == std::string_view::npos || (barre != std::string_view::npos && point < barre)) return {};
    std::string ext(cle.substr(point + 1));
    // Taking unsigned char matters, because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

std::string type_de_contenu(std::string_view cle) {
    // Keys must be lower case and without the dot, as the helper returns them. A missing extension
    // finds no entry and gets the binary fallback.
    static const std::map<std::string, std::string, std::less<>> types = {
        {"html", "text/html"},        {"htm", "text/html"},       {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},        {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"},   {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"webp", "image/webp"},       {"avif", "image/avif"},     {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},    {"ttf", "font/ttf"},
        {"otf", "font/otf"},          {"mp3", "audio/mpeg"},      {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},         {"mp4", "video/mp4"},       {"webm", "video/webm"},
        {"txt", "text/plain"},        {"md", "text/markdown"},    {"pdf", "application/pdf"},
        {"wasm", "application/wasm"}, {"xml", "application/xml"}, {"webmanifest", "application/manifest+json"},
    };
    auto it = types.find(extension_minuscule(cle));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// "a.js" becomes "/a.js"; a path that already starts with a slash is kept as it is, query
// included.
std::string cle_de_chemin(std::string_view chemin) {
    if (chemin.empty() || chemin == "/") return "/index.html";
    std::string cle;
    if (chemin.front() != '/') {
        // Appended in pieces: GCC 12 at -O3 reports a false -Wrestrict inside
        // libstdc++ for "/" + std::string(...).
        cle.reserve(chemin.size() + 1);
        cle += '/';
    }
    cle.append(chemin);
    return cle;
}

bool est_page_html(std::string_view cle) {
    const std::string ext = extension_minuscule(cle);
    return ext == "html" || ext == "htm";
}

std::string politique_de_reponse(const Configuration& configuration, const std::vector<std::string>& empreintes,
                                 std::string_view nonce) {
    // Works on a copy, so the nonce of one response never stays in the caller's list of hashes.
    std::vector<std::string> ajouts = empreintes;
    ajouts.push_back("'nonce-" + std::string(nonce) + "'");
    return texte_politique(configuration.politique, ajouts);
}

// A single pass from left to right: inserted nonces are never searched again, and text between
// placeholders is copied unchanged.
std::string remplacer_placeholders(std::string_view page, std::string_view nonce, std::string_view nonce_style) {
    std::string resultat;
    resultat.reserve(page.size());
    std::size_t position = 0;
    while (position < page.size()) {
        const auto script = page.find(kPlaceholderNonceScript, position);
        const auto style = page.find(kPlaceholderNonceStyle, position);
        // npos is the largest size_t, so the minimum is the nearest placeholder found, and npos
        // only when both are absent. With script at 40 and style at 10, style is replaced first.
        const auto suivant = std::min(script, style);
        if (suivant == std::string_view::npos) break;
        resultat.append(page.substr(position, suivant - position));
        if (suivant == script) {
            resultat.append(nonce);
            position = suivant + kPlaceholderNonceScript.size();
        } else {
            resultat.append(nonce_style);
            position = suivant + kPlaceholderNonceStyle.size();
        }
    }
    // After a placeholder that ends the page, position equals page.size(), which substr accepts
    // and answers with an empty view.
    resultat.append(page.substr(position));
    return resultat;
}

}  // namespace pondhaven
