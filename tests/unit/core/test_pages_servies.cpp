/*
 * Checks how a requested page path becomes a response: the path is turned into a key, the key's
 * extension gives the content type, the policy header is put together and the nonce placeholders
 * in the page are filled in. The policy and the page must carry the same script nonce, while the
 * style nonce is a separate value that must not give away the first.
 */
#include <gtest/gtest.h>

#include "common/fournisseur_pages.hpp"
#include "config/configuration.hpp"
#include "configuration_essai.hpp"
#include "core/pages_servies.hpp"

namespace pondhaven {
namespace {

TEST(PagesServies, TypeDeContenuSelonLExtension) {
    // The extension is read without regard to case and from the last dot of the last path segment:
    // "cgu-2024.01.md" is markdown, while the dot in "/dossier.v2/fichier" belongs to a directory
    // and leaves the generic type.
    const std::pair<const char*, const char*> cas[] = {
        {"/index.html", "text/html"},
        {"/a/b.JS", "text/javascript"},
        {"/m.mjs", "text/javascript"},
        {"/s.css", "text/css"},
        {"/f.woff2", "font/woff2"},
        {"/i.svg", "image/svg+xml"},
        {"/son.mp3", "audio/mpeg"},
        {"/legal/cgu-2024.01.md", "text/markdown"},
        {"/sans-extension", "application/octet-stream"},
        {"/dossier.v2/fichier", "application/octet-stream"},
    };
    for (const auto& [cle, type] : cas) EXPECT_EQ(type_de_contenu(cle), type) << cle;
}

TEST(PagesServies, CheminVersCle) {
    EXPECT_EQ(cle_de_chemin(""), "/index.html");
    EXPECT_EQ(cle_de_chemin("/"), "/index.html");
    EXPECT_EQ(cle_de_chemin("/lancement.html"), "/lancement.html");
    // A path without its leading slash gets one, so both spellings reach the same key.
    EXPECT_EQ(cle_de_chemin("assets/a.js"), "/assets/a.js");
}

TEST(PagesServies, PolitiqueAvecEmpreintesEtNonceDansScriptSrcSeulement) {
    const auto politique =
        politique_de_reponse(test::configuration_essai(), {"'sha256-AAA='", "'sha256-BBB='"}, "n0nce");
    // The whole string is compared, so a hash or nonce that slipped into style-src or another
    // directive would fail here. Hashes keep the order they were given in and come before the
    // nonce.
    EXPECT_EQ(politique,
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://pondhavn.fr; "
              "img-src 'self' data: blob: https:; media-src 'self' https://pondhavn.fr; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'nonce-n0nce'; "
              "frame-src https://hooks.stripe.com; base-uri 'none'; form-action 'self'");
}

TEST(PagesServies, ChaquePlaceholderRecoitSaPropreValeur) {
    const std::string page = std::string("<script nonce=\"") + std::string(kPlaceholderNonceScript) +
                             "\" src=\"https://x\"></script><style nonce=\"" + std::string(kPlaceholderNonceStyle) +
                             "\"></style>" + std::string(kPlaceholderNonceScript) + std::string(kPlaceholderNonceStyle);
    EXPECT_EQ(remplacer_placeholders(page, "abc", "sty"),
              "<script nonce=\"abc\" src=\"https://x\"></script><style nonce=\"sty\"></style>abcsty");
    EXPECT_EQ(remplacer_placeholders("sans rien", "abc", "sty"), "sans rien");
    EXPECT_EQ(remplacer_placeholders("", "abc", "sty"), "");
}

TEST(PagesServies, LePlaceholderDeStyleNeRecoitJamaisLeNonceDesScripts) {
    // A script that reads a style element's nonce must not learn the
    // nonce that the response's policy allows scripts with.
    const std::string style(kPlaceholderNonceStyle);
    const std::string script(kPlaceholderNonceScript);
    // The four pages hold 0, 1, 1 and 0 script placeholders, including one wedged directly between
    // two style placeholders.
    for (const std::string& page :
         {"<style nonce=\"" + style + "\">p{}</style>",
          "<style nonce=\"" + style + "\"></style><script nonce=\"" + script + "\" src=\"https://x\">",
          style + script + style, style + style}) {
        const std::string servie = remplacer_placeholders(page, "NONCE-SCRIPT", "autre");
        std::size_t scripts = 0;
        for (std::size_t i = page.find(script); i != std::string::npos; i = page.find(script, i + 1)) ++scripts;
        std::size_t recus = 0;
        for (std::size_t i = servie.find("NONCE-SCRIPT"); i != std::string::npos;
             i = servie.find("NONCE-SCRIPT", i + 1))
            ++recus;
        // The count comes from the page before replacement. For style + script + style the result
        // is "autreNONCE-SCRIPTautre", one on each side; a style placeholder filled with the
        // script nonce would make it two or more.
        EXPECT_EQ(recus, scripts) << page;
        EXPECT_EQ(servie.find(style), std::string::npos) << page;
        EXPECT_EQ(servie.find(script), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace pondhaven
