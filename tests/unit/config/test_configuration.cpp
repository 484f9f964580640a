/*
 * Checks what construire_configuration() makes of the build settings: the content security policy,
 * version and identifier, main window, external link pattern and permissions per window, and the
 * error for a malformed setting. Tests that need a valid configuration build it from
 * reglages_essai() and stop at once if that fails, because they dereference the result afterwards.
 * Links are judged in two ways that must agree: by the regular expression held in the
 * configuration and by lien_externe_permis(). A change to the permitted hosts therefore has to
 * reach both.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "common/semver.hpp"
#include "config/configuration.hpp"
#include "configuration_essai.hpp"

namespace pondhaven {
namespace {

using test::reglages_essai;

TEST(Configuration, PolitiqueDeSecuriteDixDirectivesDansLOrdre) {
    auto c = construire_configuration(reglages_essai());
    ASSERT_TRUE(c.ok()) << c.erreur();
    // Compared as a single text, so the order of directives and sources and the "; " between
    // directives, with none at the end, all count.
    EXPECT_EQ(c->politique_texte(),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://pondhavn.fr; "
              "img-src 'self' data: blob: https:; media-src 'self' https://pondhavn.fr; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; "
              "frame-src https://hooks.stripe.com; base-uri 'none'; form-action 'self'");
}

TEST(Configuration, LesAjoutsDeScriptNeVontQueDansScriptSrcOuQuElleSoit) {
    const std::vector<std::string> ajouts = {"'sha256-A='", "'nonce-n'"};
    struct Cas {
        const char* nom;
        std::vector<Directive> politique;
        std::string attendu;
    };
    // Only the exact name script-src receives the additions: script-src-elem stays as it is, and a
    // policy without script-src does not gain one. With no source of its own, the directive still
    // gets a single space before each addition.
    const Cas cas[] = {
        {"script-src au milieu",
         {{"default-src", {"'self'"}}, {"script-src", {"'self'"}}, {"base-uri", {"'none'"}}},
         "default-src 'self'; script-src 'self' 'sha256-A=' 'nonce-n'; base-uri 'none'"},
        {"script-src sans source", {{"script-src", {}}}, "script-src 'sha256-A=' 'nonce-n'"},
        {"sans script-src",
         {{"default-src", {"'self'"}}, {"script-src-elem", {"'self'"}}},
         "default-src 'self'; script-src-elem 'self'"},
        {"vide", {}, ""},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(texte_politique(c.politique, ajouts), c.attendu) << c.nom;
        // Without additions, the same text as the configuration's own.
        Configuration configuration;
        // The other fields keep their defaults; only the policy matters to this comparison.
        configuration.politique = c.politique;
        EXPECT_EQ(texte_politique(c.politique), configuration.politique_texte()) << c.nom;
    }
}

TEST(Configuration, LaVersionEtLIdentifiantViennentDeLaConstruction) {
    auto c = construire_configuration(reglages_essai());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->version, version_de_construction());
    EXPECT_EQ(c->identifiant, identifiant_de_construction());
    // The version must also parse as a semantic version, beyond being equal to the build's own.
    EXPECT_TRUE(VersionSemantique::lire(c->version).ok()) << c->version;
}

TEST(Configuration, FenetrePrincipaleCacheeTailleFixeEtFondSombre) {
    auto c = construire_configuration(reglages_essai());
    ASSERT_TRUE(c.ok());
    // Checked before fenetre_principale() is called, which needs a window to return.
    ASSERT_EQ(c->fenetres.size(), 1u);
    const auto& f = c->fenetre_principale();
    EXPECT_EQ(f.label, "main");
    EXPECT_EQ(f.page, "index.html");
    EXPECT_FALSE(f.visible);
    EXPECT_FALSE(f.maximisable);
    // Minimum, maximum and initial size are equal, which is what fixes the window at 860 by 640.
    // std::tie() compares the six fields at once without copying them.
    EXPECT_EQ(std::tie(f.largeur, f.hauteur, f.largeur_min, f.hauteur_min, f.largeur_max, f.hauteur_max),
              std::make_tuple(860, 640, 860, 640, 860, 640));
    // The background colour is optional, so its presence is asserted before the fields are read.
    ASSERT_TRUE(f.fond);
    EXPECT_EQ(std::make_tuple(f.fond->r, f.fond->g, f.fond->b, f.fond->a), std::make_tuple(9, 9, 11, 255));
    EXPECT_EQ(c->identifiant, "fr.pondhavn.dashboard");
    // A literal, unlike the comparison with version_de_construction() above: a new version number
    // has to be entered here as well.
    EXPECT_EQ(c->version, "0.1.174");
    EXPECT_EQ(c->points_maj, std::vector<std::string>{"https://pondhavn.fr/updates/latest.json"});
}

TEST(Configuration, MotifDesLiensExternes) {
    auto c = construire_configuration(reglages_essai());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(
        c->motif_liens_externes,
        R"(^https://((www\.)?pondhavn\.fr|[a-z0-9-]+\.pondhavn\.fr|discord\.com|(checkout|billing)\.stripe\.com)(/\S*)?$)");
    const std::regex motif(c->motif_liens_externes);
    struct Cas {
        std::string url;
        bool accepte;
    };
    // After the host comes either the end or a "/", so a port, "?" or "#" directly behind it is
    // refused. The subdomain class has no dot, which lets "app" through but not "a.b". In the path
    // \S excludes the six ASCII blanks only: NUL and bytes above 0x7F pass. The URL with a NUL
    // gives its length, 23, since a plain literal would end at the NUL.
    const Cas cas[] = {
        {"https://pondhavn.fr", true},
        {"https://pondhavn.fr/", true},
        {"https://www.pondhavn.fr/tableau/bots?x=1", true},
        {"https://app.pondhavn.fr/", true},
        {"https://mon-bot-2.pondhavn.fr", true},
        {"https://discord.com/invite/abc", true},
        {"https://checkout.stripe.com/c/pay", true},
        {"https://billing.stripe.com/p/session", true},
        {"https://pondhavn.fr/\xc3\xa9t\xc3\xa9\xff", true},
        {std::string("https://pondhavn.fr/a\0b", 23), true},
        {"http://pondhavn.fr/", false},
        {"https://pondhavn.fr:8443/", false},
        {"https://PONDHAVN.FR/", false},
        {"https://a.b.pondhavn.fr/", false},
        {"https://.pondhavn.fr/", false},
        {"https://hooks.stripe.com/", false},
        {"https://dashboard.stripe.com/", false},
        {"https://stripe.com/", false},
        {"https://pondhavn.fr?x=1", false},
        {"https://pondhavn.fr#x", false},
        {"https://user@pondhavn.fr/", false},
        {"https://pondhavnXfr/", false},
        {"https://pondhavn.fr.evil.example/", false},
        {"https://pondhavn.fr/a b", false},
        {"https://pondhavn.fr/a\tb", false},
        {"https://pondhavn.fr/a\vb", false},
        {"https://pondhavn.fr/a\fb", false},
        {"https://pondhavn.fr/a\rb", false},
        {"https://pondhavn.fr/\n", false},
        {"https://discord.com.evil.example/", false},
        {"https://wwwXpondhavn.fr/", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [url, accepte] : cas) {
        EXPECT_EQ(lien_externe_permis(*c, url), accepte) << url;
        // Tests the pattern itself, so that a wrong expectation in the table is not mistaken for a
        // fault of the matcher.
        EXPECT_EQ(std::regex_match(url, motif), accepte) << "le motif lui-meme : " << url;
    }
}

// A path of 100,000 characters once overflowed the stack of the recursive
// regular-expression engine; the linear matcher gives the pattern's verdict.
TEST(Configuration, UnLienTresLongEstJugeSansDebordement) {
    auto c = construire_configuration(reglages_essai());
    ASSERT_TRUE(c.ok());
    const std::string chemin(100000, 'a');
    EXPECT_TRUE(lien_externe_permis(*c, "https://pondhavn.fr/" + chemin));
    EXPECT_TRUE(lien_externe_permis(*c, "https://discord.com/" + chemin + "\xff"));
    // The offending blank is the very last byte: the verdict depends on reading the path to its
    // end.
    EXPECT_FALSE(lien_externe_permis(*c, "https://pondhavn.fr/" + chemin + " "));
    // A subdomain label has no maximum length in the pattern, so here it is the ".x" after the
    // domain that causes the refusal. The next line accepts the same label.
    EXPECT_FALSE(lien_externe_permis(*c, "https://" + chemin + ".pondhavn.fr.x/"));
    EXPECT_TRUE(lien_externe_permis(*c, "https://" + chemin + ".pondhavn.fr/" + chemin));
}

// The matcher against the regular-expression engine itself, on short strings
// (where the engine has stack enough): a start, a host and a tail, each
// drawn from pieces that matter to the pattern, near misses included.
TEST(Configuration, LeJugeDesLiensDonneLesVerdictsDuMotifSurDesTextesAleatoires) {
    auto c = construire_configuration(reglages_essai());
    ASSERT_TRUE(c.ok());
    const std::regex motif(c->motif_liens_externes);
    const std::vector<std::string> debuts = {"https://", "https://", "https://", "http://", "https:/", "HTTPS://", ""};
    const std::vector<std::string> hotes = {
        "pondhavn.fr", "www.pondhavn.fr",     "a-9.pondhavn.fr",    "-.pondhavn.fr",
        "discord.com", "checkout.stripe.com", "billing.stripe.com", "hooks.stripe.com",
        "stripe.com",  "www.www.pondhavn.fr", "pondhavn.fr.",       "Www.pondhavn.fr",
    };
    const std::vector<std::string> morceaux = {
        "/",          "/",        "/",    "//", "www.", "pondhavn", ".fr", "discord.com", "checkout.",
        "stripe.com", ".",        "-",    "a",  "Z",    "9",        "?",   "#",           ":",
        ":443",       "@",        " ",    "\t", "\n",   "\v",       "\f",  "\r",          std::string(1, '\0'),
        "\x80",       "\xc3\xa9", "\xff", "\\", "%20",
    };
    // The fixed seed repeats the same strings on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 hasard(20240611);
    // The list must not be empty: size() - 1 would wrap round to the largest index.
    auto un = [&](const std::vector<std::string>& liste) {
        return liste[std::uniform_int_distribution<std::size_t>(0, liste.size() - 1)(hasard)];
    };
    std::uniform_int_distribution<std::size_t> nombre(0, 6);
    std::uniform_int_distribution<int> piece(0, 3);
    int acceptes = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string url = un(debuts);
        if (piece(hasard) != 0) url += un(hotes);
        for (std::size_t n = nombre(hasard); n > 0; --n) url += un(morceaux);
        const bool attendu = std::regex_match(url, motif);
        acceptes += attendu;
        // Stops at the first disagreement. PrintToString() makes the control characters and odd
        // bytes of the string readable in the message.
        ASSERT_EQ(lien_externe_permis(*c, url), attendu) << testing::PrintToString(url);
    }
    // Both verdicts came often enough for the comparison to mean something.
    EXPECT_GT(acceptes, 2000);
    // Guards against the opposite case, where nearly every string is accepted and refusals go
    // untested.
    EXPECT_LT(acceptes, 90000);
}

TEST(Configuration, PermissionsParFenetreEtParCommande) {
    auto c = construire_configuration(reglages_essai());
    ASSERT_TRUE(c.ok());
    // A permission joins a window label and a full command name. "main" may minimize but not call
    // set_size of the same plugin, and "lancement" may not minimize although "main" may.
    EXPECT_TRUE(c->permis("main", "plugin:window|minimize"));
    EXPECT_TRUE(c->permis("tray-panel", "plugin:deep-link|get_current"));
    EXPECT_TRUE(c->permis("main", "plugin:updater|download_and_install"));
    EXPECT_FALSE(c->permis("lancement", "plugin:window|minimize"));
    EXPECT_FALSE(c->permis("main", "plugin:notification|notify"));
    EXPECT_FALSE(c->permis("main", "plugin:autostart|enable"));
    EXPECT_FALSE(c->permis("main", "plugin:window|set_size"));
    EXPECT_FALSE(c->permis("main", "plugin:shell|execute"));
}

TEST(Configuration, UnReglageMalformeEmpecheLaConstruction) {
    // The domain ends up inside both the policy text and the link pattern. A ";" in it would start
    // another directive and a "|" another alternative, so anything but a plain lower-case host
    // name stops the build. For the key and the Discord application the message names the setting
    // without quoting its value.
    const std::pair<ReglagesConstruction, const char*> cas[] = {
        {reglages_essai(""), "configuration invalide : domaine \"\""},
        {reglages_essai("pondhavn.fr; script-src *"), "configuration invalide : domaine \"pondhavn.fr; script-src *\""},
        {reglages_essai("Pondhavn.fr"), "configuration invalide : domaine \"Pondhavn.fr\""},
        {{"pondhavn.fr", "abc", "1"}, "configuration invalide : cle de mise a jour"},
        {{"pondhavn.fr", reglages_essai().cle_maj, "12ab"}, "configuration invalide : application Discord"},
        {reglages_essai("pondhavn.fr|.*"), "configuration invalide : domaine \"pondhavn.fr|.*\""},
    };
    for (const auto& [r, message] : cas) {
        auto c = construire_configuration(r);
        ASSERT_FALSE(c.ok()) << message;
        EXPECT_EQ(c.erreur(), message);
    }
}

}  // namespace
}  // namespace pondhaven
