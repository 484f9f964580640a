/*
 * Checks the reading of what a page sends about its tray icons, and the JSON payloads sent back to
 * it. Identifiers, icon sources, menus and the whole options object are parsed from JSON into
 * typed values or refused with a message; the options cases repeat the smaller readers' rules
 * under the option's key. Temporary directories go through three steps: roots are derived from
 * environment variables, a requested path is checked against them, then the directory is created
 * without following links. Most tests are tables of cases whose first field names the row in a
 * failure message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tray_page.hpp"
#include "dossier_temporaire.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

TEST(TrayPage, IdentifiantsAcceptesEtRefuses) {
    struct Cas {
        const char* nom;
        std::string id;
        bool accepte;
    };
    // The length limit is inclusive: 64 characters pass and 65 do not. The row with a NUL gives
    // its length, 3, explicitly; built from the plain literal, the string would stop at "a" and be
    // accepted. The reserved name is compared case-sensitively, so "MAIN" remains available.
    const Cas cas[] = {
        {"simple", "alertes", true},
        {"tous les signes permis", "Bot-2_etat.v1", true},
        {"64 caracteres", std::string(64, 'a'), true},
        {"65 caracteres", std::string(65, 'a'), false},
        {"vide", "", false},
        {"espace", "mon icone", false},
        {"barre oblique", "a/b", false},
        {"accent", "icone\xc3\xa9", false},
        {"caractere nul", std::string("a\0b", 3), false},
        {"celui du programme", "main", false},
        {"celui du programme en capitales est a la page", "MAIN", true},
    };
    for (const auto& c : cas) {
        auto v = verifier_id_tray(c.id);
        EXPECT_EQ(bool(v), c.accepte) << c.nom << (v ? "" : " : " + v.erreur());
    }
    EXPECT_EQ(verifier_id_tray("main").erreur(), "identifiant d'icone reserve a l'icone du programme : main");
}

TEST(TrayPage, SourcesDIcone) {
    struct Cas {
        const char* nom;
        Json valeur;
        const char* theme;  // expected theme name
        // Zero can serve as the "not an image" mark because the reader refuses it as an image
        // number.
        Rid image;          // expected image number (0: not an image)
        bool accepte;
    };
    // An image is given as a bare number or as an object holding the single key "image"; a string
    // is taken as a theme name. Names that look like paths or start with a dot are refused, so a
    // string cannot point at a file.
    const Cas cas[] = {
        {"objet image", Json{{"image", 7}}, nullptr, 7, true},
        {"numero seul", Json(12), nullptr, 12, true},
        {"nom du theme", Json("dialog-information"), "dialog-information", 0, true},
        {"nom avec plus", Json("list-add+symbolic"), "list-add+symbolic", 0, true},
        {"numero zero", Json(0), nullptr, 0, false},
        {"numero negatif", Json(-3), nullptr, 0, false},
        {"numero a virgule", Json(1.5), nullptr, 0, false},
        {"objet a deux cles", Json{{"image", 1}, {"x", 2}}, nullptr, 0, false},
        {"objet sans image", Json{{"rid", 1}}, nullptr, 0, false},
        {"image qui est une chaine", Json{{"image", "1"}}, nullptr, 0, false},
        {"chemin de fichier", Json("/etc/passwd"), nullptr, 0, false},
        {"remontee", Json("../x"), nullptr, 0, false},
        {"nom cache", Json(".x"), nullptr, 0, false},
        {"nom vide", Json(""), nullptr, 0, false},
        {"nom trop long", Json(std::string(129, 'a')), nullptr, 0, false},
        {"liste", Json::array({1}), nullptr, 0, false},
        {"booleen", Json(true), nullptr, 0, false},
    };
    for (const auto& c : cas) {
        auto s = lire_source_icone(&c.valeur);
        // Stops the test on a mismatch because the lines below dereference the result.
        ASSERT_EQ(bool(s), c.accepte) << c.nom << (s ? "" : " : " + s.erreur());
        if (!c.accepte) continue;
        // Three layers are unwrapped here: the result says whether the value was valid, the
        // optional whether an icon was given, and the variant which sort it is. Hence the double
        // dereference in **s.
        ASSERT_TRUE(s->has_value()) << c.nom;
        if (c.theme) {
            ASSERT_TRUE(std::holds_alternative<IconeTheme>(**s)) << c.nom;
            EXPECT_EQ(std::get<IconeTheme>(**s).nom, c.theme) << c.nom;
        } else {
            ASSERT_TRUE(std::holds_alternative<IconeImage>(**s)) << c.nom;
            EXPECT_EQ(std::get<IconeImage>(**s).rid, c.image) << c.nom;
        }
    }
    // JSON null and a missing value both succeed with an empty optional, meaning no icon. That
    // differs from a refusal, which would have no optional to look into.
    const Json nul = nullptr;
    EXPECT_FALSE(lire_source_icone(&nul)->has_value());
    EXPECT_FALSE(lire_source_icone(nullptr)->has_value());
}

TEST(TrayPage, DescriptionDuMenu) {
    const Json bon = Json::parse(R"([{"id": "ouvrir", "text": "Ouvrir"}, {"separator": true},
                                     {"id": "pause", "text": "Pause", "enabled": false}])");
    auto menu = lire_menu_tray(&bon);
    ASSERT_TRUE(menu) << menu.erreur();
    ASSERT_EQ((*menu)->size(), 3u);
    const auto& e = **menu;
    EXPECT_EQ(e[0].genre, GenreEntree::Element);
    EXPECT_EQ(e[0].identifiant, "ouvrir");
    EXPECT_EQ(e[0].texte, "Ouvrir");
    // The first entry has no "enabled" key: leaving it out means enabled.
    EXPECT_TRUE(e[0].actif);
    EXPECT_EQ(e[1].genre, GenreEntree::Separateur);
    EXPECT_EQ(e[2].identifiant, "pause");
    EXPECT_FALSE(e[2].actif);

    struct Cas {
        const char* nom;
        const char* json;
        const char* refus;  // a part of the refusal
    };
    // Positions in the messages count from 0, so the duplicate in the second entry is reported as
    // "entree 1". A separator must be exactly {"separator": true}: the value false or an
    // additional key is refused. An unknown key such as "checked" is refused too, not ignored.
    const Cas cas[] = {
        {"pas une liste", R"({"id": "a", "text": "A"})", "une liste d'entrees"},
        {"entree qui n'est pas un objet", R"(["a"])", "entree 0 : un objet"},
        {"sans texte", R"([{"id": "a"}])", "entree 0 : \"id\" et \"text\" requis"},
        {"id vide", R"([{"id": "", "text": "A"}])", "id vide"},
        {"id en double", R"([{"id": "a", "text": "A"}, {"id": "a", "text": "B"}])", "entree 1 : id en double"},
        {"cle inconnue", R"([{"id": "a", "text": "A", "checked": true}])", "cle inconnue checked"},
        {"enabled pas booleen", R"([{"id": "a", "text": "A", "enabled": 1}])", "enabled : un booleen"},
        {"separateur a false", R"([{"separator": false}])", "{\"separator\": true} seul"},
        {"separateur avec texte", R"([{"separator": true, "text": "x"}])", "{\"separator\": true} seul"},
        {"texte qui n'est pas une chaine", R"([{"id": "a", "text": 3}])", "text : une chaine"},
    };
    for (const auto& c : cas) {
        const Json valeur = Json::parse(c.json);
        auto r = lire_menu_tray(&valeur);
        ASSERT_FALSE(r) << c.nom;
        EXPECT_NE(r.erreur().find(c.refus), std::string::npos) << c.nom << " : " << r.erreur();
    }
    Json trop = Json::array();
    // The <= makes one entry more than the limit. Removing a single one then lands exactly on it,
    // which shows that the limit is inclusive and that separators count towards it.
    for (std::size_t i = 0; i <= kEntreesMenuTray; ++i) trop.push_back(Json{{"separator", true}});
    EXPECT_FALSE(lire_menu_tray(&trop));
    trop.erase(trop.begin());
    EXPECT_TRUE(lire_menu_tray(&trop));
    // One character past the longest text allowed.
    const Json long_texte = Json::array({Json{{"id", "a"}, {"text", std::string(kLongueurTexteTray + 1, 'x')}}});
    EXPECT_FALSE(lire_menu_tray(&long_texte));
}

TEST(TrayPage, LeMenuEstUnNumeroDeMenuOuUneListe) {
    struct Cas {
        const char* json;
        std::optional<SourceMenuTray> attendu;
    };
    // null and [] are different answers: null gives no menu at all, while [] gives a menu source
    // holding an empty list. A number is kept as a menu resource number, up to the largest 32-bit
    // value.
    const Cas acceptes[] = {
        {"7", SourceMenuTray(MenuRessourceTray{7})},
        {"4294967295", SourceMenuTray(MenuRessourceTray{4294967295u})},
        {"null", std::nullopt},
        {"[]", SourceMenuTray(std::vector<EntreeMenu>{})},
        {R"([{"id": "a", "text": "A"}])", SourceMenuTray(std::vector<EntreeMenu>{{GenreEntree::Element, "a", "A"}})},
    };
    for (const auto& c : acceptes) {
        const Json valeur = Json::parse(c.json);
        auto r = lire_source_menu_tray(&valeur);
        ASSERT_TRUE(r) << c.json << " : " << r.erreur();
        EXPECT_EQ(*r, c.attendu) << c.json;
    }
    EXPECT_FALSE(lire_source_menu_tray(nullptr)->has_value());
    // The last entry is a list whose only item is faulty. Its refusal must also start with "menu",
    // so errors found inside an entry are reported under the same key as a bad number.
    for (const char* refuse : {"0", "-1", "4294967296", "2.5", "true", R"("3")", R"({"menu": 3})", R"([{"id": 1}])"}) {
        const Json valeur = Json::parse(refuse);
        auto r = lire_source_menu_tray(&valeur);
        ASSERT_FALSE(r) << refuse;
        // rfind with position 0 can match only at the start, which makes this a prefix test; find
        // would accept the word anywhere in the message.
        EXPECT_EQ(r.erreur().rfind("menu", 0), 0u) << refuse << " : " << r.erreur();
    }
}

TEST(TrayPage, OptionsDeNew) {
    // An empty object is valid: each setting is left unset except the left-click one, which
    // defaults to true.
    auto defaut = lire_options_tray(Json::object());
    ASSERT_TRUE(defaut) << defaut.erreur();
    EXPECT_FALSE(defaut->id);
    EXPECT_FALSE(defaut->icone);
    EXPECT_FALSE(defaut->menu);
    EXPECT_FALSE(defaut->infobulle);
    EXPECT_FALSE(defaut->titre);
    EXPECT_TRUE(defaut->menu_au_clic_gauche);

    auto plein = lire_options_tray(Json::parse(R"({"id": "etat", "icon": {"image": 4}, "tooltip": "Bulle",
        "title": "Titre", "showMenuOnLeftClick": false, "menu": [{"id": "a", "text": "A"}]})"));
    ASSERT_TRUE(plein) << plein.erreur();
    EXPECT_EQ(plein->id, "etat");
    // The inner dereference assumes an icon was read; std::get then throws if it is not an image,
    // which fails the test.
    EXPECT_EQ(std::get<IconeImage>(*plein->icone).rid, 4u);
    EXPECT_EQ(plein->infobulle, "Bulle");
    EXPECT_EQ(plein->titre, "Titre");
    EXPECT_FALSE(plein->menu_au_clic_gauche);
    EXPECT_EQ(std::get<std::vector<EntreeMenu>>(*plein->menu).size(), 1u);
    auto par_numero = lire_options_tray(Json::parse(R"({"menu": 7})"));
    ASSERT_TRUE(par_numero) << par_numero.erreur();
    EXPECT_EQ(par_numero->menu, SourceMenuTray(MenuRessourceTray{7}));

    struct Cas {
        const char* json;
        const char* debut;  // the refusal starts with the key
    };
    // An id of the wrong type is refused under its key, "id : ", while a string that is malformed
    // or reserved gets a message beginning with "identifiant d'icone".
    const Cas cas[] = {
        {R"({"id": 3})", "id : "},
        {R"({"id": "main"})", "identifiant d'icone reserve"},
        {R"({"id": "a b"})", "identifiant d'icone invalide"},
        {R"({"icon": "/tmp/x.png"})", "icon : "},
        {R"({"menu": {}})", "menu : "},
        {R"({"menu": 0})", "menu : "},
        {R"({"menu": -3})", "menu : "},
        {R"({"menu": 1.5})", "menu : "},
        {R"({"menu": "7"})", "menu : "},
        {R"({"tooltip": 5})", "tooltip : "},
        {R"({"title": ["x"]})", "title : "},
        {R"({"showMenuOnLeftClick": "oui"})", "showMenuOnLeftClick : "},
    };
    for (const auto& c : cas) {
        auto r = lire_options_tray(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.erreur().rfind(c.debut, 0), 0u) << c.json << " : " << r.erreur();
    }
    // Together these two lines pin the tooltip limit: kLongueurTexteTray characters pass and one
    // more does not.
    EXPECT_FALSE(lire_options_tray(Json{{"tooltip", std::string(kLongueurTexteTray + 1, 'x')}}));
    EXPECT_TRUE(lire_options_tray(Json{{"tooltip", std::string(kLongueurTexteTray, 'x')}}));
}

TEST(TrayPage, RacinesDuRuntimeEtDuCache) {
    struct Cas {
        const char* nom;
        test::Variables variables;
        std::vector<fs::path> racines;
    };
    // The runtime root comes before the cache root, and the default directory below depends on
    // that order. A relative variable is treated as unset: with XDG_RUNTIME_DIR "run" and
    // XDG_CACHE_HOME "cache", only HOME is usable and the single root is /h/.cache/app. With no
    // variables there are no roots.
    const Cas cas[] = {
        {"runtime et cache",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"XDG_CACHE_HOME", "/home/u/cache"}, {"HOME", "/home/u"}},
         {"/run/user/1000/app", "/home/u/cache/app"}},
        {"cache sous HOME",
         {{"XDG_RUNTIME_DIR", "/run/user/1000/"}, {"HOME", "/home/u"}},
         {"/run/user/1000/app", "/home/u/.cache/app"}},
        {"runtime relatif ignore",
         {{"XDG_RUNTIME_DIR", "run"}, {"XDG_CACHE_HOME", "cache"}, {"HOME", "/h"}},
         {"/h/.cache/app"}},
        {"rien", {}, {}},
    };
    for (const auto& c : cas)
        EXPECT_EQ(racines_temporaires_tray(test::lecteur(c.variables), "app"), c.racines) << c.nom;
    // The first root wins, so the runtime directory is preferred to the cache when both exist.
    EXPECT_EQ(dossier_temporaire_tray_defaut({"/run/user/1000/app", "/h/.cache/app"}),
              fs::path("/run/user/1000/app/icones-tray"));
    EXPECT_EQ(dossier_temporaire_tray_defaut({}), std::nullopt);
}

TEST(TrayPage, DossierTemporaireSousLesRacinesSeulement) {
    const std::vector<fs::path> racines = {"/run/user/1000/app", "/home/u/.cache/app"};
    struct Cas {
        const char* nom;
        std::string demande;
        const char* resultat;  // null: refused
    };
    // Containment goes by whole path components: /run/user/1000/app2 begins with the same
    // characters as the first root but lies outside it. Dot components are refused even when the
    // path would stay inside, as with app/x/../y, while repeated and trailing slashes are cleaned
    // up. The NUL row passes its length, 22, because the literal alone would stop at the valid
    // path ending in app/x.
    const Cas cas[] = {
        {"la racine du runtime", "/run/user/1000/app", "/run/user/1000/app"},
        {"sous le cache", "/home/u/.cache/app/icones", "/home/u/.cache/app/icones"},
        {"barres en trop", "//run/user/1000//app/x/", "/run/user/1000/app/x"},
        {"le runtime du systeme", "/run/user/1000", nullptr},
        {"un voisin au nom proche", "/run/user/1000/app2", nullptr},
        {"ailleurs", "/tmp", nullptr},
        {"remontee", "/run/user/1000/app/../../../etc", nullptr},
        {"remontee qui reste dedans", "/run/user/1000/app/x/../y", nullptr},
        {"point", "/run/user/1000/app/./x", nullptr},
        {"relatif", "app/x", nullptr},
        {"vide", "", nullptr},
        {"caractere nul", std::string("/run/user/1000/app/x\0y", 22), nullptr},
        {"trop long", "/run/user/1000/app/" + std::string(kLongueurCheminTray, 'a'), nullptr},
    };
    for (const auto& c : cas) {
        auto r = verifier_dossier_temporaire(c.demande, racines);
        ASSERT_EQ(bool(r), c.resultat != nullptr) << c.nom << (r ? "" : " : " + r.erreur());
        if (c.resultat) {
            EXPECT_EQ(*r, fs::path(c.resultat)) << c.nom;
        }
    }
    EXPECT_EQ(verifier_dossier_temporaire("/tmp", racines).erreur(),
              "dossier temporaire hors des dossiers du programme (/run/user/1000/app ou /home/u/.cache/app) : /tmp");
    // An empty list of roots allows nothing, even a path that was accepted above.
    EXPECT_FALSE(verifier_dossier_temporaire("/run/user/1000/app", {}));
}

TEST(TrayPage, LeDossierEstCreePriveEtUnLienPlanteEstRefuse) {
    test::DossierTemporaire base;
    // The root does not exist yet: only base has been created, so the call below has to make the
    // root as well as a and b.
    const fs::path racine = base / "app";
    const std::vector<fs::path> racines = {racine};

    const fs::path voulu = racine / "a" / "b";
    ASSERT_TRUE(preparer_dossier_temporaire(voulu, racines));
    // The root and the intermediate directory are checked as well as the last one; looking only at
    // b would miss a parent left open to other users.
    for (const auto& d : {racine, racine / "a", voulu}) {
        struct stat e {};
        // lstat describes a link itself, where stat would follow it and report its target as a
        // directory.
        ASSERT_EQ(lstat(d.c_str(), &e), 0) << d;
        EXPECT_TRUE(S_ISDIR(e.st_mode)) << d;
        // Keeps only the permission bits, dropping the file type stored in the same field; 0700
        // leaves access to the owner alone.
        EXPECT_EQ(e.st_mode & 0777, 0700u) << d;
    }
    // Already there: accepted again.
    EXPECT_TRUE(preparer_dossier_temporaire(voulu, racines));

    // A link below the root, towards a directory outside it.
    test::DossierTemporaire ailleurs;
    // The requested path is textually under the root, so a check on the path alone would accept
    // it; only looking at what is on disk reveals the link.
    fs::create_directory_symlink(ailleurs.chemin(), racine / "lien");
    auto refus = preparer_dossier_temporaire(racine / "lien" / "x", racines);
    ASSERT_FALSE(refus);
    EXPECT_NE(refus.erreur().find("lien n'est pas un dossier"), std::string::npos) << refus.erreur();
    // The refusal must come before any creation: a directory x here would mean the link had been
    // followed.
    EXPECT_FALSE(fs::exists(ailleurs / "x"));

    // The root itself replaced by a link.
    test::DossierTemporaire autre;
    const fs::path racine_lien = autre / "app";
    fs::create_directory_symlink(ailleurs.chemin(), racine_lien);
    // Being listed as a root does not exempt a directory from the link check.
    EXPECT_FALSE(preparer_dossier_temporaire(racine_lien / "x", {racine_lien}));
    EXPECT_FALSE(fs::exists(ailleurs / "x"));

    // A plain file where a directory should be.
    std::ofstream(racine / "fichier") << "x";
    // The file is the last component of the path, so an existing name is not enough there: it must
    // be a directory.
    EXPECT_FALSE(preparer_dossier_temporaire(racine / "fichier", racines));

    // Outside the roots.
    EXPECT_FALSE(preparer_dossier_temporaire(base / "autre", racines));
}

TEST(TrayPage, ChargesDesEvenements) {
    // Whole JSON values are compared, so an extra or missing key fails the test while key order
    // does not matter. Negative coordinates and deltas must keep their sign.
    EXPECT_EQ(charge_activation_tray("etat", 3, "activation", 10, -2),
              Json::parse(R"({"id": "etat", "rid": 3, "type": "activation", "x": 10, "y": -2})"));
    EXPECT_EQ(
        charge_defilement_tray("etat", 3, -120, "vertical"),
        Json::parse(R"({"id": "etat", "rid": 3, "type": "defilement", "delta": -120, "orientation": "vertical"})"));
    // A menu choice carries the entry's id under "element" and has no "type" key, unlike the two
    // payloads above.
    EXPECT_EQ(charge_menu_tray("etat", 3, "ouvrir"), Json::parse(R"({"id": "etat", "rid": 3, "element": "ouvrir"})"));
}

}  // namespace
}  // namespace pondhaven
