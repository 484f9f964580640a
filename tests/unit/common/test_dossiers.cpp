// Every directory rule of the shell, one table each: set, unset, empty,
// relative and non-UTF-8 variables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/dossiers.hpp"
#include "dossier_temporaire.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::lecteur;
using test::Variables;

// A path, or the error text prefixed with "!", or "nullopt".
std::string texte(const Resultat<fs::path>& r) { return r ? r->string() : "!" + r.erreur(); }
// Overload for results that carry no error text: absence becomes the word "nullopt", so one
// expected column can hold either outcome.
std::string texte(const std::optional<fs::path>& r) { return r ? r->string() : "nullopt"; }

// The variables are the whole environment the function sees through lecteur. A name left out is
// unset, which several rules treat differently from a name set to "".
struct Cas {
    const char* nom;
    Variables variables;
    std::string attendu;
};

TEST(Dossiers, DonneesDeLApplication) {
    // This function creates the directory it returns, so the rows need a real place to write. The
    // test does not make "h" or "x" itself, which means that missing parents have to be created
    // too.
    test::DossierTemporaire racine;
    const std::string home = (racine.chemin() / "h").string();
    const std::string xdg = (racine.chemin() / "x").string();
    const std::string par_defaut = home + "/.local/share/id.test";
    // HOME is required here even when XDG_DATA_HOME is absolute and would decide the path.
    // /proc/version is a regular file, so making a directory beneath it fails with "Not a
    // directory" even for root, which a row based on permissions could not promise.
    const std::vector<Cas> cas = {
        {"HOME seul", {{"HOME", home}}, par_defaut},
        {"XDG absolu", {{"HOME", home}, {"XDG_DATA_HOME", xdg}}, xdg + "/id.test"},
        {"XDG relatif", {{"HOME", home}, {"XDG_DATA_HOME", "rel"}}, par_defaut},
        {"XDG vide", {{"HOME", home}, {"XDG_DATA_HOME", ""}}, par_defaut},
        {"XDG non UTF-8", {{"HOME", home}, {"XDG_DATA_HOME", "/\xff"}}, par_defaut},
        {"sans HOME, meme avec XDG", {{"XDG_DATA_HOME", xdg}}, "!HOME indéfini"},
        {"HOME non UTF-8", {{"HOME", "/\xc3("}, {"XDG_DATA_HOME", xdg}}, "!HOME indéfini"},
        {"HOME non creable", {{"HOME", "/proc/version"}}, "!mkdir: Not a directory"},
    };
    for (const auto& c : cas) {
        const auto r = dossier_donnees_application(lecteur(c.variables), "id.test");
        EXPECT_EQ(texte(r), c.attendu) << c.nom;
        // The path exists only on success, so the refused rows stop at the text comparison.
        if (r) {
            EXPECT_TRUE(fs::is_directory(*r)) << c.nom << ": not created";
        }
    }
}

