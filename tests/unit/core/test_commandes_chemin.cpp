// The path commands as the page calls them: through the dispatcher, with
// their argument shapes, their refusals and every directory name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "appel_commande.hpp"
#include "common/horloge.hpp"
#include "contexte_essai.hpp"
#include "core/commandes_chemin.hpp"
#include "dossier_temporaire.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

// Each test first calls preparer, which fills m_table with the path commands bound to one made-up
// environment, then sends commands with appel and compares the text that comes back. Calling appel
// before preparer would find an empty table.
class CommandesChemin : public ::testing::Test {
protected:
    // Can be called again within a test to change the environment, as the last test does. The
    // variables are set on the context before the commands are built from it, so the commands read
    // the test's values and not those the context came with.
    void preparer(test::Variables variables) {
        ContexteShell contexte = test::contexte_essai(m_horloge);
        contexte.variables = test::lecteur(std::move(variables));
        // Starting from a new table leaves no command bound to the variables of an earlier
        // preparation.
        m_table = TableCommandes{};
        // Taken by non-const reference so that each command can be moved into the table.
        for (auto& c : commandes_chemin(contexte)) m_table.ajouter(std::move(c));
    }
    // The reply as text: the JSON value, or "!" + the error.
    std::string appel(const std::string& commande, const Json& arguments) {
        // The full name, such as "plugin:path|join", is both the key looked up in the table and
        // the name the context carries, so cases need give only the short part.
        ContexteAppel contexte;
        contexte.commande = "plugin:path|" + commande;
        contexte.label = "main";
        const auto r = test::reponse_immediate(m_table, contexte.commande, arguments, contexte, m_executeur);
        // A string reply keeps its JSON quotes and a boolean has none. No JSON value starts with
        // "!", so a refusal can never pass for a value in a comparison.
        return r ? r->dump() : "!" + r.erreur();
    }

    // Declared before the table. Members are destroyed in reverse order, so the clock and the
    // executor outlive the commands.
    HorlogeVirtuelle m_horloge;
    ExecuteurDirect m_executeur;
    TableCommandes m_table;
};

