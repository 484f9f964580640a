#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include "dossier_temporaire.hpp"
#include "maj/composant_linux.hpp"
#include "outils_maj.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::ecrire_fichier;
using test::executer_commande;
using test::guillemets;
using test::lire_fichier;
using test::mode_de;

// ---- the privilege sequence, against a stand-in runner ----

struct Appel {
    std::vector<std::string> argv;
    std::string entree;
};

// Answers each program by name: an exit status and an output, or "absent"
// when no such program exists.
class ExecuteurScenario final : public ExecuteurProcessus {
public:
    struct Reponse {
        Reponse(int statut_ = 0, std::string sortie_ = {}, bool absent_ = false)
            : statut(statut_), sortie(std::move(sortie_)), absent(absent_) {}
        int statut;
        std::string sortie;
        bool absent;
    };
    std::map<std::string, Reponse> reponses;
    std::vector<Appel> appels;

    Resultat<FinProcessus> executer(const std::vector<std::string>& argv, std::string_view entree, Duree) override {
        appels.push_back({argv, std::string(entree)});
        const auto it = reponses.find(argv.front());
        if (it == reponses.end() || it->second.absent) return erreur("introuvable : " + argv.front());
        // The package file exists while the installer runs.
        if (argv.front() == "pkexec" || argv.front() == "sudo") fichiers_vus.push_back(fs::exists(argv.back()));
        return FinProcessus{it->second.statut, it->second.sortie};
    }
    std::vector<bool> fichiers_vus;
};

std::string faux_deb() {
    return std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
}
std::string faux_rpm() { return std::string("\xED\xAB\xEE\xDB\x03\x00", 6) + std::string(200, 'r'); }

