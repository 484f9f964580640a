/*
 * Pins down how a window place becomes JSON, how it is read back and how it is replaced on disk.
 * The first tests work on strings alone, for the current format and the legacy one. The others
 * work in a temporary directory, where lire_place_sauvee() tries fenetre.json and then
 * .window-state.json, and where ecrire_place() goes through fenetre.json.tmp before the result
 * appears as fenetre.json. A place that cannot be read or written is expected to come back as an
 * empty optional or a result that is not ok.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "dossier_temporaire.hpp"
#include "faux.hpp"
#include "fichiers_essai.hpp"
#include "window_state/fichier_fenetre.hpp"

namespace pondhaven {
namespace {

using test::DossierTemporaire;
using test::ecrire;
using test::lire;

// The text is compared byte for byte, so a changed key order or an added space fails. The second
// place has a width of UINT32_MAX, which would print as -1 if it passed through a signed 32-bit
// type.
TEST(FichierFenetre, IsWrittenCompactWithItsKeysInOrderAndNoNewline) {
    EXPECT_EQ(place_en_json({120, 80, 1400, 900, false}),
              R"({"x":120,"y":80,"largeur":1400,"hauteur":900,"agrandie":false})");
    EXPECT_EQ(place_en_json({-1920, -5, 4294967295u, 1, true}),
              R"({"x":-1920,"y":-5,"largeur":4294967295,"hauteur":1,"agrandie":true})");
}

TEST(FichierFenetre, ParsesOnlyRecordsWithAllFiveKeysInRange) {
    struct Cas {
        const char* nom;
        const char* texte;
        std::optional<Place> attendu;
    };
    // Key order is free and an unknown key is ignored, but a repeated key is refused. The limits
    // are tested on both sides: x stops at 2147483647 and 2147483648 is refused, the width stops
    // at 4294967295 and 4294967296 is refused. A height of 0 is accepted here, while the legacy
    // parser refuses it.
    const Cas cas[] = {
        {"exemple", R"({"x":120,"y":80,"largeur":1400,"hauteur":900,"agrandie":false})",
         Place{120, 80, 1400, 900, false}},
        {"ordre libre et cle en trop", R"({"agrandie":true,"hauteur":9,"largeur":8,"y":-7,"x":-6,"autre":1})",
         Place{-6, -7, 8, 9, true}},
        {"bornes 32 bits", R"({"x":-2147483648,"y":2147483647,"largeur":4294967295,"hauteur":0,"agrandie":false})",
         Place{INT32_MIN, INT32_MAX, UINT32_MAX, 0, false}},
        {"x hors bornes", R"({"x":2147483648,"y":0,"largeur":1,"hauteur":1,"agrandie":false})", std::nullopt},
        {"largeur negative", R"({"x":0,"y":0,"largeur":-1,"hauteur":1,"agrandie":false})", std::nullopt},
        {"largeur hors bornes", R"({"x":0,"y":0,"largeur":4294967296,"hauteur":1,"agrandie":false})", std::nullopt},
        {"cle manquante", R"({"x":0,"y":0,"largeur":1,"hauteur":1})", std::nullopt},
        {"nombre a virgule", R"({"x":1.5,"y":0,"largeur":1,"hauteur":1,"agrandie":false})", std::nullopt},
        {"booleen en texte", R"({"x":0,"y":0,"largeur":1,"hauteur":1,"agrandie":"false"})", std::nullopt},
        {"cle en double", R"({"x":0,"x":1,"y":0,"largeur":1,"hauteur":1,"agrandie":false})", std::nullopt},
        {"tableau", R"([0,0,1,1,false])", std::nullopt},
        {"tronque", R"({"x":0,"y":0,"largeur":1,"hau)", std::nullopt},
        {"vide", "", std::nullopt},
    };
    for (const auto& c : cas) {
        const auto lu = place_depuis_json(c.texte);
        if (c.attendu) {
            // ASSERT rather than EXPECT, because the comparison below dereferences lu and needs a
            // value there.
            ASSERT_TRUE(lu.ok()) << c.nom << ": " << lu.erreur();
            EXPECT_EQ(*lu, *c.attendu) << c.nom;
        } else {
            EXPECT_FALSE(lu.ok()) << c.nom;
        }
    }
}

TEST(FichierFenetre, LegacyFileTakesThePreviousPositionOfAMaximizedWindow) {
    struct Cas {
        const char* nom;
        const char* texte;
        std::optional<Place> attendu;
    };
    // In the maximized case x and y are 0,0 and the result is 300,-40, taken from prev_x and
    // prev_y; the size still comes from width and height. Unlike the current format, a zero width
    // or height means no place at all.
    const Cas cas[] = {
        {"normale", R"({"main":{"x":10,"y":20,"prev_x":1,"prev_y":2,"width":1200,"height":800,"maximized":false}})",
         Place{10, 20, 1200, 800, false}},
        {"agrandie", R"({"main":{"x":0,"y":0,"prev_x":300,"prev_y":-40,"width":1200,"height":800,"maximized":true,
                         "visible":true,"decorated":true,"fullscreen":false}, "autre":{"x":1}})",
         Place{300, -40, 1200, 800, true}},
        {"largeur nulle", R"({"main":{"x":1,"y":2,"prev_x":1,"prev_y":2,"width":0,"height":800,"maximized":false}})",
         std::nullopt},
        {"hauteur nulle", R"({"main":{"x":1,"y":2,"prev_x":1,"prev_y":2,"width":10,"height":0,"maximized":false}})",
         std::nullopt},
        {"position hors bornes",
         R"({"main":{"x":-2147483649,"y":2,"prev_x":1,"prev_y":2,"width":10,"height":10,"maximized":false}})",
         std::nullopt},
        {"taille hors bornes",
         R"({"main":{"x":1,"y":2,"prev_x":1,"prev_y":2,"width":4294967296,"height":10,"maximized":false}})",
         std::nullopt},
        {"taille negative", R"({"main":{"x":1,"y":2,"prev_x":1,"prev_y":2,"width":-10,"height":10,"maximized":false}})",
         std::nullopt},
        {"sans main", R"({"autre":{"x":1,"y":2,"width":10,"height":10,"maximized":false}})", std::nullopt},
        {"main pas objet", R"({"main":[1,2]})", std::nullopt},
        {"illisible", R"({"main":)", std::nullopt},
    };
    for (const auto& c : cas) {
        const auto lu = place_depuis_ancien_json(c.texte);
        EXPECT_EQ(lu, c.attendu) << c.nom;
    }
}

TEST(FichierFenetre, SavedGeometryComesFromFenetreJsonThenTheLegacyFileThenNothing) {
    DossierTemporaire dossier;
    const auto& d = dossier.chemin();
    EXPECT_EQ(lire_place_sauvee(d / "absent"), std::nullopt);

    // The files are added in rising priority. The legacy file stays on disk to the end, so the
    // last check also shows that a valid fenetre.json wins over it.
    ecrire(d / ".window-state.json",
           R"({"main":{"x":5,"y":6,"prev_x":0,"prev_y":0,"width":1000,"height":700,"maximized":false}})");
    EXPECT_EQ(lire_place_sauvee(d), (Place{5, 6, 1000, 700, false}));

    ecrire(d / "fenetre.json", "{pas du json");
    EXPECT_EQ(lire_place_sauvee(d), (Place{5, 6, 1000, 700, false})) << "a malformed file falls back to the legacy one";

    ecrire(d / "fenetre.json", R"({"x":1,"y":2,"largeur":1300,"hauteur":950,"agrandie":true})");
    EXPECT_EQ(lire_place_sauvee(d), (Place{1, 2, 1300, 950, true}));
}

TEST(FichierFenetre, AFifoOrALinkPlantedAtTheSavedPlaceReadsAsNoPlaceWithoutBlocking) {
    DossierTemporaire dossier;
    const auto& d = dossier.chemin();
    // A valid record, so that the link case returning nothing shows that the link itself is
    // refused and not its content. There is no legacy file here to fall back on.
    ecrire(d / "vraie.json", R"({"x":1,"y":2,"largeur":1300,"hauteur":950,"agrandie":false})");
    struct Cas {
        const char* nom;
        std::function<void()> planter;
    };
    const Cas cas[] = {
        {"FIFO", [&] { test::creer_fifo(d / "fenetre.json"); }},
        {"lien", [&] { std::filesystem::create_symlink(d / "vraie.json", d / "fenetre.json"); }},
        {"dossier", [&] { std::filesystem::create_directory(d / "fenetre.json"); }},
    };
    for (const Cas& c : cas) {
        // Clears what the previous case left, whatever its type. remove_all deletes a link and not
        // its target, so vraie.json survives.
        std::filesystem::remove_all(d / "fenetre.json");
        c.planter();
        // Start-up reads this file before the first window: a blocking open
        // would hang the launch, so the read runs aside with a limit.
        auto lu = std::async(std::launch::async, [&] { return lire_place_sauvee(d); });
        const bool a_temps = lu.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!a_temps) {
            // Releases a reader stuck on the FIFO, so the test fails instead of hanging.
            const int fd = ::open((d / "fenetre.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // With O_NONBLOCK the open fails at once when nobody is reading the FIFO, hence the
            // test on fd. When a reader is waiting, opening and closing the write end lets it go
            // on to an end of file.
            if (fd >= 0) ::close(fd);
        }
        EXPECT_TRUE(a_temps) << c.nom;
        // get() also waits for the task to finish, so the next case does not delete the entry
        // while it is still being read.
        EXPECT_EQ(lu.get(), std::nullopt) << c.nom;
    }
    std::filesystem::remove_all(d / "fenetre.json");
}

TEST(FichierFenetre, WritingCreatesTheDirectoryAndLeavesNoTemporaryFile) {
    DossierTemporaire dossier;
    // Two levels that do not exist yet, so creating the last directory alone would not be enough.
    const auto d = dossier.chemin() / "config" / "fr.pondhavn.dashboard";
    ASSERT_TRUE(ecrire_place(d, {120, 80, 1400, 900, false}).ok());
    EXPECT_EQ(lire(d / "fenetre.json"), R"({"x":120,"y":80,"largeur":1400,"hauteur":900,"agrandie":false})");
    // This record is shorter than the first, so bytes left over from the old content would show in
    // the comparison.
    ASSERT_TRUE(ecrire_place(d, {1, 2, 3, 4, true}).ok());
    EXPECT_EQ(lire(d / "fenetre.json"), R"({"x":1,"y":2,"largeur":3,"hauteur":4,"agrandie":true})");
    std::vector<std::string> noms;
    for (const auto& e : std::filesystem::directory_iterator(d)) noms.push_back(e.path().filename().string());
    // The temporary file sits in the same directory, so a listing with one name shows that it was
    // renamed or removed.
    EXPECT_EQ(noms, std::vector<std::string>{"fenetre.json"});
}

TEST(FichierFenetre, AFailedWriteKeepsThePreviousFileWhole) {
    DossierTemporaire dossier;
    const auto& d = dossier.chemin();
    ASSERT_TRUE(ecrire_place(d, {1, 2, 3, 4, false}).ok());
    // A directory where the temporary file goes makes the write fail, even
    // for root.
    std::filesystem::create_directory(d / "fenetre.json.tmp");
    EXPECT_FALSE(ecrire_place(d, {9, 9, 9, 9, true}).ok());
    // The old bytes are intact, which means fenetre.json is not touched before the temporary file
    // has been written.
    EXPECT_EQ(lire(d / "fenetre.json"), R"({"x":1,"y":2,"largeur":3,"hauteur":4,"agrandie":false})");
}

TEST(FichierFenetre, NeverWritesThroughALinkPlantedAtTheFileOrTheTemporaryFile) {
    // The link stands once at the final name and once at the temporary name. In both cases the
    // write must succeed, not just refuse to follow the link.
    for (const char* lien : {"fenetre.json", "fenetre.json.tmp"}) {
        DossierTemporaire dossier;
        const auto& d = dossier.chemin();
        ecrire(d / "victime", "intact");
        std::filesystem::create_symlink(d / "victime", d / lien);
        ASSERT_TRUE(ecrire_place(d, {1, 2, 3, 4, false}).ok()) << lien;
        EXPECT_EQ(lire(d / "victime"), "intact") << lien;
        // A link left at the temporary name would be carried to the final name by the rename,
        // since rename moves the link itself. This check catches that even when the target was
        // spared.
        EXPECT_FALSE(std::filesystem::is_symlink(d / "fenetre.json")) << lien;
        EXPECT_EQ(lire(d / "fenetre.json"), R"({"x":1,"y":2,"largeur":3,"hauteur":4,"agrandie":false})") << lien;
    }
}

TEST(FichierFenetre, AFailedRenameRemovesTheTemporaryFile) {
    DossierTemporaire dossier;
    const auto& d = dossier.chemin();
    // A file cannot be renamed over a directory, so the temporary file can be written and the
    // failure comes at the last step. The inner directory also keeps fenetre.json from being
    // removed as an empty one.
    std::filesystem::create_directories(d / "fenetre.json" / "occupe");
    EXPECT_FALSE(ecrire_place(d, {9, 9, 9, 9, true}).ok());
    EXPECT_FALSE(std::filesystem::exists(d / "fenetre.json.tmp"));
}

}  // namespace
}  // namespace pondhaven
