#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "interface/pages.hpp"
#include "interface/paquet.hpp"

namespace pondhaven {
namespace {

// Hashes computed independently (Python hashlib + base64).
const std::string kH_vide = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
const std::string kH_alert = "'sha256-eAvSeQxzzYRp0fIDeHPsWquhHIcYVnPZMfZp4qSpVoI='";
const std::string kH_import = "'sha256-VY6/Njnt79eRu+VW5FBtv20KgI1laQQDzgPKk7DCOeE='";
const std::string kH_c = "'sha256-Ln0sA6lQeuJl7PW1NWiFpTOTogKdJBOUmXJloaJa78Y='";
const std::string kH_fffd = "'sha256-g9VEzMIjwFfSv4DT8qMpgsMsPA244mdIINpQZHg/sJc='";
const std::string kH_abc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
const std::string kH_x = "'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='";
const std::string kH_console = "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='";
const std::string kH_var = "'sha256-gaaMFNHZyRta8zB2VHkWLMP4tMxJ+d8v3dTW7nw2r6M='";

// "{S}" and "{T}" in expected texts stand for the script and style placeholders.
std::string avec_substituts(std::string texte) {
    const auto remplacer = [&texte](std::string_view jeton, std::string_view par) {
        for (std::size_t i = texte.find(jeton); i != std::string::npos; i = texte.find(jeton, i + par.size()))
            texte.replace(i, jeton.size(), par);
    };
    remplacer("{S}", kPlaceholderNonceScript);
    remplacer("{T}", kPlaceholderNonceStyle);
    return texte;
}

struct CasPage {
    const char* nom;
    std::string entree;
    std::string attendu;
    std::vector<std::string> empreintes;
};

TEST(PreparationDesPages, ChaqueCasDeLaTableDonneLaPageEtLesEmpreintesAttendues) {
    const std::vector<CasPage> cas = {
        {"script externe en https recoit le nonce avant ses attributs",
         R"(<p><script src="https://cdn.example/a.js" defer></script></p>)",
         R"(<p><script nonce="{S}" src="https://cdn.example/a.js" defer></script></p>)", {}},
        {"script interne au paquet inchange", R"(<script src="/assets/a.js"></script>)",
         R"(<script src="/assets/a.js"></script>)", {}},
        {"majuscules des noms et du schema", R"(<SCRIPT type=module SRC="HTTP://X/a.js"></SCRIPT>)",
         R"(<SCRIPT nonce="{S}" type=module SRC="HTTP://X/a.js"></SCRIPT>)", {}},
        {"src sans guillemets", "<script src=https://x/a.js></script>", R"(<script nonce="{S}" src=https://x/a.js></script>)", {}},
        {"src de quatre caracteres http suffit", "<script src=http></script>", R"(<script nonce="{S}" src=http></script>)", {}},
        {"src trop court", R"(<script src="htt"></script>)", R"(<script src="htt"></script>)", {}},
        {"seul le premier src compte", R"(<script src="/a.js" src="https://x"></script>)",
         R"(<script src="/a.js" src="https://x"></script>)", {}},
        {"barre oblique separe les attributs", R"(<script/src="https://x"></script>)",
         R"(<script nonce="{S}"/src="https://x"></script>)", {}},
        {"style sans attribut", "<style>p{}</style>", R"(<style nonce="{T}">p{}</style>)", {}},
        {"style avec attributs", R"(<Style media="print">p{}</Style>)", R"(<Style nonce="{T}" media="print">p{}</Style>)", {}},
        {"style qui a deja un nonce", R"(<style NONCE="abc">p{}</style>)", R"(<style NONCE="abc">p{}</style>)", {}},
        {"script qui a deja un nonce", R"(<script nonce=x src="https://x"></script>)",
         R"(<script nonce=x src="https://x"></script>)", {}},
        {"script en ligne hache avec ses blancs", "<script>\n alert(1) \n</script>", "<script>\n alert(1) \n</script>", {kH_alert}},
        {"script module en ligne", R"(<script type="module">import x from "./a.js";</script>)",
         R"(<script type="module">import x from "./a.js";</script>)", {kH_import}},
        {"script vide sans empreinte", "<script></script><script src=\"/a.js\"></script>",
         "<script></script><script src=\"/a.js\"></script>", {}},
        {"scripts en ligne dans l'ordre du document", "<script>x</script><p>t</p><SCRIPT>abc</script >",
         "<script>x</script><p>t</p><SCRIPT>abc</script >", {kH_x, kH_abc}},
        {"balise dans un commentaire ignoree", "<!-- <script>abc</script> <style></style> --><script>x</script>",
         "<!-- <script>abc</script> <style></style> --><script>x</script>", {kH_x}},
        {"commentaire non ferme jusqu'a la fin", "<!-- <script>abc</script>", "<!-- <script>abc</script>", {}},
        {"script dans un titre ignore", "<title>a<script>abc</script></title><style>s</style>",
         R"(<title>a<script>abc</script></title><style nonce="{T}">s</style>)", {}},
        {"style dans une zone de texte ignore", "<textarea><style>p</style></textarea>", "<textarea><style>p</style></textarea>", {}},
        {"chevron entre guillemets apres egal", R"(<script src="https://x/a>b.js"></script>)",
         R"(<script nonce="{S}" src="https://x/a>b.js"></script>)", {}},
        {"guillemet sans egal n'ouvre rien", R"(<script data-x=a"b>c</script>)", R"(<script data-x=a"b>c</script>)", {kH_c}},
        {"page finie dans une balise ouvrante", R"(<p>a</p><script src="https://x")", R"(<p>a</p><script src="https://x")", {}},
        {"page finie juste apres le nom", "<p><script", "<p><script", {}},
        {"script non ferme jusqu'a la fin", "<script>abc", "<script>abc", {kH_abc}},
        {"nom plus long que script ignore", "<scripts>abc</scripts>", "<scripts>abc</scripts>", {}},
        {"octets non UTF-8 remplaces", std::string("a\xff" "b<script>\xc3</script>"),
         "a\xEF\xBF\xBD" "b<script>\xEF\xBF\xBD</script>", {kH_fffd}},
        {"sequence tronquee remplacee une fois", std::string("\xe2\x82<p>"), "\xEF\xBF\xBD<p>", {}},
        {"texte UTF-8 valide garde", "<p>\xc3\xa9t\xc3\xa9</p>", "<p>\xc3\xa9t\xc3\xa9</p>", {}},
        {"doctype et balises ordinaires copiees", "<!DOCTYPE html><html><body></body></html>",
         "<!DOCTYPE html><html><body></body></html>", {}},
    };
    for (const auto& c : cas) {
        std::vector<std::string> empreintes;
        EXPECT_EQ(preparer_page(c.entree, empreintes), avec_substituts(c.attendu)) << c.nom;
        EXPECT_EQ(empreintes, c.empreintes) << c.nom;
    }
}

TEST(PreparationDesPages, LeTexteDEmpreinteEstLeSha256EnBase64EntreGuillemets) {
    EXPECT_EQ(texte_empreinte(""), kH_vide);
    EXPECT_EQ(texte_empreinte("x"), kH_x);
    EXPECT_EQ(texte_empreinte("x").size(), std::string("'sha256-").size() + 44 + 1);
}

TEST(PreparationDesPages, LaTableDeFichiersEstPrepareeSelonLesExtensions) {
    TableFichiers fichiers = {
        {"/index.html", "<script>x</script><style>p</style>"},
        {"/lancement.html", "<p>rien</p>"},
        {"/app.js", "console.log(1)"},
        {"/lib/b.mjs", "var a=1;"},
        {"/copie.js", "console.log(1)"},
        {"/MAJ.JS", "abc"},
        {"/vieille.htm", "<style>p</style>"},
        {"/style.css", "<style>p</style>"},
    };
    const auto resultat = preparer_pages(fichiers);
    std::vector<std::string> scripts = {kH_console, kH_console, kH_var};
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(resultat.empreintes_scripts, scripts);
    const std::map<std::string, std::vector<std::string>> pages = {{"/index.html", {kH_x}}, {"/lancement.html", {}}};
    EXPECT_EQ(resultat.empreintes_pages, pages);
    EXPECT_EQ(fichiers["/index.html"], avec_substituts(R"(<script>x</script><style nonce="{T}">p</style>)"));
    EXPECT_EQ(fichiers["/vieille.htm"], "<style>p</style>");
    EXPECT_EQ(fichiers["/style.css"], "<style>p</style>");
    EXPECT_EQ(fichiers["/app.js"], "console.log(1)");
}

TEST(PreparationDesPages, LePaquetFournitSesFichiersEtLesEmpreintesDeChaquePage) {
    PaquetDeplie prepare;
    prepare.fichiers = {{"/index.html", "<script>x</script><style>p</style>"}, {"/a.js", "abc"}};
    prepare.preparer();
    // The rewritten page stays reachable when the package moves.
    const PaquetDeplie paquet = std::move(prepare);
    const FournisseurPages& fournisseur = paquet;
    EXPECT_EQ(fournisseur.empreintes_pour("/index.html"), (std::vector<std::string>{kH_abc, kH_x}));
    EXPECT_EQ(fournisseur.empreintes_pour("/autre.html"), (std::vector<std::string>{kH_abc}));
    ASSERT_TRUE(fournisseur.chercher("/index.html").has_value());
    EXPECT_EQ(*fournisseur.chercher("/index.html"), avec_substituts(R"(<script>x</script><style nonce="{T}">p</style>)"));
    ASSERT_TRUE(fournisseur.chercher("/a.js").has_value());
    EXPECT_EQ(*fournisseur.chercher("/a.js"), "abc");
    EXPECT_FALSE(fournisseur.chercher("a.js").has_value());
    auto cles = fournisseur.cles();
    std::sort(cles.begin(), cles.end());
    EXPECT_EQ(cles, (std::vector<std::string>{"/a.js", "/index.html"}));
}

}  // namespace
}  // namespace pondhaven