TEST(InstallationParGestionnaire, DemandeLesDroitsParPkexecPuisParSudoAvecLeMotDePasseDemande) {
    using R = ExecuteurScenario::Reponse;
    const std::vector<std::string> zenity = {"zenity", "--password", "--title=Authentication Required",
                                             "--text=Enter your password to install the update:"};
    const std::vector<std::string> kdialog = {"kdialog", "--password", "Enter your password to install the update:"};
    struct Cas {
        const char* nom;
        std::string genre;
        std::map<std::string, R> reponses;
        std::optional<std::string> erreur;
        // The programs run, in order (argv[0] and, for sudo, its input).
        std::vector<std::string> programmes;
        std::string entree_sudo;
    };
    const std::vector<Cas> cas = {
        {"pkexec accepte", "deb", {{"pkexec", R{0}}}, std::nullopt, {"pkexec"}, ""},
        {"pkexec refuse, zenity, sudo",
         "deb",
         {{"pkexec", R{126}}, {"zenity", R{0, "secret\n"}}, {"sudo", R{0}}},
         std::nullopt,
         {"pkexec", "zenity", "sudo"},
         "secret\n"},
        {"pkexec absent, zenity absent, kdialog",
         "rpm",
         {{"pkexec", R{0, "", true}}, {"zenity", R{0, "", true}}, {"kdialog", R{0, "mot de passe\n"}}, {"sudo", R{0}}},
         std::nullopt,
         {"pkexec", "zenity", "kdialog", "sudo"},
         "mot de passe\n"},
        {"zenity annule",
         "deb",
         {{"pkexec", R{127}}, {"zenity", R{1}}, {"kdialog", R{0, "x\n"}}, {"sudo", R{0}}},
         "Authentication failed or was cancelled",
         {"pkexec", "zenity"},
         ""},
        {"kdialog annule",
         "deb",
         {{"pkexec", R{127}}, {"kdialog", R{1}}, {"sudo", R{0}}},
         "Authentication failed or was cancelled",
         {"pkexec", "zenity", "kdialog"},
         ""},
        {"aucun dialogue",
         "rpm",
         {{"pkexec", R{127}}, {"sudo", R{0}}},
         "Authentication failed or was cancelled",
         {"pkexec", "zenity", "kdialog"},
         ""},
        {"installeur deb en echec",
         "deb",
         {{"pkexec", R{1}}, {"zenity", R{0, "pw"}}, {"sudo", R{1}}},
         "Failed to install .deb package",
         {"pkexec", "zenity", "sudo"},
         "pw\n"},
        {"installeur rpm en echec",
         "rpm",
         {{"pkexec", R{1}}, {"zenity", R{0, "pw"}}, {"sudo", R{2}}},
         "Failed to install package",
         {"pkexec", "zenity", "sudo"},
         "pw\n"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        test::DossierTemporaire dossier;
        ExecuteurScenario executeur;
        executeur.reponses = c.reponses;
        const std::map<std::string, std::string> variables = {{"TMPDIR", dossier.chemin().string()}};
        const LireEnvironnement env = [&](const std::string& nom) -> std::optional<std::string> {
            const auto it = variables.find(nom);
            return it == variables.end() ? std::nullopt : std::optional(it->second);
        };
        auto installe = installer_paquet(c.genre == "deb" ? faux_deb() : faux_rpm(), c.genre, executeur, env);
        if (c.erreur) {
            ASSERT_FALSE(installe.ok());
            EXPECT_EQ(installe.erreur(), *c.erreur);
        } else {
            EXPECT_TRUE(installe.ok()) << installe.erreur();
        }
        std::vector<std::string> programmes;
        for (const auto& a : executeur.appels) programmes.push_back(a.argv.front());
        EXPECT_EQ(programmes, c.programmes);
        for (const auto& a : executeur.appels) {
            const std::string fichier = a.argv.back();
            const std::vector<std::string> installeur = c.genre == "deb"
                                                            ? std::vector<std::string>{"dpkg", "-i", fichier}
                                                            : std::vector<std::string>{"rpm", "-U", fichier};
            if (a.argv.front() == "zenity") {
                EXPECT_EQ(a.argv, zenity);
            }
            if (a.argv.front() == "kdialog") {
                EXPECT_EQ(a.argv, kdialog);
            }
            if (a.argv.front() == "pkexec") {
                EXPECT_EQ(fs::path(fichier).filename(), "package." + c.genre);
                std::vector<std::string> attendu = {"pkexec"};
                attendu.insert(attendu.end(), installeur.begin(), installeur.end());
                EXPECT_EQ(a.argv, attendu);
                EXPECT_EQ(a.entree, "");
            }
            if (a.argv.front() == "sudo") {
                std::vector<std::string> attendu = {"sudo", "-S"};
                attendu.insert(attendu.end(), installeur.begin(), installeur.end());
                EXPECT_EQ(a.argv, attendu);
                EXPECT_EQ(a.entree, c.entree_sudo);
            }
        }
        for (const bool vu : executeur.fichiers_vus) EXPECT_TRUE(vu);
        // The temporary directory is gone, whatever the outcome.
        EXPECT_TRUE(fs::is_empty(dossier.chemin()));
    }
}

TEST(InstallationParGestionnaire, RefuseDesOctetsQuiNeSontPasDuGenreSansRienLancer) {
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
        const LireEnvironnement env = [&](const std::string& n) -> std::optional<std::string> {
            return n == "TMPDIR" ? std::optional(dossier.chemin().string()) : std::nullopt;
        };
        EXPECT_FALSE(installer_paquet(octets, genre, executeur, env).ok());
        EXPECT_TRUE(executeur.appels.empty());
        EXPECT_TRUE(fs::is_empty(dossier.chemin()));
    }
}

// ---- real packages through stand-in privilege tools on PATH ----

// Puts `dossier` first on PATH for the life of the object.
class CheminEnTete {
public:
    explicit CheminEnTete(const fs::path& dossier) {
        const char* ancien = std::getenv("PATH");
        m_ancien = ancien != nullptr ? ancien : "/usr/bin:/bin";
        ::setenv("PATH", (dossier.string() + ":" + m_ancien).c_str(), 1);
    }
    ~CheminEnTete() { ::setenv("PATH", m_ancien.c_str(), 1); }
    CheminEnTete(const CheminEnTete&) = delete;
    CheminEnTete& operator=(const CheminEnTete&) = delete;

private:
    std::string m_ancien;
};

void ecrire_script(const fs::path& chemin, const std::string& texte) {
    ecrire_fichier(chemin, "#!/bin/sh\n" + texte, fs::perms(0755));
}

