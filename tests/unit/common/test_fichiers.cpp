// The shell's file writes and private reads: whole replacement through a
// temporary file, no write through a planted link, no read that follows a
// planted link or blocks on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "common/fichiers.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DossierTemporaire;

// The system's own text for an error code, so that expected messages are not spelled out by hand.
std::string message_systeme(int code) { return std::error_code(code, std::generic_category()).message(); }

// umask can be read only by setting it, so the mask is zero for a moment and then put back. It
// applies to the whole process: call this while no other thread is creating files.
mode_t masque_du_processus() {
    const mode_t masque = ::umask(0);
    ::umask(masque);
    return masque;
}

// File names alone, hidden ones included and without descending into subdirectories. A set makes
// the comparison independent of the listing order.
std::set<std::string> noms(const fs::path& dossier) {
    std::set<std::string> resultat;
    for (const auto& e : fs::directory_iterator(dossier)) resultat.insert(e.path().filename().string());
    return resultat;
}

TEST(EcritureAtomique, ReplacesTheFileWholeWithItsModeAndLeavesNoTemporaryFile) {
    struct Cas {
        const char* nom;
        std::string octets;
        mode_t mode;
        // Empty where the case does not fix the temporary file's name.
        std::string nom_temporaire;
    };
    // The binary content is built with its length, 5, because a plain literal would stop at the
    // NUL. The large one is 17 bytes past a round size, so a lost tail would show.
    const std::vector<Cas> cas = {
        {"empty", "", 0666, ""},
        {"one byte", "1", 0666, ""},
        {"private", "jeton", 0600, ""},
        {"large", std::string(3 * 1024 * 1024 + 17, 'x'), 0644, ""},
        {"binary", std::string("a\0b\xff\n", 5), 0600, ""},
        {"fixed temporary name", "{\"x\":1}", 0644, "f.tmp"},
    };
    const mode_t masque = masque_du_processus();
    for (const auto& c : cas) {
        DossierTemporaire dossier;
        const auto chemin = dossier.chemin() / "f";
        // An older file with wider permissions lends none of them.
        test::ecrire(chemin, "ancien contenu bien plus long que le nouveau", fs::perms(0777));
        ASSERT_TRUE(ecrire_fichier_atomique(chemin, c.octets, c.mode, c.nom_temporaire).ok()) << c.nom;
        EXPECT_EQ(test::lire(chemin), c.octets) << c.nom;
        // The requested mode goes through the process mask like that of a new file: with a mask of
        // 022, 0666 becomes 0644 and 0600 stays 0600. The 0777 of the older file must leave no
        // trace.
        EXPECT_EQ(test::droits(chemin), c.mode & ~masque & 07777) << c.nom;
        EXPECT_EQ(noms(dossier.chemin()), std::set<std::string>{"f"}) << c.nom;
    }
}

TEST(EcritureAtomique, NeverWritesThroughALinkPlantedAtTheFileOrAtTheFixedTemporaryName) {
    struct Cas {
        const char* nom;
        const char* lien;  // where the link is planted
        std::string nom_temporaire;
    };
    const Cas cas[] = {
        {"link at the file", "f", ""},
        {"link at the file, fixed temporary name", "f", "f.part"},
        {"link at the fixed temporary name", "f.part", "f.part"},
        {"dangling link at the file", "f", ""},
    };
    for (const auto& c : cas) {
        DossierTemporaire dossier;
        const auto victime = dossier.chemin() / "victime";
        // The case's label selects this variant, so its first word matters: renaming the case
        // would change what it tests.
        const bool pendant = std::string_view(c.nom).starts_with("dangling");
        // Without this write the link points to a file that does not exist.
        if (!pendant) test::ecrire(victime, "intact");
        fs::create_symlink(victime, dossier.chemin() / c.lien);

        ASSERT_TRUE(ecrire_fichier_atomique(dossier.chemin() / "f", "nouveau", 0600, c.nom_temporaire).ok()) << c.nom;
        // In the dangling case the target must still be absent: a write that followed the link
        // would have created it.
        EXPECT_EQ(test::lire(victime), pendant ? std::nullopt : std::optional<std::string>("intact")) << c.nom;
        // The rename replaces the link itself, leaving a regular file in its place.
        EXPECT_FALSE(fs::is_symlink(dossier.chemin() / "f")) << c.nom;
        EXPECT_EQ(test::lire(dossier.chemin() / "f"), "nouveau") << c.nom;
        // symlink_status looks at the name and not at what it points to, so a leftover dangling
        // link would be noticed too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dossier.chemin() / "f.part"))) << c.nom;
    }
}

