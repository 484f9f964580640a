// Forwarding an error in one word: PONDHAVEN_ESSAYER and PONDHAVEN_VERIFIER.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/resultat.hpp"

namespace pondhaven {
namespace {

// Passed by reference through the steps, so that a macro evaluating its expression twice would
// show up as appels == 2.
struct Compteur {
    int appels = 0;
};

Resultat<int> nombre(Compteur& c, bool reussir) {
    ++c.appels;
    if (!reussir) return erreur("nombre refuse");
    return 20;
}

// The value is a unique_ptr, which cannot be copied: the macro has to move it out of the result
// for the callers to compile.
Resultat<std::unique_ptr<int>> boite(bool reussir) {
    if (!reussir) return erreur("boite vide");
    return std::make_unique<int>(2);
}

Vide etape(bool reussir) {
    if (!reussir) return erreur("etape ratee");
    return {};
}

// Each step forwards the first failure as is; the value flows on otherwise.
Resultat<std::string> enchainer(Compteur& c, bool premier, bool second, bool troisieme) {
    // Declares n in this very scope, where the final line still needs it; the macro therefore
    // cannot wrap its work in a block of its own.
    PONDHAVEN_ESSAYER(const int n, nombre(c, premier));
    PONDHAVEN_ESSAYER(auto b, boite(second));
    PONDHAVEN_VERIFIER(etape(troisieme));
    // With all three steps passing, 20 + 2 gives "22".
    return std::to_string(n + *b);
}

struct Paire {
    int n = 0;
    std::unique_ptr<int> b;
};

// Into existing members: assigned only when every step before succeeded.
Resultat<Paire> remplir(Compteur& c, bool premier, bool second) {
    Paire p;
    PONDHAVEN_ESSAYER(p.n, nombre(c, premier));
    PONDHAVEN_ESSAYER(p.b, boite(second));
    return p;
}

Vide sans_valeur(Compteur& c, bool premier) {
    PONDHAVEN_ESSAYER(const int n, nombre(c, premier));
    // Shows that n got the value of the result, even though the function itself returns none.
    if (n != 20) return erreur("valeur perdue");
    PONDHAVEN_VERIFIER(etape(true));
    return {};
}

TEST(Essayer, ForwardsTheFirstErrorUnchangedAndOtherwiseGivesTheValue) {
    struct Cas {
        bool premier, second, troisieme;
        bool ok;
        std::string texte;
    };
    const Cas cas[] = {
        {true, true, true, true, "22"},
        {false, true, true, false, "nombre refuse"},
        {true, false, true, false, "boite vide"},
        {true, true, false, false, "etape ratee"},
        {false, false, false, false, "nombre refuse"},
    };
    // Flags name the case: "100" means that only the first step succeeds. In the last row every
    // step would fail, and the text must be that of the first.
    for (const auto& c : cas) {
        Compteur compteur;
        const auto r = enchainer(compteur, c.premier, c.second, c.troisieme);
        const std::string nom = std::to_string(c.premier) + std::to_string(c.second) + std::to_string(c.troisieme);
        // Stays at 1 even when nombre() fails, since the counter goes up before the refusal.
        EXPECT_EQ(compteur.appels, 1) << nom << ": the expression must be evaluated exactly once";
        ASSERT_EQ(r.ok(), c.ok) << nom;
        // The ASSERT above has settled that r agrees with c.ok, so only the side that r really
        // holds is read.
        EXPECT_EQ(c.ok ? *r : r.erreur(), c.texte) << nom;
    }
}

TEST(Essayer, AssignsAnExistingVariable) {
    Compteur compteur;
    auto plein = remplir(compteur, true, true);
    ASSERT_TRUE(plein.ok());
    EXPECT_EQ(plein->n, 20);
    ASSERT_NE(plein->b, nullptr);
    EXPECT_EQ(*plein->b, 2);
    // p.n has already been assigned when boite() fails, yet the caller gets the error alone and no
    // half-filled Paire.
    const auto sans_boite = remplir(compteur, true, false);
    ASSERT_FALSE(sans_boite.ok());
    EXPECT_EQ(sans_boite.erreur(), "boite vide");
}

TEST(Essayer, WorksInAFunctionReturningVide) {
    Compteur compteur;
    EXPECT_TRUE(sans_valeur(compteur, true).ok());
    const Vide echec = sans_valeur(compteur, false);
    ASSERT_FALSE(echec.ok());
    EXPECT_EQ(echec.erreur(), "nombre refuse");
    // One call to nombre() per call to sans_valeur(), the failing one included.
    EXPECT_EQ(compteur.appels, 2);
}

}  // namespace
}  // namespace pondhaven
