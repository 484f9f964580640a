// Who answers the scheme's links: a packaged copy relies on its package's
// launcher, and per-user handlers that lead nowhere are taken away. Each
// test builds its own desktop in a temporary folder: the user's data and
// configuration, a system data folder, programs on a PATH of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/gestionnaires_schema.hpp"
#include "core/lien_profond.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::ecrire;
using test::lire;

// The per-user launcher this program writes for itself: its identifier followed by
// "-handler.desktop".
constexpr const char* kPropre = "fr.pondhavn.dashboard-handler.desktop";

// Builds a minimal desktop entry. exec is the whole command line, where "%u" marks the place of
// the link, and types is the MimeType list with its closing semicolon.
std::string lanceur(const std::string& exec, const std::string& types = "x-scheme-handler/pondhavn;") {
    return "[Desktop Entry]\nType=Application\nName=Essai\nExec=" + exec + "\nMimeType=" + types + "\n";
}

// The members below are initialized in the order they are declared, and the later paths and env
// are built from the earlier ones, so the order must be kept.
class Gestionnaires : public ::testing::Test {
protected:
    test::DossierTemporaire dossier;
    fs::path racine = dossier.chemin();
    fs::path utilisateur = racine / "donnees" / "applications";
    fs::path systeme = racine / "systeme" / "applications";
    // The user's list of default applications, whose "[Default Applications]" group is what the
    // cleaning edits.
    fs::path liste = racine / "config" / "mimeapps.list";
    fs::path bin = racine / "bin";
    // The installed program, found on PATH as "pondhaven".
    fs::path programme = bin / "pondhaven";
    // PATH starts with a relative entry on purpose; programs are expected to be found in bin,
    // after it. Data, configuration and system folders all point into the temporary folder, away
    // from the real desktop.
    LireVariable env = test::lecteur({{"XDG_DATA_HOME", (racine / "donnees").string()},
                                      {"XDG_CONFIG_HOME", (racine / "config").string()},
                                      {"XDG_DATA_DIRS", (racine / "systeme").string()},
                                      {"PATH", "relatif:" + bin.string()}});
    std::vector<std::string> commandes;
    // Runs nothing: it notes the tool and its arguments as one line, joined by spaces, and reports
    // a successful exit. Tests can thus check which desktop tools would be called, and in what
    // order.
    ExecuterCommande executer = [this](const std::string& outil, const std::vector<std::string>& arguments) {
        std::string ligne = outil;
        for (const auto& a : arguments) ligne += " " + a;
        commandes.push_back(ligne);
        return Resultat<StatutSortie>(StatutSortie{true, "exit status: 0"});
    };

    // The program must exist and be executable, or launchers naming "pondhaven" would count as
    // dead.
    void SetUp() override { ecrire(programme, "#!/bin/sh\n", fs::perms(0755)); }
};