TEST(Dossiers, BaseDesDonneesDesLanceurs) {
    // These rules are looser than those for the application's own data: an absolute XDG_DATA_HOME
    // is enough without HOME, and its bytes are kept even when they are not UTF-8. A relative HOME
    // is used as it stands, giving "h/.local/share", but an empty one is refused like a missing
    // one.
    const std::vector<Cas> cas = {
        {"XDG absolu", {{"XDG_DATA_HOME", "/x/d"}, {"HOME", "/h"}}, "/x/d"},
        {"XDG absolu sans HOME", {{"XDG_DATA_HOME", "/x/d"}}, "/x/d"},
        {"XDG absolu non UTF-8", {{"XDG_DATA_HOME", "/\xff"}, {"HOME", "/h"}}, "/\xff"},
        {"XDG relatif", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, "/h/.local/share"},
        {"XDG vide", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share"},
        {"HOME seul", {{"HOME", "/h"}}, "/h/.local/share"},
        {"HOME relatif", {{"HOME", "h"}}, "h/.local/share"},
        {"HOME vide", {{"HOME", ""}}, "!HOME indéfini"},
        {"rien", {}, "!HOME indéfini"},
    };
    for (const auto& c : cas) EXPECT_EQ(texte(dossier_donnees_base(lecteur(c.variables))), c.attendu) << c.nom;
}

TEST(Dossiers, DossierDeLInterface) {
    // The home directory comes from a callback, not from the variables, so each row gives its
    // answer separately. An empty optional means that no home was found.
    struct CasInterface {
        const char* nom;
        Variables variables;
        std::optional<std::string> personnel;
        std::string attendu;
    };
    // An empty home counts as none: the result is "nullopt", not a path starting at "/.local".
    // With an absolute XDG_DATA_HOME, a missing home does not matter.
    const std::vector<CasInterface> cas = {
        {"XDG absolu", {{"XDG_DATA_HOME", "/d"}}, "/home/u", "/d/id.test/interface"},
        {"XDG absolu sans maison", {{"XDG_DATA_HOME", "/d"}}, std::nullopt, "/d/id.test/interface"},
        {"XDG relatif", {{"XDG_DATA_HOME", "d"}}, "/home/u", "/home/u/.local/share/id.test/interface"},
        {"XDG vide", {{"XDG_DATA_HOME", ""}}, "/home/u", "/home/u/.local/share/id.test/interface"},
        {"sans XDG", {}, "/home/u", "/home/u/.local/share/id.test/interface"},
        {"maison vide", {}, "", "nullopt"},
        {"sans maison", {}, std::nullopt, "nullopt"},
    };
    for (const auto& c : cas) {
        // Counts the calls of the callback for this row alone. Just the rows with an absolute
        // XDG_DATA_HOME are held to zero; the others leave the number open.
        int appels = 0;
        const auto r = dossier_interface(
            lecteur(c.variables),
            [&] {
                ++appels;
                return c.personnel;
            },
            "id.test");
        EXPECT_EQ(texte(r), c.attendu) << c.nom;
        // The home directory may cost a password-database lookup: asked only when needed.
        if (c.variables.count("XDG_DATA_HOME") && c.variables.at("XDG_DATA_HOME").starts_with("/")) {
            EXPECT_EQ(appels, 0) << c.nom;
        }
    }
}

TEST(Dossiers, DossierPersonnel) {
    // HOME is returned as it stands, without a check that it is absolute. Callers that need an
    // absolute path have to test it themselves.
    EXPECT_EQ(dossier_personnel(lecteur({{"HOME", "/h"}})), "/h");
    EXPECT_EQ(dossier_personnel(lecteur({{"HOME", "rel"}})), "rel");
    // Without HOME (or with an empty one) the password database answers.
    const auto sans = dossier_personnel(lecteur({}));
    const auto vide = dossier_personnel(lecteur({{"HOME", ""}}));
    // The answer depends on the account running the test, so the two results are compared with
    // each other instead of with a fixed path.
    EXPECT_EQ(sans, vide);
    // An account may have no entry in the password database, as in some containers, so an absent
    // result is accepted. A result that is present must not be empty.
    if (sans) {
        EXPECT_FALSE(sans->empty());
    }
}

TEST(Dossiers, ConfigurationDeLApplication) {
    // An empty HOME counts as set here: "" followed by "/.config/id.test" gives a path at the
    // root. Only a missing HOME gives "nullopt", so the two cases must not be merged.
    const std::vector<Cas> cas = {
        {"XDG absolu", {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/id.test"},
        {"XDG absolu sans HOME", {{"XDG_CONFIG_HOME", "/c"}}, "/c/id.test"},
        {"XDG relatif", {{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}}, "/h/.config/id.test"},
        {"XDG vide", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/id.test"},
        {"HOME seul", {{"HOME", "/h"}}, "/h/.config/id.test"},
        {"HOME vide", {{"HOME", ""}}, "/.config/id.test"},
        {"rien", {}, "nullopt"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(texte(dossier_config_application(lecteur(c.variables), "id.test")), c.attendu) << c.nom;
}

TEST(Dossiers, DemarrageAutomatique) {
    // XDG_CONFIG_HOME has no effect on this directory, even when absolute. Unlike the
    // configuration directory above, an empty HOME is an error.
    const std::vector<Cas> cas = {
        {"HOME", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}, "/h/.config/autostart"},
        {"HOME vide", {{"HOME", ""}}, "!HOME indéfini"},
        {"rien", {}, "!HOME indéfini"},
    };
    for (const auto& c : cas) EXPECT_EQ(texte(dossier_demarrage_auto(lecteur(c.variables))), c.attendu) << c.nom;
}

TEST(Dossiers, ExecutionPourDiscordEtPourLIcone) {
    struct CasExecution {
        const char* nom;
        Variables variables;
        std::string discord;
        std::string icone;
    };
    // Two different rules read the same variables. For Discord the first one set among
    // XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP wins, even if empty or relative, but a value that is
    // not UTF-8 is passed over. For the icon XDG_RUNTIME_DIR must be absolute, though its bytes
    // may be anything; then comes a non-empty TMPDIR, then "/tmp". With TMPDIR="" and TMP="/u",
    // Discord therefore gets "" and the icon "/tmp".
    const std::vector<CasExecution> cas = {
        {"XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", "/run/u"}, {"TMPDIR", "/t"}}, "/run/u", "/run/u"},
        {"XDG_RUNTIME_DIR relatif", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "/t"}}, "run", "/t"},
        {"XDG_RUNTIME_DIR vide", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t"}}, "", "/t"},
        {"XDG_RUNTIME_DIR non UTF-8", {{"XDG_RUNTIME_DIR", "/\xff"}, {"TMPDIR", "/t"}}, "/t", "/\xff"},
        {"TMPDIR", {{"TMPDIR", "/t"}, {"TMP", "/u"}}, "/t", "/t"},
        {"TMPDIR vide", {{"TMPDIR", ""}, {"TMP", "/u"}}, "", "/tmp"},
        {"TMP", {{"TMP", "/u"}, {"TEMP", "/v"}}, "/u", "/tmp"},
        {"TEMP", {{"TEMP", "/v"}}, "/v", "/tmp"},
        {"rien", {}, "", "/tmp"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(dossier_execution_discord(lecteur(c.variables)), c.discord) << c.nom;
        EXPECT_EQ(dossier_execution_icone(lecteur(c.variables)), c.icone) << c.nom;
    }
}

TEST(Dossiers, BasesXdg) {
    struct CasBase {
        const char* nom;
        Variables variables;
        std::string attendu;
    };
    // A bad XDG value is ignored and HOME takes over, but HOME itself must be absolute and UTF-8.
    // HOME="h" gives "nullopt" here, where dossier_donnees_base gives "h/.local/share".
    const std::vector<CasBase> cas = {
        {"XDG absolu", {{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c"},
        {"XDG absolu sans HOME", {{"XDG_CACHE_HOME", "/c"}}, "/c"},
        {"XDG relatif ignore", {{"XDG_CACHE_HOME", "c"}, {"HOME", "/h"}}, "/h/.cache"},
        {"XDG vide ignore", {{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, "/h/.cache"},
        {"XDG non UTF-8 ignore", {{"XDG_CACHE_HOME", "/\xff"}, {"HOME", "/h"}}, "/h/.cache"},
        {"HOME seul", {{"HOME", "/h"}}, "/h/.cache"},
        {"HOME relatif", {{"HOME", "h"}}, "nullopt"},
        {"HOME non UTF-8", {{"HOME", "/h\xff"}}, "nullopt"},
    };
    // The variable and its fallback under HOME are arguments, so the cache directory stands for
    // any base that follows this rule.
    for (const auto& c : cas)
        EXPECT_EQ(texte(dossier_base_xdg(lecteur(c.variables), "XDG_CACHE_HOME", ".cache")), c.attendu) << c.nom;
    EXPECT_EQ(texte(dossier_execution_xdg(lecteur({{"XDG_RUNTIME_DIR", "/run/user/1"}}))), "/run/user/1");
    // The runtime directory has no fallback: HOME is set and absolute, yet a relative value still
    // gives nothing.
    EXPECT_EQ(texte(dossier_execution_xdg(lecteur({{"XDG_RUNTIME_DIR", "run"}, {"HOME", "/h"}}))), "nullopt");
    EXPECT_EQ(texte(dossier_execution_xdg(lecteur({{"HOME", "/h"}}))), "nullopt");
    EXPECT_EQ(dossier_temporaire(lecteur({{"TMPDIR", "/t"}})), "/t");
    // Unlike the icon directory's XDG_RUNTIME_DIR, there is no second variable to try: a TMPDIR
    // that is relative, empty or missing leads straight to "/tmp".
    EXPECT_EQ(dossier_temporaire(lecteur({{"TMPDIR", "t"}})), "/tmp");
    EXPECT_EQ(dossier_temporaire(lecteur({{"TMPDIR", ""}})), "/tmp");
    EXPECT_EQ(dossier_temporaire(lecteur({})), "/tmp");
}

TEST(Dossiers, LignesDeUserDirs) {
    using D = DossierUtilisateur;
    // The field texte holds the content of a user-dirs file; the call texte(...) in the loop is
    // the helper declared above.
    struct CasLigne {
        const char* nom;
        std::string texte;
        D quel;
        std::string attendu;
    };
    // After $HOME must come a slash or the closing quote, which is why "$HOMEX/d" is refused.
    // Accepted values lose their trailing slash and are normalised: "$HOME/./x/../Public" gives
    // "/home/u/Public". The length 28 in the NUL row covers the whole line with its closing quote,
    // so the NUL is the one reason to refuse it.
    const std::vector<CasLigne> cas = {
        {"sous HOME", "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n", D::Telechargements, "/home/u/Telechargements"},
        {"HOME seul", "XDG_MUSIC_DIR=\"$HOME\"", D::Musique, "/home/u"},
        {"HOME/", "XDG_MUSIC_DIR=\"$HOME/\"", D::Musique, "/home/u"},
        {"absolu", "XDG_PICTURES_DIR=\"/data/photos/\"", D::Images, "/data/photos"},
        {"blancs autour", "  \tXDG_VIDEOS_DIR = \"$HOME/Videos\"  # fin", D::Videos, "/home/u/Videos"},
        {"guillemet echappe", "XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"", D::Documents, "/home/u/a\"b"},
        {"la derniere ligne compte", "XDG_TEMPLATES_DIR=\"$HOME/A\"\nXDG_TEMPLATES_DIR=\"$HOME/B\"\n", D::Modeles,
         "/home/u/B"},
        {"normalise", "XDG_PUBLICSHARE_DIR=\"$HOME/./x/../Public\"", D::Public, "/home/u/Public"},
        {"UTF-8", "XDG_DESKTOP_DIR=\"$HOME/Área de trabalho\"", D::Bureau, "/home/u/Área de trabalho"},
        {"fin de ligne CRLF", "XDG_DESKTOP_DIR=\"$HOME/B\"\r", D::Bureau, "/home/u/B"},
        // Refused lines: the key keeps what an earlier valid line said, or nothing.
        {"relatif", "XDG_DOWNLOAD_DIR=\"Downloads\"", D::Telechargements, "nullopt"},
        {"autre variable", "XDG_DOWNLOAD_DIR=\"$XDG_DATA_HOME/d\"", D::Telechargements, "nullopt"},
        {"HOME colle", "XDG_DOWNLOAD_DIR=\"$HOMEX/d\"", D::Telechargements, "nullopt"},
        {"sans guillemets", "XDG_DOWNLOAD_DIR=$HOME/d", D::Telechargements, "nullopt"},
        {"guillemet non ferme", "XDG_DOWNLOAD_DIR=\"$HOME/d", D::Telechargements, "nullopt"},
        {"commentaire", "# XDG_DOWNLOAD_DIR=\"$HOME/d\"", D::Telechargements, "nullopt"},
        {"autre cle", "XDG_DOWNLOADS_DIR=\"$HOME/d\"", D::Telechargements, "nullopt"},
        {"tabulation dans la valeur", "XDG_DOWNLOAD_DIR=\"$HOME/a\tb\"", D::Telechargements, "nullopt"},
        {"octet nul", std::string("XDG_DOWNLOAD_DIR=\"$HOME/a\0b\"", 28), D::Telechargements, "nullopt"},
        {"non UTF-8", "XDG_DOWNLOAD_DIR=\"$HOME/\xff\"", D::Telechargements, "nullopt"},
        {"trop long", "XDG_DOWNLOAD_DIR=\"/" + std::string(5000, 'a') + "\"", D::Telechargements, "nullopt"},
        {"une mauvaise ligne n'efface pas la bonne", "XDG_DOWNLOAD_DIR=\"$HOME/bon\"\nXDG_DOWNLOAD_DIR=\"mauvais\"\n",
         D::Telechargements, "/home/u/bon"},
        {"vide", "", D::Telechargements, "nullopt"},
    };
    // The content and the home directory are passed in, so the line rules are tested without a
    // file or an environment.
    for (const auto& c : cas)
        EXPECT_EQ(texte(lire_dossier_utilisateur(c.texte, c.quel, "/home/u")), c.attendu) << c.nom;
}

TEST(Dossiers, DossiersDeLUtilisateurDepuisLeFichierOuLeRepliDuStandard) {
    test::DossierTemporaire racine;
    const std::string home = (racine / "h").string();
    const auto fichier = racine / "h/.config/user-dirs.dirs";
    // An ofstream does not create missing directories and would fail without a word, so the parent
    // has to exist before the first write.
    fs::create_directories(fichier.parent_path());
    const Variables env = {{"HOME", home}};
    // The file is rewritten between calls and the expected answers change with it, so the function
    // must read it again each time; a result kept from an earlier call would fail this test.
    auto dossier = [](const Variables& v, DossierUtilisateur quel) {
        return texte(dossier_utilisateur(lecteur(v), quel));
    };

    // No file: the desktop under HOME, the others HOME itself.
    EXPECT_EQ(dossier(env, DossierUtilisateur::Bureau), home + "/Desktop");
    EXPECT_EQ(dossier(env, DossierUtilisateur::Telechargements), home);

    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next lookup reads it.
    std::ofstream(fichier) << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"
                              "XDG_DESKTOP_DIR=\"relatif\"\n";
    EXPECT_EQ(dossier(env, DossierUtilisateur::Telechargements), home + "/Telechargements");
    EXPECT_EQ(dossier(env, DossierUtilisateur::Bureau), home + "/Desktop");  // its line is refused
    // The fallback is decided key by key: a file that is present but has no music line still gives
    // HOME for music.
    EXPECT_EQ(dossier(env, DossierUtilisateur::Musique), home);

    // The file is looked for under XDG_CONFIG_HOME when it is absolute.
    const auto ailleurs = racine / "c/user-dirs.dirs";
    fs::create_directories(ailleurs.parent_path());
    std::ofstream(ailleurs) << "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
    EXPECT_EQ(
        dossier({{"HOME", home}, {"XDG_CONFIG_HOME", (racine / "c").string()}}, DossierUtilisateur::Telechargements),
        "/srv/dl");
    // A relative XDG_CONFIG_HOME is ignored, so the file under HOME/.config, still in place,
    // answers again.
    EXPECT_EQ(dossier({{"HOME", home}, {"XDG_CONFIG_HOME", "c"}}, DossierUtilisateur::Telechargements),
              home + "/Telechargements");

    // A file larger than the bound is not read at all; a FIFO is not waited for.
    std::ofstream(fichier) << "XDG_DOWNLOAD_DIR=\"$HOME/T\"\n" << std::string(kTailleMaxDossiersUtilisateur, '#');
    // The valid line comes first, so reading just the start of the file would give HOME/T. Getting
    // HOME shows that nothing from an oversized file is used.
    EXPECT_EQ(dossier(env, DossierUtilisateur::Telechargements), home);
    // mkfifo fails when the name already exists, so the regular file has to go first.
    fs::remove(fichier);
    // Nothing opens the writing end, so a plain blocking open for reading would hang here. The
    // assertion matters because, with no FIFO made, the next line would pass just as well for a
    // missing file.
    ASSERT_EQ(::mkfifo(fichier.c_str(), 0600), 0);
    EXPECT_EQ(dossier(env, DossierUtilisateur::Telechargements), home);

    // A relative home gives no directory at all.
    EXPECT_EQ(dossier({{"HOME", "h"}}, DossierUtilisateur::Telechargements), "nullopt");
}

TEST(Environnement, LeLecteurDuProcessusLitGetenv) {
    // These change the environment of the whole test process, hence the names used by this test
    // alone and the removal at the end. The absent name is unset explicitly, in case the caller's
    // environment holds it.
    ASSERT_EQ(::setenv("PONDHAVEN_TEST_VARIABLE", "valeur", 1), 0);
    ASSERT_EQ(::setenv("PONDHAVEN_TEST_VIDE", "", 1), 0);
    ::unsetenv("PONDHAVEN_TEST_ABSENTE");
    const LireVariable lire = variables_du_processus();
    EXPECT_EQ(lire("PONDHAVEN_TEST_VARIABLE"), "valeur");
    // Empty and unset must stay distinct in the reader, because the directory rules depend on it:
    // for the configuration directory an empty HOME gives a path and a missing one gives nothing.
    EXPECT_EQ(lire("PONDHAVEN_TEST_VIDE"), "");
    EXPECT_EQ(lire("PONDHAVEN_TEST_ABSENTE"), std::nullopt);
    ::unsetenv("PONDHAVEN_TEST_VARIABLE");
    ::unsetenv("PONDHAVEN_TEST_VIDE");
}

}  // namespace
}  // namespace pondhaven
