/*
 * Checks the tray icon's menu, its click handling and the line printed when no tray can be had.
 * The menu tests use a recording tray: langue_des_menus builds the entries for a language code and
 * hands them to the tray, and textes flattens what was kept into short strings for comparison. The
 * handler tests need no tray, only two callbacks that write to a journal, so a missing or extra
 * action shows up as a different list.
 */
#include <gtest/gtest.h>

#include "core/menu_tray.hpp"

namespace pondhaven {
namespace {

class FauxTray final : public Tray {
public:
    Vide remplacer_menu(const std::vector<EntreeMenu>& entrees) override {
        // A refusal returns before the assignment, so the menu kept from the last successful call
        // stays readable.
        if (echec) return erreur(*echec);
        menu = entrees;
        return {};
    }
    std::optional<std::string> echec;
    std::vector<EntreeMenu> menu;
};

std::vector<std::string> textes(const std::vector<EntreeMenu>& menu) {
    std::vector<std::string> t;
    // A separator is written as "---" whatever its identifier and text hold; another entry becomes
    // "afficher=Show Pondhaven".
    for (const auto& e : menu) t.push_back(e.genre == GenreEntree::Separateur ? "---" : e.identifiant + "=" + e.texte);
    return t;
}

TEST(MenuTray, OnlyTheExactLanguageCodeEnGivesEnglishMenus) {
    const std::vector<std::string> francais = {"afficher=Afficher Pondhaven", "---", "quitter=Quitter Pondhaven"};
    const std::vector<std::string> anglais = {"afficher=Show Pondhaven", "---", "quitter=Quit Pondhaven"};
    struct Cas {
        const char* langue;
        // Holds a reference to one of the two lists above, so those must outlive the table.
        const std::vector<std::string>& attendu;
    };
    const Cas cas[] = {{"en", anglais}, {"fr", francais},    {"EN", francais}, {"de", francais},
                       {"", francais},  {"en-US", francais}, {" en", francais}};
    FauxTray tray;
    for (const auto& c : cas) {
        ASSERT_TRUE(langue_des_menus(c.langue, &tray).ok());
        EXPECT_EQ(textes(tray.menu), c.attendu) << '"' << c.langue << '"';
        for (const auto& e : tray.menu) EXPECT_TRUE(e.actif);
    }
}

TEST(MenuTray, TheStartupMenuIsFrench) {
    EXPECT_EQ(textes(menu_tray(textes_menus(LangueMenus::Francais))),
              (std::vector<std::string>{"afficher=Afficher Pondhaven", "---", "quitter=Quitter Pondhaven"}));
}

TEST(MenuTray, WithoutATrayTheLanguageCommandSucceedsWithoutEffect) {
    EXPECT_TRUE(langue_des_menus("en", nullptr).ok());
}

TEST(MenuTray, AMenuThatCannotBeAttachedGivesTheToolkitsErrorAndKeepsTheOldMenu) {
    FauxTray tray;
    ASSERT_TRUE(langue_des_menus("fr", &tray).ok());
    tray.echec = "menu refuse";
    const auto r = langue_des_menus("en", &tray);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "menu refuse");
    // The English menu was refused, so the first entry must still carry the French text from the
    // first call.
    EXPECT_EQ(tray.menu[0].texte, "Afficher Pondhaven");
}

TEST(MenuTray, HandlersShowTheWindowOrAskToQuit) {
    std::vector<std::string> journal;
    const ActionsTray actions{[&] { journal.push_back("afficher"); }, [&] { journal.push_back("quitter"); }};
    sur_menu_tray("afficher", actions);
    sur_menu_tray("quitter", actions);
    sur_menu_tray("autre", actions);
    sur_menu_tray("", actions);
    EXPECT_EQ(journal, (std::vector<std::string>{"afficher", "quitter"}));

    journal.clear();
    using G = GenreEvenementTray;
    using B = BoutonSouris;
    using S = EtatBouton;
    // Each event differs from a released left click in exactly one field, so each row shows that
    // this field alone is enough to stop the window from being shown.
    const EvenementTray evenements[] = {
        {G::Clic, B::Gauche, S::Presse},        {G::Clic, B::Droit, S::Relache},    {G::Clic, B::Milieu, S::Relache},
        {G::DoubleClic, B::Gauche, S::Relache}, {G::Entree, B::Gauche, S::Relache}, {G::Survol, B::Gauche, S::Relache},
        {G::Sortie, B::Gauche, S::Relache},
    };
    for (const auto& e : evenements) sur_evenement_tray(e, actions);
    EXPECT_TRUE(journal.empty());
    sur_evenement_tray({G::Clic, B::Gauche, S::Relache}, actions);
    EXPECT_EQ(journal, std::vector<std::string>{"afficher"});
}

TEST(MenuTray, TheUnavailableTrayLineNamesTheCause) {
    EXPECT_EQ(ligne_tray_indisponible("pas de service"),
              "[icone] zone de notification indisponible : pas de service\n");
}

}  // namespace
}  // namespace pondhaven
