// A kill at any moment of a shell update leaves the user's program whole: a
// child process downloads a real signed AppImage, checks its signature and
// installs it over the "running" one, and is killed with SIGKILL after a
// random delay, landing in the download, the check, the write, the syncs
// or the rename. After each kill, the file at APPIMAGE must be the whole old
// program or the whole new one, with its permissions, never a partial one;
// an install started afresh completes and leaves nothing else behind.
// PONDHAVEN_ARRETS sets the number of kills (300 by default).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "arrets.hpp"
#include "dossier_temporaire.hpp"
#include "enfant.hpp"
#include "faux_client_http.hpp"
#include "fichiers_essai.hpp"
#include "maj/composant_linux.hpp"
#include "signataire.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr const char* kAdressePaquet = "https://pondhavn.fr/paquets/Pondhaven-0.2.0.AppImage";
// How long the test waits for a child to say its package is checked.
constexpr std::chrono::seconds kAttente(60);

// One update as the shell runs it: download, check, install. Writes "v" to
// `signal` once the package is checked (the install comes next).
std::string mettre_a_jour(const fs::path& appimage, const std::string& cle, const std::string& paquet,
                          const std::string& signature, int signal) {
    // The server: the package in pieces of 256 KiB with its length.
    FauxClientHttp serveur;
    serveur.repondre(kAdressePaquet, ReponseFaite::ok(paquet).en_morceaux(256 * 1024));
    ExecuteurPosix executeur;
    ReglagesComposantMaj reglages{
        {"https://pondhavn.fr/updates/latest.json"}, cle, "0.1.174", "linux", "x86_64", "appimage", {}};
    ComposantMajLinux composant(reglages, serveur, executeur,
                                [appimage](const std::string& nom) -> std::optional<std::string> {
                                    return nom == "APPIMAGE" ? std::optional(appimage.string()) : std::nullopt;
                                });
    MiseAJourOfferte offre;
    offre.version = "0.2.0";
    offre.version_courante = "0.1.174";
    offre.url = kAdressePaquet;
    offre.signature = signature;
    auto octets = composant.telecharger(offre, nullptr, nullptr);
    if (!octets) return "telechargement : " + octets.erreur();
    if (signal >= 0 && ::write(signal, "v", 1) != 1) return "signal perdu";
    auto installe = composant.installer(*octets);
    return installe ? std::string() : "installation : " + installe.erreur();
}

// A child process running one update; its pipe says when the package is
// checked ("v").
Enfant lancer_maj(const fs::path& appimage, const std::string& cle, const std::string& paquet,
                  const std::string& signature) {
    return lancer_enfant(
        [&](int tube) { return mettre_a_jour(appimage, cle, paquet, signature, tube).empty() ? 0 : 1; });
}

std::string programme_aleatoire(std::mt19937_64& alea, std::size_t taille, const std::string& nom) {
    std::string octets(taille, '\0');
    for (auto& c : octets) c = static_cast<char>(alea());
    return "\x7f"
           "ELF " +
           nom + octets;
}

TEST(ArretBrutal, UneMiseAJourTueeLaisseLAncienProgrammeOuLeNouveauEntier) {
    const Signataire signataire;
    std::mt19937_64 alea(std::random_device{}());
    const std::string ancien = programme_aleatoire(alea, 24 << 20, "0.1.174");
    const std::string nouveau = programme_aleatoire(alea, 24 << 20, "0.2.0");
    const std::string signature = signataire.signer(nouveau, "pondhaven 0.2.0\tversion:0.2.0");
    const std::string cle = signataire.texte_cle();

    // On a disk (not in /dev/shm): the syncs make the moments between the
    // first write and the rename long enough to be hit.
    DossierTemporaire applications;
    const fs::path appimage = applications / "Pondhaven.AppImage";
    const auto remettre_l_ancien = [&] {
        const fs::path a_cote = applications / "ancien.tmp";
        ecrire(a_cote, ancien, fs::perms(0751));
        fs::rename(a_cote, appimage);
    };

    // How long a child takes to download and check, then to install: half
    // of the kills is spread over each.
    long phases_us[2] = {0, 0};
    for (int i = 0; i < 3; ++i) {
        remettre_l_ancien();
        const auto debut = std::chrono::steady_clock::now();
        const Enfant enfant = lancer_maj(appimage, cle, nouveau, signature);
        ASSERT_GT(enfant.pid, 0);
        ASSERT_TRUE(attendre_octet(enfant, 'v', kAttente));
        const long verifie = microsecondes_depuis(debut);
        const int statut = attendre_fin(enfant);
        ASSERT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
        phases_us[0] = std::max(phases_us[0], verifie);
        phases_us[1] = std::max(phases_us[1], microsecondes_depuis(debut) - verifie);
        ASSERT_EQ(lire(appimage), nouveau);
    }

    const int n = nombre_d_arrets(300);
    std::map<std::string, int> constats;
    std::vector<std::string> exemples;
    int restes_max = 0;
    remettre_l_ancien();
    for (int i = 0; i < n; ++i) {
        const Enfant enfant = lancer_maj(appimage, cle, nouveau, signature);
        ASSERT_GT(enfant.pid, 0);
        const int phase = i % 2;
        if (phase == 1 && !attendre_octet(enfant, 'v', kAttente)) {
            ++constats["tue avant la verification"];
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, phases_us[phase])(alea)));
        tuer(enfant);

        std::error_code ec;
        const auto etat = fs::symlink_status(appimage, ec);
        std::string constat;
        if (ec || !fs::is_regular_file(etat)) {
            constat = "absent";
        } else {
            const std::string lu = lire(appimage).value_or("");
            if (lu == ancien)
                constat = "ancien";
            else if (lu == nouveau)
                constat = "nouveau";
            else
                constat = "partiel (" + std::to_string(lu.size()) + " octets)";
            if ((constat == "ancien" || constat == "nouveau") && droits(appimage) != 0751u) constat = "droits perdus";
        }
        ++constats[constat.starts_with("partiel") ? "partiel" : constat];
        if (constat != "ancien" && constat != "nouveau" && exemples.size() < 5)
            exemples.push_back("arret " + std::to_string(i) + " : " + constat);
        int restes = 0;
        for (fs::directory_iterator it(applications.chemin(), ec), fin; !ec && it != fin; it.increment(ec)) ++restes;
        restes_max = std::max(restes_max, restes - 1);
        if (constat != "ancien") remettre_l_ancien();
    }
    std::cout << "[ArretBrutal] " << n << " arrets :";
    for (const auto& [constat, nombre] : constats) std::cout << " " << constat << " " << nombre << ";";
    std::cout << " au plus " << restes_max << " fichier(s) temporaire(s) laisse(s) a cote" << std::endl;
    EXPECT_EQ(constats["absent"] + constats["partiel"] + constats["droits perdus"], 0)
        << testing::PrintToString(exemples);

    // An install started afresh completes, and removes what the killed ones
    // left beside the program.
    remettre_l_ancien();
    ASSERT_EQ(mettre_a_jour(appimage, cle, nouveau, signature, -1), "");
    EXPECT_EQ(lire(appimage), nouveau);
    EXPECT_EQ(droits(appimage), 0751u);
    std::vector<std::string> noms;
    for (const auto& entree : fs::directory_iterator(applications.chemin()))
        noms.push_back(entree.path().filename().string());
    EXPECT_EQ(noms, std::vector<std::string>{"Pondhaven.AppImage"});
}

}  // namespace
}  // namespace pondhaven
