/*
 * Runs real system programs through `ExecuteurPosix` and checks the contract callers lean on:
 * arguments passed without a shell, input fed to the program, bounded output, and an error result
 * when the program cannot start or overruns its time. A program that did start and end yields a
 * success, whatever its exit status. The tests need a Linux system with the usual tools at their
 * absolute paths.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dossier_temporaire.hpp"
#include "maj/processus.hpp"

namespace pondhaven {
namespace {

TEST(ExecuteurPosix, PasseLesArgumentsTelsQuelsLEntreeEtRendLeStatutEtLaSortie) {
    ExecuteurPosix executeur;
    // No shell: spaces, "$" and "*" arrive as written.
    auto printf = executeur.executer({"/usr/bin/printf", "%s|", "a b", "$HOME", "*", ";true"}, "", Duree(10'000));
    ASSERT_TRUE(printf.ok()) << printf.erreur();
    EXPECT_EQ(printf->statut, 0);
    // printf reuses its format for each argument, so the four bars show that four arguments
    // arrived whole.
    EXPECT_EQ(printf->sortie, "a b|$HOME|*|;true|");

    auto cat = executeur.executer({"/bin/cat"}, "mot de passe\n", Duree(10'000));
    ASSERT_TRUE(cat.ok()) << cat.erreur();
    EXPECT_EQ(cat->sortie, "mot de passe\n");

    // The script exits with 3 only if it read the right line. A non-zero status is still a
    // successful run; `reussi()` is what tells them apart.
    auto statut = executeur.executer({"/bin/sh", "-c", "read l; [ \"$l\" = secret ] && exit 3; exit 4"}, "secret\n",
                                     Duree(10'000));
    ASSERT_TRUE(statut.ok()) << statut.erreur();
    EXPECT_EQ(statut->statut, 3);
    EXPECT_FALSE(statut->reussi());

    // A large input that the program never reads does not stop us.
    auto ignore = executeur.executer({"/bin/true"}, std::string(4 * 1024 * 1024, 'x'), Duree(10'000));
    ASSERT_TRUE(ignore.ok()) << ignore.erreur();
    // 4 MiB is more than a pipe holds by default, so the write cannot finish before the program
    // has gone.
    EXPECT_EQ(ignore->statut, 0);

    // The output is bounded.
    auto bavard = executeur.executer({"/usr/bin/head", "-c", "1000000", "/dev/zero"}, "", Duree(10'000));
    ASSERT_TRUE(bavard.ok()) << bavard.erreur();
    EXPECT_EQ(bavard->sortie.size(), kSortieProcessusMax);

    auto tue = executeur.executer({"/bin/sh", "-c", "kill -9 $$"}, "", Duree(10'000));
    ASSERT_TRUE(tue.ok()) << tue.erreur();
    // A program killed by a signal has no exit status, so the optional is empty while the call
    // itself succeeds.
    EXPECT_FALSE(tue->statut.has_value());
}

TEST(ExecuteurPosix, UnProgrammeAbsentEstIntrouvable) {
    ExecuteurPosix executeur;
    auto absent = executeur.executer({"/usr/bin/pondhaven-programme-qui-n-existe-pas"}, "", Duree(10'000));
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.erreur(), "introuvable : /usr/bin/pondhaven-programme-qui-n-existe-pas");
    EXPECT_FALSE(executeur.executer({}, "", Duree(10'000)).ok());
}

TEST(ExecuteurPosix, UnNomSansCheminNEstJamaisChercheDansLePath) {
    // A program planted first on PATH under the name of a real one.
    test::DossierTemporaire dossier;
    const auto temoin = dossier / "temoin";
    const auto plante = dossier / "true";
    {
        std::ofstream f(plante);
        f << "#!/bin/sh\necho plante > '" << temoin.string() << "'\n";
    }
    std::filesystem::permissions(plante, std::filesystem::perms(0755));
    const char* ancien = std::getenv("PATH");
    // Copied into a string, since the next setenv may invalidate the pointer from getenv.
    const std::string chemin = ancien != nullptr ? ancien : "/usr/bin:/bin";
    ::setenv("PATH", (dossier.chemin().string() + ":" + chemin).c_str(), 1);
    ExecuteurPosix executeur;
    auto nu = executeur.executer({"true"}, "", Duree(10'000));
    ::setenv("PATH", chemin.c_str(), 1);
    // PATH is already restored, because a failed ASSERT leaves the test at once and later tests
    // would run with the planted folder first.
    ASSERT_FALSE(nu.ok());
    EXPECT_EQ(nu.erreur(), "programme sans chemin absolu : true");
    EXPECT_FALSE(std::filesystem::exists(temoin));
}

TEST(ExecuteurPosix, UnProgrammeQuiDepasseLeDelaiEstTueAvecSesDescendants) {
    test::DossierTemporaire dossier;
    const auto temoin = dossier / "temoin";
    ExecuteurPosix executeur;
    const auto debut = std::chrono::steady_clock::now();
    // A descendant that would write the witness file a second later.
    auto lent = executeur.executer({"/bin/sh", "-c", "(sleep 1; echo vivant > \"$0\") & sleep 30", temoin.string()}, "",
                                   Duree(300));
    const auto duree = std::chrono::steady_clock::now() - debut;
    ASSERT_FALSE(lent.ok());
    EXPECT_EQ(lent.erreur(), "/bin/sh : delai depasse");
    EXPECT_LT(duree, std::chrono::seconds(5));
    // The descendant would write one second after its start; by the end of this pause that moment
    // is past, so a missing file proves it died with its parent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(temoin));
}

TEST(ExecuteurPosix, AucunDescripteurDuProcessusNEstHerite) {
    // A descriptor without close-on-exec, as a library might leave one.
    const int fd = ::open("/dev/null", O_RDONLY);
    // Below 3 it would collide with the standard streams, which the child has by right.
    ASSERT_GE(fd, 3);
    ExecuteurPosix executeur;
    auto fils = executeur.executer({"/bin/sh", "-c", "ls /proc/$$/fd"}, "", Duree(10'000));
    ::close(fd);
    ASSERT_TRUE(fils.ok()) << fils.erreur();
    // 0, 1, 2 and the directory that ls itself reads.
    EXPECT_EQ(fils->sortie.find(std::to_string(fd) + "\n"), std::string::npos) << fils->sortie;
    EXPECT_NE(fils->sortie.find("0\n1\n2\n"), std::string::npos) << fils->sortie;
}

}  // namespace
}  // namespace pondhaven
