// A kill at any moment of a write leaves the shell's files whole: a writer
// process rewrites one file over and over through the shell's own code,
// alternating between two versions, and is killed with SIGKILL after a
// random delay; after each kill the file must hold exactly one of the two
// versions. PONDHAVEN_ARRETS sets the number of kills per file (300 by
// default).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "arrets.hpp"
#include "common/fichiers.hpp"
#include "dossier_temporaire.hpp"
#include "ecrivain.hpp"
#include "enfant.hpp"
#include "fichiers_essai.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::Cible;

// Starts the writer: a child process of the test that writes the file over
// and over through the shell's code (see ecrivain.hpp) until it is killed.
// Its pipe says when its first write is done ("!").
test::Enfant lancer_ecrivain(Cible cible, const fs::path& racine) {
    return test::lancer_enfant([&](int tube) {
        test::ecrire_en_boucle(cible, racine, tube);
        return 1;
    });
}

// The writes go to memory (/dev/shm) when the machine has it: a kill does
// not lose what the kernel already holds, so what a killed writer leaves is
// the same there as on a disk, and the disk syncs that dominate each write
// there would only slow the test down.
fs::path parent_des_ecritures() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                               : fs::temp_directory_path();
}

struct Bilan {
    int arrets = 0, perdus = 0, vides = 0, tronques = 0, mauvais_droits = 0, restes = 0;
    std::vector<std::string> exemples;
};

void tuer_a_repetition(Cible cible, const std::string& nom) {
    test::DossierTemporaire dossier(parent_des_ecritures());
    const fs::path racine = dossier.chemin();
    fs::create_directories(racine / "home/.config");
    const fs::path chemin = test::chemin_cible(cible, racine);
    const std::string versions[2] = {test::contenu_version(cible, racine, 0), test::contenu_version(cible, racine, 1)};

    std::mt19937_64 alea(std::random_device{}());
    // Delays spread evenly on a log scale from 20 µs to 20 ms, so that kills
    // land in every phase of a write, whether it takes microseconds or the
    // milliseconds of a sync to disk.
    std::uniform_real_distribution<double> exposant(std::log(20.0), std::log(20000.0));
    const int n = test::nombre_d_arrets(300);
    Bilan bilan;
    const auto debut = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        const test::Enfant ecrivain = lancer_ecrivain(cible, racine);
        ASSERT_GT(ecrivain.pid, 0) << "the writer did not start";
        const bool pret = test::attendre_octet(ecrivain, '!', std::chrono::seconds(20));
        if (pret) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(std::exp(exposant(alea)))));
        const int statut = test::tuer(ecrivain);
        ASSERT_TRUE(pret) << "the writer failed before its first write was complete";
        ASSERT_TRUE(WIFSIGNALED(statut)) << "the writer stopped by itself";
        ++bilan.arrets;

        const auto lu = test::lire(chemin);
        std::string defaut;
        if (!lu) {
            ++bilan.perdus;
            defaut = "lost";
        } else if (lu->empty()) {
            ++bilan.vides;
            defaut = "empty";
        } else if (*lu != versions[0] && *lu != versions[1]) {
            ++bilan.tronques;
            defaut = "torn (" + std::to_string(lu->size()) + " bytes)";
        } else if (cible == Cible::jeton && test::droits(chemin) != 0600u) {
            ++bilan.mauvais_droits;
            defaut = "mode " + std::to_string(test::droits(chemin));
        }
        if (!defaut.empty() && bilan.exemples.size() < 5)
            bilan.exemples.push_back("kill " + std::to_string(i) + ": " + defaut);

        // Temporary files of killed writes stay behind; they are counted,
        // then removed like the shell removes them.
        for (const auto& e : fs::directory_iterator(chemin.parent_path())) {
            const std::string nom_entree = e.path().filename().string();
            if (nom_entree != chemin.filename().string()) ++bilan.restes;
        }
        effacer_temporaires(chemin);
    }
    const auto duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    std::cout << "[arret brutal] " << nom << " in " << racine.parent_path().string() << " : " << bilan.arrets
              << " kills in " << duree << " s; lost " << bilan.perdus << ", empty " << bilan.vides << ", torn "
              << bilan.tronques << ", wrong mode " << bilan.mauvais_droits << "; temporary files left by kills "
              << bilan.restes << std::endl;
    std::string exemples;
    for (const auto& e : bilan.exemples) exemples += "\n  " + e;
    EXPECT_EQ(bilan.perdus + bilan.vides + bilan.tronques + bilan.mauvais_droits, 0) << exemples;
    EXPECT_EQ(bilan.arrets, n);
}

TEST(ArretBrutal, AKilledTokenWriteLeavesTheOldOrTheNewTokenWhole) { tuer_a_repetition(Cible::jeton, "jeton"); }

TEST(ArretBrutal, AKilledAutostartWriteLeavesTheOldOrTheNewEntryWhole) {
    tuer_a_repetition(Cible::demarrage, "demarrage");
}

TEST(ArretBrutal, AKilledLauncherWriteLeavesTheOldOrTheNewLauncherWhole) {
    tuer_a_repetition(Cible::lanceur, "lanceur");
}

}  // namespace
}  // namespace pondhaven
