#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ressources.hpp"

namespace pondhaven {
namespace {

// Reports whatever kind it is given, so a test can file an object whose kind says image while its
// C++ type is not Image.
class Objet : public Ressource {
public:
    explicit Objet(GenreRessource genre) : m_genre(genre) {}
    GenreRessource genre() const override { return m_genre; }

private:
    GenreRessource m_genre;
};

class Image : public Objet {
public:
    Image() : Objet(GenreRessource::Image) {}
};

std::shared_ptr<Ressource> objet(GenreRessource genre) { return std::make_shared<Objet>(genre); }

TEST(Ressources, UnNumeroNeVautQueDansSaFenetreEtPourSonGenre) {
    TableRessources table;
    // One sequence of numbers serves all windows: image is 1, menu 2 and ailleurs 3, as the
    // refusals below quote.
    const Rid image = *table.ajouter("main", std::make_shared<Image>());
    const Rid menu = *table.ajouter("main", objet(GenreRessource::Menu));
    const Rid ailleurs = *table.ajouter("autre", objet(GenreRessource::Menu));
    EXPECT_NE(image, menu);
    EXPECT_NE(menu, ailleurs);

    struct Cas {
        const char* nom;
        std::string label;
        Rid rid;
        // The array behind each list lives as long as cas because the rows are brace-initialised
        // in place; a Cas copied out of the table would not keep it alive.
        std::initializer_list<GenreRessource> genres;
        const char* refus;  // null: found
    };
    const Cas cas[] = {
        {"la sienne", "main", image, {GenreRessource::Image}, nullptr},
        {"un genre parmi d'autres", "main", menu, {GenreRessource::Menu, GenreRessource::ElementMenu}, nullptr},
        {"le mauvais genre", "main", image, {GenreRessource::Menu}, "ressource 1 : menu attendu, image recu"},
        {"deux genres attendus",
         "main",
         image,
         {GenreRessource::Menu, GenreRessource::ElementMenu},
         "ressource 1 : menu ou element de menu attendu, image recu"},
        {"d'une autre fenetre", "main", ailleurs, {GenreRessource::Menu}, "ressource 3 d'une autre fenetre (autre)"},
        {"jamais donnee", "main", 99, {GenreRessource::Menu}, "ressource 99 inconnue"},
        {"fenetre sans ressource", "vide", image, {GenreRessource::Image}, "ressource 1 d'une autre fenetre (main)"},
    };
    for (const auto& c : cas) {
        auto trouvee = table.trouver(c.label, c.rid, c.genres);
        if (c.refus) {
            // Must stop the test here: erreur() is read next, and only a refused result has one.
            ASSERT_FALSE(trouvee) << c.nom;
            EXPECT_EQ(trouvee.erreur(), c.refus) << c.nom;
        } else {
            EXPECT_TRUE(trouvee) << c.nom << " : " << (trouvee ? "" : trouvee.erreur());
        }
    }
    EXPECT_TRUE(table.trouver_de<Image>("main", image, GenreRessource::Image));
    // A kind the platform gave another type is refused, not cast.
    const Rid faux = *table.ajouter("main", objet(GenreRessource::Image));
    EXPECT_FALSE(table.trouver_de<Image>("main", faux, GenreRessource::Image));
}

TEST(Ressources, FermerDeuxFoisEstRefuseSansToucherAuxAutres) {
    TableRessources table;
    const Rid a = *table.ajouter("main", objet(GenreRessource::Menu));
    const Rid b = *table.ajouter("main", objet(GenreRessource::ElementMenu));
    const Rid ailleurs = *table.ajouter("autre", objet(GenreRessource::Image));
    EXPECT_TRUE(table.fermer("main", a));
    // The table still knows number 1 once closed: it answers "deja fermee", not the "inconnue"
    // given to a number it never issued.
    auto encore = table.fermer("main", a);
    ASSERT_FALSE(encore);
    EXPECT_EQ(encore.erreur(), "ressource 1 deja fermee");
    // A number from another window is refused before anything is removed; the lookup under "autre"
    // below would fail otherwise.
    auto etrangere = table.fermer("main", ailleurs);
    ASSERT_FALSE(etrangere);
    EXPECT_EQ(etrangere.erreur(), "ressource 3 d'une autre fenetre (autre)");
    EXPECT_TRUE(table.trouver("main", b));
    EXPECT_TRUE(table.trouver("autre", ailleurs));
    // A closed number is never given again.
    EXPECT_GT(*table.ajouter("main", objet(GenreRessource::Menu)), ailleurs);
}

TEST(Ressources, LaFenetreFermeeRendSesObjetsEtGardeCeuxDesAutres) {
    TableRessources table;
    auto gardee = objet(GenreRessource::Image);
    // Watches the object without owning it. Once gardee is moved into the table the test holds no
    // strong reference, so expiry shows who keeps the object alive.
    std::weak_ptr<Ressource> temoin = gardee;
    const Rid rid = *table.ajouter("main", std::move(gardee));
    (void)*table.ajouter("main", objet(GenreRessource::Menu));
    const Rid ailleurs = *table.ajouter("autre", objet(GenreRessource::Menu));

    // Takes numbers 1 and 2 out of the table and passes their ownership to rendues; number 3
    // belongs to the other window and stays.
    auto rendues = table.fermer_fenetre("main");
    EXPECT_EQ(rendues.size(), 2u);
    EXPECT_FALSE(temoin.expired()) << "the caller decides when the objects go";
    rendues.clear();
    EXPECT_TRUE(temoin.expired());
    EXPECT_EQ(table.nombre("main"), 0u);
    EXPECT_EQ(table.trouver("main", rid).erreur(), "ressource 1 deja fermee");
    EXPECT_TRUE(table.trouver("autre", ailleurs));
    EXPECT_TRUE(table.fermer_fenetre("jamais vue").empty());

    // Everything at once, handed back too; the numbers stay spent.
    const Rid troisieme = *table.ajouter("main", objet(GenreRessource::Image));
    // Two objects are left: number 3 in the other window and troisieme, which is number 4 because
    // 1 and 2 are not reused.
    auto toutes = table.fermer_tout();
    EXPECT_EQ(toutes.size(), 2u);
    EXPECT_EQ(table.nombre("autre"), 0u);
    EXPECT_EQ(table.trouver("autre", ailleurs).erreur(), "ressource " + std::to_string(ailleurs) + " deja fermee");
    EXPECT_EQ(table.trouver("main", troisieme).erreur(), "ressource " + std::to_string(troisieme) + " deja fermee");
    EXPECT_TRUE(table.fermer_tout().empty());
}

TEST(Ressources, UneFenetreEstBorneeEtLeRefusLeDit) {
    TableRessources table(3);
    // Fills the window to its bound of 3, so the fourth add is the first one refused.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.ajouter("main", objet(GenreRessource::Menu)));
    auto refus = table.ajouter("main", objet(GenreRessource::Menu));
    ASSERT_FALSE(refus);
    EXPECT_EQ(refus.erreur(),
              "trop de ressources dans la fenetre main (3 au plus) : fermez-en avec plugin:resources|close");
    // Another window has its own bound; a closed one frees a place.
    EXPECT_TRUE(table.ajouter("autre", objet(GenreRessource::Menu)));
    // Number 2 is one of the three the loop filed here; closing it brings the count from 3 to 2,
    // leaving room for exactly one more.
    EXPECT_TRUE(table.fermer("main", 2));
    EXPECT_TRUE(table.ajouter("main", objet(GenreRessource::Menu)));
    EXPECT_EQ(TableRessources().limite(), kRessourcesParFenetre);
}

TEST(Ressources, UnNumeroVenuDeLaPageEstUnEntierDeUnAuPlusGrand) {
    struct Cas {
        Json valeur;
        bool accepte;
    };
    // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; one more must be refused, not
    // wrapped to 0. Nothing is converted either: "1" and true are refused although both could pass
    // for 1.
    const Cas cas[] = {
        {Json(1), true},     {Json(4294967295u), true},  {Json(0), false},
        {Json(-1), false},   {Json(4294967296u), false}, {Json(1.5), false},
        {Json("1"), false},  {Json(nullptr), false},     {Json::array({1}), false},
        {Json(true), false},
    };
    for (const auto& c : cas) {
        auto rid = lire_rid(&c.valeur);
        EXPECT_EQ(bool(rid), c.accepte) << c.valeur.dump();
        if (!c.accepte) {
            EXPECT_EQ(rid.erreur(), "un numero de ressource");
        }
    }
    EXPECT_FALSE(lire_rid(nullptr));
    // Picks the second row by position, so reordering the table breaks this check.
    EXPECT_EQ(*lire_rid(&cas[1].valeur), 4294967295u);
}

}  // namespace
}  // namespace pondhaven