// Each case puts one value under the scheme's key, runs the cleaning, and checks both the list
// left on disk and the lines reported.
TEST_F(Gestionnaires, APerUserDefaultIsTakenAwayOnlyWhenItLeadsToNoProgram) {
    ecrire(bin / "vivant", "#!/bin/sh\n", fs::perms(0755));
    // Exists but lacks the execute bit, which must count as no program at all.
    ecrire(bin / "non-executable", "", fs::perms(0644));
    ecrire(utilisateur / "vivant.desktop", lanceur((bin / "vivant").string() + " %u"));
    ecrire(utilisateur / "nu.desktop", lanceur("vivant %u"));
    // A launcher in a subfolder is known by an id with dashes for slashes:
    // "kde/sous-dossier.desktop" becomes "kde-sous-dossier.desktop".
    ecrire(systeme / "kde" / "sous-dossier.desktop", lanceur("vivant %u"));
    ecrire(utilisateur / "programme-parti.desktop", lanceur((racine / "parti").string() + " %u"));
    ecrire(utilisateur / "nom-parti.desktop", lanceur("pondhaven-parti %u"));
    ecrire(utilisateur / "non-executable.desktop", lanceur((bin / "non-executable").string()));
    ecrire(utilisateur / "relatif.desktop", lanceur("./vivant %u"));
    // With no Exec line there is no program to look for, so this launcher cannot be called dead
    // and its entry stays.
    ecrire(utilisateur / "sans-exec.desktop", "[Desktop Entry]\nType=Application\nDBusActivatable=true\n");
    // The same key with a missing launcher, but in another group. It must survive, so the cleaning
    // has to follow group headers and not just match the key.
    const std::string autres = "[Added Associations]\nx-scheme-handler/pondhavn=absent.desktop;\n";
    struct Cas {
        const char* nom;
        std::string valeur;
        std::string reste;  // the line left, "" when it goes
        std::vector<std::string> retires;
    };
    // Ids are judged one by one: "absent.desktop;vivant.desktop;" becomes "vivant.desktop;". The
    // line goes only when none is left, and a line with nothing to remove keeps its exact form,
    // with or without the final semicolon.
    const Cas cas[] = {
        {"un lanceur vivant reste", "vivant.desktop", "x-scheme-handler/pondhavn=vivant.desktop\n", {}},
        {"un nom trouve sur PATH", "nu.desktop;", "x-scheme-handler/pondhavn=nu.desktop;\n", {}},
        {"un id dans un sous-dossier",
         "kde-sous-dossier.desktop",
         "x-scheme-handler/pondhavn=kde-sous-dossier.desktop\n",
         {}},
        {"un lanceur sans Exec lisible reste",
         "sans-exec.desktop",
         "x-scheme-handler/pondhavn=sans-exec.desktop\n",
         {}},
        {"un lanceur absent", "absent.desktop", "", {"absent.desktop"}},
        {"un programme efface", "programme-parti.desktop;", "", {"programme-parti.desktop"}},
        {"un nom absent de PATH", "nom-parti.desktop", "", {"nom-parti.desktop"}},
        {"un programme qui ne s'execute pas", "non-executable.desktop", "", {"non-executable.desktop"}},
        {"un chemin relatif", "relatif.desktop", "", {"relatif.desktop"}},
        {"un id qui sort du dossier",
         "..-donnees-applications-vivant.desktop",
         "",
         {"..-donnees-applications-vivant.desktop"}},
        {"le mort part, le vivant reste",
         "absent.desktop;vivant.desktop;",
         "x-scheme-handler/pondhavn=vivant.desktop;\n",
         {"absent.desktop"}},
    };
    for (const auto& c : cas) {
        // text/html also names a missing launcher, yet belongs to another type, so it must be left
        // alone.
        const std::string avant = "[Default Applications]\ntext/html=absent.desktop\n";
        const std::string apres = "\n" + autres;
        // The list is written again for each case, because the cleaning may have changed it in the
        // one before.
        ecrire(liste, avant + "x-scheme-handler/pondhavn=" + c.valeur + "\n" + apres);
        const auto lignes = nettoyer_gestionnaires({programme, "unknown", kPropre}, false, env, executer);
        // Other types and other groups are never touched.
        EXPECT_EQ(lire(liste), avant + c.reste + apres) << c.nom;
        // One line is expected per cleaned list, with the removed ids joined by ", ", and none
        // when nothing was removed.
        std::vector<std::string> attendues;
        if (!c.retires.empty()) {
            std::string ids;
            for (const auto& id : c.retires) ids += (ids.empty() ? "" : ", ") + id;
            attendues.push_back("[lien] gestionnaire par defaut de pondhavn:// retire : " + ids + " (" +
                                liste.string() + ")");
        }
        EXPECT_EQ(lignes, attendues) << c.nom;
    }
    // Editing the list alone calls no desktop tool. The dead launchers stay on disk too, as their
    // names do not end in "-handler.desktop".
    EXPECT_TRUE(commandes.empty());
}

// lanceur_du_paquet looks for a system launcher that handles the scheme and runs this very
// program, and returns its path.
TEST_F(Gestionnaires, ACopyIsPackagedWhenAnInstalledLauncherOfTheSchemeNamesIt) {
    ecrire(bin / "autre", "#!/bin/sh\n", fs::perms(0755));
    fs::create_directories(racine / "lien");
    // A second path to the same program. A launcher using it must still match, so comparing the
    // paths as text would not be enough.
    fs::create_symlink(programme, racine / "lien" / "pondhaven");
    struct Cas {
        const char* nom;
        std::string fichier;
        std::string contenu;
        std::string genre;
        bool empaquetee;
    };
    // The AppImage case has the same launcher as the first one, so only the kind of package makes
    // the difference. "x-scheme-handler/pondhavnx" merely begins like the right type, which
    // requires comparing whole entries. The last case has valid contents but not the ".desktop"
    // extension.
    const Cas cas[] = {
        {"nom nu sur PATH", "p.desktop", lanceur("pondhaven %u"), "deb", true},
        {"chemin absolu, paquet rpm", "p.desktop", lanceur(programme.string() + " %u"), "rpm", true},
        {"par un lien", "p.desktop", lanceur((racine / "lien" / "pondhaven").string() + " %u"), "unknown", true},
        {"une AppImage ne l'est jamais", "p.desktop", lanceur("pondhaven %u"), "appimage", false},
        {"un autre programme", "p.desktop", lanceur("autre %u"), "deb", false},
        {"sans le schema", "p.desktop", lanceur("pondhaven %u", "x-scheme-handler/pondhavnx;text/plain;"), "deb",
         false},
        {"pas un lanceur", "p.txt", lanceur("pondhaven %u"), "deb", false},
    };
    for (const auto& c : cas) {
        // Without this, the "p.desktop" of an earlier case would still lie beside the "p.txt" of
        // the last one.
        fs::remove_all(systeme);
        ecrire(systeme / c.fichier, c.contenu);
        const auto trouve = lanceur_du_paquet(programme, c.genre, env);
        EXPECT_EQ(trouve.has_value(), c.empaquetee) << c.nom;
        // A launcher that was expected but not found is already reported above; testing trouve
        // again avoids reading an empty optional.
        if (c.empaquetee && trouve) {
            EXPECT_EQ(*trouve, systeme / c.fichier) << c.nom;
        }
    }
    // The user's own folder is not a package's.
    fs::remove_all(systeme);
    ecrire(utilisateur / "p.desktop", lanceur("pondhaven %u"));
    EXPECT_FALSE(lanceur_du_paquet(programme, "deb", env));
}

