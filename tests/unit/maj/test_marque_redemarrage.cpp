/*
 * Checks the marker file that turns the next start into a hidden one. Writing puts the clock's
 * epoch milliseconds in `redemarrage-cache` under the configuration folder; reading consumes that
 * file and says whether it is at most ten minutes old. The tests go from reading to writing to
 * erasing, on a virtual clock and a temporary folder, and end with the start-up step that copies
 * the answer into the shared flag.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "banc_maj.hpp"
#include "dossier_temporaire.hpp"
#include "maj/marque_redemarrage.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::DossierTemporaire;

constexpr std::int64_t kMaintenant = 1'700'000'000'000;

// The stream is a temporary, closed at the end of its statement, so the file is complete before
// the code under test opens it.
void ecrire(const fs::path& chemin, const std::string& contenu) {
    fs::create_directories(chemin.parent_path());
    std::ofstream(chemin, std::ios::binary) << contenu;
}

std::string lire(const fs::path& chemin) {
    std::ifstream lu(chemin, std::ios::binary);
    std::stringstream contenu;
    contenu << lu.rdbuf();
    return contenu.str();
}

TEST(MarqueDeRedemarrage, FraicheElleFaitUnRedemarrageCacheEtDisparaitToujours) {
    struct Cas {
        const char* nom;
        std::string contenu;
        bool cache;
    };
    const auto il_y_a = [](std::int64_t ms) { return std::to_string(kMaintenant - ms); };
    // The limit is ten minutes inclusive: an age of 600,000 ms counts as fresh and 600,001 ms does
    // not. A date ahead of the clock is fresh too, a leading plus is accepted, and
    // 18446744073709551616 is one more than 64 bits can hold.
    const Cas cas[] = {
        {"ecrite il y a 9 minutes", il_y_a(9 * 60'000), true},
        {"ecrite il y a 11 minutes", il_y_a(11 * 60'000), false},
        {"ecrite il y a 10 minutes tout juste", il_y_a(600'000), true},
        {"ecrite il y a 10 minutes et 1 ms", il_y_a(600'001), false},
        {"ecrite a l'instant", il_y_a(0), true},
        {"datee du futur", std::to_string(kMaintenant + 3'600'000), true},
        {"avec un plus", "+" + il_y_a(1000), true},
        {"le nombre 5 (1970)", "+5", false},
        {"abc", "abc", false},
        {"vide", "", false},
        {"trop grande pour 64 bits", "18446744073709551616", false},
        {"avec un saut de ligne", il_y_a(1000) + "\n", false},
        {"negative", "-" + il_y_a(1000), false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        DossierTemporaire dossier;
        ecrire(dossier / "redemarrage-cache", c.contenu);
        HorlogeVirtuelle horloge(kMaintenant);
        EXPECT_EQ(lire_marque_redemarrage(dossier.chemin(), horloge), c.cache);
        // One reading uses the marker up, even when its text was rejected, so it cannot act on a
        // later start.
        EXPECT_FALSE(fs::exists(dossier / "redemarrage-cache"));
    }
}

TEST(MarqueDeRedemarrage, UneMarqueIllisibleLaisseLeLancementOrdinaireEtResteEnPlace) {
    HorlogeVirtuelle horloge(kMaintenant);
    {
        DossierTemporaire dossier;
        EXPECT_FALSE(lire_marque_redemarrage(dossier.chemin(), horloge));  // absente
    }
    {
        DossierTemporaire dossier;
        ecrire(dossier / "ailleurs", std::to_string(kMaintenant));
        // A link in the marker's place is neither followed nor removed, though its target holds a
        // perfectly fresh time.
        fs::create_symlink(dossier / "ailleurs", dossier / "redemarrage-cache");
        EXPECT_FALSE(lire_marque_redemarrage(dossier.chemin(), horloge));
        EXPECT_TRUE(fs::is_symlink(dossier / "redemarrage-cache"));
        EXPECT_TRUE(fs::exists(dossier / "ailleurs"));
    }
    {
        DossierTemporaire dossier;
        // The byte 0xff is not valid UTF-8. Such a file counts as unreadable and stays, unlike
        // "abc" above, which is read, rejected and removed.
        ecrire(dossier / "redemarrage-cache", "17\xff");
        EXPECT_FALSE(lire_marque_redemarrage(dossier.chemin(), horloge));
        EXPECT_TRUE(fs::exists(dossier / "redemarrage-cache"));
    }
    // No configuration directory: an ordinary launch.
    EXPECT_FALSE(lire_marque_redemarrage(fs::path(), horloge));
}

TEST(MarqueDeRedemarrage, UneHorlogeAvantLEpoqueFaitUnRedemarrageCache) {
    DossierTemporaire dossier;
    ecrire(dossier / "redemarrage-cache", "123");
    // The clock stands 5 s before the epoch, so the mark of 123 ms lies ahead of it and counts as
    // fresh.
    HorlogeVirtuelle horloge(-5000);
    EXPECT_TRUE(lire_marque_redemarrage(dossier.chemin(), horloge));
    EXPECT_FALSE(fs::exists(dossier / "redemarrage-cache"));
}

TEST(MarqueDeRedemarrage, LEcritureCreeLeDossierEtRemplaceLAncienne) {
    DossierTemporaire dossier;
    const fs::path config = dossier / "config" / "fr.pondhavn.dashboard";
    HorlogeVirtuelle horloge(kMaintenant);
    std::vector<std::string> lignes;
    const Journal journal = [&](const std::string& l) { lignes.push_back(l); };
    EXPECT_TRUE(ecrire_marque_redemarrage(config, horloge, journal));
    EXPECT_EQ(lire(config / "redemarrage-cache"), std::to_string(kMaintenant));
    horloge.avancer(Duree(1234));
    EXPECT_TRUE(ecrire_marque_redemarrage(config, horloge, journal));
    // The whole content is compared, so a second write that appended would fail.
    EXPECT_EQ(lire(config / "redemarrage-cache"), std::to_string(kMaintenant + 1234));
    EXPECT_TRUE(lignes.empty());
    // The next start reads it back as fresh.
    EXPECT_TRUE(lire_marque_redemarrage(config, horloge));
}

TEST(MarqueDeRedemarrage, LEcritureAvantLEpoqueEcritZero) {
    DossierTemporaire dossier;
    HorlogeVirtuelle horloge(-5000);
    EXPECT_TRUE(ecrire_marque_redemarrage(dossier.chemin(), horloge, [](const std::string&) {}));
    // Writing "-5000" would produce a mark that the reader rejects, as the negative case shows.
    EXPECT_EQ(lire(dossier / "redemarrage-cache"), "0");
}

TEST(MarqueDeRedemarrage, UnEchecDEcritureEstJournaliseEtNArreteRien) {
    DossierTemporaire dossier;
    // A regular file where a folder is needed makes the creation of `config` fail whatever the
    // user's rights are.
    ecrire(dossier / "fichier", "pas un dossier");
    HorlogeVirtuelle horloge(kMaintenant);
    std::vector<std::string> lignes;
    const Journal journal = [&](const std::string& l) { lignes.push_back(l); };
    EXPECT_FALSE(ecrire_marque_redemarrage(dossier / "fichier" / "config", horloge, journal));
    EXPECT_FALSE(ecrire_marque_redemarrage(fs::path(), horloge, journal));
    ASSERT_EQ(lignes.size(), 2u);
    for (const auto& ligne : lignes)
        EXPECT_EQ(ligne.rfind("[maj] marque du redemarrage cache non posee : ", 0), 0u) << ligne;
    EXPECT_GT(lignes[0].size(), std::string("[maj] marque du redemarrage cache non posee : ").size());
}

TEST(MarqueDeRedemarrage, LEffacementIgnoreUneMarqueAbsente) {
    DossierTemporaire dossier;
    // The first two calls have nothing to erase; they pass by returning without an exception.
    effacer_marque_redemarrage(dossier.chemin());
    effacer_marque_redemarrage(fs::path());
    ecrire(dossier / "redemarrage-cache", "1");
    effacer_marque_redemarrage(dossier.chemin());
    EXPECT_FALSE(fs::exists(dossier / "redemarrage-cache"));
}

TEST(MarqueDeRedemarrage, LaLectureAuDemarrageRemplitLeDrapeau) {
    for (const bool fraiche : {true, false}) {
        test::BancMaj banc;
        // One minute is within the limit of 600,000 ms and 700,000 ms is past it.
        ecrire(banc.dossier_config() / "redemarrage-cache",
               std::to_string(banc.horloge.epoque_ms() - (fraiche ? 60'000 : 700'000)));
        EXPECT_EQ(consommer_marque_redemarrage(banc.dependances()), fraiche);
        EXPECT_EQ(banc.maj->redemarrage_cache.load(), fraiche);
        EXPECT_FALSE(banc.marque_presente());
    }
}

}  // namespace
}  // namespace pondhaven
