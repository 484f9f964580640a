/*
 * Checks the gate between the web pages and the native side. A strict URI parser feeds two
 * decisions: what to do with a navigation, and whether a document has the shell's own origin.
 * Messages from a page then pass only with the key expected for the current document, a validated
 * page URI, an admitted window and a permitted command. The key's life follows page loads: it is
 * prepared when a load starts, becomes the expected one when the load commits, and is remembered
 * for a while once replaced, so that late calls can be told apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "configuration_essai.hpp"
#include "core/passerelle.hpp"

namespace pondhaven {
namespace {

using test::configuration_essai;

// The parser does not normalise: a URI that would need lower-casing or decoding in its scheme or
// host is rejected rather than repaired. Later comparisons of scheme and host can therefore be
// plain string equality.
TEST(Passerelle, LAnalyseDesUriNAccepteQueLaFormeCanonique) {
    struct Cas {
        const char* uri;
        bool lu;
        const char* schema = "";
        const char* hote = "";
        bool utilisateur = false;
        std::optional<std::string> port = std::nullopt;
        const char* reste = "";
    };
    // Accepted rows show that parsing does not judge the target: "localhost.evil", a user name or
    // a file URI is split into parts and left for the callers to refuse. Rejected rows have no
    // "//" after the scheme, a scheme that is absent or starts with a digit, capitals or a percent
    // escape before the path, a second "@", a port that is not a number, unbalanced or followed
    // brackets, a backslash in the host, or a space, control or non-ASCII byte.
    const Cas cas[] = {
        {"pondhaven-app://localhost/index.html?a=1#b", true, "pondhaven-app", "localhost", false, std::nullopt,
         "/index.html?a=1#b"},
        {"https://hooks.stripe.com", true, "https", "hooks.stripe.com"},
        {"https://u:p@hooks.stripe.com/x", true, "https", "hooks.stripe.com", true, std::nullopt, "/x"},
        {"https://a@b@hooks.stripe.com/", false},
        {"https://hooks.stripe.com:443/", true, "https", "hooks.stripe.com", false, "443", "/"},
        {"https://hooks.stripe.com:/", true, "https", "hooks.stripe.com", false, "", "/"},
        {"https://[::1]:8080/x", true, "https", "[::1]", false, "8080", "/x"},
        {"file:///etc/passwd", true, "file", "", false, std::nullopt, "/etc/passwd"},
        {"https://localhost?x", true, "https", "localhost", false, std::nullopt, "?x"},
        {"about:blank", false},
        {"data:text/html,<p>", false},
        {"blob:pondhaven-app://localhost/1234", false},
        {"HTTPS://hooks.stripe.com/", false},
        {"https://HOOKS.stripe.com/", false},
        {"https://hooks.stripe.com:44x/", false},
        {"https://hooks.stripe.com /", false},
        {"https://hooks.stripe.com/\x7f", false},
        {"https://hooks.stripe.com/\xc3\xa9", false},
        {"https://ho%6fks.stripe.com/", false},
        {"https://hooks.stripe.com\\@pondhavn.fr/", false},
        {"https://[::1/", false},
        {"https://[::1]x/", false},
        {"pondhaven-app://localhost.evil/x", true, "pondhaven-app", "localhost.evil", false, std::nullopt, "/x"},
        {"pondhaven-app://u@localhost:1/", true, "pondhaven-app", "localhost", true, "1", "/"},
        {"Pondhaven-App://localhost/", false},
        {"pondhaven-app://LOCALHOST/", false},
        {"//localhost/", false},
        {"1https://x/", false},
        {"", false},
    };
    for (const auto& c : cas) {
        const auto u = analyser_uri(c.uri);
        ASSERT_EQ(u.has_value(), c.lu) << c.uri;
        // The assertion above has already matched the outcome with the row, so an empty result
        // here is an expected rejection and has no fields to compare.
        if (!u) continue;
        EXPECT_EQ(u->schema, c.schema) << c.uri;
        EXPECT_EQ(u->hote, c.hote) << c.uri;
        EXPECT_EQ(u->utilisateur, c.utilisateur) << c.uri;
        EXPECT_EQ(u->port, c.port) << c.uri;
        EXPECT_EQ(u->reste, c.reste) << c.uri;
    }
}

// The same address can get different answers depending on the frame it is meant for.
// CadreNonPrecise stands for a navigation whose frame is not known, and has to work for main frame
// and sub-frame alike, so it admits what either of them may need.
TEST(Passerelle, ChaqueNavigationEstDecideeSelonLeCadreEtLOrigine) {
    using C = CadreNavigation;
    using D = DecisionNavigation;
    struct Cas {
        const char* nom;
        const char* uri;
        C cadre;
        D attendu;
    };
    // Shell pages are allowed in every frame kind except a new window, and only with the exact
    // host, no user and no port, not even an empty one. The payment frame host is allowed in a
    // sub-frame or when the frame is unknown, but refused as the main frame or a new window. Known
    // external links are never loaded inside: they go to the browser from an unknown frame or a
    // new window, and are refused from a sub-frame. An address outside these groups is refused,
    // "about:blank" being the one exception, and that not in a new window.
    const Cas cas[] = {
        {"page du shell", "pondhaven-app://localhost/index.html", C::CadreNonPrecise, D::Permise},
        {"page du shell dans le cadre principal", "pondhaven-app://localhost/", C::CadrePrincipal, D::Permise},
        {"page du shell dans un sous-cadre", "pondhaven-app://localhost/index.html", C::SousCadre, D::Permise},
        {"page du shell en nouvelle fenetre", "pondhaven-app://localhost/index.html", C::NouvelleFenetre, D::Refusee},
        {"autre hote du schema", "pondhaven-app://evil/index.html", C::CadreNonPrecise, D::Refusee},
        {"hote vide du schema", "pondhaven-app:///index.html", C::CadreNonPrecise, D::Refusee},
        {"schema du shell sans autorite", "pondhaven-app:index.html", C::CadreNonPrecise, D::Refusee},
        {"utilisateur devant l'hote du shell", "pondhaven-app://x@localhost/", C::CadreNonPrecise, D::Refusee},
        {"port sur l'hote du shell", "pondhaven-app://localhost:80/", C::CadreNonPrecise, D::Refusee},
        {"hote du shell en capitales", "pondhaven-app://LOCALHOST/", C::CadreNonPrecise, D::Refusee},
        {"schema du shell en capitales", "Pondhaven-App://localhost/", C::CadreNonPrecise, D::Refusee},
        {"hote du shell comme utilisateur", "pondhaven-app://localhost@evil/", C::CadreNonPrecise, D::Refusee},
        {"utilisateur et mot de passe devant l'hote du shell", "pondhaven-app://u:p@localhost/", C::CadreNonPrecise,
         D::Refusee},
        {"port vide sur l'hote du shell", "pondhaven-app://localhost:/", C::CadreNonPrecise, D::Refusee},
        {"hote du shell prolonge", "pondhaven-app://localhost.evil/", C::CadreNonPrecise, D::Refusee},
        {"autre hote du schema dans un sous-cadre", "pondhaven-app://evil/index.html", C::SousCadre, D::Refusee},
        {"hote IPv6 du schema", "pondhaven-app://[::1]/index.html", C::CadreNonPrecise, D::Refusee},
        {"about:blank dans un cadre", "about:blank", C::CadreNonPrecise, D::Permise},
        {"about:blank en nouvelle fenetre", "about:blank", C::NouvelleFenetre, D::Refusee},
        {"about:srcdoc", "about:srcdoc", C::CadreNonPrecise, D::Refusee},
        {"data:", "data:text/html,<script>1</script>", C::CadreNonPrecise, D::Refusee},
        {"data: dans un sous-cadre", "data:text/html,<p>", C::SousCadre, D::Refusee},
        {"blob: dans un sous-cadre", "blob:pondhaven-app://localhost/8c5c", C::SousCadre, D::Refusee},
        {"about:blank dans le cadre principal", "about:blank", C::CadrePrincipal, D::Permise},
        {"about:blank en capitales", "ABOUT:BLANK", C::CadreNonPrecise, D::Refusee},
        {"file: dans un sous-cadre", "file:///etc/passwd", C::SousCadre, D::Refusee},
        {"file: en nouvelle fenetre", "file:///etc/passwd", C::NouvelleFenetre, D::Refusee},
        {"blob:", "blob:pondhaven-app://localhost/8c5c", C::CadreNonPrecise, D::Refusee},
        {"file:", "file:///etc/passwd", C::CadreNonPrecise, D::Refusee},
        {"javascript:", "javascript:alert(1)", C::CadreNonPrecise, D::Refusee},
        {"crochets dans un sous-cadre", "https://hooks.stripe.com/3d_secure", C::SousCadre, D::Permise},
        {"crochets sans savoir le cadre", "https://hooks.stripe.com/3d_secure", C::CadreNonPrecise, D::Permise},
        {"crochets dans le cadre principal", "https://hooks.stripe.com/x", C::CadrePrincipal, D::Refusee},
        {"crochets en nouvelle fenetre", "https://hooks.stripe.com/x", C::NouvelleFenetre, D::Refusee},
        {"crochets en http", "http://hooks.stripe.com/x", C::SousCadre, D::Refusee},
        {"crochets avec un port", "https://hooks.stripe.com:443/x", C::SousCadre, D::Refusee},
        {"crochets avec un utilisateur", "https://u@hooks.stripe.com/x", C::SousCadre, D::Refusee},
        {"crochets en capitales", "https://HOOKS.STRIPE.COM/x", C::SousCadre, D::Refusee},
        {"sous-domaine des crochets", "https://a.hooks.stripe.com/x", C::SousCadre, D::Refusee},
        {"lien externe", "https://pondhavn.fr/tableau?x=1", C::CadreNonPrecise, D::OuvrirDansNavigateur},
        {"lien externe en nouvelle fenetre", "https://discord.com/invite/a", C::NouvelleFenetre,
         D::OuvrirDansNavigateur},
        {"lien externe dans un sous-cadre", "https://pondhavn.fr/", C::SousCadre, D::Refusee},
        // The response to a navigation that was let through: the browser was
        // already opened, or never had to be.
        {"lien externe a la reponse du cadre principal", "https://pondhavn.fr/", C::CadrePrincipal, D::Refusee},
        {"lien externe en capitales", "HTTPS://PONDHAVN.FR/", C::CadreNonPrecise, D::Refusee},
        {"lien externe avec un port vide", "https://pondhavn.fr:/", C::CadreNonPrecise, D::Refusee},
        {"lien externe avec un port", "https://pondhavn.fr:8443/", C::CadreNonPrecise, D::Refusee},
        {"lien externe avec un utilisateur", "https://u@pondhavn.fr/", C::CadreNonPrecise, D::Refusee},
        {"caisse du fournisseur", "https://checkout.stripe.com/c/pay", C::CadreNonPrecise, D::OuvrirDansNavigateur},
        {"autre site", "https://example.org/", C::CadreNonPrecise, D::Refusee},
        {"vide", "", C::CadreNonPrecise, D::Refusee},
    };
    // The row's name is printed on failure because several rows share one address and differ only
    // in the frame.
    for (const auto& c : cas) EXPECT_EQ(decider_navigation(c.uri, c.cadre, configuration_essai()), c.attendu) << c.nom;
}

// The origin check has to agree with the navigation rules on what a shell page is, since the
// message gate relies on a validated page address. Scheme and host must match exactly, with no
// user and no port.
TEST(Passerelle, SeulesLesPagesDuShellSontDeSonOrigine) {
    struct Cas {
        const char* uri;
        bool origine;
    };
    // The path plays no part, and may be missing altogether, but it still has to parse: a
    // non-ASCII byte after a correct host is enough to lose the origin. A shell address nested
    // inside a data or blob URI gives that document no claim to the shell's origin.
    const Cas cas[] = {
        {"pondhaven-app://localhost/index.html", true},
        {"pondhaven-app://localhost", true},
        {"pondhaven-app://localhost/lancement.html?x#y", true},
        {"pondhaven-app://u@localhost/index.html", false},
        {"pondhaven-app://u:p@localhost/index.html", false},
        {"pondhaven-app://localhost:80/index.html", false},
        {"pondhaven-app://localhost:/index.html", false},
        {"pondhaven-app://LOCALHOST/index.html", false},
        {"PONDHAVEN-APP://localhost/index.html", false},
        {"pondhaven-app://evil/index.html", false},
        {"pondhaven-app://localhost.evil/index.html", false},
        {"pondhaven-app:///index.html", false},
        {"pondhaven-app:localhost/index.html", false},
        {"https://localhost/index.html", false},
        {"data:text/html,pondhaven-app://localhost/", false},
        {"blob:pondhaven-app://localhost/8c5c", false},
        {"about:blank", false},
        {"file:///index.html", false},
        {"pondhaven-app://localhost/\xc3\xa9", false},
        {"", false},
    };
    for (const auto& c : cas) EXPECT_EQ(est_origine_des_pages(c.uri), c.origine) << c.uri;
}

// Each row varies the message text, the expected key, the validated URI or the window label, and
// compares the outcome as a single string. A refusal names the command and the failed condition,
// so the rows also pin which check answered, not merely that the message was turned away.
TEST(Passerelle, LaPorteNeLaissePasserQueLesMessagesDuPontDUnePageValidee) {
    // A key of the real length, so that the near misses below fail on their content and not
    // because the expected key has an odd size.
    const std::string cle(kLongueurCle, 'k');
    const std::string uri = "pondhaven-app://localhost/index.html";
    // 129 nested arrays, properly closed: the text is valid JSON and can be refused only for its
    // depth. The row with 100000 opening brackets covers the other case, where the raw message
    // must be turned down without exhausting the stack.
    const std::string profond = std::string(129, '[') + std::string(129, ']');
    struct Cas {
        const char* nom;
        std::string texte;
        std::string cle_attendue;
        std::string uri_validee;
        std::string label;
        std::string attendu;  // "commande arguments" or the refusal
    };
    // Stops just after the comma that follows the key, so a row adds only its command, its
    // arguments and the closing brace.
    const std::string avec_cle = R"({"cle":")" + cle + R"(",)";
    // The malformed rows carry the right key, URI and window, yet get "message invalide" with no
    // command named: a duplicate "cle", text after the object or a command that is not a string
    // makes the whole message unreadable. An empty expected key matches nothing, not even an empty
    // key in the message; otherwise calls sent before the first commit would pass. Near misses are
    // a key of equal length with another last character, one with a character too many and one in
    // capitals. Commands starting with "plugin:" must also belong to a permitted set, whichever
    // admitted window sends them.
    const Cas cas[] = {
        {"commande du shell", avec_cle + R"("cmd":"distribution","args":{"a":1}})", cle, uri, "main",
         R"(distribution {"a":1})"},
        {"sans arguments", avec_cle + R"("cmd":"quitter"})", cle, uri, "main", "quitter {}"},
        {"commande du framework permise", avec_cle + R"("cmd":"plugin:app|name","args":{}})", cle, uri, "tray-panel",
         "plugin:app|name {}"},
        {"sans cle", R"({"cmd":"distribution","args":{}})", cle, uri, "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"mauvaise cle", R"({"cle":"devinee","cmd":"distribution"})", cle, uri, "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"cle presque juste", R"({"cle":")" + std::string(kLongueurCle - 1, 'k') + R"(x","cmd":"distribution"})", cle,
         uri, "main", "acces refuse : distribution (origine non autorisee)"},
        {"cle qui n'est pas un texte", R"({"cle":["k"],"cmd":"distribution"})", cle, uri, "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"avant tout chargement valide", avec_cle + R"("cmd":"distribution"})", "", "", "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"cle vide attendue", R"({"cle":"","cmd":"distribution"})", "", uri, "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"document qui n'est pas une page du shell", avec_cle + R"("cmd":"distribution"})", cle, "", "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"autre fenetre", avec_cle + R"("cmd":"distribution"})", cle, uri, "lancement",
         "acces refuse : distribution (fenetre lancement)"},
        {"commande du framework depuis une autre fenetre", avec_cle + R"("cmd":"plugin:app|name"})", cle, uri,
         "lancement", "acces refuse : plugin:app|name (fenetre lancement)"},
        {"fenetre sans label", avec_cle + R"("cmd":"distribution"})", cle, uri, "",
         "acces refuse : distribution (fenetre )"},
        {"cle en capitales", R"({"cle":")" + std::string(kLongueurCle, 'K') + R"(","cmd":"distribution"})", cle, uri,
         "main", "acces refuse : distribution (origine non autorisee)"},
        {"cle prolongee", R"({"cle":")" + cle + R"(k","cmd":"distribution"})", cle, uri, "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"cle nulle", R"({"cle":null,"cmd":"distribution"})", cle, uri, "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"cle juste avant la validation du document", avec_cle + R"("cmd":"distribution"})", "", uri, "main",
         "acces refuse : distribution (origine non autorisee)"},
        {"commande du framework inconnue de l'ensemble", avec_cle + R"("cmd":"plugin:app|quit"})", cle, uri, "main",
         "acces refuse : plugin:app|quit n'est pas permise dans la fenetre main"},
        {"commande du framework hors de l'ensemble", avec_cle + R"("cmd":"plugin:notification|notify"})", cle, uri,
         "main", "acces refuse : plugin:notification|notify n'est pas permise dans la fenetre main"},
        {"commande du framework voisine", avec_cle + R"("cmd":"plugin:shell|execute"})", cle, uri, "main",
         "acces refuse : plugin:shell|execute n'est pas permise dans la fenetre main"},
        {"pas un objet", R"(["distribution"])", cle, uri, "main", "message invalide"},
        {"pas du JSON", "distribution", cle, uri, "main", "message invalide"},
        {"commande qui n'est pas un texte", avec_cle + R"("cmd":1})", cle, uri, "main", "message invalide"},
        {"cle en double", avec_cle + R"("cle":"autre","cmd":"distribution"})", cle, uri, "main", "message invalide"},
        {"arguments trop imbriques", avec_cle + R"("cmd":"distribution","args":)" + profond + "}", cle, uri, "main",
         "message invalide"},
        {"message brut trop imbrique", std::string(100000, '['), cle, uri, "main", "message invalide"},
        {"texte apres le message", avec_cle + R"("cmd":"distribution"} {})", cle, uri, "main", "message invalide"},
    };
    for (const auto& c : cas) {
        const auto verifie = verifier_message(c.texte, c.cle_attendue, c.uri_validee, c.label, configuration_essai());
        // Folds success and refusal into one text, such as "quitter {}" or the error message.
        // Arguments left out of a message come back as an empty object, so command handlers need
        // not treat their absence apart.
        const std::string obtenu = verifie ? verifie->commande + " " + verifie->arguments.dump() : verifie.erreur();
        EXPECT_EQ(obtenu, c.attendu) << c.nom;
    }
}

// Preparing and committing are separate steps because a load may start and never commit. Until the
// commit, the document on screen is still the old one and its calls must keep working.
TEST(Passerelle, UneCleNeVautQuePourLeDocumentCommisQuiLaRecue) {
    int numero = 0;
    // A counting generator replaces random keys, so each prepared key can be named in advance. It
    // writes to numero by reference, which is why that variable is declared first.
    ClesDuCanal cles([&] { return "cle-" + std::to_string(++numero); });
    EXPECT_EQ(cles.attendue(), "");
    // The first load starts, then commits.
    EXPECT_EQ(cles.preparer(), "cle-1");
    // Preparing alone changes nothing: no document holds the key yet, so none is expected.
    EXPECT_EQ(cles.attendue(), "");
    cles.valider();
    EXPECT_EQ(cles.attendue(), "cle-1");
    // A load that never commits (refused, failed) leaves the current document's key.
    EXPECT_EQ(cles.preparer(), "cle-2");
    // The abandoned cle-2 must not displace cle-1, whose document is still in place.
    EXPECT_EQ(cles.attendue(), "cle-1");
    // A reload: the next key replaces it, and the old one is no longer accepted.
    EXPECT_EQ(cles.preparer(), "cle-3");
    cles.valider();
    // The commit takes the latest prepared key. cle-2 was overwritten by cle-3 and can no longer
    // become the expected one.
    EXPECT_EQ(cles.attendue(), "cle-3");
    const std::string uri = "pondhaven-app://localhost/index.html";
    // Ties both halves together: the same message shape passes or fails purely on which key is
    // expected after the reload.
    EXPECT_FALSE(verifier_message(R"({"cle":"cle-1","cmd":"distribution"})", cles.attendue(), uri, "main",
                                  configuration_essai()));
    EXPECT_TRUE(verifier_message(R"({"cle":"cle-3","cmd":"distribution"})", cles.attendue(), uri, "main",
                                 configuration_essai()));
    // A commit without a prepared key expects none.
    cles.valider();
    // A prepared key serves a single commit. Committing again without preparing leaves the
    // expected key empty, and verifier_message refuses every message against an empty key, so a
    // document that was given no key cannot call anything.
    EXPECT_EQ(cles.attendue(), "");
}

// Calls sent just before a reload can arrive after it with the old key. Recognising them lets the
// caller tell a late call of a former page from one with a key that was never valid. This is
// recognition only; such a call is still refused by the gate.
TEST(Passerelle, LesAppelsDUnDocumentRemplaceSeReconnaissentASaCle) {
    int numero = 0;
    ClesDuCanal cles([&] { return "cle-" + std::to_string(++numero); });
    // Writes the message in the one form that is recognised: the key first and no spaces.
    const auto appel = [](const std::string& cle) { return R"({"cle":")" + cle + R"(","cmd":"distribution"})"; };
    // Nothing replaced yet.
    cles.preparer();
    cles.valider();
    // cle-1 is the current key, not a replaced one, so it is not recognised here.
    EXPECT_FALSE(cles.d_un_document_remplace(appel("cle-1")));
    // cle-1's document is replaced by cle-3's; cle-2's load never committed.
    cles.preparer();
    // The second call discards cle-2 before any commit, so cle-3 is what the commit installs and
    // cle-1 is the key it replaces.
    cles.preparer();
    cles.valider();
    struct Cas {
        const char* nom;
        std::string texte;
        bool remplace;
    };
    // Only a key that was once expected counts as replaced, so cle-2 does not. The match covers
    // the whole key with its closing quote: "cle-10" begins with "cle-1" but is another key, and a
    // text cut off before the quote is not accepted either. The fixed start of the message is
    // required too, so a leading space inside the object or a key placed after the command gives
    // false even though the JSON means the same.
    const Cas cas[] = {
        {"document remplace", appel("cle-1"), true},
        {"document courant", appel("cle-3"), false},
        {"chargement jamais commis", appel("cle-2"), false},
        {"cle jamais donnee", appel("cle-9"), false},
        {"cle remplacee prolongee", appel("cle-10"), false},
        {"debut de la cle remplacee", appel("cle-"), false},
        {"cle remplacee sans la suite", R"({"cle":"cle-1)", false},
        {"autre forme que celle du pont", R"({ "cle":"cle-1","cmd":"distribution"})", false},
        {"cle remplacee apres la commande", R"({"cmd":"distribution","cle":"cle-1"})", false},
        {"texte vide", "", false},
    };
    for (const auto& c : cas) EXPECT_EQ(cles.d_un_document_remplace(c.texte), c.remplace) << c.nom;
    // The keys of the last kClesRemplaceesMax documents replaced, no more.
    for (std::size_t i = 0; i < kClesRemplaceesMax; ++i) {
        // Each round replaces one more document. The first retires cle-3 and the last retires the
        // key with number kClesRemplaceesMax + 2, so with cle-1 there is one retired key more than
        // the limit. The oldest, cle-1, is dropped and cle-3 becomes the oldest one still known.
        cles.preparer();
        cles.valider();
    }
    EXPECT_FALSE(cles.d_un_document_remplace(appel("cle-1")));
    EXPECT_TRUE(cles.d_un_document_remplace(appel("cle-3")));
    EXPECT_FALSE(cles.d_un_document_remplace(appel(cles.attendue())));
}

}  // namespace
}  // namespace pondhaven
