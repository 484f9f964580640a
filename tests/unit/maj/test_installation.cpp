/*
 * Tests the installation of verified bytes, through the package manager for deb and rpm and by
 * replacing the file for an AppImage. The choice between pkexec, the password dialogs and sudo is
 * first checked against a scripted runner, then real packages are built and installed into a
 * throw-away root through shell scripts that journal their calls. The AppImage tests share a
 * fixture that holds one old program and an empty temporary directory, and after a failed install
 * both must be as they were. Tests that change limits or the user do so in a child process.
 * Building the packages needs dpkg-deb and rpmbuild on the machine.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>

#include "commande_shell.hpp"
#include "common/sha256.hpp"
#include "common/texte.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "maj/composant_linux.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::droits;
using test::ecrire;
using test::guillemets;
using test::lire;

// ---- the privilege sequence, against a stand-in runner ----

struct Appel {
    // The full command line, program name included.
    std::vector<std::string> argv;
    // What the program was given on its standard input, such as the password for sudo.
    std::string entree;
};

// Answers each program by name: an exit status and an output, or "absent"
// when no such program exists.
class ExecuteurScenario final : public ExecuteurProcessus {
public:
    struct Reponse {
        // The defaults describe a program that succeeds and prints nothing. All three values have
        // one, so R{0} and R{0, "texte"} both work in the tables.
        Reponse(int statut_ = 0, std::string sortie_ = {}, bool absent_ = false)
            : statut(statut_), sortie(std::move(sortie_)), absent(absent_) {}
        int statut;
        std::string sortie;
        // Distinguishes a program that cannot be launched from one that ran and failed; the
        // install reacts differently to the two.
        bool absent;
    };
    // Keyed by argv[0] exactly as launched, so absolute paths have to match.
    std::map<std::string, Reponse> reponses;
    std::vector<Appel> appels;

    Resultat<FinProcessus> executer(const std::vector<std::string>& argv, std::string_view entree, Duree) override {
        // Recorded before the lookup, so attempts to run an absent program also appear in the
        // sequence the tests compare.
        appels.push_back({argv, std::string(entree)});
        const auto it = reponses.find(argv.front());
        // A program without an entry counts as absent, which spares the tables from listing it.
        if (it == reponses.end() || it->second.absent) return erreur("introuvable : " + argv.front());
        // The package file exists while the installer runs.
        if (argv.front() == "/essai/pkexec" || argv.front() == "/essai/sudo")
            fichiers_vus.push_back(fs::exists(argv[argv.size() - 4]));
        return FinProcessus{it->second.statut, it->second.sortie};
    }
    // One entry for each pkexec or sudo call that was answered: whether the package file existed
    // at that moment. Its path is argv[size - 4], because the last four arguments are the file,
    // the installer, its option and the kind.
    std::vector<bool> fichiers_vus;
};

// Only the beginning is that of a deb, an ar archive whose first member is debian-binary. That
// satisfies the check made before any program is launched, and the scripted runner does not read
// further.
std::string faux_deb() {
    return std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
}
// The length 6 is given because the literal holds a zero byte, at which a string built from a
// plain pointer would stop. The filler brings it to 206 bytes, above the 96 that a table below
// expects to be refused.
std::string faux_rpm() { return std::string("\xED\xAB\xEE\xDB\x03\x00", 6) + std::string(200, 'r'); }

// Stand-in tools at absolute paths of their own.
OutilsInstallation outils_essai() {
    OutilsInstallation o;
    o.pkexec = "/essai/pkexec";
    o.sudo = "/essai/sudo";
    o.zenity = "/essai/zenity";
    o.kdialog = "/essai/kdialog";
    o.dpkg = "/essai/dpkg";
    o.rpm = "/essai/rpm";
    o.sh = "/essai/sh";
    return o;
}

// Same text form as sha256sum prints, which the tests with real packages rely on when they compare
// the two.
std::string sha256_hex(const std::string& octets) { return hexadecimal(sha256(octets)); }

// The table fixes what each exit status of pkexec leads to. 0 is done, 126 is a refusal by the
// user and ends there, and 127 or a missing pkexec leads to a password dialog and then sudo. 72
// means the package no longer has the expected digest, and any other status is a failed installer.
// kdialog is tried only when zenity is missing, not when it was cancelled.
TEST(InstallationParGestionnaire, SudoSeulementQuandPkexecEstInutilisableJamaisApresUnRefusOuUnEchec) {
    using R = ExecuteurScenario::Reponse;
    const OutilsInstallation outils = outils_essai();
    // Compared in full, so a change of wording or order in the dialog's options has to be made
    // here too.
    const std::vector<std::string> zenity = {"/essai/zenity", "--password", "--title=Authentication Required",
                                             "--text=Enter your password to install the update:"};
    const std::vector<std::string> kdialog = {"/essai/kdialog", "--password",
                                              "Enter your password to install the update:"};
    struct Cas {
        const char* nom;
        std::string genre;
        std::map<std::string, R> reponses;
        // No value means that the install must succeed.
        std::optional<std::string> erreur;
        // The programs run, in order (argv[0] and, for sudo, its input).
        std::vector<std::string> programmes;
        // What sudo must read: the password followed by exactly one newline, whether the dialog
        // printed one ("secret\n") or not ("pw" becomes "pw\n").
        std::string entree_sudo;
    };
    const std::string auth = "Authentication failed or was cancelled";
    const std::string change = "le paquet a change sur le disque avant son installation, rien n'est installe";
    const std::vector<Cas> cas = {
        {"pkexec accepte", "deb", {{"/essai/pkexec", R{0}}}, std::nullopt, {"/essai/pkexec"}, ""},
        {"pkexec sans agent, zenity, sudo",
         "deb",
         {{"/essai/pkexec", R{127}}, {"/essai/zenity", R{0, "secret\n"}}, {"/essai/sudo", R{0}}},
         std::nullopt,
         {"/essai/pkexec", "/essai/zenity", "/essai/sudo"},
         "secret\n"},
        {"pkexec absent, zenity absent, kdialog",
         "rpm",
         {{"/essai/pkexec", R{0, "", true}},
          {"/essai/zenity", R{0, "", true}},
          {"/essai/kdialog", R{0, "mot de passe\n"}},
          {"/essai/sudo", R{0}}},
         std::nullopt,
         {"/essai/pkexec", "/essai/zenity", "/essai/kdialog", "/essai/sudo"},
         "mot de passe\n"},
        // The user said no: nobody asks again.
        {"pkexec annule",
         "deb",
         {{"/essai/pkexec", R{126}}, {"/essai/zenity", R{0, "x\n"}}},
         auth,
         {"/essai/pkexec"},
         ""},
        // The installer ran as root and failed: a password would not help.
        {"installeur en echec sous pkexec",
         "deb",
         {{"/essai/pkexec", R{73}}, {"/essai/zenity", R{0, "x\n"}}, {"/essai/sudo", R{0}}},
         "Failed to install .deb package",
         {"/essai/pkexec"},
         ""},
        {"installeur rpm en echec sous pkexec",
         "rpm",
         {{"/essai/pkexec", R{1}}},
         "Failed to install package",
         {"/essai/pkexec"},
         ""},
        {"paquet change sous pkexec", "deb", {{"/essai/pkexec", R{72}}}, change, {"/essai/pkexec"}, ""},
        {"zenity annule",
         "deb",
         {{"/essai/pkexec", R{127}}, {"/essai/zenity", R{1}}, {"/essai/kdialog", R{0, "x\n"}}, {"/essai/sudo", R{0}}},
         auth,
         {"/essai/pkexec", "/essai/zenity"},
         ""},
        {"kdialog annule",
         "deb",
         {{"/essai/pkexec", R{127}}, {"/essai/kdialog", R{1}}, {"/essai/sudo", R{0}}},
         auth,
         {"/essai/pkexec", "/essai/zenity", "/essai/kdialog"},
         ""},
        {"aucun dialogue",
         "rpm",
         {{"/essai/pkexec", R{127}}, {"/essai/sudo", R{0}}},
         auth,
         {"/essai/pkexec", "/essai/zenity", "/essai/kdialog"},
         ""},
        {"installeur deb en echec sous sudo",
         "deb",
         {{"/essai/pkexec", R{127}}, {"/essai/zenity", R{0, "pw"}}, {"/essai/sudo", R{1}}},
         "Failed to install .deb package",
         {"/essai/pkexec", "/essai/zenity", "/essai/sudo"},
         "pw\n"},
        {"paquet change sous sudo",
         "rpm",
         {{"/essai/pkexec", R{127}}, {"/essai/zenity", R{0, "pw"}}, {"/essai/sudo", R{72}}},
         change,
         {"/essai/pkexec", "/essai/zenity", "/essai/sudo"},
         "pw\n"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        test::DossierTemporaire dossier;
        ExecuteurScenario executeur;
        // Programs left out of a row are absent, which is how "aucun dialogue" gets past both
        // zenity and kdialog.
        executeur.reponses = c.reponses;
        const std::map<std::string, std::string> variables = {{"TMPDIR", dossier.chemin().string()}};
        const LireVariable env = [&](const std::string& nom) -> std::optional<std::string> {
            const auto it = variables.find(nom);
            return it == variables.end() ? std::nullopt : std::optional(it->second);
        };
        // The bytes must match the kind, otherwise the install stops before running anything.
        const std::string paquet = c.genre == "deb" ? faux_deb() : faux_rpm();
        auto installe = installer_paquet(paquet, c.genre, executeur, env, outils);
        if (c.erreur) {
            ASSERT_FALSE(installe.ok());
            EXPECT_EQ(installe.erreur(), *c.erreur);
        } else {
            EXPECT_TRUE(installe.ok()) << installe.erreur();
        }
        // Reduces the calls to program names, which shows at once a step too many, one missing or
        // a wrong order.
        std::vector<std::string> programmes;
        for (const auto& a : executeur.appels) programmes.push_back(a.argv.front());
        EXPECT_EQ(programmes, c.programmes);
        for (const auto& a : executeur.appels) {
            if (a.argv.front() == "/essai/zenity") {
                EXPECT_EQ(a.argv, zenity);
            }
            if (a.argv.front() == "/essai/kdialog") {
                EXPECT_EQ(a.argv, kdialog);
            }
            if (a.argv.front() != "/essai/pkexec" && a.argv.front() != "/essai/sudo") continue;
            // What runs as root: the fixed step by the shell's absolute path,
            // with the digest of the verified bytes, the package file, the
            // installer by absolute path and its option.
            const std::size_t debut = a.argv.front() == "/essai/sudo" ? 2 : 1;
            // The step has nine arguments: the shell, -c, the script, the name for $0, the digest,
            // the package, the installer, its option and the kind. The size is asserted first
            // because the lines below index up to the last one. The script's own text is not
            // compared.
            ASSERT_EQ(a.argv.size(), debut + 9);
            if (debut == 2) {
                EXPECT_EQ(a.argv[1], "-S");
            }
            EXPECT_EQ(a.argv[debut], "/essai/sh");
            EXPECT_EQ(a.argv[debut + 1], "-c");
            // The word after the script becomes $0, so the digest is $1 inside the script.
            EXPECT_EQ(a.argv[debut + 3], "sh");
            EXPECT_EQ(a.argv[debut + 4], sha256_hex(paquet));
            EXPECT_EQ(fs::path(a.argv[debut + 5]).filename(), "package." + c.genre);
            EXPECT_EQ(a.argv[debut + 6], c.genre == "deb" ? "/essai/dpkg" : "/essai/rpm");
            EXPECT_EQ(a.argv[debut + 7], c.genre == "deb" ? "-i" : "-U");
            EXPECT_EQ(a.argv[debut + 8], c.genre);
            // pkexec asks for the password itself and must be given nothing, so the password
            // reaches sudo's input alone.
            EXPECT_EQ(a.entree, a.argv.front() == "/essai/sudo" ? c.entree_sudo : "");
        }
        for (const bool vu : executeur.fichiers_vus) EXPECT_TRUE(vu);
        // The temporary directory is gone, whatever the outcome.
        EXPECT_TRUE(fs::is_empty(dossier.chemin()));
    }
}

// With absolute paths, PATH has no say in which program runs with privileges. A tool added to the
// structure has to be added to this list as well.
TEST(InstallationParGestionnaire, LesOutilsParDefautSontNommesParCheminAbsolu) {
    const OutilsInstallation outils;
    for (const auto& chemin :
         {outils.pkexec, outils.sudo, outils.zenity, outils.kdialog, outils.dpkg, outils.rpm, outils.sh}) {
        SCOPED_TRACE(chemin);
        EXPECT_TRUE(fs::path(chemin).is_absolute());
    }
}

// The bytes are compared with the expected kind before anything is launched or left on disk,
// whatever a signature said about them.
TEST(InstallationParGestionnaire, RefuseDesOctetsQuiNeSontPasDuGenreSansRienLancer) {
    // The start of a deb takes 21 bytes, 8 for the archive and 13 for "debian-binary", so 20 bytes
    // are one short. An rpm of 96 bytes is refused despite its correct first four bytes. The
    // crossed rows hold valid beginnings under the wrong kind.
    const std::vector<std::tuple<const char*, std::string, std::string>> cas = {
        {"deb vide", "deb", ""},
        {"deb de 20 octets", "deb", std::string("!<arch>\ndebian-binar")},
        {"deb tout juste la signature", "deb", std::string("!<arch>\ndebian-binary").substr(0, 20)},
        {"archive ar qui n'est pas un deb", "deb", "!<arch>\nautre-fichier   " + std::string(60, ' ')},
        {"rpm pour un deb", "deb", faux_rpm()},
        {"rpm de 96 octets", "rpm", std::string("\xED\xAB\xEE\xDB", 4) + std::string(92, 'r')},
        {"rpm sans la signature", "rpm", std::string(200, 'r')},
        {"deb pour un rpm", "rpm", faux_deb() + std::string(100, ' ')},
    };
    for (const auto& [nom, genre, octets] : cas) {
        SCOPED_TRACE(nom);
        test::DossierTemporaire dossier;
        ExecuteurScenario executeur;
        const LireVariable env = [&](const std::string& n) -> std::optional<std::string> {
            return n == "TMPDIR" ? std::optional(dossier.chemin().string()) : std::nullopt;
        };
        // Uses the default tools, the real paths, but the scripted runner only records calls and
        // launches nothing.
        EXPECT_FALSE(installer_paquet(octets, genre, executeur, env).ok());
        EXPECT_TRUE(executeur.appels.empty());
        EXPECT_TRUE(fs::is_empty(dossier.chemin()));
    }
}

// ---- real packages through stand-in privilege tools on PATH ----

// Puts `dossier` first on PATH for the life of the object.
class CheminEnTete {
public:
    // Copies the old value into a string before changing the variable, since the pointer from
    // getenv may no longer be valid after setenv. When PATH is unset, a usual default takes its
    // place. The change applies to the whole process, including the programs it starts.
    explicit CheminEnTete(const fs::path& dossier) {
        const char* ancien = std::getenv("PATH");
        m_ancien = ancien != nullptr ? ancien : "/usr/bin:/bin";
        ::setenv("PATH", (dossier.string() + ":" + m_ancien).c_str(), 1);
    }
    ~CheminEnTete() { ::setenv("PATH", m_ancien.c_str(), 1); }
    // Not copyable: a copy would put the old PATH back at its own end, while the first object is
    // still meant to hold the change.
    CheminEnTete(const CheminEnTete&) = delete;
    CheminEnTete& operator=(const CheminEnTete&) = delete;

private:
    std::string m_ancien;
};

// Adds the interpreter line and makes the file executable, so it can be launched directly by its
// path.
void ecrire_script(const fs::path& chemin, const std::string& texte) {
    ecrire(chemin, "#!/bin/sh\n" + texte, fs::perms(0755));
}

// Stand-ins for the privilege tools, at absolute paths in `outils`: pkexec
// and sudo record their arguments (the step's script text left out) and run
// what they were given as the same user; `pkexec_sans_agent` makes pkexec
// answer as it does without an authentication agent. When `substitut` is
// given, pkexec first replaces the package file it was handed with that
// file, as another process of the user could while the password dialog is
// up. The installers record their arguments and the SHA-256 of the file
// they got, then run the real dpkg or rpm against the throw-away root.
OutilsInstallation installer_outils_factices(const fs::path& outils, const fs::path& racine, const fs::path& journal,
                                             bool pkexec_sans_agent, const std::optional<fs::path>& substitut = {}) {
    // Quoted once for the shell, because it is pasted into the text of each script.
    const std::string j = guillemets(journal.string());
    // Writes nine words: the name, then $1, $2 and $4 to $9. $3 is the step's script, whose spaces
    // and newlines would break a journal read line by line and word by word. In the line, word 4
    // is thus the digest, word 5 the package, word 6 the installer and word 7 its option.
    const std::string noter_etape =
        "printf '%s %s %s %s %s %s %s %s %s\\n' \"$nom\" \"$1\" \"$2\" \"$4\" \"$5\" \"$6\" \"$7\" \"$8\" \"$9\" >> " +
        j + "\n";
    std::string pkexec = "nom=pkexec\n" + noter_etape;
    // After the journal entry, so the attempt is still seen. 127 is the status that sends the
    // install to the dialog and sudo.
    if (pkexec_sans_agent) pkexec += "exit 127\n";
    // $6 is the package file of the step. It is overwritten after the digest was computed and
    // before the step runs, which is the window the step has to cover.
    if (substitut) pkexec += "/bin/cat " + guillemets(substitut->string()) + " > \"$6\"\n";
    // exec replaces the script with the step, so the step's exit status reaches the install
    // unchanged.
    pkexec += "exec \"$@\"\n";
    ecrire_script(outils / "pkexec", pkexec);
    ecrire_script(outils / "zenity", "echo zenity >> " + j + "\necho 'mot de passe'\n");
    // Insists on -S, then drops it so that the arguments have the same positions as under pkexec.
    // Reading the password consumes the first line of input, and a wrong one ends with 1, so
    // success also proves that the dialog's answer arrived.
    ecrire_script(outils / "sudo",
                  "[ \"$1\" = -S ] || exit 98; shift\n"
                  "read -r mot; [ \"$mot\" = 'mot de passe' ] || exit 1\n"
                  "nom=sudo\n" +
                      noter_etape + "exec \"$@\"\n");
    // The file goes to sha256sum on standard input, which then prints the digest and "-" in place
    // of a name. The line therefore has five words: installer, option, file, digest and the dash.
    const std::string noter_installeur =
        "printf '%s %s %s %s\\n' \"$nom\" \"$1\" \"$2\" \"$(/usr/bin/sha256sum < \"$2\")\" >> " + j + "\n";
    // --root keeps the package database and the files inside the throw-away directory, and
    // --force-not-root lets an ordinary user do this.
    ecrire_script(outils / "dpkg",
                  "nom=dpkg\n" + noter_installeur + "exec /usr/bin/dpkg --root=" + guillemets(racine.string()) +
                      " --log=/dev/null --force-not-root --force-script-chrootless \"$@\" > /dev/null\n");
    // --nodeps because the root's own database has no other package that could satisfy a
    // dependency.
    ecrire_script(outils / "rpm", "nom=rpm\n" + noter_installeur + "exec /usr/bin/rpm --root " +
                                      guillemets(racine.string()) + " --dbpath /rpmdb --nodeps \"$@\" 2> /dev/null\n");
    OutilsInstallation o;
    o.pkexec = (outils / "pkexec").string();
    o.sudo = (outils / "sudo").string();
    o.zenity = (outils / "zenity").string();
    // No script is written for this path: zenity answers in these tests, so kdialog must not be
    // needed.
    o.kdialog = (outils / "kdialog").string();
    o.dpkg = (outils / "dpkg").string();
    o.rpm = (outils / "rpm").string();
    // The real shell, since it has to run the real step.
    o.sh = "/bin/sh";
    return o;
}

// Programs planted first on PATH under the names the install uses: each
// leaves a witness file if anything runs it.
void planter_outils(const fs::path& dossier, const fs::path& temoin) {
    fs::create_directories(dossier);
    // Covers the tools the install launches and also commands a shell step could call by bare
    // name. Each ends with 0, so using one would look like success, and only the witness file
    // would reveal it.
    for (const char* nom : {"pkexec", "sudo", "zenity", "kdialog", "dpkg", "rpm", "sh", "mktemp", "cp", "sha256sum"})
        ecrire_script(dossier / nom, "echo " + std::string(nom) + " >> " + guillemets(temoin.string()) + "\nexit 0\n");
}

// Builds a minimal but real deb. --root-owner-group records root as the owner of the files without
// the test having to be root. If the build fails there is no file to read, and value() stops the
// test.
std::string construire_deb(const fs::path& dossier) {
    const fs::path source = dossier / "source-deb";
    fs::create_directories(source / "DEBIAN");
    fs::create_directories(source / "usr/bin");
    ecrire(source / "DEBIAN/control",
           "Package: pondhaven-essai\nVersion: 0.2.0\nArchitecture: all\nMaintainer: essai <essai@pondhavn.test>\n"
           "Description: essai\n");
    ecrire(source / "usr/bin/pondhaven-essai", "#!/bin/sh\necho 0.2.0\n", fs::perms(0755));
    test::executer("dpkg-deb --build --root-owner-group " + guillemets(source.string()) + " " +
                   guillemets((dossier / "p.deb").string()) + " > /dev/null");
    return lire(dossier / "p.deb").value();
}

// Builds the same content as an rpm. The build tree is placed under `dossier` by _topdir, and the
// path read at the end follows from the recipe: name 0.2.0, release 1, and the noarch directory
// because of BuildArch.
std::string construire_rpm(const fs::path& dossier) {
    const fs::path recette = dossier / "paquet.recette";
    // The program is created by the %install section itself, so no source archive is needed.
    ecrire(recette,
           "Name: pondhaven-essai\nVersion: 0.2.0\nRelease: 1\nSummary: essai\nLicense: MIT\nBuildArch: noarch\n"
           "%description\nessai\n%install\nmkdir -p %{buildroot}/usr/bin\n"
           "printf '#!/bin/sh\\necho 0.2.0\\n' > %{buildroot}/usr/bin/pondhaven-essai\n"
           "chmod 755 %{buildroot}/usr/bin/pondhaven-essai\n%files\n/usr/bin/pondhaven-essai\n");
    test::executer("rpmbuild --quiet -bb --nodeps --define " +
                   guillemets("_topdir " + (dossier / "rpmbuild").string()) + " --define '_build_id_links none' " +
                   guillemets(recette.string()) + " > /dev/null 2>&1");
    return lire(dossier / "rpmbuild/RPMS/noarch/pondhaven-essai-0.2.0-1.noarch.rpm").value();
}

// Everything other than "deb" is built as an rpm; the callers pass only these two kinds.
std::string construire_paquet(const std::string& genre, const fs::path& dossier) {
    return genre == "deb" ? construire_deb(dossier) : construire_rpm(dossier);
}

// The throw-away root and the tools of one real install.
struct InstallationReelle {
    // Must stay the first member: the paths below are initialised from it in order of declaration.
    test::DossierTemporaire dossier;
    fs::path outils = dossier / "outils", racine = dossier / "racine", temporaire = dossier / "tmp";
    InstallationReelle() {
        fs::create_directories(outils);
        fs::create_directories(temporaire);
        // dpkg expects these directories and a status file to exist under the root it is given; an
        // empty status means that nothing is installed.
        fs::create_directories(racine / "var/lib/dpkg/updates");
        fs::create_directories(racine / "var/lib/dpkg/info");
        ecrire(racine / "var/lib/dpkg/status", "");
    }
    // Runs the real programs. The environment answers TMPDIR only, so every temporary file has to
    // appear in `temporaire`, where the tests can check that it is gone.
    Vide installer(const std::string& paquet, const std::string& genre, const OutilsInstallation& o) {
        ExecuteurPosix executeur;
        const LireVariable env = [&](const std::string& n) -> std::optional<std::string> {
            return n == "TMPDIR" ? std::optional(temporaire.string()) : std::nullopt;
        };
        return installer_paquet(paquet, genre, executeur, env, o);
    }
    // Empty when no tool was run, so the callers can compare without checking that the file
    // exists.
    std::string journal() const { return lire(dossier / "journal").value_or(""); }
};

// Runs both kinds through both routes. It asserts the installed file, the calls in the journal,
// and that the installer worked on a privileged copy with the verified digest instead of on the
// file the user can write.
TEST(InstallationParGestionnaire, UnVraiPaquetEstInstalleDepuisUneCopieVerifieeHorsDePortee) {
    for (const std::string genre : {"deb", "rpm"}) {
        for (const bool sans_agent : {false, true}) {
            SCOPED_TRACE(genre + (sans_agent ? " par sudo" : " par pkexec"));
            InstallationReelle r;
            const OutilsInstallation o =
                installer_outils_factices(r.outils, r.racine, r.dossier / "journal", sans_agent);
            // Built before PATH changes, so that the build cannot pick up the planted sh or cp.
            const std::string paquet = construire_paquet(genre, r.dossier.chemin());
            // Programs of the same names first on PATH are never run.
            planter_outils(r.dossier / "plantes", r.dossier / "temoin");
            // Lives until the end of this round; the next one builds its package with the usual
            // PATH again.
            CheminEnTete chemin(r.dossier / "plantes");
            auto installe = r.installer(paquet, genre, o);
            ASSERT_TRUE(installe.ok()) << installe.erreur();
            EXPECT_EQ(lire(r.racine / "usr/bin/pondhaven-essai"), "#!/bin/sh\necho 0.2.0\n");
            EXPECT_EQ(droits(r.racine / "usr/bin/pondhaven-essai"), 0755u);
            EXPECT_FALSE(fs::exists(r.dossier / "temoin")) << lire(r.dossier / "temoin").value_or("");

            std::istringstream lignes(r.journal());
            std::vector<std::vector<std::string>> appels;
            for (std::string ligne; std::getline(lignes, ligne);) {
                std::istringstream mots(ligne);
                // Cutting at blanks works as long as the temporary paths contain none.
                appels.emplace_back(std::istream_iterator<std::string>(mots), std::istream_iterator<std::string>());
            }
            const std::string option = genre == "deb" ? "-i" : "-U";
            std::vector<std::string> noms;
            for (const auto& a : appels) noms.push_back(a.front());
            const std::string nom_installeur = genre == "deb" ? "dpkg" : "rpm";
            // Without an agent, pkexec is still tried first, then come the dialog and sudo. The
            // installer is last on both routes, and the step stands just before it, which the
            // index below uses.
            const std::vector<std::string> attendus =
                sans_agent ? std::vector<std::string>{"pkexec", "zenity", "sudo", nom_installeur}
                           : std::vector<std::string>{"pkexec", nom_installeur};
            EXPECT_EQ(noms, attendus);
            // The step got the digest of the verified bytes and the user's
            // copy, which was written in a fresh directory of TMPDIR.
            const auto& etape = appels[noms.size() - 2];
            // Nine words, as the recording scripts write them; asserted before the words are
            // indexed.
            ASSERT_EQ(etape.size(), 9u);
            EXPECT_EQ(etape[1], "/bin/sh");
            EXPECT_EQ(etape[4], sha256_hex(paquet));
            const fs::path fichier_utilisateur = etape[5];
            // Two levels up, because the file lies in TMPDIR/<fresh directory>/package.<kind>.
            EXPECT_EQ(fichier_utilisateur.parent_path().parent_path(), r.temporaire);
            EXPECT_EQ(etape[6], genre == "deb" ? o.dpkg : o.rpm);
            EXPECT_EQ(etape[7], option);
            // The installer ran on another file, the privileged copy, whose
            // digest is the verified one.
            const auto& installeur = appels.back();
            ASSERT_EQ(installeur.size(), 5u);
            EXPECT_EQ(installeur[1], option);
            // Only the directories differ; the file name is the same in both.
            EXPECT_NE(fs::path(installeur[2]).parent_path(), fichier_utilisateur.parent_path());
            EXPECT_EQ(fs::path(installeur[2]).filename(), "package." + genre);
            EXPECT_EQ(installeur[3], sha256_hex(paquet));
            // Neither the user's copy nor the privileged one is left.
            EXPECT_TRUE(fs::is_empty(r.temporaire));
            // The privileged copy is removed by the step itself, as it lies outside the directory
            // the install cleans up.
            EXPECT_FALSE(fs::exists(installeur[2]));
        }
    }
}

// The file changes between the computation of the digest and the privileged step. The step must
// notice that the digest no longer fits and stop before the installer, and the user gets the
// specific message, not a general failure.
TEST(InstallationParGestionnaire, UnPaquetRemplaceDuranteLeDialogueNEstPasInstalle) {
    for (const std::string genre : {"deb", "rpm"}) {
        SCOPED_TRACE(genre);
        InstallationReelle r;
        // What another process of the user puts in place of the package.
        const fs::path substitut = r.dossier / "substitut";
        const std::string paquet = construire_paquet(genre, r.dossier.chemin());
        fs::create_directories(r.dossier / "autre");
        // A package the installer would accept, so that only the digest comparison can stop it.
        std::string autre = construire_paquet(genre, r.dossier / "autre");
        // Both packages come from the same recipe and could be identical byte for byte; the added
        // text makes sure that the digests differ.
        ecrire(substitut, autre + "modifie");
        const OutilsInstallation o =
            installer_outils_factices(r.outils, r.racine, r.dossier / "journal", false, substitut);
        auto installe = r.installer(paquet, genre, o);
        ASSERT_FALSE(installe.ok());
        EXPECT_EQ(installe.erreur(), "le paquet a change sur le disque avant son installation, rien n'est installe");
        // The installer never ran, and nothing was installed.
        const std::string nom_installeur = genre == "deb" ? "dpkg" : "rpm";
        // Searches for a line that begins with the installer's name. The pkexec line also contains
        // that name, as a path, but after a slash and not after a newline.
        EXPECT_EQ(r.journal().find("\n" + nom_installeur + " "), std::string::npos) << r.journal();
        EXPECT_TRUE(r.journal().starts_with("pkexec ")) << r.journal();
        EXPECT_FALSE(fs::exists(r.racine / "usr/bin/pondhaven-essai"));
        EXPECT_TRUE(fs::is_empty(r.temporaire));
    }
}

// ---- AppImage ----

class InstallationAppImage : public ::testing::Test {
protected:
    // The paths below are built from it, so it has to be declared before them.
    test::DossierTemporaire m_dossier;
    fs::path m_applications = m_dossier / "Applications";
    fs::path m_temporaire = m_dossier / "tmp";
    fs::path m_appimage = m_applications / "Pondhaven.AppImage";
    std::string m_ancienne =
        "\x7f"
        "ELF ancienne version 0.1.174";
    // The environment the install sees. Tests change it before calling `installer`.
    std::map<std::string, std::string> m_variables;
    // Has no answers, so any launch would fail and be recorded in `appels`.
    ExecuteurScenario m_executeur;

    void SetUp() override {
        fs::create_directories(m_applications);
        fs::create_directories(m_temporaire);
        // An unusual mode: if the install used a common default such as 0755 instead of the old
        // file's mode, the comparison would show it.
        ecrire(m_appimage, m_ancienne, fs::perms(0751));
        m_variables = {{"APPIMAGE", m_appimage.string()}, {"TMPDIR", m_temporaire.string()}};
    }

    // Copies the variables into the function it passes, so the install works on the values of that
    // moment.
    Vide installer(const std::string& octets, const std::string& genre = "appimage") {
        const auto variables = m_variables;
        return installer_paquet(octets, genre, m_executeur,
                                [variables](const std::string& nom) -> std::optional<std::string> {
                                    const auto it = variables.find(nom);
                                    return it == variables.end() ? std::nullopt : std::optional(it->second);
                                });
    }

    // A gzip-compressed tar archive of the files `fichiers` (path → content).
    std::string archive(const std::map<std::string, std::string>& fichiers) {
        const fs::path source = m_dossier / "source";
        // Clears what an earlier call may have left, so that the archive holds only the files
        // asked for.
        fs::remove_all(source);
        fs::create_directories(source);
        for (const auto& [chemin, contenu] : fichiers) {
            // Makes the parent directories, so the keys of the map can name files several levels
            // deep.
            fs::create_directories((source / chemin).parent_path());
            ecrire(source / chemin, contenu, fs::perms(0755));
        }
        test::executer("tar -czf " + guillemets((m_dossier / "a.tar.gz").string()) + " -C " +
                       guillemets(source.string()) + " .");
        // Read into memory before the files are deleted. An empty map gives a valid archive that
        // contains only the top directory.
        std::string octets = lire(m_dossier / "a.tar.gz").value();
        fs::remove(m_dossier / "a.tar.gz");
        fs::remove_all(source);
        return octets;
    }

    // The state required after a failed install: same content, same mode, no other entry beside
    // the program and nothing in the temporary directory. A test that adds files to the directory
    // has to remove them before calling this.
    void verifier_ancienne_en_place() {
        EXPECT_EQ(lire(m_appimage), m_ancienne);
        EXPECT_EQ(droits(m_appimage), 0751u);
        EXPECT_EQ(std::distance(fs::directory_iterator(m_applications), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(m_temporaire));
    }
};

// Accepts the program itself or a gzip-compressed tar that holds one at any depth. An unmarked
// copy is handled like an AppImage.
TEST_F(InstallationAppImage, RemplaceLAppImageEnCoursEnGardantSesDroits) {
    // Far larger than the old program, so a partial write or a leftover of the old content would
    // show.
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle version 0.2.0" +
        std::string(300'000, 'n');
    const std::string dans_archive =
        "\x7f"
        "ELF version de l'archive";
    struct Cas {
        const char* nom;
        std::string genre;
        std::string octets;
        std::string attendu;
    };
    // The archives are built while the table is filled; each call cleans up its own files, so they
    // do not disturb one another.
    const std::vector<Cas> cas = {
        {"ELF", "appimage", nouvelle, nouvelle},
        {"ELF, copie non marquee", "unknown", nouvelle, nouvelle},
        {"gzip+tar, AppImage dans un sous-dossier", "appimage",
         archive({{"LISEZMOI", "texte"}, {"usr/lib/Pondhaven-0.2.0.AppImage", dans_archive}}), dans_archive},
        {"gzip+tar, AppImage a la racine", "unknown", archive({{"Pondhaven.AppImage", dans_archive}}), dans_archive},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // The previous round left the new version here, so the old one is written back with its
        // mode.
        ecrire(m_appimage, m_ancienne, fs::perms(0751));
        auto installe = installer(c.octets, c.genre);
        ASSERT_TRUE(installe.ok()) << installe.erreur();
        EXPECT_EQ(lire(m_appimage), c.attendu);
        EXPECT_EQ(droits(m_appimage), 0751u);
        // Nothing left behind: no old copy, no temporary directory.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_applications), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(m_temporaire));
    }
    // Replacing the file, and unpacking it when needed, launches no program.
    EXPECT_TRUE(m_executeur.appels.empty());
}

// Covers content that is recognised as nothing and archives without a usable program. In both
// cases the old AppImage must remain exactly as it was.
TEST_F(InstallationAppImage, UnPaquetRefuseLaisseLAncienneEnPlace) {
    struct Cas {
        const char* nom;
        std::string octets;
        std::string erreur;
    };
    // The third byte of a gzip stream gives the method, and only 8, deflate, is recognised: with 9
    // the content counts as neither form. In an archive the name has to end in .AppImage, so
    // "Pondhaven.AppImage.sig" does not fit, and the entry has to be a file, so a directory with
    // such a name does not either.
    const std::vector<Cas> cas = {
        {"ni ELF ni gzip", "#!/bin/sh\necho\n", "the update is neither an AppImage nor a compressed AppImage"},
        {"vide", "", "the update is neither an AppImage nor a compressed AppImage"},
        {"gzip sans methode deflate", "\x1f\x8b\x09" + std::string(30, '\0'),
         "the update is neither an AppImage nor a compressed AppImage"},
        {"tar sans AppImage",
         archive({{"bin/pondhaven",
                   "\x7f"
                   "ELF"},
                  {"Pondhaven.AppImage.sig", "sig"}}),
         "binary for the current target not found in the archive"},
        {"tar vide", archive({}), "binary for the current target not found in the archive"},
        {"dossier nomme .AppImage", archive({{"x.AppImage/LISEZMOI", "texte"}}),
         "binary for the current target not found in the archive"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto installe = installer(c.octets);
        ASSERT_FALSE(installe.ok());
        EXPECT_EQ(installe.erreur(), c.erreur);
        verifier_ancienne_en_place();
    }
    // A gzip stream that is no tar archive fails too, and restores.
    auto corrompu = installer(std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'x'));
    EXPECT_FALSE(corrompu.ok());
    verifier_ancienne_en_place();
}

// APPIMAGE must name an existing regular file by absolute path. A link as its last part, an empty
// value, a relative name, a missing file and an unset variable are each refused.
TEST_F(InstallationAppImage, NEcritPasATraversUnLienNiSansAppImageConnue) {
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle";
    // APPIMAGE names a link: neither it nor its target changes.
    const fs::path lien = m_applications / "Lien.AppImage";
    fs::create_symlink(m_appimage, lien);
    m_variables["APPIMAGE"] = lien.string();
    EXPECT_FALSE(installer(nouvelle).ok());
    EXPECT_TRUE(fs::is_symlink(lien));
    EXPECT_EQ(lire(m_appimage), m_ancienne);
    // Removed because the final check expects a single entry in the directory.
    fs::remove(lien);

    for (const std::string& valeur :
         std::vector<std::string>{"", "Pondhaven.AppImage", (m_applications / "absente.AppImage").string()}) {
        SCOPED_TRACE(valeur);
        m_variables["APPIMAGE"] = valeur;
        EXPECT_FALSE(installer(nouvelle).ok());
    }
    // An unset variable is a case of its own, distinct from the empty value tried above.
    m_variables.erase("APPIMAGE");
    EXPECT_FALSE(installer(nouvelle).ok());
    verifier_ancienne_en_place();
}

// Runs `action` in a child process (changing its limits or its user does
// not touch the test process) and returns what it wrote.
std::string dans_un_processus_fils(const std::function<std::string()>& action) {
    int tube[2];
    if (::pipe(tube) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tube[0]);
        // The child shares no memory with the parent, so the text is its only way back. It leaves
        // through _exit so that the fixture's destructors run only in the parent, which still
        // needs its temporary directory.
        const std::string texte = action();
        [[maybe_unused]] const ssize_t n = ::write(tube[1], texte.data(), texte.size());
        ::_exit(0);
    }
    ::close(tube[1]);
    // Read until the end of the stream before waiting for the child; waiting first could block
    // both if the text filled the pipe. The result is empty when the child ended before writing.
    std::string texte;
    char tampon[4096];
    ssize_t n;
    while ((n = ::read(tube[0], tampon, sizeof tampon)) > 0) texte.append(tampon, static_cast<std::size_t>(n));
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    return texte;
}

// Makes the write fail part-way, when the new file is already begun, and checks that the old
// program is whole afterwards with nothing left beside it.
TEST_F(InstallationAppImage, UneEcritureEnEchecRemetLAncienneEnPlace) {
    // The file-size limit lets the old copy move aside, then stops the
    // writing of the new one half-way.
    const std::string nouvelle =
        "\x7f"
        "ELF" +
        std::string(64 * 1024, 'n');
    // Built in the parent, where the limit does not apply. The archive compresses to little, but
    // the program unpacked from it goes past the limit.
    const std::string archive_nouvelle = archive({{"a/Pondhaven.AppImage", nouvelle}});
    for (const auto& [nom, octets] : {std::pair{"ELF", nouvelle}, std::pair{"gzip+tar", archive_nouvelle}}) {
        SCOPED_TRACE(nom);
        const std::string issue = dans_un_processus_fils([&] {
            // By default this signal ends a process that exceeds the limit. Ignored, it lets the
            // write fail with an error that the install can handle.
            std::signal(SIGXFSZ, SIG_IGN);
            // 16 KiB against a program of a little over 64 KiB. Both the soft and the hard limit
            // are set, in the child alone.
            const rlimit limite{16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limite);
            auto installe = installer(octets);
            return installe.ok() ? std::string("installee") : installe.erreur();
        });
        EXPECT_NE(issue, "installee");
        // Empty would mean that the child died without reporting anything.
        EXPECT_NE(issue, "");
        // This message belongs to the case where putting the old program back failed as well,
        // which must not happen here.
        EXPECT_EQ(issue.find("failed to install the update and to restore"), std::string::npos) << issue;
        verifier_ancienne_en_place();
    }
}

// The directory of the program refuses new files. The install must give the system's reason and
// name that directory, and the old program must remain.
TEST_F(InstallationAppImage, UnDossierEnLectureSeuleLaisseLAncienneEnPlace) {
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle";
    // Root writes anywhere: the install then runs as another user.
    const bool administrateur = ::geteuid() == 0;
    const uid_t personne = 65534;
    if (administrateur) {
        // The other user has to own the directories and the program, so that the mode set below is
        // the only obstacle. The test is skipped where ownership cannot be changed.
        for (const auto& p : {m_dossier.chemin(), m_applications, m_temporaire, m_appimage})
            if (::chown(p.c_str(), personne, personne) != 0) GTEST_SKIP() << "chown impossible";
    }
    fs::permissions(m_applications, fs::perms(0555));
    const std::string issue = dans_un_processus_fils([&] {
        // The group goes first: once the user has changed, the process no longer has the right to
        // change its group.
        if (administrateur && (::setgid(personne) != 0 || ::setuid(personne) != 0)) return std::string("setuid");
        auto installe = installer(nouvelle);
        return installe.ok() ? std::string("installee") : installe.erreur();
    });
    // Made writable again before the assertions, so that the temporary directory can be removed
    // even when one of them fails.
    fs::permissions(m_applications, fs::perms(0755));
    ASSERT_NE(issue, "setuid");
    // The real cause, with the directory it concerns.
    EXPECT_EQ(issue, "impossible d'ecrire la nouvelle version dans " + m_applications.string() + " : " +
                         std::strerror(EACCES));
    verifier_ancienne_en_place();
}

// A rename works only within one file system, so a TMPDIR elsewhere cannot hold a file that is to
// be moved into place.
TEST_F(InstallationAppImage, UnDossierTemporaireSurUnAutreSystemeDeFichiersNEstPasUtilise) {
    struct stat a {
    }, b{};
    // The test means something only if the two directories are on different devices, so it is
    // skipped otherwise.
    if (::stat("/dev/shm", &a) != 0 || ::stat(m_applications.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "pas de second systeme de fichiers";
    m_variables["TMPDIR"] = "/dev/shm";
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle";
    auto installe = installer(nouvelle);
    ASSERT_TRUE(installe.ok()) << installe.erreur();
    EXPECT_EQ(lire(m_appimage), nouvelle);
    EXPECT_EQ(droits(m_appimage), 0751u);
    // The directory next to the AppImage served and is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_applications), fs::directory_iterator()), 1);
}

// APPIMAGE as the AppImage runtime may give it, through a link and "..": the
// kernel resolves "lien/.." to the link target's parent, and that is the
// file the user runs and the install replaces.
TEST_F(InstallationAppImage, LeCheminEstResoluCommeLeNoyauLeResoutAvantDAgir) {
    // The layout makes two files possible. By the link, Applications/lien/.. is "ailleurs",
    // because the link leads to ailleurs/sous. Folding the text instead would give Applications,
    // which holds an AppImage of the same name.
    const fs::path ailleurs = m_dossier / "ailleurs";
    fs::create_directories(ailleurs / "sous");
    const fs::path reel = ailleurs / "Pondhaven.AppImage";
    // Another mode than the fixture's 0751, so the check below also shows which file the mode was
    // taken from.
    ecrire(reel, m_ancienne, fs::perms(0700));
    fs::create_symlink(ailleurs / "sous", m_applications / "lien");
    // Joining paths with "/" does not fold "..", so the value reaches the install as written. The
    // last part is a real file; a link in the middle of the path is allowed, unlike one at the
    // end.
    m_variables["APPIMAGE"] = (m_applications / "lien" / ".." / "Pondhaven.AppImage").string();
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle";
    auto installe = installer(nouvelle);
    ASSERT_TRUE(installe.ok()) << installe.erreur();
    EXPECT_EQ(lire(reel), nouvelle);
    EXPECT_EQ(droits(reel), 0700u);
    // The file the text names once ".." is folded away is not touched.
    EXPECT_EQ(lire(m_appimage), m_ancienne);
    // The link has to go before the check that the directory holds a single entry.
    fs::remove(m_applications / "lien");
    verifier_ancienne_en_place();
}

TEST_F(InstallationAppImage, LesRestesDUneInstallationTueeSontEffacesALaSuivante) {
    // What an install killed before its rename leaves beside the program.
    const fs::path reste = m_applications / ".Pondhaven.AppImage.0123456789ab.part";
    ecrire(reste,
           "\x7f"
           "ELF a moitie");
    // A file of the user's that only looks alike stays.
    const fs::path autre = m_applications / ".Pondhaven.AppImage.notes";
    ecrire(autre, "notes");
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle";
    // The install has to succeed despite the leftover, and it is this run that removes it.
    ASSERT_TRUE(installer(nouvelle).ok());
    EXPECT_EQ(lire(m_appimage), nouvelle);
    EXPECT_FALSE(fs::exists(reste));
    EXPECT_TRUE(fs::exists(autre));
}

}  // namespace
}  // namespace pondhaven