// Covers the accepted shapes of each command that works on the path text alone; resolve_directory
// has its own tests below.
TEST_F(CommandesChemin, ChaqueCommandeAvecSesArguments) {
    preparer({{"HOME", "/home/u"}});
    struct Cas {
        // The short name; appel adds the "plugin:path|" prefix.
        const char* commande;
        Json arguments;
        std::string attendu;
    };
    // A null ext counts as no ext, and extname keeps only the last extension with its dot, so
    // "/a/b.tar.gz" gives ".gz". Joining "/a", "b" and "../c" makes "/a/b/../c", hence "/a/c",
    // while joining nothing gives ".". Normalizing keeps a final slash. Resolving starts from "/"
    // when no part is absolute, and "/x" with "../../y" stops climbing at the root, giving "/y".
    const std::vector<Cas> cas = {
        {"basename", {{"path", "/a/b.txt"}}, R"("b.txt")"},
        {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, R"("b")"},
        {"basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, R"("b.txt")"},
        {"dirname", {{"path", "/a/b.txt"}}, R"("/a")"},
        {"extname", {{"path", "/a/b.tar.gz"}}, R"(".gz")"},
        {"is_absolute", {{"path", "/a"}}, "true"},
        {"is_absolute", {{"path", "a"}}, "false"},
        {"join", {{"paths", {"/a", "b", "../c"}}}, R"("/a/c")"},
        {"join", {{"paths", Json::array()}}, R"(".")"},
        {"normalize", {{"path", "/a//b/./../c/"}}, R"("/a/c/")"},
        {"resolve", {{"paths", {"a", "b"}}}, R"("/a/b")"},
        {"resolve", {{"paths", {"/x", "../../y"}}}, R"("/y")"},
    };
    for (const auto& c : cas) EXPECT_EQ(appel(c.commande, c.arguments), c.attendu) << c.commande << c.arguments;
}

// Wrong shapes get the common refusal, which names the command, the key and the expected type. An
// optional key says "une chaine ou null" where a required one says "une chaine".
TEST_F(CommandesChemin, LesArgumentsMalFormesSontRefusesAvantLeCorps) {
    preparer({{"HOME", "/home/u"}});
    struct Cas {
        const char* commande;
        Json arguments;
        std::string attendu;
    };
    // Carries the "!" that appel puts before an error. Each case adds its command name and the
    // rest of the sentence.
    const std::string refus = "!arguments invalides pour la commande plugin:path|";
    // A missing key and a key of the wrong type are told apart: {"chemin": "/a"} is reported as
    // "path" missing, not as an unknown key. One element that is not a string, like the 2 in
    // ["/a", 2], refuses the whole array.
    const std::vector<Cas> cas = {
        {"basename", Json::object(), refus + "basename : cle \"path\" manquante"},
        {"basename", {{"path", 3}}, refus + "basename : cle \"path\" invalide : une chaine attendu"},
        {"basename",
         {{"path", "a"}, {"ext", 1}},
         refus + "basename : cle \"ext\" invalide : une chaine ou null attendu"},
        {"dirname", {{"chemin", "/a"}}, refus + "dirname : cle \"path\" manquante"},
        {"join", {{"paths", "/a/b"}}, refus + "join : cle \"paths\" invalide : un tableau de chaines attendu"},
        {"join", {{"paths", {"/a", 2}}}, refus + "join : cle \"paths\" invalide : un tableau de chaines attendu"},
        {"resolve", {{"paths", {{"a"}}}}, refus + "resolve : cle \"paths\" invalide : un tableau de chaines attendu"},
        {"resolve_directory",
         {{"directory", 5}},
         refus + "resolve_directory : cle \"directory\" invalide : une chaine attendu"},
        {"resolve_directory",
         {{"directory", "downloads"}, {"path", false}},
         refus + "resolve_directory : cle \"path\" invalide : une chaine ou null attendu"},
    };
    for (const auto& c : cas) EXPECT_EQ(appel(c.commande, c.arguments), c.attendu) << c.commande << c.arguments;
}

// These arguments have the right shape, so the refusal comes from the command itself and starts
// with "path|", without the "arguments invalides" sentence of the test above.
TEST_F(CommandesChemin, LesCheminsHostilesRecoiventUneErreurClaire) {
    preparer({{"HOME", "/home/u"}});
    // 1 << 20 is 1,048,576 bytes, far over the 4096 allowed.
    const std::string long_ = std::string(1 << 20, 'a');
    // The length must be given: built from the literal alone, the string would stop at the zero
    // byte and hold just "a".
    const std::string nul("a\0b", 3);
    const std::string trop_long = "chemin trop long (plus de 4096 octets)";
    struct Cas {
        const char* commande;
        Json arguments;
        std::string attendu;
    };
    // One bad part is enough to refuse a list, and ext is held to the same length limit as path.
    // The 65 parts are one more than the 64 allowed. "\xc3" opens a two-byte UTF-8 sequence whose
    // second byte never comes.
    const std::vector<Cas> cas = {
        {"basename", {{"path", long_}}, "!path|basename : " + trop_long},
        {"basename", {{"path", "a"}, {"ext", long_}}, "!path|basename : " + trop_long},
        {"dirname", {{"path", nul}}, "!path|dirname : chemin avec un octet nul"},
        {"extname", {{"path", "\xc3"}}, "!path|extname : chemin qui n'est pas de l'UTF-8 valide"},
        {"normalize", {{"path", long_}}, "!path|normalize : " + trop_long},
        {"is_absolute", {{"path", nul}}, "!path|is_absolute : chemin avec un octet nul"},
        {"join", {{"paths", {"a", long_}}}, "!path|join : " + trop_long},
        {"join", {{"paths", std::vector<std::string>(65, "a")}}, "!path|join : trop de parties (plus de 64)"},
        {"resolve", {{"paths", {nul}}}, "!path|resolve : chemin avec un octet nul"},
        {"resolve_directory", {{"directory", "downloads"}, {"path", long_}}, "!path|resolve_directory : " + trop_long},
        {"resolve_directory",
         {{"directory", "downloads"}, {"path", nul}},
         "!path|resolve_directory : chemin avec un octet nul"},
        // ".." past the root is the root: no error, and nothing above "/".
        {"normalize", {{"path", "/../../../etc"}}, R"("/etc")"},
        {"normalize", {{"path", ""}}, R"(".")"},
    };
    // Only the command is printed on failure, since some arguments are a mebibyte long and another
    // is not valid UTF-8.
    for (const auto& c : cas) EXPECT_EQ(appel(c.commande, c.arguments), c.attendu) << c.commande;
}

// Checks each directory name against a home of its own, with a user-dirs.dirs file and a mix of
// usable and unusable variables.
TEST_F(CommandesChemin, ChaqueDossierNommeSelonLesReglesDuBureau) {
    test::DossierTemporaire racine;
    const std::string h = (racine / "h").string();
    fs::create_directories(racine / "h/.config");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a command reads it. "$HOME" is written literally and must be replaced by the home
    // when read; "/srv/public" is already absolute and stays as it is.
    std::ofstream(racine / "h/.config/user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\nXDG_PICTURES_DIR=\"$HOME/Images\"\n"
           "XDG_MUSIC_DIR=\"$HOME/Musique\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
           "XDG_PUBLICSHARE_DIR=\"/srv/public\"\nXDG_TEMPLATES_DIR=\"$HOME/Modeles\"\n";
    const std::string id = "fr.pondhavn.dashboard";
    struct Cas {
        const char* nom;
        std::string attendu;
    };
    // The order matters, because the names are compared as a list with noms_dossiers_page() below.
    // The app entries are the base folder plus the identifier, and appLog adds "/logs" after it.
    const std::vector<Cas> cas = {
        {"appConfig", h + "/.config/" + id},
        {"appData", "/x/data/" + id},
        {"appLocalData", "/x/data/" + id},
        {"appCache", h + "/.cache/" + id},
        {"appLog", h + "/.local/state/" + id + "/logs"},
        {"home", h},
        {"desktop", h + "/Bureau"},
        {"documents", h + "/Documents"},
        {"downloads", h + "/Telechargements"},
        {"pictures", h + "/Images"},
        {"music", h + "/Musique"},
        {"videos", h + "/Videos"},
        {"public", "/srv/public"},
        {"templates", h + "/Modeles"},
        {"cache", h + "/.cache"},
        {"config", h + "/.config"},
        {"data", "/x/data"},
        {"localData", "/x/data"},
        {"runtime", "/run/user/1000"},
        {"temp", "/tmp"},
        {"fonts", "/x/data/fonts"},
        {"executables", h + "/.local/bin"},
    };
    // The table covers every name the command knows, and only those.
    std::vector<std::string> noms;
    for (const auto& c : cas) noms.push_back(c.nom);
    std::vector<std::string> connus;
    for (auto n : noms_dossiers_page()) connus.emplace_back(n);
    EXPECT_EQ(noms, connus);

    // The relative XDG_CACHE_HOME and TMPDIR must be ignored, which is why the cases expect the
    // home's ".cache" and "/tmp". The configuration and state folders have no variable here and
    // also fall back under the home.
    preparer({{"HOME", h},
              {"XDG_DATA_HOME", "/x/data"},
              {"XDG_CACHE_HOME", "relatif"},
              {"XDG_RUNTIME_DIR", "/run/user/1000"},
              {"TMPDIR", "tmp-relatif"}});
    for (const auto& c : cas) {
        // The expected path goes through the same JSON writer as the reply, so quoting and
        // escaping agree whatever the temporary folder is called.
        EXPECT_EQ(appel("resolve_directory", {{"directory", c.nom}}), Json(c.attendu).dump()) << c.nom;
    }
}

// The path is judged by where it ends, not by whether it contains "..".
TEST_F(CommandesChemin, UnCheminSousLeDossierNEnSortPas) {
    preparer({{"HOME", "/home/u"}});
    struct Cas {
        Json arguments;
        std::string attendu;
    };
    // "a/../b" under home ends at "/home/u/b" and is accepted. "a/../../token.dat" enters a, comes
    // back to the folder, then climbs one above it and is refused. A null or empty path gives the
    // folder itself. Names are case-sensitive, so "Downloads" is unknown, and runtime has no
    // fallback when its variable is absent.
    const std::vector<Cas> cas = {
        {{{"directory", "appData"}, {"path", "cache/a.json"}},
         R"("/home/u/.local/share/fr.pondhavn.dashboard/cache/a.json")"},
        {{{"directory", "appData"}, {"path", nullptr}}, R"("/home/u/.local/share/fr.pondhavn.dashboard")"},
        {{{"directory", "appData"}, {"path", ""}}, R"("/home/u/.local/share/fr.pondhavn.dashboard")"},
        {{{"directory", "home"}, {"path", "a/../b"}}, R"("/home/u/b")"},
        {{{"directory", "home"}, {"path", ".."}}, "!path|resolve_directory : chemin qui sort du dossier : .."},
        {{{"directory", "appData"}, {"path", "a/../../token.dat"}},
         "!path|resolve_directory : chemin qui sort du dossier : a/../../token.dat"},
        {{{"directory", "home"}, {"path", "/etc/passwd"}},
         "!path|resolve_directory : chemin absolu refuse : /etc/passwd"},
        {{{"directory", "Downloads"}}, "!path|resolve_directory : dossier inconnu : Downloads"},
        {{{"directory", ""}}, "!path|resolve_directory : dossier inconnu : "},
        {{{"directory", "runtime"}}, "!path|resolve_directory : pas de dossier runtime : XDG_RUNTIME_DIR indefini"},
    };
    for (const auto& c : cas) EXPECT_EQ(appel("resolve_directory", c.arguments), c.attendu) << c.arguments;

    // Without a home, only what the environment names absolutely is known.
    preparer({{"HOME", "relatif"}, {"XDG_CONFIG_HOME", "/c"}});
    // A relative HOME is reported exactly like a missing one.
    EXPECT_EQ(appel("resolve_directory", {{"directory", "downloads"}}),
              "!path|resolve_directory : pas de dossier downloads : HOME indefini");
    EXPECT_EQ(appel("resolve_directory", {{"directory", "appConfig"}}), R"("/c/fr.pondhavn.dashboard")");
    // Neither TMPDIR nor a home is needed for this answer.
    EXPECT_EQ(appel("resolve_directory", {{"directory", "temp"}}), R"("/tmp")");
}

}  // namespace
}  // namespace pondhaven