// Stand-ins for the privilege tools: each records its arguments and runs
// the real dpkg or rpm against the throw-away root `racine`.
void installer_outils_factices(const fs::path& outils, const fs::path& racine, const fs::path& journal,
                               bool pkexec_refuse) {
    const std::string lancer_installeur =
        "prog=$1; shift\n"
        "case $prog in\n"
        "  dpkg) exec /usr/bin/dpkg --root=" +
        guillemets(racine.string()) +
        " --log=/dev/null --force-not-root --force-script-chrootless \"$@\" > /dev/null ;;\n"
        "  rpm) exec /usr/bin/rpm --root " +
        guillemets(racine.string()) +
        " --dbpath /rpmdb --nodeps \"$@\" 2> /dev/null ;;\n"
        "esac\n"
        "exit 99\n";
    const std::string noter = "printf '%s ' \"$(basename \"$0\")\" \"$@\" >> " + guillemets(journal.string()) +
                              "; echo >> " + guillemets(journal.string()) + "\n";
    ecrire_script(outils / "pkexec", noter + (pkexec_refuse ? "exit 126\n" : lancer_installeur));
    ecrire_script(outils / "zenity", noter + "echo 'mot de passe'\n");
    ecrire_script(outils / "sudo", noter +
                                       "[ \"$1\" = -S ] || exit 98; shift\n"
                                       "read -r mot; [ \"$mot\" = 'mot de passe' ] || exit 1\n" +
                                       lancer_installeur);
}

std::string construire_deb(const fs::path& dossier) {
    const fs::path source = dossier / "source-deb";
    fs::create_directories(source / "DEBIAN");
    fs::create_directories(source / "usr/bin");
    ecrire_fichier(
        source / "DEBIAN/control",
        "Package: pondhaven-essai\nVersion: 0.2.0\nArchitecture: all\nMaintainer: essai <essai@pondhavn.test>\n"
        "Description: essai\n");
    ecrire_fichier(source / "usr/bin/pondhaven-essai", "#!/bin/sh\necho 0.2.0\n", fs::perms(0755));
    executer_commande("dpkg-deb --build --root-owner-group " + guillemets(source.string()) + " " +
                      guillemets((dossier / "p.deb").string()) + " > /dev/null");
    return lire_fichier(dossier / "p.deb");
}

std::string construire_rpm(const fs::path& dossier) {
    const fs::path recette = dossier / "paquet.recette";
    ecrire_fichier(
        recette,
        "Name: pondhaven-essai\nVersion: 0.2.0\nRelease: 1\nSummary: essai\nLicense: MIT\nBuildArch: noarch\n"
        "%description\nessai\n%install\nmkdir -p %{buildroot}/usr/bin\n"
        "printf '#!/bin/sh\\necho 0.2.0\\n' > %{buildroot}/usr/bin/pondhaven-essai\n"
        "chmod 755 %{buildroot}/usr/bin/pondhaven-essai\n%files\n/usr/bin/pondhaven-essai\n");
    executer_commande("rpmbuild --quiet -bb --nodeps --define " +
                      guillemets("_topdir " + (dossier / "rpmbuild").string()) + " --define '_build_id_links none' " +
                      guillemets(recette.string()) + " > /dev/null 2>&1");
    return lire_fichier(dossier / "rpmbuild/RPMS/noarch/pondhaven-essai-0.2.0-1.noarch.rpm");
}

