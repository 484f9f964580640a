/*
 * Checks the user's preferences and small system services: the onboarding marker, the
 * start-at-login entry, notifications, a few fixed replies and the choice of program path to
 * launch again. The fixture gives each test a temporary home and a map that stands in for the
 * environment, so the code under test finds its files only through the variables it is handed.
 * Most tests act through the public functions and then look at the files on disk, including states
 * changed by hand between calls.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "core/preferences.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

using test::DossierTemporaire;
using test::Variables;

// Expected messages are built from the error code at run time, because the wording belongs to the
// system's C library.
std::string message_systeme(int code) { return std::error_code(code, std::generic_category()).message(); }

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = m_dossier.chemin() / "home";
        // Only .config is created. The autostart folder below it is left to the code under test,
        // which may add that folder but not .config itself.
        std::filesystem::create_directories(m_home / ".config");
        m_variables["HOME"] = m_home.string();
    }

    std::filesystem::path marqueur() const { return m_home / ".local/share/fr.pondhavn.dashboard/onboarding.done"; }
    std::filesystem::path entree() const { return m_home / ".config/autostart/Pondhaven.desktop"; }

    // Builds a new object per call from the current variables, so a test changes m_variables first
    // and calls this afterwards. The program path comes from a callable that can fail, which one
    // test uses.
    DemarrageAuto demarrage(std::string programme = "/opt/pondhaven/pondhaven") const {
        return DemarrageAuto("Pondhaven", {}, test::lecteur(m_variables),
                             [programme]() -> Resultat<std::string> { return programme; });
    }

    DossierTemporaire m_dossier;
    std::filesystem::path m_home;
    Variables m_variables;
};

TEST_F(PreferencesTest, OnboardingMarkerIsWrittenReadAndRemoved) {
    const auto lire = [&] { return onboarding_get(test::lecteur(m_variables)); };
    const auto regler = [&](Introduction e) { return onboarding_set(test::lecteur(m_variables), e); };

    ASSERT_TRUE(lire().ok());
    EXPECT_FALSE(*lire());
    ASSERT_TRUE(regler(Introduction::a_refaire).ok()) << "removing a missing marker";
    ASSERT_TRUE(regler(Introduction::terminee).ok());
    EXPECT_EQ(test::lire(marqueur()), "1");
    EXPECT_TRUE(*lire());
    // An existing marker with other content is truncated to "1".
    test::ecrire(marqueur(), "longtemps");
    ASSERT_TRUE(regler(Introduction::terminee).ok());
    EXPECT_EQ(test::lire(marqueur()), "1");
    ASSERT_TRUE(regler(Introduction::a_refaire).ok());
    EXPECT_FALSE(std::filesystem::exists(marqueur()));
    EXPECT_FALSE(*lire());

    // Changes made by hand are seen: the whole data directory removed.
    ASSERT_TRUE(regler(Introduction::terminee).ok());
    std::filesystem::remove_all(marqueur().parent_path());
    // Reading creates the data directory again when it is missing, as the last check of this test
    // confirms. The answer is then false and not an error.
    ASSERT_TRUE(lire().ok());
    EXPECT_FALSE(*lire());
    EXPECT_TRUE(std::filesystem::is_directory(marqueur().parent_path()));
}

TEST_F(PreferencesTest, OnboardingCommandsReportDirectoryAndWriteErrors) {
    Variables sans_home;
    EXPECT_EQ(onboarding_get(test::lecteur(sans_home)).erreur(), "HOME indéfini");
    EXPECT_EQ(onboarding_set(test::lecteur(sans_home), Introduction::terminee).erreur(), "HOME indéfini");
    EXPECT_EQ(onboarding_set(test::lecteur(sans_home), Introduction::a_refaire).erreur(), "HOME indéfini");

    Variables home_fichier{{"HOME", (m_dossier.chemin() / "fichier").string()}};
    test::ecrire(m_dossier.chemin() / "fichier", "x");
    // HOME names a regular file here, so creating a directory below it fails with ENOTDIR.
    EXPECT_EQ(onboarding_get(test::lecteur(home_fichier)).erreur(), "mkdir: " + message_systeme(ENOTDIR));

    // Turns the marker itself into a directory that is not empty: opening it for writing fails
    // with EISDIR, and deleting it fails as well. One obstacle thus serves both the write error
    // and the ignored removal error.
    std::filesystem::create_directories(marqueur() / "occupe");
    auto ecrit = onboarding_set(test::lecteur(m_variables), Introduction::terminee);
    ASSERT_FALSE(ecrit.ok());
    EXPECT_EQ(ecrit.erreur(), "write onboarding: " + message_systeme(EISDIR));
    // A marker that cannot be deleted is ignored.
    EXPECT_TRUE(onboarding_set(test::lecteur(m_variables), Introduction::a_refaire).ok());
}

TEST_F(PreferencesTest, EnablingStartAtLoginWritesTheEightLinesOnce) {
    const std::string attendu =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Pondhaven\n"
        "Comment=Pondhavenstartup script\n"
        "Exec=/opt/pondhaven/pondhaven \n"
        "StartupNotify=false\n"
        "Terminal=false\n";
    const auto d = demarrage();
    ASSERT_TRUE(demarrage_actif(d).ok());
    EXPECT_FALSE(*demarrage_actif(d));
    // The second round finds the entry already there and must succeed with the same content.
    for (int fois = 0; fois < 2; ++fois) {
        auto reponse = regler_demarrage(d, ReglageDemarrage::actif);
        ASSERT_TRUE(reponse.ok()) << reponse.erreur();
        EXPECT_TRUE(*reponse);
    }
    EXPECT_EQ(test::lire(entree()), attendu);
    // Counts what is in the folder, so that a second entry or a leftover temporary file would be
    // noticed.
    const auto fichiers = std::distance(std::filesystem::directory_iterator(entree().parent_path()),
                                        std::filesystem::directory_iterator());
    EXPECT_EQ(fichiers, 1);
    EXPECT_TRUE(*demarrage_actif(d));

    // Removed by hand: seen at the next call.
    std::filesystem::remove(entree());
    EXPECT_FALSE(*demarrage_actif(d));
}

TEST_F(PreferencesTest, DisablingStartAtLoginRemovesTheEntryOrFindsNothingToDo) {
    const auto d = demarrage();
    auto sans_entree = regler_demarrage(d, ReglageDemarrage::inactif);
    ASSERT_TRUE(sans_entree.ok());
    // The reply is the state after the call, not whether something changed: it is false here with
    // nothing to remove, and false again below after a real removal.
    EXPECT_FALSE(*sans_entree);

    ASSERT_TRUE(regler_demarrage(d, ReglageDemarrage::actif).ok());
    auto retire = regler_demarrage(d, ReglageDemarrage::inactif);
    ASSERT_TRUE(retire.ok());
    EXPECT_FALSE(*retire);
    EXPECT_FALSE(std::filesystem::exists(entree()));
}

TEST_F(PreferencesTest, TheExecLineNamesTheAppImageWhenThereIsOne) {
    m_variables["APPIMAGE"] = "/home/u/Applications/Pondhaven-0.1.174.AppImage";
    ASSERT_TRUE(regler_demarrage(demarrage(), ReglageDemarrage::actif).ok());
    auto contenu = test::lire(entree());
    ASSERT_TRUE(contenu);
    // The surrounding newlines make this match the whole line, including the space that follows
    // the path. The program path given by the fixture is /opt/pondhaven/pondhaven, so APPIMAGE has
    // to win over it.
    EXPECT_NE(contenu->find("\nExec=/home/u/Applications/Pondhaven-0.1.174.AppImage \n"), std::string::npos);
}

TEST_F(PreferencesTest, EnablingFailsWithoutTheConfigDirectoryOrHome) {
    std::filesystem::remove_all(m_home / ".config");
    auto reponse = regler_demarrage(demarrage(), ReglageDemarrage::actif);
    ASSERT_FALSE(reponse.ok());
    // Without .config the folder cannot be made: only the last level is created, hence ENOENT, and
    // the check below makes sure that .config was not created on the way.
    EXPECT_EQ(reponse.erreur(), "dossier autostart : " + message_systeme(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(m_home / ".config"));

    m_variables.erase("HOME");
    EXPECT_EQ(regler_demarrage(demarrage(), ReglageDemarrage::actif).erreur(), "HOME indéfini");
    EXPECT_EQ(demarrage_actif(demarrage()).erreur(), "HOME indéfini");

    m_variables["HOME"] = m_home.string();
    auto sans_chemin = DemarrageAuto("Pondhaven", {}, test::lecteur(m_variables),
                                     []() -> Resultat<std::string> { return erreur("chemin inconnu"); });
    std::filesystem::create_directories(m_home / ".config");
    // .config exists again at this point, so the only thing left to fail is the program path. Its
    // error is passed on unchanged and no entry is written.
    EXPECT_EQ(regler_demarrage(sans_chemin, ReglageDemarrage::actif).erreur(), "chemin inconnu");
    EXPECT_FALSE(std::filesystem::exists(entree()));
}

// The write has to replace the link itself and not follow it. Otherwise a link left at a known
// path would redirect the write to another of the user's files.
TEST_F(PreferencesTest, TheMarkerAndTheAutostartEntryAreNeverWrittenThroughAPlantedLink) {
    struct Cas {
        const char* nom;
        std::filesystem::path chemin;
        std::function<Vide()> ecrire;
    };
    const Cas cas[] = {
        {"onboarding marker", marqueur(),
         [&] { return onboarding_set(test::lecteur(m_variables), Introduction::terminee); }},
        {"autostart entry", entree(),
         [&] {
             auto r = regler_demarrage(demarrage(), ReglageDemarrage::actif);
             // Drops the boolean reply and keeps the error, so that both writers share one
             // signature in the table.
             if (!r) return Vide(erreur(r.erreur()));
             return Vide();
         }},
    };
    for (const auto& c : cas) {
        // Two kinds of link: to an existing file, which must keep its content, and to a missing
        // one, which must not be created through the link.
        for (const bool pendant : {false, true}) {
            const auto victime = m_dossier.chemin() / "victime";
            std::filesystem::remove(victime);
            if (!pendant) test::ecrire(victime, "intact");
            std::filesystem::create_directories(c.chemin.parent_path());
            // Clears the regular file left by the previous round, since creating a link over an
            // existing name would throw.
            std::filesystem::remove(c.chemin);
            std::filesystem::create_symlink(victime, c.chemin);

            auto ecrit = c.ecrire();
            ASSERT_TRUE(ecrit.ok()) << c.nom << ": " << ecrit.erreur();
            EXPECT_EQ(test::lire(victime), pendant ? std::nullopt : std::optional<std::string>("intact"))
                << c.nom << (pendant ? " (dangling link)" : "");
            // Both checks are needed: is_regular_file follows links, so a link to an existing file
            // would pass it alone.
            EXPECT_FALSE(std::filesystem::is_symlink(c.chemin)) << c.nom;
            EXPECT_TRUE(std::filesystem::is_regular_file(c.chemin)) << c.nom;
        }
    }
    EXPECT_EQ(test::lire(marqueur()), "1");
    EXPECT_EQ(test::lire(entree()), *demarrage().contenu_entree());
}

TEST_F(PreferencesTest, AProgramPathThatIsNotUtf8IsNotWrittenIntoTheEntry) {
    // A desktop reads key files as UTF-8 text and would drop such an entry.
    for (const std::string programme : {"/opt/pond\xffhaven/pondhaven", "/opt/\xc3(/p", "/opt/p\xe9"}) {
        auto refuse = regler_demarrage(demarrage(programme), ReglageDemarrage::actif);
        ASSERT_FALSE(refuse.ok()) << programme;
        EXPECT_EQ(refuse.erreur(), "entree de demarrage : chemin du programme non UTF-8");
        EXPECT_FALSE(std::filesystem::exists(entree()));
    }
}

// The result goes through two readings in a desktop entry: first the string escapes of the key
// file, then the quoting rules of Exec. Each layer has its own backslashes, which is why they pile
// up.
TEST(ArgumentExec, KeepsPlainPathsAndQuotesReservedCharacters) {
    struct Cas {
        std::string entree, attendu;
    };
    // A quote, dollar or backquote gets two backslashes, one for quoting that is then doubled for
    // the file; a backslash in the path becomes four by the same two steps. A percent sign is
    // doubled without quotes, since a single one would start a field code. A newline becomes the
    // two characters \n inside quotes. Other control bytes are quoted but left as they are. The
    // literals with \x01 are split because a following "b" would be read as part of the hex
    // escape.
    const Cas cas[] = {
        {"/usr/bin/pondhaven", "/usr/bin/pondhaven"},
        {"/opt/Pondhaven-0.1.174_x86-64.AppImage", "/opt/Pondhaven-0.1.174_x86-64.AppImage"},
        {"/home/u/Mes Applis/pondhaven", "\"/home/u/Mes Applis/pondhaven\""},
        {"/tmp/a\"b$c`d", "\"/tmp/a\\\\\"b\\\\$c\\\\`d\""},
        {"/tmp/a\\b", "\"/tmp/a\\\\\\\\b\""},
        {"/tmp/100%", "/tmp/100%%"},
        {"/tmp/x\nExec=/bin/evil", "\"/tmp/x\\nExec=/bin/evil\""},
        {"/tmp/x;rm", "\"/tmp/x;rm\""},
        {"/tmp/a\tb", "\"/tmp/a\\tb\""},
        {"/tmp/a\rb", "\"/tmp/a\\rb\""},
        {"/tmp/a\x01"
         "b\x7f",
         "\"/tmp/a\x01"
         "b\x7f\""},
        {"/tmp/a=b,c+d@e:f", "/tmp/a=b,c+d@e:f"},
        {"/tmp/\u00e9t\u00e9", "/tmp/\u00e9t\u00e9"},
        {"", "\"\""},
    };
    for (const auto& c : cas) {
        const std::string sortie = argument_exec(c.entree);
        EXPECT_EQ(sortie, c.attendu) << c.entree;
        // A raw line break would end the Exec line and let the rest of the path count as a new
        // key, as the row with "Exec=/bin/evil" tries.
        for (const char interdit : {'\n', '\r', '\t'}) EXPECT_EQ(sortie.find(interdit), std::string::npos) << c.entree;
    }
}

class NotificateurEnregistreur final : public Notificateur {
public:
    Vide notifier(const std::string& titre, const std::string& corps) override {
        // Records before the failure is reported, so refused notifications are in the list too.
        recus.emplace_back(titre, corps);
        if (echec) return erreur(*echec);
        return {};
    }
    std::vector<std::pair<std::string, std::string>> recus;
    std::optional<std::string> echec;
};

TEST(Notifier, HandsTitleAndBodyOverEvenWhenEmptyAndRepliesTheServiceError) {
    NotificateurEnregistreur service;
    EXPECT_TRUE(notifier(service, "Titre", "Corps du message").ok());
    EXPECT_TRUE(notifier(service, "", "").ok());
    service.echec = "service de notification absent";
    auto refuse = notifier(service, "T", "C");
    ASSERT_FALSE(refuse.ok());
    EXPECT_EQ(refuse.erreur(), "service de notification absent");
    const std::vector<std::pair<std::string, std::string>> attendu{{"Titre", "Corps du message"}, {"", ""}, {"T", "C"}};
    EXPECT_EQ(service.recus, attendu);
}

// Escaping does not look for text that is already escaped: "&amp;" becomes "&amp;amp;", so the
// reader sees exactly what was passed in. Quotes stay as they are, and a plain-text service gets
// the body untouched, since it would show the entities literally.
TEST(Notifier, TheBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
    struct Cas {
        std::string corps, balisage;
    };
    const Cas cas[] = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"Serveurs < 5 & bots > 2", "Serveurs &lt; 5 &amp; bots &gt; 2"},
        {"<b>pas gras</b>", "&lt;b&gt;pas gras&lt;/b&gt;"},
        {"deja &amp; echappe", "deja &amp;amp; echappe"},
        {"guillemets \"doubles\" et 'simples'", "guillemets \"doubles\" et 'simples'"},
        {"\u00e9t\u00e9 \u00ab \u00c9tang \u00bb", "\u00e9t\u00e9 \u00ab \u00c9tang \u00bb"},
        {"", ""},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(corps_de_notification(c.corps, BalisageCorps::balisage), c.balisage) << c.corps;
        EXPECT_EQ(corps_de_notification(c.corps, BalisageCorps::texte), c.corps) << c.corps;
    }
}

TEST(RequetesFixes, AnswerTheSameWhateverTheInput) {
    for (const std::string raison : {"", "Confirmer le paiement", "\u00e9"}) {
        auto reponse = biometric_confirm(raison);
        ASSERT_FALSE(reponse.ok());
        EXPECT_EQ(reponse.erreur(), "Confirmation biometrique indisponible sur ce systeme");
    }
    EXPECT_EQ(distribution(), "site");
    EXPECT_EQ(update_obstacle(), std::nullopt);
}

// An absolute APPIMAGE comes first, because the program's own link then points into a temporary
// mount. Otherwise the link is used with its " (deleted)" ending removed, and a path that is not
// absolute gives nothing.
TEST(ProgrammeARelancer, LaCopieInstalleeMaintenant) {
    struct Cas {
        std::optional<std::string> appimage;
        std::optional<std::string> lien;
        std::optional<std::string> attendu;
    };
    const std::vector<Cas> cas{
        {std::nullopt, "/usr/bin/pondhaven", "/usr/bin/pondhaven"},
        // The file was replaced by a package install: its new copy is run.
        {std::nullopt, "/usr/bin/pondhaven (deleted)", "/usr/bin/pondhaven"},
        {"/home/a/Pondhaven.AppImage", "/tmp/.mount_x/usr/bin/pondhaven", "/home/a/Pondhaven.AppImage"},
        // A relative or empty APPIMAGE names nothing.
        {"Pondhaven.AppImage", "/usr/bin/pondhaven", "/usr/bin/pondhaven"},
        {"", "/usr/bin/pondhaven", "/usr/bin/pondhaven"},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "pondhaven", std::nullopt},
    };
    for (const auto& c : cas) {
        const LireVariable variables = [&](const std::string& nom) -> std::optional<std::string> {
            if (nom == "APPIMAGE") return c.appimage;
            return std::nullopt;
        };
        EXPECT_EQ(programme_a_relancer(variables, c.lien), c.attendu)
            << c.appimage.value_or("-") << " | " << c.lien.value_or("-");
    }
}

// The handler launcher written at start-up must still start the program
// once it has ended: an AppImage copy names its AppImage.
TEST(ProgrammeLancable, LAppImagePlutotQueSonMontage) {
    // Takes the two inputs, the APPIMAGE value and the outcome of reading the program path, then
    // calls the returned function at once. The lambdas copy their values, so they do not depend on
    // the parameters' lifetime.
    const auto lancable = [](std::optional<std::string> appimage, Resultat<std::string> lu) {
        auto variables = [appimage](const std::string& nom) -> std::optional<std::string> {
            return nom == "APPIMAGE" ? appimage : std::nullopt;
        };
        return chemin_programme_lancable(variables, [lu] { return lu; })();
    };
    EXPECT_EQ(lancable("/home/a/Pondhaven.AppImage", std::string("/tmp/.mount_x/usr/bin/pondhaven")).valeur(),
              "/home/a/Pondhaven.AppImage");
    // With an AppImage the program path is not needed, so a failure to read it does not matter.
    EXPECT_EQ(lancable("/home/a/Pondhaven.AppImage", erreur("chemin du programme : x")).valeur(),
              "/home/a/Pondhaven.AppImage");
    EXPECT_EQ(lancable(std::nullopt, std::string("/usr/bin/pondhaven (deleted)")).valeur(), "/usr/bin/pondhaven");
    EXPECT_EQ(lancable(std::nullopt, erreur("chemin du programme : x")).erreur(), "chemin du programme : x");
    // Unlike programme_a_relancer, which returns nothing for a relative path, this reports an
    // error that names it.
    EXPECT_EQ(lancable(std::nullopt, std::string("pondhaven")).erreur(), "chemin du programme relatif : pondhaven");
}

}  // namespace
}  // namespace pondhaven