TEST(EcritureAtomique, AFailureLeavesTheOldFileAndNoTemporaryFileAndSaysWhy) {
    struct Cas {
        const char* nom;
        std::string nom_temporaire;
        int errno_attendu;
    };
    DossierTemporaire dossier;
    const auto& d = dossier.chemin();

    // No directory to write in.
    auto absent = ecrire_fichier_atomique(d / "absent" / "f", "x", 0600);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.erreur(), message_systeme(ENOENT));

    // A directory at the file's path cannot be replaced by a file: the rename
    // fails after the temporary file was written, and the latter goes.
    fs::create_directories(d / "f" / "occupe");
    for (const std::string nom_temporaire : {"", "f.part"}) {
        auto occupe = ecrire_fichier_atomique(d / "f", "x", 0600, nom_temporaire);
        ASSERT_FALSE(occupe.ok()) << nom_temporaire;
        EXPECT_EQ(occupe.erreur(), message_systeme(EISDIR)) << nom_temporaire;
        // The listing stops at the top level, so the directory "f" is the single expected name and
        // a leftover temporary file would appear beside it.
        EXPECT_EQ(noms(d), std::set<std::string>{"f"}) << nom_temporaire;
    }

    // A directory at the fixed temporary name is neither removed nor used.
    fs::remove_all(d / "f");
    test::ecrire(d / "g", "ancien");
    fs::create_directories(d / "g.part" / "x");
    // The directory at the temporary name holds a child, so it could not be removed as an empty
    // one either.
    auto bloque = ecrire_fichier_atomique(d / "g", "nouveau", 0600, "g.part");
    ASSERT_FALSE(bloque.ok());
    EXPECT_EQ(bloque.erreur(), message_systeme(EEXIST));
    EXPECT_EQ(test::lire(d / "g"), "ancien");
}

// Four writers make 25 replacements each while a reader polls the file. The two contents differ in
// letter and in length, so a mixed or truncated read matches neither.
TEST(EcritureAtomique, ConcurrentWritersEachLeaveAWholeVersion) {
    DossierTemporaire dossier;
    const auto chemin = dossier.chemin() / "token.dat";
    const std::string a(200 * 1024, 'a');
    const std::string b(150 * 1024, 'b');
    std::atomic<int> echecs{0};
    std::atomic<bool> fin{false};
    // Filled by the reader thread and looked at after its join, so it needs no lock.
    std::vector<std::string> lectures_invalides;
    std::thread lecteur([&] {
        while (!fin.load()) {
            auto lu = test::lire(chemin);
            // Until the first rename the file does not exist; that read gives nullopt and is not
            // an error.
            if (lu && *lu != a && *lu != b) lectures_invalides.push_back(lu->substr(0, 20));
        }
    });
    std::vector<std::thread> ecrivains;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the threads run; odd
        // writers store a, even ones b.
        ecrivains.emplace_back([&, i] {
            for (int n = 0; n < 25; ++n)
                if (!ecrire_fichier_atomique(chemin, i % 2 ? a : b, 0600).ok()) ++echecs;
        });
    }
    for (auto& t : ecrivains) t.join();
    // Set after the writers have ended, so the reader keeps polling during their work, and before
    // its own join, which would otherwise never return.
    fin.store(true);
    lecteur.join();
    EXPECT_EQ(echecs.load(), 0);
    EXPECT_TRUE(lectures_invalides.empty()) << lectures_invalides.size() << " torn reads";
    const auto final = test::lire(chemin);
    EXPECT_TRUE(final == a || final == b);
    EXPECT_EQ(noms(dossier.chemin()), std::set<std::string>{"token.dat"});
}