TEST(InstallationParGestionnaire, UnVraiPaquetEstInstalleDansLaRacineJetable) {
    struct Cas {
        const char* nom;
        std::string genre;
        bool pkexec_refuse;
        std::string journal_attendu;  // with "{}" for the package file
    };
    const std::vector<Cas> cas = {
        {"deb par pkexec", "deb", false, "pkexec dpkg -i {} \n"},
        {"deb par sudo", "deb", true,
         "pkexec dpkg -i {} \nzenity --password --title=Authentication Required "
         "--text=Enter your password to install the update: \nsudo -S dpkg -i {} \n"},
        {"rpm par pkexec", "rpm", false, "pkexec rpm -U {} \n"},
        {"rpm par sudo", "rpm", true,
         "pkexec rpm -U {} \nzenity --password --title=Authentication Required "
         "--text=Enter your password to install the update: \nsudo -S rpm -U {} \n"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        test::DossierTemporaire dossier;
        const fs::path outils = dossier / "outils", racine = dossier / "racine", temporaire = dossier / "tmp";
        fs::create_directories(outils);
        fs::create_directories(temporaire);
        fs::create_directories(racine / "var/lib/dpkg/updates");
        fs::create_directories(racine / "var/lib/dpkg/info");
        ecrire_fichier(racine / "var/lib/dpkg/status", "");
        installer_outils_factices(outils, racine, dossier / "journal", c.pkexec_refuse);
        const std::string paquet =
            c.genre == "deb" ? construire_deb(dossier.chemin()) : construire_rpm(dossier.chemin());

        CheminEnTete chemin(outils);
        ExecuteurPosix executeur;
        const LireEnvironnement env = [&](const std::string& n) -> std::optional<std::string> {
            return n == "TMPDIR" ? std::optional(temporaire.string()) : std::nullopt;
        };
        auto installe = installer_paquet(paquet, c.genre, executeur, env);
        ASSERT_TRUE(installe.ok()) << installe.erreur();
        EXPECT_EQ(lire_fichier(racine / "usr/bin/pondhaven-essai"), "#!/bin/sh\necho 0.2.0\n");
        EXPECT_EQ(mode_de(racine / "usr/bin/pondhaven-essai"), 0755u);

        std::string journal = lire_fichier(dossier / "journal");
        // The package file's name, in its fresh directory.
        const std::size_t debut = journal.find(temporaire.string());
        ASSERT_NE(debut, std::string::npos) << journal;
        const std::size_t fin = journal.find(' ', debut);
        const fs::path fichier = journal.substr(debut, fin - debut);
        EXPECT_EQ(fichier.filename(), "package." + c.genre);
        EXPECT_EQ(fichier.parent_path().parent_path(), temporaire);
        std::string attendu = c.journal_attendu;
        for (std::size_t p = attendu.find("{}"); p != std::string::npos; p = attendu.find("{}"))
            attendu.replace(p, 2, fichier.string());
        EXPECT_EQ(journal, attendu);
        EXPECT_TRUE(fs::is_empty(temporaire));
    }
}

// ---- AppImage ----

class InstallationAppImage : public ::testing::Test {
protected:
    test::DossierTemporaire m_dossier;
    fs::path m_applications = m_dossier / "Applications";
    fs::path m_temporaire = m_dossier / "tmp";
    fs::path m_appimage = m_applications / "Pondhaven.AppImage";
    std::string m_ancienne =
        "\x7f"
        "ELF ancienne version 0.1.174";
    std::map<std::string, std::string> m_variables;
    ExecuteurScenario m_executeur;

    void SetUp() override {
        fs::create_directories(m_applications);
        fs::create_directories(m_temporaire);
        ecrire_fichier(m_appimage, m_ancienne, fs::perms(0751));
        m_variables = {{"APPIMAGE", m_appimage.string()}, {"TMPDIR", m_temporaire.string()}};
    }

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
        fs::remove_all(source);
        fs::create_directories(source);
        for (const auto& [chemin, contenu] : fichiers) {
            fs::create_directories((source / chemin).parent_path());
            ecrire_fichier(source / chemin, contenu, fs::perms(0755));
        }
        executer_commande("tar -czf " + guillemets((m_dossier / "a.tar.gz").string()) + " -C " +
                          guillemets(source.string()) + " .");
        std::string octets = lire_fichier(m_dossier / "a.tar.gz");
        fs::remove(m_dossier / "a.tar.gz");
        fs::remove_all(source);
        return octets;
    }

    void verifier_ancienne_en_place() {
        EXPECT_EQ(lire_fichier(m_appimage), m_ancienne);
        EXPECT_EQ(mode_de(m_appimage), 0751u);
        EXPECT_EQ(std::distance(fs::directory_iterator(m_applications), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(m_temporaire));
    }
};

TEST_F(InstallationAppImage, RemplaceLAppImageEnCoursEnGardantSesDroits) {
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
    const std::vector<Cas> cas = {
        {"ELF", "appimage", nouvelle, nouvelle},
        {"ELF, copie non marquee", "unknown", nouvelle, nouvelle},
        {"gzip+tar, AppImage dans un sous-dossier", "appimage",
         archive({{"LISEZMOI", "texte"}, {"usr/lib/Pondhaven-0.2.0.AppImage", dans_archive}}), dans_archive},
        {"gzip+tar, AppImage a la racine", "unknown", archive({{"Pondhaven.AppImage", dans_archive}}), dans_archive},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        ecrire_fichier(m_appimage, m_ancienne, fs::perms(0751));
        auto installe = installer(c.octets, c.genre);
        ASSERT_TRUE(installe.ok()) << installe.erreur();
        EXPECT_EQ(lire_fichier(m_appimage), c.attendu);
        EXPECT_EQ(mode_de(m_appimage), 0751u);
        // Nothing left behind: no old copy, no temporary directory.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_applications), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(m_temporaire));
    }
    EXPECT_TRUE(m_executeur.appels.empty());
}

TEST_F(InstallationAppImage, UnPaquetRefuseLaisseLAncienneEnPlace) {
    struct Cas {
        const char* nom;
        std::string octets;
        std::string erreur;
    };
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
    EXPECT_EQ(lire_fichier(m_appimage), m_ancienne);
    fs::remove(lien);

    for (const std::string& valeur :
         std::vector<std::string>{"", "Pondhaven.AppImage", (m_applications / "absente.AppImage").string()}) {
        SCOPED_TRACE(valeur);
        m_variables["APPIMAGE"] = valeur;
        EXPECT_FALSE(installer(nouvelle).ok());
    }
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
        const std::string texte = action();
        [[maybe_unused]] const ssize_t n = ::write(tube[1], texte.data(), texte.size());
        ::_exit(0);
    }
    ::close(tube[1]);
    std::string texte;
    char tampon[4096];
    ssize_t n;
    while ((n = ::read(tube[0], tampon, sizeof tampon)) > 0) texte.append(tampon, static_cast<std::size_t>(n));
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    return texte;
}

