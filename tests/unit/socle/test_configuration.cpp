/*
 * Pins down what construire_configuration makes of a domain, an update key and a Discord
 * application: policy text, window geometry, link pattern, command permissions and update address.
 * reglages() supplies settings that are accepted, with a domain that can be swapped, and each test
 * builds its own configuration from them. The result is checked with ok() before its content is
 * read through ->, and the refusal test reads erreur() instead.
 */
#include <gtest/gtest.h>

#include <regex>

#include "config/configuration.hpp"

namespace pondhaven {
namespace {

// Long enough to be accepted as the update key, whereas "abc" is refused in the last test.
const std::string kCle(152, 'A');

ReglagesConstruction reglages(std::string domaine = "pondhavn.fr") { return {std::move(domaine), kCle, "1187345209817263104"}; }

TEST(Configuration, PolitiqueDeSecuriteDixDirectivesDansLOrdre) {
    auto c = construire_configuration(reglages());
    ASSERT_TRUE(c.ok()) << c.erreur();
    // The whole string is compared, so directive order, separators and spaces all count. The
    // domain from the settings shows up in connect-src and media-src.
    EXPECT_EQ(c->politique_texte(),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://pondhavn.fr; "
              "img-src 'self' data: blob: https:; media-src 'self' https://pondhavn.fr; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; "
              "frame-src https://hooks.stripe.com; base-uri 'none'; form-action 'self'");
}

TEST(Configuration, FenetrePrincipaleCacheeTailleFixeEtFondSombre) {
    auto c = construire_configuration(reglages());
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c->fenetres.size(), 1u);
    const auto& f = c->fenetre_principale();
    EXPECT_EQ(f.label, "main");
    EXPECT_EQ(f.page, "index.html");
    EXPECT_FALSE(f.visible);
    EXPECT_FALSE(f.maximisable);
    // Minimum, maximum and current size are all 860x640, which is what makes the size fixed. The
    // tie compares all six values in one assertion.
    EXPECT_EQ(std::tie(f.largeur, f.hauteur, f.largeur_min, f.hauteur_min, f.largeur_max, f.hauteur_max),
              std::make_tuple(860, 640, 860, 640, 860, 640));
    EXPECT_EQ(std::make_tuple(f.fond.r, f.fond.g, f.fond.b, f.fond.a), std::make_tuple(9, 9, 11, 255));
    EXPECT_EQ(c->identifiant, "fr.pondhavn.dashboard");
    EXPECT_EQ(c->version, "0.1.174");
    EXPECT_EQ(c->points_maj, std::vector<std::string>{"https://pondhavn.fr/updates/latest.json"});
}

TEST(Configuration, MotifDesLiensExternes) {
    auto c = construire_configuration(reglages());
    ASSERT_TRUE(c.ok());
    const std::regex motif(c->motif_liens_externes);
    struct Cas {
        const char* url;
        bool accepte;
    };
    // Refused rows each sit close to an accepted one: plain http, a port, capitals, two subdomain
    // levels, a query with no slash before it, any character in place of the dot, a longer host
    // that merely begins with the domain, and a space in the path.
    const Cas cas[] = {
        {"https://pondhavn.fr", true},
        {"https://pondhavn.fr/", true},
        {"https://www.pondhavn.fr/tableau/bots?x=1", true},
        {"https://app.pondhavn.fr/", true},
        {"https://mon-bot-2.pondhavn.fr", true},
        {"https://discord.com/invite/abc", true},
        {"https://checkout.stripe.com/c/pay", true},
        {"https://billing.stripe.com/p/session", true},
        {"http://pondhavn.fr/", false},
        {"https://pondhavn.fr:8443/", false},
        {"https://PONDHAVN.FR/", false},
        {"https://a.b.pondhavn.fr/", false},
        {"https://hooks.stripe.com/", false},
        {"https://dashboard.stripe.com/", false},
        {"https://pondhavn.fr?x=1", false},
        {"https://pondhavnXfr/", false},
        {"https://pondhavn.fr.evil.example/", false},
        {"https://pondhavn.fr/a b", false},
        {"https://discord.com.evil.example/", false},
    };
    for (const auto& [url, accepte] : cas) EXPECT_EQ(std::regex_match(url, motif), accepte) << url;
}

TEST(Configuration, PermissionsParFenetreEtParCommande) {
    auto c = construire_configuration(reglages());
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c->permis("main", "plugin:window|minimize"));
    EXPECT_TRUE(c->permis("tray-panel", "plugin:deep-link|get_current"));
    EXPECT_TRUE(c->permis("main", "plugin:updater|download_and_install"));
    // The same command is granted to main above, so the window label matters as well as the
    // command.
    EXPECT_FALSE(c->permis("lancement", "plugin:window|minimize"));
    EXPECT_FALSE(c->permis("main", "plugin:notification|notify"));
    EXPECT_FALSE(c->permis("main", "plugin:autostart|enable"));
    // Granting minimize does not grant the rest of the window plugin: permission is given command
    // by command.
    EXPECT_FALSE(c->permis("main", "plugin:window|set_size"));
    EXPECT_FALSE(c->permis("main", "plugin:shell|execute"));
}

TEST(Configuration, UnReglageMalformeEmpecheLaConstruction) {
    // The second row matters because the domain is written into the policy text, where a semicolon
    // would start a new directive. The last row uses kCle so that the key is accepted and the
    // error concerns the application.
    const std::pair<ReglagesConstruction, const char*> cas[] = {
        {reglages(""), "configuration invalide : domaine \"\""},
        {reglages("pondhavn.fr; script-src *"), "configuration invalide : domaine \"pondhavn.fr; script-src *\""},
        {reglages("Pondhavn.fr"), "configuration invalide : domaine \"Pondhavn.fr\""},
        {{"pondhavn.fr", "abc", "1"}, "configuration invalide : cle de mise a jour"},
        {{"pondhavn.fr", kCle, "12ab"}, "configuration invalide : application Discord"},
    };
    for (const auto& [r, message] : cas) {
        auto c = construire_configuration(r);
        ASSERT_FALSE(c.ok()) << message;
        EXPECT_EQ(c.erreur(), message);
    }
}

}  // namespace
}  // namespace pondhaven
