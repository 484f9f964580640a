/*
 * Checks how shortcut texts and JSON menu descriptions are read, and how the resulting element
 * trees behave when they are changed or freed. Shortcuts go through lire_raccourci and come back
 * out as toolkit accelerators; descriptions go through creer_element with a context supplied by
 * Fabrique. Contexts from one Fabrique share a counter of live elements, which shows that refused
 * or released trees leave nothing behind. Refusals arrive as results holding an error text, in
 * which the tables look for a telling fragment. The last two tests cover the readers for positions
 * and icon names.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/menus.hpp"

namespace pondhaven {
namespace {

// Several spellings lead to one accelerator: Ctrl, control, CmdOrCtrl and CommandOrControl all
// give <Control>, while Cmd alone gives <Super>. Modifiers come out in a fixed order whatever the
// input order, so "Shift+Ctrl+B" becomes "<Control><Shift>b". Letters are lowered and punctuation
// takes its key name, as "," becomes "comma".
TEST(Raccourci, LesFormesDesPagesDonnentLAccelerateurDuToolkit) {
    struct Cas {
        const char* texte;
        const char* accelerateur;
    };
    const Cas cas[] = {
        {"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
        {"CommandOrControl+Q", "<Control>q"},
        {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
        {"control+alt+del", "<Control><Alt>Delete"},
        {"F5", "F5"},
        {"Shift+F12", "<Shift>F12"},
        {"F24", "F24"},
        {"Alt+Plus", "<Alt>plus"},
        {"Ctrl+,", "<Control>comma"},
        {"Ctrl+\\", "<Control>backslash"},
        {"Super+Space", "<Super>space"},
        {"Cmd+Option+Z", "<Alt><Super>z"},
        {"Ctrl+PageDown", "<Control>Page_Down"},
        {"Escape", "Escape"},
        {"Ctrl+1", "<Control>1"},
        {"Shift+Ctrl+B", "<Control><Shift>b"},
    };
    for (const auto& c : cas) {
        auto lu = lire_raccourci(c.texte);
        ASSERT_TRUE(lu) << c.texte << " : " << lu.erreur();
        EXPECT_EQ(texte_accelerateur(*lu), c.accelerateur) << c.texte;
    }
}

TEST(Raccourci, UnTexteHostileEstRefuseAvecSaRaison) {
    struct Cas {
        std::string texte;
        const char* raison;
    };
    // Near misses have distinct reasons: "Ctrl+" lacks its key, while "Ctrl++" has an empty part.
    // Repeats are found by meaning, not spelling, so CmdOrCtrl with Control counts as one modifier
    // given twice, even when others stand between. The NUL case passes its length of 7, since a
    // plain literal would stop at the NUL and test "Ctrl+" instead.
    const Cas cas[] = {
        {"", "raccourci vide"},
        {"Ctrl+", "touche manquante"},
        {"+", "partie vide"},
        {"Ctrl++", "partie vide"},
        {"Ctrl+Ctrl+A", "modificateur repete"},
        {"CmdOrCtrl+Control+A", "modificateur repete"},
        {"A+B", "modificateur inconnu \"A\""},
        {"Hyper+A", "modificateur inconnu"},
        {"Ctrl+Foo", "touche inconnue \"Foo\""},
        {"F0", "touche inconnue"},
        {"F25", "touche inconnue"},
        {"F05", "touche inconnue"},
        {"Ctrl+<", "touche inconnue"},
        {"<Control>a", "touche inconnue"},
        {"Ctrl+ A", "non imprimable"},
        {"Ctrl+\nA", "non imprimable"},
        {std::string("Ctrl+\0A", 7), "non imprimable"},
        {"Ctrl+\xc3\xa9", "hors ASCII"},
        {std::string(65, 'A'), "trop long"},
        {"Ctrl+Shift+Alt+Super+Ctrl+X", "modificateur repete"},
    };
    for (const auto& c : cas) {
        auto lu = lire_raccourci(c.texte);
        ASSERT_FALSE(lu) << c.texte;
        // Matching a fragment lets a message carry more detail, such as the faulty part in quotes,
        // without breaking the table.
        EXPECT_NE(lu.erreur().find(c.raison), std::string::npos) << c.texte << " : " << lu.erreur();
    }
}

// Supplies the contexts that creer_element needs and keeps the state they share. The counter is
// shared by pointer, so a limit applies across separate creations and not just within one tree.
// Each test makes its own Fabrique so that its counts start from zero.
struct Fabrique {
    std::shared_ptr<CompteElements> compte = std::make_shared<CompteElements>();
    std::map<Rid, std::shared_ptr<ElementMenu>> numeros;
    ContexteCreation contexte(std::size_t limite = kElementsParFenetre) {
        ContexteCreation c;
        c.label = "main";
        c.compte = compte;
        c.limite = limite;
        // Resolves a number used in place of a description. The lambda holds a pointer to this
        // Fabrique, so a context must not be used after its Fabrique is gone. An unregistered
        // number becomes an error instead of a null element, and creer_element passes that error
        // on.
        c.element = [this](Rid rid) -> Resultat<std::shared_ptr<ElementMenu>> {
            auto it = numeros.find(rid);
            if (it == numeros.end()) return erreur("ressource " + std::to_string(rid) + " inconnue");
            return it->second;
        };
        return c;
    }
    // Builds with the default limit. A failure is recorded without stopping the test and gives a
    // null pointer, so a caller that goes on to use the element relies on the description being
    // valid or asserts first.
    std::shared_ptr<ElementMenu> creer(const Json& d) {
        auto e = creer_element(d, contexte());
        EXPECT_TRUE(e) << d.dump() << " : " << (e ? "" : e.erreur());
        return e ? *e : nullptr;
    }
};

TEST(ArbreMenus, UneDescriptionImbriqueeDonneLArbreEtSesEtats) {
    Fabrique f;
    auto menu = f.creer(Json::parse(R"({"kind":"menu","items":[
        {"kind":"check","id":"gras","text":"Gras","checked":true,"accelerator":"Ctrl+B"},
        {"kind":"submenu","id":"format","text":"Format","items":[
            {"id":"italique","text":"Italique","enabled":false},
            {"kind":"icon","id":"enregistrer","text":"Enregistrer","icon":"document-save"}]},
        {"kind":"predefined","item":"separator"},
        {"kind":"predefined","item":"copy"}]})"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->genre(), GenreRessource::Menu);
    ASSERT_EQ(menu->enfants().size(), 4u);
    // The count covers the root and all depths: 1 menu, its 4 children and the 2 items inside the
    // submenu make 7.
    EXPECT_EQ(f.compte->vivants, 7u);
    auto gras = menu->chercher("gras");
    ASSERT_TRUE(gras);
    EXPECT_TRUE(gras->coche());
    EXPECT_EQ(texte_accelerateur(*gras->raccourci()), "<Control>b");
    auto italique = menu->chercher("italique");
    ASSERT_TRUE(italique);
    EXPECT_FALSE(italique->actif());
    // The description gave no "kind", which means an ordinary item. Its two levels above are the
    // "format" submenu and the menu, so chercher had to go down through the submenu to find it.
    EXPECT_EQ(italique->genre(), GenreRessource::ElementMenu);
    EXPECT_EQ(italique->niveaux_au_dessus(), 2u);
    EXPECT_EQ(menu->chercher("enregistrer")->nom_icone(), "document-save");
    // A predefined item carries its own text and usual shortcut.
    const auto& copier = *menu->enfants()[3];
    EXPECT_EQ(copier.texte(), "Copier");
    EXPECT_EQ(*copier.texte_raccourci(), "Ctrl+C");
    // The number comes from the caller, not from the element. An element without an id is
    // described with a null id, and the shortcut keeps its written form, "Ctrl+C", not the
    // toolkit's "<Control>c".
    EXPECT_EQ(decrire_element(copier, 9),
              Json::parse(R"({"rid":9,"kind":"predefined","id":null,"text":"Copier","enabled":true,
                              "item":"copy","accelerator":"Ctrl+C"})"));
    EXPECT_EQ(decrire_element(*gras, 3),
              Json::parse(R"({"rid":3,"kind":"check","id":"gras","text":"Gras","enabled":true,"checked":true,
                              "accelerator":"Ctrl+B"})"));
    EXPECT_FALSE(menu->chercher("absent"));
    // The pointers returned by chercher share ownership, so gras and italique must be released
    // along with the menu before the count can reach 0.
    menu.reset();
    gras.reset();
    italique.reset();
    EXPECT_EQ(f.compte->vivants, 0u);  // the whole tree goes with its root
}

TEST(ArbreMenus, UneDescriptionFautiveEstRefuseeEtNeLaisseRien) {
    struct Cas {
        const char* nom;
        std::string description;
        const char* raison;
    };
    // The innermost submenu is wrapped 9 times, giving 10 nested submenus, and the case below adds
    // a menu around them.
    std::string profonde = R"({"kind":"submenu","text":"fond"})";
    for (int i = 0; i < 9; ++i) profonde = R"({"kind":"submenu","text":"n","items":[)" + profonde + "]}";
    std::string trop = R"({"kind":"menu","items":[)";
    // The bound is inclusive, so the menu gets kElementsParMenu + 1 items, one more than it may
    // hold. The comma is left out before the first item to keep the JSON valid.
    for (std::size_t i = 0; i <= kElementsParMenu; ++i) trop += std::string(i ? "," : "") + R"({"text":"x"})";
    trop += "]}";
    // Unknown keys are refused instead of ignored, so a misspelled "acclerator" is reported and
    // not silently lost. The accepted keys depend on the kind: "checked" is fine on a check
    // element but refused on an item. Nested faults, such as an unknown number among the items,
    // make the whole description fail.
    const Cas cas[] = {
        {"genre inconnu", R"({"kind":"radio"})", "genre inconnu \"radio\""},
        {"cle inconnue", R"({"text":"a","acclerator":"F5"})", "cle \"acclerator\" inconnue"},
        {"cle d'un autre genre", R"({"kind":"item","checked":true})", "cle \"checked\" inconnue"},
        {"texte d'un menu", R"({"kind":"menu","text":"a"})", "cle \"text\" inconnue"},
        {"predefini inconnu", R"({"kind":"predefined","item":"print"})", "element predefini inconnu \"print\""},
        {"predefini sans nom", R"({"kind":"predefined"})", "le nom d'un element predefini"},
        {"separateur avec texte", R"({"kind":"predefined","item":"separator","text":"x"})",
         "un separateur n'a pas de texte"},
        {"texte non chaine", R"({"text":5})", "\"text\" : une chaine attendue"},
        {"texte trop long", R"({"text":")" + std::string(kLongueurTexteMenu + 1, 'a') + "\"}", "trop long"},
        {"raccourci hostile", R"({"text":"a","accelerator":"Ctrl+Ctrl+A"})", "modificateur repete"},
        {"icone chemin", R"({"kind":"icon","icon":"../../etc/passwd"})", "nom d'icone invalide"},
        {"icone objet", R"({"kind":"icon","icon":{}})", "un nom d'icone du theme, un numero d'image"},
        {"icone objet a deux cles", R"({"kind":"icon","icon":{"image":3,"x":1}})", "un numero d'image"},
        {"image d'icone non numero", R"({"kind":"icon","icon":{"image":"a"}})", "un numero d'image"},
        // Read as an image's number: this context takes none.
        {"image d'icone en objet", R"({"kind":"icon","icon":{"image":3}})", "numero d'image non accepte ici"},
        {"menu dans menu", R"({"kind":"menu","items":[{"kind":"menu"}]})", "un menu ne se met pas dans un autre"},
        {"elements non tableau", R"({"kind":"submenu","items":{}})", "\"items\" : un tableau attendu"},
        {"element ni objet ni numero", R"({"kind":"menu","items":["a"]})", "un objet ou un numero"},
        {"numero inconnu", R"({"kind":"menu","items":[77]})", "ressource 77 inconnue"},
        {"trop profond", R"({"kind":"menu","items":[)" + profonde + "]}", "trop imbriques"},
        {"trop d'elements", trop, "menu plein"},
        {"pas un objet", "[]", "un objet ou un numero"},
    };
    for (const auto& c : cas) {
        Fabrique f;
        auto e = creer_element(Json::parse(c.description), f.contexte());
        ASSERT_FALSE(e) << c.nom;
        EXPECT_NE(e.erreur().find(c.raison), std::string::npos) << c.nom << " : " << e.erreur();
        // Whatever was built before the fault was found has to be released too, or failed attempts
        // would use up the window's limit.
        EXPECT_EQ(f.compte->vivants, 0u) << c.nom;
    }
}

TEST(ArbreMenus, LaLimiteDeLaFenetreCompteLesElementsVivants) {
    Fabrique f;
    auto premier = creer_element(Json::parse(R"({"kind":"menu","items":[{"text":"a"},{"text":"b"}]})"), f.contexte(4));
    ASSERT_TRUE(premier);
    // The first tree holds 3 of the 4 places, so another 3 elements cannot fit. The count stays at
    // 3 afterwards: the refused tree gives back any place it took.
    auto refuse = creer_element(Json::parse(R"({"kind":"menu","items":[{"text":"a"},{"text":"b"}]})"), f.contexte(4));
    ASSERT_FALSE(refuse);
    EXPECT_NE(refuse.erreur().find("trop d'elements de menu"), std::string::npos) << refuse.erreur();
    EXPECT_EQ(f.compte->vivants, 3u);
    // Assigning an error drops the result's pointer, the sole owner of the tree, which frees its 3
    // places. The next tree needs 2 and fits.
    premier = erreur("libere");
    EXPECT_EQ(f.compte->vivants, 0u);
    EXPECT_TRUE(creer_element(Json::parse(R"({"kind":"menu","items":[{"text":"a"}]})"), f.contexte(4)));
}

TEST(ArbreMenus, InsererRetirerEtLeursBornes) {
    Fabrique f;
    auto menu = f.creer(Json::parse(R"({"kind":"menu"})"));
    auto a = f.creer(Json::parse(R"({"id":"a","text":"A"})"));
    auto b = f.creer(Json::parse(R"({"id":"b","text":"B"})"));
    auto c = f.creer(Json::parse(R"({"id":"c","text":"C"})"));
    auto sous = f.creer(Json::parse(R"({"kind":"submenu","id":"s","text":"S"})"));
    auto autre = f.creer(Json::parse(R"({"kind":"menu"})"));
    // Reads the current children on each call, so the resulting string shows their order after
    // every change.
    auto ids = [&] {
        std::string s;
        for (const auto& e : menu->enfants()) s += e->id().value_or("?");
        return s;
    };
    ASSERT_TRUE(menu->inserer(a, 0));
    // A position equal to the number of children appends; a smaller one shifts the later children.
    // Inserting c at 1 gives "ac", then b at 1 gives "abc".
    ASSERT_TRUE(menu->inserer(c, 1));
    ASSERT_TRUE(menu->inserer(b, 1));
    EXPECT_EQ(ids(), "abc");
    ASSERT_TRUE(menu->inserer(sous, 0));
    EXPECT_EQ(ids(), "sabc");

    struct Refus {
        const char* nom;
        Vide resultat;
        const char* raison;
    };
    auto d = f.creer(Json::parse(R"({"id":"d","text":"D"})"));
    // The calls run in order while the table is being built, before the loop looks at any result.
    // With 4 children, position 4 would still append, so 5 is the first one out of range. Since
    // both insertions of d fail, d has no parent when its removal is tried.
    const Refus refus[] = {
        {"position apres la fin", menu->inserer(d, 5), "position 5 hors du menu (4 elements)"},
        {"deuxieme parent", autre->inserer(a, 0), "element deja dans un menu"},
        {"en lui-meme", sous->inserer(sous, 0), "ne se met pas en lui-meme"},
        {"un menu dans un menu", menu->inserer(autre, 0), "un menu ne se met pas dans un autre"},
        {"dans un element", a->inserer(d, 0), "seuls un menu et un sous-menu"},
        {"retirer un absent", menu->retirer(*d), "n'est pas dans ce menu"},
    };
    for (const auto& r : refus) {
        ASSERT_FALSE(r.resultat) << r.nom;
        EXPECT_NE(r.resultat.erreur().find(r.raison), std::string::npos) << r.nom << " : " << r.resultat.erreur();
    }
    EXPECT_EQ(ids(), "sabc");

    // A submenu that holds the menu it would go into is refused too.
    auto s2 = f.creer(Json::parse(R"({"kind":"submenu","text":"S2"})"));
    ASSERT_TRUE(sous->inserer(s2, 0));
    // Here sous already holds s2, so accepting this would make each own the other and neither
    // would ever be freed. Although sous also has a parent already, the loop is the reason
    // reported.
    auto cycle = s2->inserer(sous, 0);
    ASSERT_FALSE(cycle);
    EXPECT_NE(cycle.erreur().find("sous lui-meme"), std::string::npos) << cycle.erreur();

    // Removal has a tighter bound than insertion: with 4 children, 4 is a valid place to insert
    // but the last one that can be removed is 3.
    auto retire = menu->retirer_a(4);
    ASSERT_FALSE(retire);
    EXPECT_NE(retire.erreur().find("position 4 hors du menu (4 elements)"), std::string::npos);
    // Position 2 in "sabc" is b. The result hands the element back to the caller, detached from
    // its parent, so it outlives its place in the menu.
    retire = menu->retirer_a(2);
    ASSERT_TRUE(retire);
    EXPECT_EQ(*(*retire)->id(), "b");
    EXPECT_FALSE((*retire)->parent());
    EXPECT_EQ(ids(), "sac");
    ASSERT_TRUE(menu->retirer(*a));
    EXPECT_EQ(ids(), "sc");
    // Taken out, an element may go into another menu.
    EXPECT_TRUE(autre->inserer(a, 0));
    EXPECT_EQ(a->parent(), autre.get());

    // Its parent gone, an element is in no menu and may go elsewhere.
    autre.reset();
    EXPECT_FALSE(a->parent());
    EXPECT_TRUE(menu->inserer(a, 0));
}

TEST(ArbreMenus, LaProfondeurCompteLesNiveauxAuDessusEtEnDessous) {
    Fabrique f;
    // A chain of submenus as deep as allowed below a menu...
    auto menu = f.creer(Json::parse(R"({"kind":"menu"})"));
    std::shared_ptr<ElementMenu> bas = menu;
    // Together with the menu, these submenus make kProfondeurMenus levels. The leaf added
    // afterwards is still accepted because an ordinary item opens no further level.
    for (std::size_t i = 0; i < kProfondeurMenus - 1; ++i) {
        auto s = f.creer(Json::parse(R"({"kind":"submenu","text":"n"})"));
        ASSERT_TRUE(bas->inserer(s, 0)) << i;
        bas = s;
    }
    ASSERT_TRUE(bas->inserer(f.creer(Json::parse(R"({"text":"feuille"})")), 0));
    // ...takes no more below its lowest submenu, nor a two-level branch
    // one level higher.
    auto feuille = f.creer(Json::parse(R"({"text":"de trop"})"));
    auto refus = bas->enfants()[0]->inserer(feuille, 0);
    EXPECT_FALSE(refus);
    auto branche = f.creer(Json::parse(R"({"kind":"submenu","text":"b","items":[{"text":"x"}]})"));
    // The branch is itself a submenu, so below the lowest one it would be one level too many. The
    // refusal leaves it without a parent, and the same branch then fits directly under the menu.
    auto refus_branche = bas->inserer(branche, 0);
    ASSERT_FALSE(refus_branche);
    EXPECT_NE(refus_branche.erreur().find("trop imbriques"), std::string::npos) << refus_branche.erreur();
    EXPECT_TRUE(menu->inserer(branche, 0));
}

TEST(ArbreMenus, EtatsReservesASonGenre) {
    Fabrique f;
    auto element = f.creer(Json::parse(R"({"text":"A"})"));
    auto menu = f.creer(Json::parse(R"({"kind":"menu"})"));
    auto coche = f.creer(Json::parse(R"({"kind":"check","text":"C"})"));
    // Setters refuse a state that the kind does not have: a check mark on an ordinary item, or a
    // text or shortcut on a menu.
    EXPECT_FALSE(element->definir_coche(true));
    EXPECT_TRUE(coche->definir_coche(true));
    EXPECT_FALSE(element->definir_icone("edit-copy", nullptr));
    EXPECT_FALSE(menu->definir_texte("x"));
    EXPECT_FALSE(menu->definir_raccourci("F5"));
    auto efface = element->definir_raccourci("F5");
    EXPECT_TRUE(efface);
    // An empty optional clears the shortcut, whereas an unreadable text such as "Ctrl+" is an
    // error.
    EXPECT_TRUE(element->definir_raccourci(std::nullopt));
    EXPECT_FALSE(element->raccourci());
    auto mauvais = element->definir_raccourci("Ctrl+");
    EXPECT_FALSE(mauvais);
}

TEST(ArbreMenus, ParDefautQuatreSousMenusDePredefinis) {
    Fabrique f;
    // The default menu is a description like the others and passes the same checks in
    // creer_element.
    auto menu = f.creer(description_menu_par_defaut());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->enfants().size(), 4u);
    EXPECT_EQ(menu->chercher("edition")->enfants().size(), 7u);
    EXPECT_EQ(menu->chercher("fichier")->enfants()[1]->predefini(), Predefini::Quitter);
    // Each name must survive the trip to its enum value and back, so the two conversions have to
    // stay in step when a predefined item is added.
    for (const char* nom : {"separator", "copy", "cut", "paste", "select_all", "undo", "redo", "minimize", "maximize",
                            "close_window", "quit", "about"}) {
        auto p = predefini(nom);
        ASSERT_TRUE(p) << nom;
        EXPECT_EQ(nom_predefini(*p), nom);
    }
}

TEST(ArgumentsMenus, PositionsDansLaFenetreEtDansLeMenu) {
    struct Cas {
        const char* json;
        bool accepte;
    };
    // JSON null means that no position was given and is accepted. Otherwise exactly x and y are
    // needed, both numbers; 1e300 is a valid double but still out of the accepted range.
    const Cas positions[] = {
        {"null", true},
        {R"({"x":10,"y":20.5})", true},
        {R"({"x":10})", false},
        {R"({"x":"1","y":2})", false},
        {R"({"x":1,"y":2,"z":3})", false},
        {"[1,2]", false},
        {R"({"x":1e300,"y":0})", false},
    };
    for (const auto& c : positions) {
        const Json j = Json::parse(c.json);
        EXPECT_EQ(bool(lire_position_menu(&j)), c.accepte) << c.json;
    }
    EXPECT_TRUE(lire_position_menu(nullptr));
    const Json p = Json::parse(R"({"x":10,"y":20.5})");
    // Two steps are needed to reach y: the first opens the result, the second the position, which
    // may be absent.
    EXPECT_DOUBLE_EQ((*lire_position_menu(&p))->y, 20.5);

    // Unlike the window position, an element's position is required: null and a missing argument
    // are both refused, as are negative, fractional and quoted numbers.
    for (const char* refuse : {"-1", "1.5", "\"2\"", "null"}) {
        const Json j = Json::parse(refuse);
        EXPECT_FALSE(lire_position_element(&j)) << refuse;
    }
    const Json deux = Json::parse("2");
    EXPECT_EQ(*lire_position_element(&deux), 2u);
    EXPECT_FALSE(lire_position_element(nullptr));
}

TEST(ArgumentsMenus, NomsDIconesDuTheme) {
    for (const char* nom : {"document-save", "edit-copy-symbolic", "gtk.ok", "a_b"}) EXPECT_TRUE(lire_nom_icone(nom));
    // A dot is allowed inside a name, as in "gtk.ok", but not at its start. Slashes are refused,
    // which keeps file paths from passing as theme names.
    for (const char* nom : {"", "/usr/share/icons/x.png", "../x", ".cache", "a b", "a\nb", "\xc3\xa9"})
        EXPECT_FALSE(lire_nom_icone(nom)) << nom;
}

}  // namespace
}  // namespace pondhaven