TEST_F(InstallationAppImage, UneEcritureEnEchecRemetLAncienneEnPlace) {
    // The file-size limit lets the old copy move aside, then stops the
    // writing of the new one half-way.
    const std::string nouvelle =
        "\x7f"
        "ELF" +
        std::string(64 * 1024, 'n');
    const std::string archive_nouvelle = archive({{"a/Pondhaven.AppImage", nouvelle}});
    for (const auto& [nom, octets] : {std::pair{"ELF", nouvelle}, std::pair{"gzip+tar", archive_nouvelle}}) {
        SCOPED_TRACE(nom);
        const std::string issue = dans_un_processus_fils([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limite{16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limite);
            auto installe = installer(octets);
            return installe.ok() ? std::string("installee") : installe.erreur();
        });
        EXPECT_NE(issue, "installee");
        EXPECT_NE(issue, "");
        EXPECT_EQ(issue.find("failed to install the update and to restore"), std::string::npos) << issue;
        verifier_ancienne_en_place();
    }
}

TEST_F(InstallationAppImage, UnDossierEnLectureSeuleLaisseLAncienneEnPlace) {
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle";
    // Root writes anywhere: the install then runs as another user.
    const bool administrateur = ::geteuid() == 0;
    const uid_t personne = 65534;
    if (administrateur) {
        for (const auto& p : {m_dossier.chemin(), m_applications, m_temporaire, m_appimage})
            if (::chown(p.c_str(), personne, personne) != 0) GTEST_SKIP() << "chown impossible";
    }
    fs::permissions(m_applications, fs::perms(0555));
    const std::string issue = dans_un_processus_fils([&] {
        if (administrateur && (::setgid(personne) != 0 || ::setuid(personne) != 0)) return std::string("setuid");
        auto installe = installer(nouvelle);
        return installe.ok() ? std::string("installee") : installe.erreur();
    });
    fs::permissions(m_applications, fs::perms(0755));
    ASSERT_NE(issue, "setuid");
    EXPECT_NE(issue, "installee");
    EXPECT_EQ(issue.find("failed to install the update and to restore"), std::string::npos) << issue;
    verifier_ancienne_en_place();
}

TEST_F(InstallationAppImage, UnDossierTemporaireSurUnAutreSystemeDeFichiersNEstPasUtilise) {
    struct stat a {
    }, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(m_applications.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "pas de second systeme de fichiers";
    m_variables["TMPDIR"] = "/dev/shm";
    const std::string nouvelle =
        "\x7f"
        "ELF nouvelle";
    auto installe = installer(nouvelle);
    ASSERT_TRUE(installe.ok()) << installe.erreur();
    EXPECT_EQ(lire_fichier(m_appimage), nouvelle);
    EXPECT_EQ(mode_de(m_appimage), 0751u);
    // The directory next to the AppImage served and is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_applications), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace pondhaven
