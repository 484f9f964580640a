/*
 * Checks how the command line is searched for the version and help options, and the texts printed
 * for them. option_demandee takes the whole argument list, program name included, and returns a
 * single choice; texte_version and texte_aide build their text from the product name they are
 * given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options_ligne.hpp"

namespace pondhaven {
namespace {

TEST(OptionsLigne, SeulesVersionEtAideExactesSontDesOptions) {
    struct Cas {
        const char* nom;
        std::vector<std::string> arguments;
        OptionLigne attendue;
    };
    // The search skips the first entry, stops at "--" and takes the first exact match. An
    // unrelated argument does not end it, so "--automation" followed by "--version" still gives
    // version. An empty list is valid too.
    const Cas cas[] = {
        {"sans argument", {"pondhaven"}, OptionLigne::aucune},
        {"liste vide", {}, OptionLigne::aucune},
        {"version", {"pondhaven", "--version"}, OptionLigne::version},
        {"aide", {"pondhaven", "--help"}, OptionLigne::aide},
        {"la premiere des deux l'emporte", {"pondhaven", "--help", "--version"}, OptionLigne::aide},
        {"apres un autre argument", {"pondhaven", "--automation", "--version"}, OptionLigne::version},
        {"un lien du schema", {"pondhaven", "pondhavn://serveur/--version"}, OptionLigne::aucune},
        {"apres la fin des options", {"pondhaven", "--", "--version"}, OptionLigne::aucune},
        {"le nom du programme n'est pas un argument", {"--version"}, OptionLigne::aucune},
        {"casse differente", {"pondhaven", "--VERSION"}, OptionLigne::aucune},
        {"abreviation", {"pondhaven", "--vers"}, OptionLigne::aucune},
        {"forme courte", {"pondhaven", "-h"}, OptionLigne::aucune},
        {"avec une valeur", {"pondhaven", "--help=tout"}, OptionLigne::aucune},
    };
    for (const auto& c : cas) EXPECT_EQ(option_demandee(c.arguments), c.attendue) << c.nom;
}

TEST(OptionsLigne, LesTextesNommentLeProduitSaVersionEtLesOptions) {
    EXPECT_EQ(texte_version("Pondhaven", "0.1.174"), "Pondhaven 0.1.174\n");
    const std::string aide = texte_aide("Pondhaven", false);
    EXPECT_TRUE(aide.starts_with("Usage : pondhaven [LIEN]\n")) << aide;
    // The spaces around the option match its own row in the list, not a passing mention elsewhere.
    EXPECT_NE(aide.find("  --help "), std::string::npos) << aide;
    EXPECT_NE(aide.find("  --version "), std::string::npos) << aide;
    // The second argument of texte_aide decides whether "--automation" is listed.
    EXPECT_EQ(aide.find("--automation"), std::string::npos) << aide;
    EXPECT_EQ(aide.back(), '\n');
    EXPECT_NE(texte_aide("Pondhaven", true).find("  --automation "), std::string::npos);
}

}  // namespace
}  // namespace pondhaven