// The names to remove are a dot, the file's name, a dot, twelve lowercase hexadecimal digits and
// ".part". The others each miss that pattern in one place, or belong to another file, and must
// survive along with the file itself.
TEST(EcritureAtomique, LeftoverTemporaryFilesOfOneFileAreRemovedAndNothingElse) {
    DossierTemporaire dossier;
    const auto& d = dossier.chemin();
    const std::vector<std::string> restes = {".token.dat.0123456789ab.part", ".token.dat.ffffffffffff.part"};
    const std::vector<std::string> autres = {
        "token.dat",
        ".token.dat.part",
        ".token.dat.0123456789AB.part",   // not the generator's digits
        ".token.dat.0123456789a.part",    // one digit short
        ".token.dat.0123456789abc.part",  // one digit too many
        ".onboarding.done.0123456789ab.part",
        ".token.dat.0123456789ab.partie",
    };
    for (const auto& n : restes) test::ecrire(d / n, "reste");
    for (const auto& n : autres) test::ecrire(d / n, "autre");
    effacer_temporaires(d / "token.dat");
    EXPECT_EQ(noms(d), std::set<std::string>(autres.begin(), autres.end()));
    effacer_temporaires(d / "absent" / "token.dat");  // no directory: nothing to do
}

TEST(LectureFichier, ReadsARegularFileAndRefusesLinksFifosDirectoriesAndOversizedFiles) {
    DossierTemporaire dossier;
    const auto& d = dossier.chemin();
    test::ecrire(d / "fichier", "contenu");
    fs::create_symlink(d / "fichier", d / "lien");
    test::creer_fifo(d / "fifo");
    fs::create_symlink(d / "fifo", d / "lien-fifo");
    fs::create_directory(d / "dossier");
    // One byte over the 1024 passed as the bound below.
    test::ecrire(d / "gros", std::string(1025, 'g'));

    // The name is both the label and the entry opened in the directory. The same link appears
    // twice, refused and followed, so the option alone decides its outcome.
    struct Cas {
        const char* nom;
        Liens liens;
        std::optional<std::string> contenu;
        std::string erreur;
    };
    const Cas cas[] = {
        {"fichier", Liens::refuser, "contenu", ""},
        {"lien", Liens::refuser, std::nullopt, message_systeme(ELOOP)},
        {"lien", Liens::suivre, "contenu", ""},
        {"fifo", Liens::refuser, std::nullopt, "pas un fichier ordinaire"},
        {"lien-fifo", Liens::suivre, std::nullopt, "pas un fichier ordinaire"},
        {"dossier", Liens::refuser, std::nullopt, "pas un fichier ordinaire"},
        {"gros", Liens::refuser, std::nullopt, "fichier trop grand"},
        {"absent", Liens::refuser, std::nullopt, message_systeme(ENOENT)},
    };
    for (const auto& c : cas) {
        // A FIFO with no writer would block a plain open for ever.
        auto lu = std::async(std::launch::async, [&] { return lire_fichier_ordinaire(d / c.nom, 1024, c.liens); });
        ASSERT_EQ(lu.wait_for(10s), std::future_status::ready) << c.nom << " blocks";
        auto resultat = lu.get();
        ASSERT_EQ(resultat.ok(), c.contenu.has_value()) << c.nom;
        if (c.contenu) {
            EXPECT_EQ(*resultat, *c.contenu) << c.nom;
        } else {
            // The FIFO behind a followed link gets the same text as the FIFO itself: what counts
            // is the kind of file finally opened.
            EXPECT_EQ(resultat.erreur(), c.erreur) << c.nom;
        }
    }
    test::ecrire(d / "juste", std::string(1024, 'j'));
    EXPECT_TRUE(lire_fichier_ordinaire(d / "juste", 1024).ok()) << "the bound itself is allowed";
}

}  // namespace
}  // namespace pondhaven
