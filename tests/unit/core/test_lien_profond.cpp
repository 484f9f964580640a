/*
 * Follows a deep link from the command line to the page, and the declaration of its scheme to the
 * desktop. lien_des_arguments() picks the link out of the arguments, a second launch passes it on
 * and shows the window, and LienCourant keeps the last one accepted. Registration writes a
 * launcher and runs the desktop tools; when a step fails, the repair looks for an installed
 * launcher and the outcome is told in one line. The fixture replaces the environment and the
 * command runner and works in a temporary directory, while the last test runs the real tools.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "commande_shell.hpp"
#include "core/lien_profond.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "journal_temoin.hpp"

namespace pondhaven {
namespace {

using test::DossierTemporaire;
using test::ecrire;
using test::lire;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// The first argument is the program's own name, so a link has to be the second and last one. One
// more argument rejects the link, whichever side it stands on.
TEST(LienProfond, ALinkIsTakenOnlyFromASingleArgumentOfTheScheme) {
    struct Cas {
        const char* nom;
        Args arguments;
        std::optional<std::string> attendu;
    };
    // The link comes back as written, capitals included. The last four cases hold bytes that are
    // not UTF-8: E9 followed by a dash, C3 without its second byte, C0 AF as an overlong slash,
    // and ED A0 80 as a surrogate.
    const Cas cas[] = {
        {"sans argument", {"/usr/bin/pondhaven"}, std::nullopt},
        {"liste vide", {}, std::nullopt},
        {"un lien",
         {"/usr/bin/pondhaven", "pondhavn://serveur/bots/42?onglet=logs#fin"},
         "pondhavn://serveur/bots/42?onglet=logs#fin"},
        {"schema seul", {"pondhaven", "pondhavn:"}, "pondhavn:"},
        {"schema en capitales (normalise par l'analyse)", {"pondhaven", "PondHavn://serveur"}, "PondHavn://serveur"},
        {"un lien puis un autre argument", {"pondhaven", "pondhavn://serveur", "--autre"}, std::nullopt},
        {"un autre argument puis un lien", {"pondhaven", "--autre", "pondhavn://serveur"}, std::nullopt},
        {"autre schema", {"pondhaven", "https://pondhavn.fr/"}, std::nullopt},
        {"schema voisin", {"pondhaven", "pondhavnx://serveur"}, std::nullopt},
        {"prefixe sans deux-points", {"pondhaven", "pondhavn//serveur"}, std::nullopt},
        {"chemin de fichier", {"pondhaven", "/tmp/pondhavn://x"}, std::nullopt},
        {"option", {"pondhaven", "--pondhavn://x"}, std::nullopt},
        {"espace", {"pondhaven", "pondhavn://serveur /etc/passwd"}, std::nullopt},
        {"retour a la ligne", {"pondhaven", "pondhavn://serveur\n"}, std::nullopt},
        {"vide", {"pondhaven", ""}, std::nullopt},
        {"UTF-8", {"pondhaven", "pondhavn://caf\xc3\xa9"}, "pondhavn://caf\xc3\xa9"},
        {"octet latin-1", {"pondhaven", "pondhavn://caf\xe9-\xff"}, std::nullopt},
        {"sequence tronquee", {"pondhaven", "pondhavn://x\xc3"}, std::nullopt},
        {"forme trop longue", {"pondhaven", "pondhavn://\xc0\xaf"}, std::nullopt},
        {"demi-paire UTF-16", {"pondhaven", "pondhavn://\xed\xa0\x80"}, std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(lien_des_arguments(c.arguments), c.attendu) << c.nom;
}

TEST(LienProfond, OnlyALoneLinkOfTheSchemeThatIsNotUtf8IsReported) {
    struct Cas {
        const char* nom;
        Args arguments;
        std::optional<std::string> ligne;
    };
    const Cas cas[] = {
        {"lien latin-1", {"p", "pondhavn://caf\xe9-\xff"}, "[lien] lien ignore : pas en UTF-8 (octet 14)"},
        {"lien UTF-8", {"p", "pondhavn://caf\xc3\xa9"}, std::nullopt},
        {"autre schema", {"p", "https://caf\xe9"}, std::nullopt},
        {"deux arguments", {"p", "pondhavn://caf\xe9", "x"}, std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(refus_lien_non_utf8(c.arguments), c.ligne) << c.nom;
}

TEST(LienProfond, TheSchemeParserCanBeSuppliedByThePlatform) {
    const SchemaUrl toujours_autre = [](std::string_view) { return std::optional<std::string>("https"); };
    const SchemaUrl pas_une_url = [](std::string_view) { return std::optional<std::string>(); };
    const SchemaUrl exact = [](std::string_view) { return std::optional<std::string>("pondhavn"); };
    EXPECT_EQ(lien_des_arguments({"p", "pondhavn://x"}, toujours_autre), std::nullopt);
    EXPECT_EQ(lien_des_arguments({"p", "pondhavn://x"}, pas_une_url), std::nullopt);
    // The text `x` has no scheme of its own; it is accepted because the supplied parser's answer
    // decides.
    EXPECT_EQ(lien_des_arguments({"p", "x"}, exact), "x");
}

TEST(LienProfond, ASecondLaunchHandsALinkToThePageThenShowsTheWindow) {
    struct Cas {
        const char* nom;
        Args arguments;
        // False passes a null LienCourant, which means that links are not handled.
        bool facilite;
        std::vector<std::string> attendu;
    };
    const Cas cas[] = {
        {"sans argument", {"pondhaven"}, true, {"afficher"}},
        {"un lien",
         {"pondhaven", "pondhavn://serveur/chemin"},
         true,
         {R"(deep-link://new-url ["pondhavn://serveur/chemin"])", "afficher"}},
        {"un lien et un autre argument", {"pondhaven", "pondhavn://serveur/chemin", "x"}, true, {"afficher"}},
        {"autre schema", {"pondhaven", "file:///etc/passwd"}, true, {"afficher"}},
        {"sans facilite de liens", {"pondhaven", "pondhavn://serveur/chemin"}, false, {"afficher"}},
        {"un lien qui n'est pas en UTF-8",
         {"pondhaven", "pondhavn://caf\xe9-\xff"},
         true,
         {"[lien] lien ignore : pas en UTF-8 (octet 14)", "afficher"}},
    };
    for (const auto& c : cas) {
        LienCourant courant;
        // One list receives page events, window calls and log lines, so the comparison also checks
        // their order: the link goes out before the window is shown.
        std::vector<std::string> journal;
        const ActionsSecondeInstance actions{[&](std::string_view evenement, const Json& charge) {
                                                 journal.push_back(std::string(evenement) + " " + charge.dump());
                                             },
                                             [&] { journal.push_back("afficher"); }};
        sur_seconde_instance(c.arguments, c.facilite ? &courant : nullptr, actions,
                             [&](const std::string& ligne) { journal.push_back(ligne); });
        EXPECT_EQ(journal, c.attendu) << c.nom;
        // The refused link also leaves two entries, so the count alone is not enough; the first
        // one must be the page event.
        const bool emis = c.attendu.size() == 2 && c.attendu[0].starts_with("deep-link");
        // The answer is an array holding the link, or JSON null while none has been accepted.
        EXPECT_EQ(courant.reponse_get_current(), emis ? Json::array({c.arguments[1]}) : Json(nullptr)) << c.nom;
    }
}

TEST(LienProfond, TheCurrentLinkIsReplacedByEachAcceptedLinkAndNeverCleared) {
    LienCourant courant;
    test::JournalTemoin temoin;
    const Journal journal = temoin.puits();
    lien_au_demarrage({"pondhaven", "pondhavn://caf\xe9"}, courant, journal);
    EXPECT_EQ(courant.reponse_get_current(), Json(nullptr));
    lien_au_demarrage({"pondhaven", "pondhavn://premier"}, courant, journal);
    EXPECT_EQ(courant.reponse_get_current(), Json::array({"pondhavn://premier"}));
    const ActionsSecondeInstance actions{[](std::string_view, const Json&) {}, [] {}};
    sur_seconde_instance({"pondhaven", "pondhavn://second"}, &courant, actions, journal);
    // A launch without a link, then one with a refused link, must both leave the second link in
    // place. The refused one has its bad byte right after the 11 bytes of the prefix, hence offset
    // 11 in the log.
    sur_seconde_instance({"pondhaven"}, &courant, actions, journal);
    sur_seconde_instance({"pondhaven", "pondhavn://\xff"}, &courant, actions, journal);
    EXPECT_EQ(courant.lien(), "pondhavn://second");
    EXPECT_EQ(temoin.lignes(), (std::vector<std::string>{"[lien] lien ignore : pas en UTF-8 (octet 14)",
                                                         "[lien] lien ignore : pas en UTF-8 (octet 11)"}));
}

TEST(LienProfond, TheExecValueQuotesTheProgramAsTheDesktopEntryFormatWants) {
    struct Cas {
        const char* chemin;
        const char* attendu;
    };
    // Two escapings are stacked. Inside quotes, a dollar, backquote, quote or backslash first
    // takes a backslash, and then the string rules of the desktop file double each backslash: one
    // backslash in the path ends as four, and a dollar ends as two backslashes and the sign. A tab
    // or line break takes just the second step. The percent sign is doubled, since a single one
    // starts a field code, and does not call for quotes.
    const Cas cas[] = {
        {"/usr/bin/pondhaven", "/usr/bin/pondhaven %u"},
        {"/opt/Pond Haven/pondhaven", R"("/opt/Pond Haven/pondhaven" %u)"},
        {"/home/a/$HOME`x`/p", R"("/home/a/\\$HOME\\`x\\`/p" %u)"},
        {"/home/a/100%/p", "/home/a/100%%/p %u"},
        {R"(/home/a\b/p")", R"("/home/a\\\\b/p\\"" %u)"},
        {"/home/a\tb/p", R"("/home/a\tb/p" %u)"},
        {"/home/a\rb/p", R"("/home/a\rb/p" %u)"},
        {"/home/a\nb/p", R"("/home/a\nb/p" %u)"},
    };
    for (const auto& c : cas) EXPECT_EQ(ligne_exec(c.chemin), c.attendu) << c.chemin;
}

TEST(LienProfond, TheHandlerLauncherHasItsSevenLinesAndPassesTheDesktopValidator) {
    const Lanceur lanceur{"Pondhaven", "/opt/Pond Haven/pondhaven", "fr.pondhavn.dashboard-handler.desktop"};
    EXPECT_EQ(contenu_lanceur(lanceur, "pondhavn"),
              "[Desktop Entry]\nType=Application\nName=Pondhaven\nExec=\"/opt/Pond Haven/pondhaven\" %u\n"
              "Terminal=false\nMimeType=x-scheme-handler/pondhavn;\nNoDisplay=true\n");
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    DossierTemporaire dossier;
    const auto fichier = dossier.chemin() / lanceur.nom_fichier;
    // This path holds a space, quotes, a dollar and a backslash, so the real validator judges the
    // quoting too.
    ecrire(fichier, contenu_lanceur({"Pondhaven", R"(/opt/a "b" $c\d/pondhaven)", lanceur.nom_fichier}, "pondhavn"));
    // Output goes to a file so that the validator's complaint can be shown if it fails.
    const std::string commande = "desktop-file-validate " + test::guillemets(fichier.string()) + " > " +
                                 test::guillemets((dossier.chemin() / "sortie").string()) + " 2>&1";
    EXPECT_EQ(std::system(commande.c_str()), 0) << lire(dossier.chemin() / "sortie").value_or("");
}

TEST(LienProfond, TheDataDirectoryIsAnAbsoluteXdgDataHomeElseUnderHome) {
    const auto env = [](std::map<std::string, std::string> valeurs) {
        // The inner lambda takes its own copy of the map, because `valeurs` ends with the outer
        // call.
        return [valeurs](std::string_view nom) -> std::optional<std::string> {
            const auto it = valeurs.find(std::string(nom));
            if (it == valeurs.end()) return std::nullopt;
            return it->second;
        };
    };
    EXPECT_EQ(*dossier_donnees_base(env({{"XDG_DATA_HOME", "/x/donnees"}, {"HOME", "/h"}})), "/x/donnees");
    // A relative XDG_DATA_HOME counts as unset. Without HOME to fall back on, that becomes an
    // error, as the last case shows.
    EXPECT_EQ(*dossier_donnees_base(env({{"XDG_DATA_HOME", "relatif"}, {"HOME", "/h"}})), "/h/.local/share");
    EXPECT_EQ(*dossier_donnees_base(env({{"HOME", "/h"}})), "/h/.local/share");
    const auto sans_home = dossier_donnees_base(env({{"XDG_DATA_HOME", "relatif"}}));
    ASSERT_FALSE(sans_home.ok());
    EXPECT_EQ(sans_home.erreur(), "HOME indéfini");
}

// A command runner that records the commands and answers from a table.
struct FauxExecuteur {
    std::vector<std::string> commandes;
    // Keyed by the program name alone, without arguments. A program with no entry succeeds.
    std::map<std::string, Resultat<StatutSortie>> reponses;

    ExecuterCommande fonction() {
        // Holds a pointer to this object, which must outlive the returned function.
        return [this](const std::string& programme, const std::vector<std::string>& arguments) {
            std::string ligne = programme;
            for (const auto& a : arguments) ligne += " " + a;
            commandes.push_back(ligne);
            const auto it = reponses.find(programme);
            return it == reponses.end() ? Resultat<StatutSortie>(StatutSortie{true, "exit status: 0"}) : it->second;
        };
    }
};

// GoogleTest builds a new fixture for each test, so directories and recorded commands do not carry
// over. The data directory is named but not created: a test makes `applications` itself or leaves
// that to the registration.
class EnregistrementSchema : public ::testing::Test {
protected:
    DossierTemporaire dossier;
    FauxExecuteur executeur;
    Lanceur lanceur{"Pondhaven", "/usr/bin/pondhaven", "fr.pondhavn.dashboard-handler.desktop"};
    // HOME and other variables read as undefined, so the user's real setup is not seen.
    LireVariable env = [this](std::string_view nom) -> std::optional<std::string> {
        if (nom == "XDG_DATA_HOME") return (dossier.chemin() / "donnees").string();
        // No launcher of this machine's own takes part.
        if (nom == "XDG_DATA_DIRS") return (dossier.chemin() / "systeme").string();
        return std::nullopt;
    };
    std::filesystem::path applications() const { return dossier.chemin() / "donnees" / "applications"; }
};

TEST_F(EnregistrementSchema, ARegistrationThatWorksWritesTheLauncherRunsBothToolsAndPrintsNothing) {
    EXPECT_EQ(enregistrer_schemas({"pondhavn"}, lanceur, env, executeur.fonction()), std::nullopt);
    EXPECT_EQ(lire(applications() / lanceur.nom_fichier).value_or("(absent)"), contenu_lanceur(lanceur, "pondhavn"));
    // The comparison covers the order as well: the database update comes first, then the choice of
    // the default handler.
    EXPECT_EQ(
        executeur.commandes,
        (std::vector<std::string>{"update-desktop-database " + applications().string(),
                                  "xdg-mime default fr.pondhavn.dashboard-handler.desktop x-scheme-handler/pondhavn"}));
}

TEST_F(EnregistrementSchema, TheLauncherIsNeverWrittenThroughAPlantedLink) {
    // `pendant` selects a dangling link: its target does not exist, so writing through it would
    // create the target rather than change it.
    for (const bool pendant : {false, true}) {
        const auto victime = dossier.chemin() / "victime";
        std::filesystem::remove(victime);
        if (!pendant) ecrire(victime, "intact");
        std::filesystem::create_directories(applications());
        // remove() acts on a link and not on its target; in the second round it clears the
        // launcher left by the first.
        std::filesystem::remove(applications() / lanceur.nom_fichier);
        std::filesystem::create_symlink(victime, applications() / lanceur.nom_fichier);

        EXPECT_EQ(enregistrer_schemas({"pondhavn"}, lanceur, env, executeur.fonction()), std::nullopt);
        if (pendant) {
            EXPECT_FALSE(std::filesystem::exists(victime)) << "dangling link";
        } else {
            EXPECT_EQ(lire(victime).value_or("(absent)"), "intact") << "link";
        }
        // The link has to be replaced by a regular file holding the launcher, not followed.
        EXPECT_FALSE(std::filesystem::is_symlink(applications() / lanceur.nom_fichier));
        EXPECT_EQ(lire(applications() / lanceur.nom_fichier).value_or("(absent)"),
                  contenu_lanceur(lanceur, "pondhavn"));
    }
}

TEST_F(EnregistrementSchema, AProgramPathThatIsNotUtf8GivesNoLauncher) {
    executeur.reponses.emplace("xdg-mime", Resultat<StatutSortie>(StatutSortie{false, "exit status: 4"}));
    const Lanceur illisible{"Pondhaven", "/opt/pond\xffhaven/pondhaven", lanceur.nom_fichier};
    const auto ligne = enregistrer_schemas({"pondhavn"}, illisible, env, executeur.fonction());
    ASSERT_TRUE(ligne.has_value());
    // The start is compared alone; what follows the semicolon is the repair's own finding.
    EXPECT_TRUE(ligne->starts_with("[lien] pondhavn:// non declare : chemin du programme non UTF-8 ; ")) << *ligne;
    EXPECT_FALSE(std::filesystem::exists(applications() / lanceur.nom_fichier));
}

TEST_F(EnregistrementSchema, WithoutConfiguredSchemesNothingHappens) {
    EXPECT_EQ(enregistrer_schemas({}, lanceur, env, executeur.fonction()), std::nullopt);
    EXPECT_TRUE(executeur.commandes.empty());
    EXPECT_FALSE(std::filesystem::exists(applications()));
}

TEST_F(EnregistrementSchema, AFailedRegistrationIsRepairedFromTheInstalledLauncher) {
    // The failure is a tool that cannot start, not one that exits with an error. The launcher is
    // already written by then, so the repair finds it and runs xdg-mime on it.
    executeur.reponses.emplace("update-desktop-database", erreur("No such file or directory"));
    const auto ligne = enregistrer_schemas({"pondhavn"}, lanceur, env, executeur.fonction());
    ASSERT_TRUE(ligne.has_value());
    EXPECT_EQ(*ligne,
              "[lien] pondhavn:// declare sans le greffon (fr.pondhavn.dashboard-handler.desktop) : "
              "update-desktop-database : No such file or directory\n");
    EXPECT_EQ(executeur.commandes.back(),
              "xdg-mime default fr.pondhavn.dashboard-handler.desktop x-scheme-handler/pondhavn");
}

TEST_F(EnregistrementSchema, TheProgramsLauncherIsBuiltFromItsPathAndEachOutcomeIsOneJournalLine) {
    struct Cas {
        const char* nom;
        // A failed Resultat stands for a program path that could not be read; nothing is then
        // written or run.
        Resultat<std::string> chemin;
        const char* outil_en_echec;  // nullptr: every tool works
        std::vector<std::string> lignes;
        // Two in the last case as well: the database update that fails, then xdg-mime run by the
        // repair.
        std::size_t commandes;
    };
    const Cas cas[] = {
        {"tout fonctionne", std::string("/opt/pondhaven/pondhaven"), nullptr, {}, 2},
        {"chemin du programme introuvable",
         erreur("readlink /proc/self/exe: Permission denied"),
         nullptr,
         {"[lien] readlink /proc/self/exe: Permission denied"},
         0},
        {"outil en echec",
         std::string("/opt/pondhaven/pondhaven"),
         "update-desktop-database",
         {"[lien] pondhavn:// declare sans le greffon (fr.pondhavn.dashboard-handler.desktop) : "
          "update-desktop-database : No such file or directory"},
         2},
    };
    for (const Cas& c : cas) {
        // The second case checks that the directory is absent, so what the first case wrote has to
        // go.
        std::filesystem::remove_all(applications());
        FauxExecuteur outils;
        if (c.outil_en_echec) outils.reponses.emplace(c.outil_en_echec, erreur("No such file or directory"));
        std::vector<std::string> lignes;
        enregistrer_schemas_du_programme(
            {"pondhavn"}, "Pondhaven", "fr.pondhavn.dashboard", "unknown", [&] { return c.chemin; }, env,
            outils.fonction(), [&](const std::string& ligne) { lignes.push_back(ligne); });
        // Unlike the text returned by enregistrer_schemas(), a journal line has no trailing
        // newline.
        EXPECT_EQ(lignes, c.lignes) << c.nom;
        EXPECT_EQ(outils.commandes.size(), c.commandes) << c.nom;
        if (c.chemin) {
            const Lanceur attendu{"Pondhaven", *c.chemin, "fr.pondhavn.dashboard-handler.desktop"};
            EXPECT_EQ(lire(applications() / attendu.nom_fichier).value_or("(absent)"),
                      contenu_lanceur(attendu, "pondhavn"))
                << c.nom;
        } else {
            EXPECT_FALSE(std::filesystem::exists(applications())) << c.nom;
        }
    }
}

TEST_F(EnregistrementSchema, TheRepairTakesOnlyAHandlerFileThatDeclaresTheScheme) {
    std::filesystem::create_directories(applications() / "dossier-handler.desktop");  // unreadable as a file
    ecrire(applications() / "autre-handler.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/autre;\n");
    ecrire(applications() / "pondhaven.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/pondhavn;\n");
    ecrire(applications() / "ancien-handler.desktop.bak", "MimeType=x-scheme-handler/pondhavn;\n");
    ecrire(applications() / "vieux-handler.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/pondhavn;\n");
    // Each decoy fails one condition: it is a directory, names another scheme, lacks `-handler`
    // before `.desktop`, or has something after it. The first argument, `E`, is the earlier error,
    // repeated in the line.
    EXPECT_EQ(reparer_schema("E", env, executeur.fonction()),
              "[lien] pondhavn:// declare sans le greffon (vieux-handler.desktop) : E\n");
    EXPECT_EQ(executeur.commandes,
              std::vector<std::string>{"xdg-mime default vieux-handler.desktop x-scheme-handler/pondhavn"});
}

TEST_F(EnregistrementSchema, TheRepairSkipsAFifoUnderALauncherNameInsteadOfWaitingForIt) {
    std::filesystem::create_directories(applications());
    // Whatever the listing order, the FIFO must not block the repair.
    for (const char* nom : {"a-handler.desktop", "m-handler.desktop", "z-handler.desktop"})
        test::creer_fifo(applications() / nom);
    ecrire(applications() / "p-handler.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/pondhavn;\n");
    // Opening a FIFO for reading normally waits for a writer, so the repair runs in its own thread
    // and the test can notice a hang after 10 seconds. The FIFO names sort on both sides of the
    // good launcher's `p`.
    auto ligne = std::async(std::launch::async, [&] { return reparer_schema("E", env, executeur.fonction()); });
    if (ligne.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the repair blocks on a FIFO";
        for (const char* nom : {"a-handler.desktop", "m-handler.desktop", "z-handler.desktop"}) {
            // A writer that opens and closes releases the blocked reader; without it get() would
            // wait forever. O_NONBLOCK makes the open fail at once when nobody is reading, hence
            // the check on fd.
            const int fd = ::open((applications() / nom).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    EXPECT_EQ(ligne.get(), "[lien] pondhavn:// declare sans le greffon (p-handler.desktop) : E\n");
}

TEST_F(EnregistrementSchema, EachFailureOfTheRepairIsNamedInTheLine) {
    struct Cas {
        const char* nom;
        bool avec_lanceur;
        bool avec_dossier;
        // Unset leaves xdg-mime succeeding. An error means that it could not start, a false status
        // that it ran and failed; the two give different lines.
        std::optional<Resultat<StatutSortie>> xdg_mime;
        std::string constat;
    };
    const std::string dossier_apps = applications().string();
    const std::vector<Cas> cas = {
        {"dossier absent", false, false, std::nullopt, dossier_apps + " : No such file or directory"},
        {"aucun lanceur", false, true, std::nullopt, "aucun lanceur de pondhavn:// dans " + dossier_apps},
        {"xdg-mime introuvable", true, true, Resultat<StatutSortie>(erreur("No such file or directory")),
         "xdg-mime : No such file or directory"},
        {"xdg-mime en echec", true, true, Resultat<StatutSortie>(StatutSortie{false, "exit status: 4"}),
         "xdg-mime a rendu exit status: 4"},
    };
    for (const auto& c : cas) {
        std::filesystem::remove_all(applications());
        if (c.avec_dossier) std::filesystem::create_directories(applications());
        // The MimeType line alone is enough for the file to be chosen; the section header is not
        // needed.
        if (c.avec_lanceur) ecrire(applications() / "p-handler.desktop", "MimeType=x-scheme-handler/pondhavn;\n");
        FauxExecuteur faux;
        if (c.xdg_mime) faux.reponses.emplace("xdg-mime", *c.xdg_mime);
        EXPECT_EQ(reparer_schema("E", env, faux.fonction()), "[lien] pondhavn:// non declare : E ; " + c.constat + "\n")
            << c.nom;
    }
    // With no variable defined the directory itself is unknown, and the line names that instead of
    // a missing launcher.
    const LireVariable sans_home = [](std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(reparer_schema("E", sans_home, executeur.fonction()),
              "[lien] pondhavn:// non declare : E ; dossier des donnees introuvable : HOME indéfini\n");
}

TEST(ExecuterCommande, ReportsTheExitStatusTheSignalOrWhyItCouldNotStart) {
    const auto vrai = executer_commande("true", {});
    ASSERT_TRUE(vrai.ok());
    EXPECT_TRUE(vrai->reussi);
    // ok() tells that the program started and reussi that it ended with 0, so an exit status of 3
    // is a result and not an error.
    const auto faux = executer_commande("sh", {"-c", "exit 3"});
    ASSERT_TRUE(faux.ok());
    EXPECT_FALSE(faux->reussi);
    EXPECT_EQ(faux->texte, "exit status: 3");
    // The shell kills itself, as $$ is its own process id; the text then names the signal in place
    // of an exit status.
    const auto tue = executer_commande("sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(tue.ok());
    EXPECT_EQ(tue->texte, "signal: 9");
    // A program that is not found gives an error; a shell in between would have turned it into
    // exit status 127.
    EXPECT_FALSE(executer_commande("pondhaven-commande-qui-n-existe-pas", {}).ok());
    // Arguments are passed as they are, never through a shell.
    const auto litteral = executer_commande("test", {"$(false)", "=", "$(false)"});
    ASSERT_TRUE(litteral.ok());
    EXPECT_TRUE(litteral->reussi);
}

// The real desktop tools, in a private data and configuration directory.
TEST(EnregistrementSchemaReel, TheDesktopToolsMakeTheLauncherTheDefaultHandler) {
    if (std::system("command -v xdg-mime >/dev/null 2>&1 && command -v update-desktop-database >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-mime or update-desktop-database is not installed";
    DossierTemporaire dossier;
    const auto garder = variables_du_processus();
    // Read before the changes, so that the process gets its own values back for the tests that
    // follow.
    const auto ancien_donnees = garder("XDG_DATA_HOME");
    const auto ancien_config = garder("XDG_CONFIG_HOME");
    const auto ancien_bureau = garder("XDG_CURRENT_DESKTOP");
    ::setenv("XDG_DATA_HOME", (dossier.chemin() / "donnees").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dossier.chemin() / "config").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    std::filesystem::create_directories(dossier.chemin() / "config");

    const Lanceur lanceur{"Pondhaven", "/usr/bin/pondhaven", "fr.pondhavn.dashboard-handler.desktop"};
    // The real variable reader and command runner are used, and the child processes inherit the
    // private directories from this environment.
    const auto ligne = enregistrer_schemas({"pondhavn"}, lanceur, variables_du_processus(), executer_commande);
    std::string defaut;
    // The query has to run before the variables are restored, or it would read the user's own
    // configuration.
    if (FILE* f = ::popen("xdg-mime query default x-scheme-handler/pondhavn 2>/dev/null", "r")) {
        char tampon[256];
        while (std::fgets(tampon, sizeof tampon, f) != nullptr) defaut += tampon;
        ::pclose(f);
    }

    const auto remettre = [](const char* nom, const std::optional<std::string>& valeur) {
        // A variable that was absent is removed again, which is not the same as setting it empty.
        if (valeur)
            ::setenv(nom, valeur->c_str(), 1);
        else
            ::unsetenv(nom);
    };
    remettre("XDG_DATA_HOME", ancien_donnees);
    remettre("XDG_CONFIG_HOME", ancien_config);
    remettre("XDG_CURRENT_DESKTOP", ancien_bureau);

    EXPECT_EQ(ligne, std::nullopt);
    EXPECT_EQ(defaut, "fr.pondhavn.dashboard-handler.desktop\n");
}

}  // namespace
}  // namespace pondhaven