// The package's launcher already answers the scheme, so the per-user launcher and its default
// entry are removed and none is written in their place.
TEST_F(Gestionnaires, APackagedCopyWritesNothingOverItsPackagesLauncherAndTakesBackTheScheme) {
    ecrire(systeme / "fr.pondhavn.dashboard.desktop", lanceur("pondhaven %u"));
    // Left by another copy of the program (a test build that ran once).
    ecrire(bin / "essai", "#!/bin/sh\n", fs::perms(0755));
    // Its program exists and is executable, so this launcher is not removed for being dead but
    // because the copy is packaged. The reported reason says so.
    ecrire(utilisateur / kPropre, lanceur((bin / "essai").string() + " %u"));
    ecrire(liste, "[Default Applications]\nx-scheme-handler/pondhavn=" + std::string(kPropre) + "\n");
    std::vector<std::string> lignes;
    enregistrer_schemas_du_programme(
        {"pondhavn"}, "Pondhaven", "fr.pondhavn.dashboard", "deb", [&] { return programme.string(); }, env, executer,
        [&](const std::string& ligne) { lignes.push_back(ligne); });
    EXPECT_FALSE(fs::exists(utilisateur / kPropre));
    // Only the scheme's line goes; the group header stays.
    EXPECT_EQ(lire(liste), "[Default Applications]\n");
    // The launcher goes first, and its entry in the list then leads to no file and is removed in
    // turn.
    EXPECT_EQ(lignes, (std::vector<std::string>{"[lien] lanceur retire : " + (utilisateur / kPropre).string() +
                                                    " (le programme installe repond par son propre lanceur)",
                                                "[lien] gestionnaire par defaut de pondhavn:// retire : " +
                                                    std::string(kPropre) + " (" + liste.string() + ")"}));
    // No xdg-mime: the launcher database of the user's folder only.
    EXPECT_EQ(commandes, (std::vector<std::string>{"update-desktop-database " + utilisateur.string()}));

    // Started again, it finds nothing to do and writes nothing.
    commandes.clear();
    // Both recorders only append, so they are emptied for the second start to be judged alone.
    lignes.clear();
    enregistrer_schemas_du_programme(
        {"pondhavn"}, "Pondhaven", "fr.pondhavn.dashboard", "deb", [&] { return programme.string(); }, env, executer,
        [&](const std::string& ligne) { lignes.push_back(ligne); });
    EXPECT_EQ(lignes, std::vector<std::string>{});
    EXPECT_EQ(commandes, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(utilisateur / kPropre));
}

