// Update download benchmark: a signed package fetched from a loopback HTTPS
// server and verified, by the shell's own path (the libcurl client and
// ComposantMajLinux::telecharger, holding the package in memory) against
// `curl -o <file>` followed by `minisign -V` on that file. Each side runs in
// processes of its own, so that the peak resident size (ru_maxrss from
// wait4) is that of the process doing the work; the rounds alternate which
// side goes first. Prints medians, the ratio and the peak memory against
// the package's size + 16 MiB. Never fails on a figure.
//
//   bench_maj --url URL --paquet FILE --signature FILE.minisig --cle KEY.pub
//             --ca CA.pem --version V [--tours N]
// (bench/maj/lancer.sh sets all of this up.) The program also runs itself as
// the measured child: bench_maj --enfant URL SIGNATURE KEY VERSION.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"
#include "commun/mesure.hpp"
#include "maj/composant_linux.hpp"
#include "platform/services/http_curl.hpp"

namespace {

using namespace pondhaven;
namespace fs = std::filesystem;
using namespace pondhaven::mesures;

// The update component never installs here.
class SansExecution final : public ExecuteurProcessus {
public:
    Resultat<FinProcessus> executer(const std::vector<std::string>&, std::string_view, Duree) override {
        return erreur("aucune installation dans le banc");
    }
};

// The measured child: download and verify once, print the bytes and the
// time spent in telecharger.
int enfant(const std::string& url, const fs::path& signature, const fs::path& cle, const std::string& version) {
    const auto texte_signature = lire(signature);
    const auto texte_cle = lire(cle);
    if (!texte_signature || !texte_cle) {
        std::cerr << "bench_maj: signature ou cle illisible\n";
        return 1;
    }
    auto client = creer_client_http_curl();
    if (!client) {
        std::cerr << "bench_maj: " << client.erreur() << "\n";
        return 1;
    }
    SansExecution executeur;
    ReglagesComposantMaj reglages{{}, encoder_base64(*texte_cle), "0.0.1", "linux", "x86_64", "appimage"};
    ComposantMajLinux composant(reglages, **client, executeur, {});
    MiseAJourOfferte offre;
    offre.version = version;
    offre.version_courante = "0.0.1";
    offre.url = url;
    offre.signature = encoder_base64(*texte_signature);
    const auto debut = Horodatage::now();
    auto octets = composant.telecharger(offre, {}, nullptr);
    const auto duree = std::chrono::duration<double>(Horodatage::now() - debut).count();
    if (!octets) {
        std::cerr << "bench_maj: " << octets.erreur() << "\n";
        return 1;
    }
    // While the package is still held: what of the resident size is the
    // process's own memory, and what is pages of its libraries' files.
    std::cout << octets->size() << " " << duree << " " << kilo_octets_du_statut("RssAnon:") << " "
              << kilo_octets_du_statut("RssFile:") << "\n";
    return 0;
}

int banc(const std::map<std::string, std::string>& o) {
    for (const char* requise : {"--url", "--paquet", "--signature", "--cle", "--ca", "--version"})
        if (!o.contains(requise)) {
            std::cerr << "bench_maj: " << requise << " manque (voir bench/maj/lancer.sh)\n";
            return 2;
        }
    const int tours = o.contains("--tours") ? std::max(1, std::atoi(o.at("--tours").c_str())) : 5;
    const double taille_mio = static_cast<double>(fs::file_size(o.at("--paquet"))) / kMio;
    const fs::path copie = fs::path(o.at("--paquet")).parent_path() / "copie-curl.bin";
    const std::string soi = fs::read_symlink("/proc/self/exe");

    const std::vector<std::string> client = {soi,           "--enfant",       o.at("--url"), o.at("--signature"),
                                             o.at("--cle"), o.at("--version")};
    const std::vector<std::string> curl = {"curl",       "-sS", "--fail", "--cacert",
                                           o.at("--ca"), "-o",  copie,    o.at("--url")};
    const std::vector<std::string> minisign = {"minisign",         "-V", "-q", "-p", o.at("--cle"), "-m", copie, "-x",
                                               o.at("--signature")};

    std::vector<double> t_client, t_dedans, t_reference, pic_client, pic_curl, pic_minisign, anon_client,
        fichiers_client;
    const auto un_client = [&](bool compte) {
        const Mesure m = lancer(client);
        if (!m.reussi) throw std::runtime_error("le client a echoue");
        if (!compte) return;
        t_client.push_back(m.secondes);
        pic_client.push_back(m.pic_mio);
        std::istringstream sortie(m.sortie);
        double octets = 0, dedans = 0, anonyme = 0, fichiers = 0;
        sortie >> octets >> dedans >> anonyme >> fichiers;
        t_dedans.push_back(dedans);
        anon_client.push_back(anonyme / 1024);
        fichiers_client.push_back(fichiers / 1024);
    };
    const auto une_reference = [&](bool compte) {
        fs::remove(copie);
        const Mesure a = lancer(curl);
        const Mesure b = a.reussi ? lancer(minisign) : Mesure{};
        if (!a.reussi || !b.reussi) throw std::runtime_error("curl ou minisign a echoue");
        fs::remove(copie);
        if (!compte) return;
        t_reference.push_back(a.secondes + b.secondes);
        pic_curl.push_back(a.pic_mio);
        pic_minisign.push_back(b.pic_mio);
    };
    tours_alternes(tours, un_client, une_reference, [&](int tour) {
        std::printf("tour %d : client %.3f s (%.1f Mio), curl + minisign %.3f s\n", tour + 1, t_client.back(),
                    pic_client.back(), t_reference.back());
    });

    const double limite = taille_mio + 16;
    const double pic = *std::max_element(pic_client.begin(), pic_client.end());
    std::printf("\nPaquet de %.1f Mio telecharge puis verifie, %d tours alternes (medianes)\n", taille_mio, tours);
    std::printf("  client libcurl + telecharger (processus entier) : %.3f s\n", mediane(t_client));
    std::printf("    dont telecharger (dans le processus)          : %.3f s\n", mediane(t_dedans));
    std::printf("  curl -o fichier + minisign -V                   : %.3f s\n", mediane(t_reference));
    std::printf("  rapport client / reference                      : %.2f\n", mediane(t_client) / mediane(t_reference));
    std::printf("Memoire de pointe (ru_maxrss)\n");
    std::printf("  client : mediane %.1f Mio, maximum %.1f Mio ; paquet + 16 Mio = %.1f Mio : %s\n",
                mediane(pic_client), pic, limite, pic <= limite ? "dans la limite" : "AU-DELA");
    std::printf(
        "  client, paquet encore en main : %.1f Mio propres au processus (RssAnon), %.1f Mio de pages des "
        "bibliotheques (RssFile)\n",
        mediane(anon_client), mediane(fichiers_client));
    std::printf("  reference : curl %.1f Mio, minisign %.1f Mio\n", mediane(pic_curl), mediane(pic_minisign));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 6 && std::string(argv[1]) == "--enfant") return enfant(argv[2], argv[3], argv[4], argv[5]);
        std::map<std::string, std::string> options;
        for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
        return banc(options);
    } catch (const std::exception& e) {
        std::cerr << "bench_maj: " << e.what() << "\n";
        return 1;
    }
}
