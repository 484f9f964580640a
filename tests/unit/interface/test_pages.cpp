/*
 * Checks how HTML pages are prepared for a content security policy: nonce placeholders go into
 * tags, and hashes come out of inline scripts. One table of pages feeds two tests; the first
 * compares with written results, the second with the scripts html5lib finds, so a mistaken
 * expectation in the table does not stand alone. The later tests go up from the text of one hash
 * to a whole file table, then to a package that serves its prepared files. Preparation rewrites
 * the pages in place and hands the hashes back apart, so a page and its hashes belong to the same
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "interface/pages.hpp"
#include "interface/paquet.hpp"
#include "outils.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Hashes computed independently (Python hashlib + base64).
const std::string kH_vide = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
// The hashed text is "\n alert(1) \n": the blanks and line ends around the code belong to the
// script, and trimming them would give a hash the browser does not accept.
const std::string kH_alert = "'sha256-eAvSeQxzzYRp0fIDeHPsWquhHIcYVnPZMfZp4qSpVoI='";
// A module script written inline is hashed like a classic one; its type attribute changes nothing.
const std::string kH_import = "'sha256-VY6/Njnt79eRu+VW5FBtv20KgI1laQQDzgPKk7DCOeE='";
// From <script data-x=a"b>c</script>. A quote in the middle of an unquoted value opens nothing, so
// the tag ends at the first > and the script is just "c".
const std::string kH_c = "'sha256-Ln0sA6lQeuJl7PW1NWiFpTOTogKdJBOUmXJloaJa78Y='";
// The script held the lone byte C3, which is not valid UTF-8. The hash is taken after its
// replacement by U+FFFD, matching the text in the prepared page.
const std::string kH_fffd = "'sha256-g9VEzMIjwFfSv4DT8qMpgsMsPA244mdIINpQZHg/sJc='";
// Serves both for inline scripts and for a .js file with the content "abc": equal bytes give equal
// hashes wherever they come from.
const std::string kH_abc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
const std::string kH_x = "'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='";
// Hash of a whole .js file, taken over its content with no tag around it.
const std::string kH_console = "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='";
const std::string kH_var = "'sha256-gaaMFNHZyRta8zB2VHkWLMP4tMxJ+d8v3dTW7nw2r6M='";
// The page holds "a\r\nb\rc". An HTML parser turns CR LF and a lone CR into LF before the script
// is built, so the hash follows that text while the page keeps its original line ends.
const std::string kH_a_b_c_lf = "'sha256-6n+wi3otxGGf+3x7s42VogR5NfoWXXGxLv04UqLm0Mw='";  // "a\nb\nc"
// CR LF CR LF gives two line feeds, not four: a pair counts as one line end, and the LF of a pair
// must not be counted again.
const std::string kH_lf_lf = "'sha256-daEdpEyAJIa8b2VkCqSKcw8PaExcB6Qro80XNes/sHA='";     // "\n\n"
// An end tag needs a blank, a slash or > right after the name. In </scriptx> an "x" follows, so
// the script runs on to the real </script>.
const std::string kH_scriptx = "'sha256-fA/03Xivgxz3JeSrY09BZsaaD3+84nNkv947qO8cVas='";   // "a</scriptx>b"
// The same rule inside a string literal. The tokenizer knows nothing of JavaScript quotes; it is
// the extra "s" that keeps the script open.
const std::string kH_scripts = "'sha256-ZDv2H+SHvrnzksS02zv5QplQiU+sfKT5YnAf9g7WlGE='";   // var s="</scripts>";
// After <!-- inside a script, a nested <script> opens the double-escaped state. The first
// </script> only leaves that state, so "y-->" still belongs to the script and the second </script>
// closes it.
const std::string kH_double = "'sha256-sNSzcXi9srLExPxZI1n/kW/kxMnhyC6MdSOZIDnKtcM='";    // <!--<script>x</script>y-->
// With <!-- but no nested <script>, the first </script> closes as usual. The script stops after "a
// ", and " b -->" is page text.
const std::string kH_echappe = "'sha256-dJnRCtlOKxPBLyJFsjeoozFNdu5R0gDyKqRUEylgSWM='";   // "<!-- a "
// The first </script> ends the double escape and is part of the hashed text; the second closes the
// script, which leaves "t" outside.
const std::string kH_double_ferme = "'sha256-JJKqs+/dtdeyGKN9khwGRvuLULQMmRxpUvNSjGcIOm0='";  // <!--<script></script>
// The name rule holds for the opening too: <scriptx> is not <script>, no double escape begins, and
// the next </script> closes.
const std::string kH_scriptx_ech = "'sha256-78uTztfftwFrZBp0QGEnqMvSldrP0RXtB8v8EzREcYA='";   // <!--<scriptx>
// The two dashes of <!-- also serve as those of -->, so <!--> opens and closes the escape at once
// and plain script text goes on with "b".
const std::string kH_vide_ech = "'sha256-CkdBHd3ya7R7tGvRNAx/v9xfk0IRKKbm+wsj2EpcKbg='";      // a<!-->b
// NUL becomes U+FFFD in the hashed text, as in the parser, but the page itself is expected to keep
// the NUL byte.
const std::string kH_nul = "'sha256-BQh4Ezku/Bb+j/RIkgxjKOU6+GXfOUGUNmWdn/2pD3s='";           // "a\uFFFDb"
// Here --> comes after the nested </script> and returns to plain script text, so the following
// </script> closes. A second script after it must be found and hashed on its own.
const std::string kH_double_long =
    "'sha256-JZA37kuIxlxZ2GFtfRB1KUIUe2PTm4BEmq+gsVGkPlw='";  // <!--<script>a</script>-->b

// "{S}" and "{T}" in expected texts stand for the script and style placeholders.
std::string avec_substituts(std::string texte) {
    const auto remplacer = [&texte](std::string_view jeton, std::string_view par) {
        // The search resumes after the inserted text, so a replacement that contained the token
        // itself could not loop forever.
        for (std::size_t i = texte.find(jeton); i != std::string::npos; i = texte.find(jeton, i + par.size()))
            texte.replace(i, jeton.size(), par);
    };
    remplacer("{S}", kPlaceholderNonceScript);
    remplacer("{T}", kPlaceholderNonceStyle);
    return texte;
}

// One page with its expected result. The name appears in failure messages, and the hashes are
// listed in document order, since the first test compares the lists without sorting them.
struct CasPage {
    const char* nom;
    std::string entree;
    std::string attendu;
    std::vector<std::string> empreintes;
};

// Pages with the prepared text and the inline-script hashes expected. Every
// page is also checked against an HTML5 parser below.
const std::vector<CasPage>& cas_de_pages() {
    // The rows share a few rules. A script gets a nonce when its first src starts with "http" in
    // either case, so src=http is enough and "htt" is not; a style gets one in any case. A tag
    // that has a nonce, or that the page ends inside, stays as it is. The nonce goes right after
    // the tag name, before a slash or a blank. An inline script is hashed unless it is empty.
    // Comments, titles, text areas, noscript and similar elements hide the tags inside them.
    static const std::vector<CasPage> cas = {
        {"script externe en https recoit le nonce avant ses attributs",
         R"(<p><script src="https://cdn.example/a.js" defer></script></p>)",
         R"(<p><script nonce="{S}" src="https://cdn.example/a.js" defer></script></p>)",
         {}},
        {"script interne au paquet inchange",
         R"(<script src="/assets/a.js"></script>)",
         R"(<script src="/assets/a.js"></script>)",
         {}},
        {"majuscules des noms et du schema",
         R"(<SCRIPT type=module SRC="HTTP://X/a.js"></SCRIPT>)",
         R"(<SCRIPT nonce="{S}" type=module SRC="HTTP://X/a.js"></SCRIPT>)",
         {}},
        {"src sans guillemets",
         "<script src=https://x/a.js></script>",
         R"(<script nonce="{S}" src=https://x/a.js></script>)",
         {}},
        {"src de quatre caracteres http suffit",
         "<script src=http></script>",
         R"(<script nonce="{S}" src=http></script>)",
         {}},
        {"src trop court", R"(<script src="htt"></script>)", R"(<script src="htt"></script>)", {}},
        {"seul le premier src compte",
         R"(<script src="/a.js" src="https://x"></script>)",
         R"(<script src="/a.js" src="https://x"></script>)",
         {}},
        {"barre oblique separe les attributs",
         R"(<script/src="https://x"></script>)",
         R"(<script nonce="{S}"/src="https://x"></script>)",
         {}},
        {"style sans attribut", "<style>p{}</style>", R"(<style nonce="{T}">p{}</style>)", {}},
        {"style avec attributs",
         R"(<Style media="print">p{}</Style>)",
         R"(<Style nonce="{T}" media="print">p{}</Style>)",
         {}},
        {"style qui a deja un nonce", R"(<style NONCE="abc">p{}</style>)", R"(<style NONCE="abc">p{}</style>)", {}},
        {"script qui a deja un nonce",
         R"(<script nonce=x src="https://x"></script>)",
         R"(<script nonce=x src="https://x"></script>)",
         {}},
        {"script en ligne hache avec ses blancs",
         "<script>\n alert(1) \n</script>",
         "<script>\n alert(1) \n</script>",
         {kH_alert}},
        {"script module en ligne",
         R"(<script type="module">import x from "./a.js";</script>)",
         R"(<script type="module">import x from "./a.js";</script>)",
         {kH_import}},
        {"script vide sans empreinte",
         "<script></script><script src=\"/a.js\"></script>",
         "<script></script><script src=\"/a.js\"></script>",
         {}},
        {"scripts en ligne dans l'ordre du document",
         "<script>x</script><p>t</p><SCRIPT>abc</script >",
         "<script>x</script><p>t</p><SCRIPT>abc</script >",
         {kH_x, kH_abc}},
        {"balise dans un commentaire ignoree",
         "<!-- <script>abc</script> <style></style> --><script>x</script>",
         "<!-- <script>abc</script> <style></style> --><script>x</script>",
         {kH_x}},
        {"commentaire non ferme jusqu'a la fin", "<!-- <script>abc</script>", "<!-- <script>abc</script>", {}},
        {"script dans un titre ignore",
         "<title>a<script>abc</script></title><style>s</style>",
         R"(<title>a<script>abc</script></title><style nonce="{T}">s</style>)",
         {}},
        {"style dans une zone de texte ignore",
         "<textarea><style>p</style></textarea>",
         "<textarea><style>p</style></textarea>",
         {}},
        {"chevron entre guillemets apres egal",
         R"(<script src="https://x/a>b.js"></script>)",
         R"(<script nonce="{S}" src="https://x/a>b.js"></script>)",
         {}},
        {"guillemet sans egal n'ouvre rien",
         R"(<script data-x=a"b>c</script>)",
         R"(<script data-x=a"b>c</script>)",
         {kH_c}},
        {"page finie dans une balise ouvrante",
         R"(<p>a</p><script src="https://x")",
         R"(<p>a</p><script src="https://x")",
         {}},
        {"page finie juste apres le nom", "<p><script", "<p><script", {}},
        {"script non ferme jusqu'a la fin", "<script>abc", "<script>abc", {kH_abc}},
        {"nom plus long que script ignore", "<scripts>abc</scripts>", "<scripts>abc</scripts>", {}},
        {"octets non UTF-8 remplaces",
         std::string("a\xff"
                     "b<script>\xc3</script>"),
         "a\xEF\xBF\xBD"
         "b<script>\xEF\xBF\xBD</script>",
         {kH_fffd}},
        {"sequence tronquee remplacee une fois", std::string("\xe2\x82<p>"), "\xEF\xBF\xBD<p>", {}},
        {"texte UTF-8 valide garde", "<p>\xc3\xa9t\xc3\xa9</p>", "<p>\xc3\xa9t\xc3\xa9</p>", {}},
        {"doctype et balises ordinaires copiees",
         "<!DOCTYPE html><html><body></body></html>",
         "<!DOCTYPE html><html><body></body></html>",
         {}},

        // What the browser runs is the text after its tokenizer: line ends
        // normalised, NUL replaced, and the script-data states deciding
        // where the script ends.
        {"fins de ligne CR LF et CR seul hachees en LF",
         "<script>a\r\nb\rc</script>",
         "<script>a\r\nb\rc</script>",
         {kH_a_b_c_lf}},
        {"CR puis LF a la limite d'un octet invalide",
         "<script>\r\xff\n</script>",
         "<script>\r\xEF\xBF\xBD\n</script>",
         {"'sha256-hZz2OUL5x9JfNTSQGeSN5Cc9M7I2QZUa0kwRZ/mkHaI='"}},
        {"CR LF CR LF", "<script>\r\n\r\n</script>", "<script>\r\n\r\n</script>", {kH_lf_lf}},
        {"NUL remplace dans le texte hache",
         std::string("<script>a\0b</script>", 21),
         std::string("<script>a\0b</script>", 21),
         {kH_nul}},
        {"</scriptx ne ferme pas le script",
         "<script>a</scriptx>b</script>",
         "<script>a</scriptx>b</script>",
         {kH_scriptx}},
        {"</scripts> dans une chaine",
         R"(<script>var s="</scripts>";</script>)",
         R"(<script>var s="</scripts>";</script>)",
         {kH_scripts}},
        {"</script suivi d'un blanc, d'une barre ou de la fin de la page",
         "<script>x</script\n><script>abc</script/><script>c</script",
         "<script>x</script\n><script>abc</script/><script>c</script",
         {kH_x, kH_abc, "'sha256-FVLP6Q3yHkz/GasZ86NtLIq9CVN1lzmpI+OAjxmQr2M='"}},
        {"<script> dans <!-- d'un script : le </script> suivant en fait partie",
         "<script><!--<script>x</script>y--></script>",
         "<script><!--<script>x</script>y--></script>",
         {kH_double}},
        {"--> apres le double echappement puis </script>",
         "<script><!--<script>a</script>-->b</script><script>x</script>",
         "<script><!--<script>a</script>-->b</script><script>x</script>",
         {kH_double_long, kH_x}},
        {"dans <!-- sans <script>, </script> ferme",
         "<script><!-- a </script> b -->",
         "<script><!-- a </script> b -->",
         {kH_echappe}},
        {"</script> ferme le double echappement, le suivant le script",
         "<script><!--<script></script></script>t",
         "<script><!--<script></script></script>t",
         {kH_double_ferme}},
        {"<scriptx> n'ouvre pas de double echappement",
         "<script><!--<scriptx></script>",
         "<script><!--<scriptx></script>",
         {kH_scriptx_ech}},
        {"<!--> dans un script revient au texte",
         "<script>a<!-->b</script>",
         "<script>a<!-->b</script>",
         {kH_vide_ech}},

        // Text that is never markup: no script runs from it, no nonce goes in.
        {"script dans xmp", "<xmp><script>x</script></xmp>", "<xmp><script>x</script></xmp>", {}},
        {"script dans noscript (scripts actifs)",
         "<noscript><script>x</script><style>p</style></noscript>",
         "<noscript><script>x</script><style>p</style></noscript>",
         {}},
        {"script dans iframe, noembed, noframes",
         "<iframe><script>x</script></iframe><NOEMBED><script>x</script></noembed><noframes><script>x</script></"
         "noframes>",
         "<iframe><script>x</script></iframe><NOEMBED><script>x</script></noembed><noframes><script>x</script></"
         "noframes>",
         {}},
        {"tout est texte apres plaintext",
         "<plaintext><script>x</script></plaintext><style>p</style>",
         "<plaintext><script>x</script></plaintext><style>p</style>",
         {}},
        {"</stylex> ne ferme pas un style",
         "<style></stylex><script>x</script></style>",
         R"(<style nonce="{T}"></stylex><script>x</script></style>)",
         {}},
        {"</textareax> ne ferme pas une zone de texte",
         "<textarea></textareax><script>x</script></textarea>",
         "<textarea></textareax><script>x</script></textarea>",
         {}},
        {"</title > ferme le titre",
         "<title>a</title ><script>x</script>",
         "<title>a</title ><script>x</script>",
         {kH_x}},
        {"balises dans une valeur d'attribut",
         R"(<div title="<script>x</script><style>">a</div>)",
         R"(<div title="<script>x</script><style>">a</div>)",
         {}},
        {"balise fermante avec attribut entre guillemets",
         R"(</p title="<script>x</script>"><script>abc</script>)",
         R"(</p title="<script>x</script>"><script>abc</script>)",
         {kH_abc}},
        {"nom d'element qui commence par script",
         "<script:x>a</script:x><style-x>p</style-x>",
         "<script:x>a</script:x><style-x>p</style-x>",
         {}},
        {"commentaire bogue jusqu'au premier chevron",
         "<!x <script>x</script> ><? <script>x</script> >",
         "<!x <script>x</script> ><? <script>x</script> >",
         {}},
        {"<!--> est un commentaire complet", "<!--><script>x</script>-->", "<!--><script>x</script>-->", {kH_x}},
        {"<!---> aussi", "<!---><script>x</script>", "<!---><script>x</script>", {kH_x}},
        {"--!> ferme un commentaire", "<!-- a --!><script>x</script>", "<!-- a --!><script>x</script>", {kH_x}},
        {"--> au milieu de tirets", "<!-- <!-- a ---><script>x</script>", "<!-- <!-- a ---><script>x</script>", {kH_x}},
    };
    // Both table tests walk this same static table, so a new row is checked against the expected
    // text and against the parser without further work.
    return cas;
}

TEST(PreparationDesPages, ChaqueCasDeLaTableDonneLaPageEtLesEmpreintesAttendues) {
    for (const auto& c : cas_de_pages()) {
        // A new list for each page, because the function fills the caller's vector; a shared one
        // could mix the hashes of several pages.
        std::vector<std::string> empreintes;
        EXPECT_EQ(preparer_page(c.entree, empreintes), avec_substituts(c.attendu)) << c.nom;
        EXPECT_EQ(empreintes, c.empreintes) << c.nom;
    }
}

// The scripts an HTML5 parser (html5lib, scripting on) builds from each page
// of the table are exactly the ones whose hashes the preparation gives.
TEST(PreparationDesPages, LesEmpreintesSontCellesDesScriptsQuUnAnalyseurHtml5Trouve) {
    DossierTemporaire dossier;
    const auto& cas = cas_de_pages();
    std::string pages;
    for (std::size_t i = 0; i < cas.size(); ++i) {
        // The position in the table is the file name, and later the key that joins the parser's
        // answer to its row.
        const std::string nom = std::to_string(i) + ".html";
        ecrire(dossier / nom, cas[i].entree);
        // Quoted for the shell, because all pages are passed as arguments of a single command,
        // which starts the Python parser once instead of once per page.
        pages += " " + guillemets((dossier / nom).string());
    }
    const fs::path sortie = dossier / "scripts.txt";
    executer("/usr/bin/python3 " + guillemets(PONDHAVEN_DOSSIER_ESSAIS "/scripts_html5.py") + pages + " > " +
             guillemets(sortie.string()));
    std::map<std::string, std::vector<std::string>> trouves;
    std::istringstream lignes(lire(sortie).value());
    // An output line is a page name followed by the hashes of its scripts, separated by blanks.
    for (std::string ligne; std::getline(lignes, ligne);) {
        std::istringstream mots(ligne);
        std::string nom, empreinte;
        mots >> nom;
        // Indexing creates the entry even when no hash follows, so pages without scripts are
        // counted too and must be reported with an empty list.
        auto& liste = trouves[nom];
        while (mots >> empreinte) liste.push_back(empreinte);
    }
    // A missing page stops the test here; further on, at() would throw for it.
    ASSERT_EQ(trouves.size(), cas.size());
    for (std::size_t i = 0; i < cas.size(); ++i) {
        std::vector<std::string> empreintes;
        preparer_page(cas[i].entree, empreintes);
        auto attendues = trouves.at(std::to_string(i) + ".html");
        // Both lists are sorted, so order is left to the table test. Repeated hashes still count,
        // as the vectors must have the same length.
        std::sort(empreintes.begin(), empreintes.end());
        std::sort(attendues.begin(), attendues.end());
        EXPECT_EQ(empreintes, attendues) << cas[i].nom;
    }
}

TEST(PreparationDesPages, LeTexteDEmpreinteEstLeSha256EnBase64EntreGuillemets) {
    // The hash function itself accepts an empty text. It is the page preparation that leaves empty
    // scripts out, so the two rules must not be merged.
    EXPECT_EQ(texte_empreinte(""), kH_vide);
    EXPECT_EQ(texte_empreinte("x"), kH_x);
    // The prefix with its opening quote has 8 characters, the 32 bytes of SHA-256 take 44 in
    // padded Base64, and the closing quote adds 1: 53 in all.
    EXPECT_EQ(texte_empreinte("x").size(), std::string("'sha256-").size() + 44 + 1);
}

// The extension alone decides the treatment, and its case matters: .html is rewritten, .js and
// .mjs are hashed whole, and the rest is left alone, including .htm, .css and .JS.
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
    // The call changes the page texts inside the table itself, which is why the table is not const
    // and is inspected again afterwards.
    const auto resultat = preparer_pages(fichiers);
    // /app.js and /copie.js have the same content, and their hash is expected twice: duplicates
    // are kept and the result is sorted. The hash of "abc" is absent because /MAJ.JS is not taken
    // for a script.
    std::vector<std::string> scripts = {kH_console, kH_console, kH_var};
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(resultat.empreintes_scripts, scripts);
    // A page without scripts keeps an entry with an empty list. The hashes of script files stay
    // out of these lists, as they are returned separately for the whole table.
    const std::map<std::string, std::vector<std::string>> pages = {{"/index.html", {kH_x}}, {"/lancement.html", {}}};
    EXPECT_EQ(resultat.empreintes_pages, pages);
    EXPECT_EQ(fichiers["/index.html"], avec_substituts(R"(<script>x</script><style nonce="{T}">p</style>)"));
    // The style tag gets no placeholder here, since neither this file nor the stylesheet below is
    // treated as a page, whatever its content looks like.
    EXPECT_EQ(fichiers["/vieille.htm"], "<style>p</style>");
    EXPECT_EQ(fichiers["/style.css"], "<style>p</style>");
    EXPECT_EQ(fichiers["/app.js"], "console.log(1)");
}

// Follows a package from raw files to what a page server reads from it, going through the
// FournisseurPages interface rather than the concrete type.
TEST(PreparationDesPages, LePaquetFournitSesFichiersEtLesEmpreintesDeChaquePage) {
    PaquetDeplie prepare;
    prepare.fichiers = {{"/index.html", "<script>x</script><style>p</style>"}, {"/a.js", "abc"}};
    // Must run before the files are served: it puts the placeholders into the pages and fills the
    // hashes that empreintes_pour answers with.
    prepare.preparer();
    // The rewritten page stays reachable when the package moves.
    const PaquetDeplie paquet = std::move(prepare);
    const FournisseurPages& fournisseur = paquet;
    // The answer joins the hashes of the package's script files and those of the page, in that
    // order: "abc" from /a.js, then "x" from the inline script.
    EXPECT_EQ(fournisseur.empreintes_pour("/index.html"), (std::vector<std::string>{kH_abc, kH_x}));
    // An unknown page is not an error. It gets the script file hashes alone, so the inline script
    // of another page is not allowed on it.
    EXPECT_EQ(fournisseur.empreintes_pour("/autre.html"), (std::vector<std::string>{kH_abc}));
    ASSERT_TRUE(fournisseur.chercher("/index.html").has_value());
    EXPECT_EQ(*fournisseur.chercher("/index.html"),
              avec_substituts(R"(<script>x</script><style nonce="{T}">p</style>)"));
    ASSERT_TRUE(fournisseur.chercher("/a.js").has_value());
    EXPECT_EQ(*fournisseur.chercher("/a.js"), "abc");
    // Keys start with a slash and are matched exactly; a path without it is not completed and
    // finds nothing.
    EXPECT_FALSE(fournisseur.chercher("a.js").has_value());
    auto cles = fournisseur.cles();
    // Sorted before the comparison so that the test does not depend on the order in which the
    // package lists its keys.
    std::sort(cles.begin(), cles.end());
    EXPECT_EQ(cles, (std::vector<std::string>{"/a.js", "/index.html"}));
}

}  // namespace
}  // namespace pondhaven