// The AppImage finds the leftovers of a removed copy under the very file name it uses itself: it
// cleans them, then writes its own launcher at the same place.
TEST_F(Gestionnaires, ACopyWithoutAPackageTakesAwayADeadHandlerThenDeclaresItself) {
    // The launcher of a copy whose program was removed, still the default.
    ecrire(utilisateur / kPropre, lanceur((racine / "supprime" / "pondhaven").string() + " %u"));
    ecrire(liste, "[Default Applications]\nx-scheme-handler/pondhavn=" + std::string(kPropre) + "\n");
    const fs::path appimage = racine / "Pondhaven.AppImage";
    // Made executable so that the launcher about to name it leads to a real program.
    ecrire(appimage, "", fs::perms(0755));
    // An AppImage whose directory carries the launcher naming "pondhaven".
    ecrire(systeme / "fr.pondhavn.dashboard.desktop", lanceur("pondhaven %u"));
    std::vector<std::string> lignes;
    // The kind "appimage" keeps the system launcher above from making this copy count as packaged,
    // so it goes on to declare itself.
    enregistrer_schemas_du_programme(
        {"pondhavn"}, "Pondhaven", "fr.pondhavn.dashboard", "appimage", [&] { return appimage.string(); }, env,
        executer, [&](const std::string& ligne) { lignes.push_back(ligne); });
    // The reason differs from the packaged case: here it names the program that is missing.
    EXPECT_EQ(lignes, (std::vector<std::string>{
                          "[lien] lanceur retire : " + (utilisateur / kPropre).string() +
                              " (programme absent : " + (racine / "supprime" / "pondhaven").string() + ")",
                          "[lien] gestionnaire par defaut de pondhavn:// retire : " + std::string(kPropre) + " (" +
                              liste.string() + ")"}));
    // Then the declaration as always: its own launcher, the database, the default.
    EXPECT_EQ(lire(utilisateur / kPropre), contenu_lanceur({"Pondhaven", appimage, kPropre}, "pondhavn"));
    // The database is refreshed twice, once after the old launcher is deleted and once after the
    // new one is written. xdg-mime comes last, when the launcher it names exists.
    EXPECT_EQ(commandes,
              (std::vector<std::string>{"update-desktop-database " + utilisateur.string(),
                                        "update-desktop-database " + utilisateur.string(),
                                        "xdg-mime default " + std::string(kPropre) + " x-scheme-handler/pondhavn"}));
}

// Deletion needs three things together: a name ending in "-handler.desktop", the scheme among its
// types, and a program that is gone. Each launcher kept below fails just one of them.
TEST_F(Gestionnaires, OnlyHandlerLaunchersOfTheSchemeWhoseProgramIsGoneAreDeleted) {
    const std::string parti = (racine / "parti").string() + " %u";
    ecrire(utilisateur / "ancienne-copie-handler.desktop", lanceur(parti));
    ecrire(utilisateur / "vivante-handler.desktop", lanceur("pondhaven %u"));
    ecrire(utilisateur / "autre-schema-handler.desktop", lanceur(parti, "x-scheme-handler/https;"));
    // Right scheme and missing program, but an ordinary name: it is not taken for a handler
    // launcher.
    ecrire(utilisateur / "notes.desktop", lanceur(parti));
    const auto lignes = nettoyer_gestionnaires({programme, "unknown", kPropre}, false, env, executer);
    // No list of defaults exists in this test, so the deleted launcher is the only thing reported.
    EXPECT_EQ(lignes, std::vector<std::string>{
                          "[lien] lanceur retire : " + (utilisateur / "ancienne-copie-handler.desktop").string() +
                          " (programme absent : " + (racine / "parti").string() + ")"});
    EXPECT_FALSE(fs::exists(utilisateur / "ancienne-copie-handler.desktop"));
    for (const char* reste : {"vivante-handler.desktop", "autre-schema-handler.desktop", "notes.desktop"})
        EXPECT_TRUE(fs::exists(utilisateur / reste)) << reste;
    // Deleting a launcher calls for one refresh of the user's database.
    EXPECT_EQ(commandes, std::vector<std::string>{"update-desktop-database " + utilisateur.string()});
}

// A user may keep the list elsewhere and link to it. Putting a new file in its place would cut
// that link.
TEST_F(Gestionnaires, AListThatIsALinkIsNeverReplaced) {
    const fs::path vraie = racine / "dotfiles" / "mimeapps.list";
    ecrire(vraie, "[Default Applications]\nx-scheme-handler/pondhavn=absent.desktop\n");
    // The folder must exist before the link can be created in it.
    fs::create_directories(liste.parent_path());
    fs::create_symlink(vraie, liste);
    const auto lignes = nettoyer_gestionnaires({programme, "unknown", kPropre}, false, env, executer);
    EXPECT_TRUE(fs::is_symlink(liste));
    // The target keeps its stale entry too: the cleaning does not write through the link either.
    EXPECT_EQ(lire(vraie), "[Default Applications]\nx-scheme-handler/pondhavn=absent.desktop\n");
    // The stale id is reported instead, so the user can remove it by hand.
    EXPECT_EQ(lignes,
              std::vector<std::string>{"[lien] " + liste.string() +
                                       " : lien symbolique laisse tel quel, gestionnaire perime absent.desktop"});
}

}  // namespace
}  // namespace pondhaven
