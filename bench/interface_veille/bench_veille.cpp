// Interface watch benchmark: one check of the watch (releve_interface with
// the shell's libcurl client) fetching the manifest and a signed interface
// package of random contents from a loopback HTTPS server, checking its
// signature, unpacking it in memory and installing it into a fresh interface
// directory, against `curl -o <file>`, `minisign -V` and `tar -tzf` on the
// same file. Each side runs in processes of its own, so that the peak
// resident size (ru_maxrss from wait4) is that of the process doing the
// work; the rounds alternate which side goes first. Prints medians, the
// ratio and the peak memory against package + contents + 16 MiB. Never fails
// on a figure.
//
//   bench_veille --manifeste URL --url URL --paquet FILE --signature FILE.minisig
//                --cle KEY.pub --ca CA.pem --contenu BYTES --travail DIR [--tours N]
// (bench/interface_veille/lancer.sh sets all of this up.) The program also
// runs itself as the measured child: bench_veille --enfant MANIFEST_URL KEY DIR.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "common/horloge.hpp"
#include "common/taches.hpp"
#include "commun/mesure.hpp"
#include "interface/etat.hpp"
#include "interface/veille.hpp"
#include "maj/maj_au_lancement.hpp"
#include "platform/services/http_curl.hpp"

namespace {

using namespace pondhaven;
namespace fs = std::filesystem;
using namespace pondhaven::mesures;

// The version the package carries and the manifest announces, above the
// shell's version given to the check.
constexpr const char* kVersionPaquet = "1.0.0";
constexpr const char* kVersionCoquille = "0.1.0";

// The measured child: one check into an empty interface directory; prints
// the installed archive's size and the time spent in releve_interface;
// the journal only when the package was not installed.
int enfant(const std::string& manifeste, const fs::path& cle, const fs::path& dossier) {
    const auto texte_cle = lire(cle);
    const auto version_coquille = lire_version(kVersionCoquille);
    if (!texte_cle || !version_coquille) {
        std::cerr << "bench_veille: cle illisible\n";
        return 1;
    }
    auto client = creer_client_http_curl();
    if (!client) {
        std::cerr << "bench_veille: " << client.erreur() << "\n";
        return 1;
    }
    std::shared_ptr<ClientHttp> http = *client;
    ExecuteurDirect veilleur;
    PoolTaches bloquant(1);
    std::vector<std::string> journal;
    ContexteShell contexte{.horloge = horloge_reelle()};
    contexte.variables = [manifeste](const std::string& nom) -> std::optional<std::string> {
        if (nom == kVariableManifeste) return manifeste;
        return std::nullopt;
    };
    contexte.journal = [&journal](const std::string& ligne) { journal.push_back(ligne); };
    contexte.domaine = "localhost";
    contexte.origine = "https://localhost";
    const DependancesVeille d{
        .contexte = std::move(contexte),
        .lancement = std::make_shared<InterfaceDuLancement>(std::nullopt, dossier, encoder_base64(*texte_cle),
                                                            *version_coquille, false),
        .maj = std::make_shared<MajAuLancement>(),
        .client = [http]() -> Resultat<std::shared_ptr<ClientHttp>> { return http; },
        .executeur = veilleur,
        .executeur_bloquant = bloquant,
        .garde_armee = [] { return false; },
    };
    // The process's own memory (RssAnon) read every 5 ms during the check:
    // ru_maxrss also counts the pages of the libraries' files.
    std::atomic<bool> fini{false};
    std::atomic<long> pointe_anonyme{0};
    std::thread echantillons([&] {
        while (!fini.load()) {
            pointe_anonyme = std::max(pointe_anonyme.load(), kilo_octets_du_statut("RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto debut = Horodatage::now();
    const bool message = releve_interface(d, PermissionRedemarrage::Refusee);
    const auto duree = std::chrono::duration<double>(Horodatage::now() - debut).count();
    fini = true;
    echantillons.join();
    std::error_code ec;
    const auto installe = fs::file_size(dossier / (std::string(kVersionPaquet) + ".tar.gz"), ec);
    if (message || ec) {
        for (const auto& ligne : journal) std::cerr << ligne << "\n";
        std::cerr << "bench_veille: le releve n'a pas installe le paquet\n";
        return 1;
    }
    std::cout << installe << " " << duree << " " << kilo_octets_du_statut("RssAnon:") << " "
              << kilo_octets_du_statut("RssFile:") << " " << pointe_anonyme.load() << "\n";
    return 0;
}

int banc(const std::map<std::string, std::string>& o) {
    for (const char* requise :
         {"--manifeste", "--url", "--paquet", "--signature", "--cle", "--ca", "--contenu", "--travail"})
        if (!o.contains(requise)) {
            std::cerr << "bench_veille: " << requise << " manque (voir bench/interface_veille/lancer.sh)\n";
            return 2;
        }
    const int tours = o.contains("--tours") ? std::max(1, std::atoi(o.at("--tours").c_str())) : 5;
    const auto taille_paquet = fs::file_size(o.at("--paquet"));
    const double taille_mio = static_cast<double>(taille_paquet) / kMio;
    const double contenu_mio = std::atof(o.at("--contenu").c_str()) / kMio;
    const fs::path travail = o.at("--travail");
    const fs::path copie = travail / "copie-curl.tar.gz";
    const fs::path dossier = travail / "interface";
    const std::string soi = fs::read_symlink("/proc/self/exe");

    const std::vector<std::string> client = {soi, "--enfant", o.at("--manifeste"), o.at("--cle"), dossier};
    const std::vector<std::string> curl = {"curl",       "-sS", "--fail", "--cacert",
                                           o.at("--ca"), "-o",  copie,    o.at("--url")};
    const std::vector<std::string> minisign = {"minisign",         "-V", "-q", "-p", o.at("--cle"), "-m", copie, "-x",
                                               o.at("--signature")};
    const std::vector<std::string> tar = {"tar", "-tzf", copie};

    std::vector<double> t_client, t_dedans, t_reference, pic_client, pic_curl, pic_minisign, pic_tar, anon_client,
        fichiers_client, pointe_anon_client;
    const auto un_client = [&](bool compte) {
        // A fresh interface directory each time: the check installs only
        // a version not already there.
        fs::remove_all(dossier);
        const Mesure m = lancer(client);
        if (!m.reussi) throw std::runtime_error("le releve a echoue");
        std::istringstream sortie(m.sortie);
        double octets = 0, dedans = 0, anonyme = 0, fichiers = 0, pointe_anonyme = 0;
        sortie >> octets >> dedans >> anonyme >> fichiers >> pointe_anonyme;
        if (octets != static_cast<double>(taille_paquet)) throw std::runtime_error("paquet installe tronque");
        fs::remove_all(dossier);
        if (!compte) return;
        t_client.push_back(m.secondes);
        pic_client.push_back(m.pic_mio);
        t_dedans.push_back(dedans);
        anon_client.push_back(anonyme / 1024);
        fichiers_client.push_back(fichiers / 1024);
        pointe_anon_client.push_back(pointe_anonyme / 1024);
    };
    const auto une_reference = [&](bool compte) {
        fs::remove(copie);
        const Mesure a = lancer(curl);
        const Mesure b = a.reussi ? lancer(minisign) : Mesure{};
        const Mesure c = b.reussi ? lancer(tar) : Mesure{};
        if (!a.reussi || !b.reussi || !c.reussi) throw std::runtime_error("curl, minisign ou tar a echoue");
        fs::remove(copie);
        if (!compte) return;
        t_reference.push_back(a.secondes + b.secondes + c.secondes);
        pic_curl.push_back(a.pic_mio);
        pic_minisign.push_back(b.pic_mio);
        pic_tar.push_back(c.pic_mio);
    };
    tours_alternes(tours, un_client, une_reference, [&](int tour) {
        std::printf("tour %d : releve %.3f s (%.1f Mio), curl + minisign + tar %.3f s\n", tour + 1, t_client.back(),
                    pic_client.back(), t_reference.back());
    });

    const double limite = taille_mio + contenu_mio + 16;
    const double pic = *std::max_element(pic_client.begin(), pic_client.end());
    std::printf("\nPaquet de %.1f Mio (%.1f Mio une fois deplie) releve et installe, %d tours alternes (medianes)\n",
                taille_mio, contenu_mio, tours);
    std::printf("  releve_interface (processus entier)        : %.3f s\n", mediane(t_client));
    std::printf("    dont releve_interface (dans le processus) : %.3f s\n", mediane(t_dedans));
    std::printf("  curl -o fichier + minisign -V + tar -tzf   : %.3f s\n", mediane(t_reference));
    std::printf("  rapport releve / reference                 : %.2f\n", mediane(t_client) / mediane(t_reference));
    std::printf("Memoire de pointe (ru_maxrss)\n");
    std::printf("  releve : mediane %.1f Mio, maximum %.1f Mio ; paquet + contenu + 16 Mio = %.1f Mio : %s\n",
                mediane(pic_client), pic, limite, pic <= limite ? "dans la limite" : "AU-DELA");
    std::printf("  releve, pointe de la memoire propre (RssAnon, releve toutes les 5 ms) : mediane %.1f Mio\n",
                mediane(pointe_anon_client));
    std::printf(
        "  releve termine : %.1f Mio propres au processus (RssAnon), %.1f Mio de pages des "
        "bibliotheques (RssFile)\n",
        mediane(anon_client), mediane(fichiers_client));
    std::printf("  reference : curl %.1f Mio, minisign %.1f Mio, tar %.1f Mio\n", mediane(pic_curl),
                mediane(pic_minisign), mediane(pic_tar));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "--enfant") return enfant(argv[2], argv[3], argv[4]);
        std::map<std::string, std::string> options;
        for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
        return banc(options);
    } catch (const std::exception& e) {
        std::cerr << "bench_veille: " << e.what() << "\n";
        return 1;
    }
}
