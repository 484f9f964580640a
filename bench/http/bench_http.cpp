// HTTP client benchmark: the CPU time one GET costs the process, over N
// sequential GETs of a small body from loopback HTTPS servers, three ways:
//
//   client neuf par requete    a client built for each request: a fresh
//                              easy handle that parses the system's roots,
//                              resolves the name, connects and makes a full
//                              TLS handshake, as every request did when the
//                              client kept nothing between requests;
//   client garde, connexion    one client for the N requests, to a server
//   gardee                     that keeps its connections open;
//   client garde, serveur qui  one client for the N requests, to a server
//   ferme                      that closes each connection after its answer
//                              (a new connection each time: the parsed
//                              roots and the TLS session are what is kept).
//
// CPU is user + system time of the whole process (getrusage RUSAGE_SELF:
// every thread, libcurl's resolver threads included); the servers are other
// processes. Each round builds its clients anew (the first request of a
// round pays the parse of the roots) and runs the three ways in a rotating
// order, after one unmeasured round. Prints the per-request medians and the
// ratios. Never fails on a figure.
//
//   bench_http --garde URL --ferme URL [--requetes N] [--tours N]
// (bench/http/lancer.sh sets all of this up.)
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commun/mesure.hpp"
#include "platform/services/http_curl.hpp"

namespace {

using namespace pondhaven;
using namespace pondhaven::mesures;

double secondes_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto en_secondes = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return en_secondes(usage.ru_utime) + en_secondes(usage.ru_stime);
}

std::shared_ptr<ClientHttp> nouveau_client() {
    auto client = creer_client_http_curl();
    if (!client) throw std::runtime_error(client.erreur());
    return std::move(client).valeur();
}

// One GET; the body must arrive whole.
void obtenir(ClientHttp& client, const std::string& url, std::size_t taille) {
    RequeteHttp requete;
    requete.url = url;
    requete.delai_connexion = Duree{10'000};
    requete.delai_total = Duree{30'000};
    std::size_t recus = 0;
    RappelsHttp rappels;
    rappels.sur_morceau = [&](std::string_view morceau) { recus += morceau.size(); };
    auto tete = client.obtenir(requete, rappels);
    if (!tete) throw std::runtime_error(url + " : " + tete.erreur());
    if (tete->statut != 200 || recus != taille)
        throw std::runtime_error(url + " : statut " + std::to_string(tete->statut) + ", " + std::to_string(recus) +
                                 " octets");
}

struct Facon {
    const char* nom;
    // Runs the N requests of one round.
    std::function<void()> tour;
    std::vector<double> cpu_ms;  // per request, one figure a round
    std::vector<double> mur_ms;  // wall time per request
};

int banc(const std::map<std::string, std::string>& o) {
    for (const char* requise : {"--garde", "--ferme"})
        if (!o.contains(requise)) {
            std::cerr << "bench_http: " << requise << " manque (voir bench/http/lancer.sh)\n";
            return 2;
        }
    const int requetes = o.contains("--requetes") ? std::max(1, std::atoi(o.at("--requetes").c_str())) : 200;
    const int tours = o.contains("--tours") ? std::max(1, std::atoi(o.at("--tours").c_str())) : 5;
    const std::size_t taille = 2048;
    const std::string chemin = "/reponse?taille=" + std::to_string(taille);
    const std::string garde = o.at("--garde") + chemin;
    const std::string ferme = o.at("--ferme") + chemin;

    std::array<Facon, 3> facons = {
        Facon{"client neuf par requete",
              [&] {
                  for (int i = 0; i < requetes; ++i) obtenir(*nouveau_client(), garde, taille);
              },
              {},
              {}},
        Facon{"client garde, connexion gardee",
              [&] {
                  const auto client = nouveau_client();
                  for (int i = 0; i < requetes; ++i) obtenir(*client, garde, taille);
              },
              {},
              {}},
        Facon{"client garde, serveur qui ferme",
              [&] {
                  const auto client = nouveau_client();
                  for (int i = 0; i < requetes; ++i) obtenir(*client, ferme, taille);
              },
              {},
              {}},
    };

    const auto mesurer = [&](Facon& f, bool compte) {
        const double cpu = secondes_cpu();
        const auto debut = Horodatage::now();
        f.tour();
        const double mur = std::chrono::duration<double>(Horodatage::now() - debut).count();
        if (!compte) return;
        f.cpu_ms.push_back((secondes_cpu() - cpu) * 1000 / requetes);
        f.mur_ms.push_back(mur * 1000 / requetes);
    };
    for (auto& f : facons) mesurer(f, false);
    for (int tour = 0; tour < tours; ++tour) {
        for (std::size_t i = 0; i < facons.size(); ++i) mesurer(facons[(tour + i) % facons.size()], true);
        std::printf("tour %d :", tour + 1);
        for (const auto& f : facons) std::printf("  %.2f", f.cpu_ms.back());
        std::printf("  ms CPU/requete\n");
    }

    std::printf("\n%d GET de %zu octets a la suite, %d tours (medianes par requete)\n", requetes, taille, tours);
    std::printf("  %-34s %10s %10s\n", "", "ms CPU", "ms mur");
    for (const auto& f : facons) std::printf("  %-34s %10.3f %10.3f\n", f.nom, mediane(f.cpu_ms), mediane(f.mur_ms));
    const double avant = mediane(facons[0].cpu_ms);
    std::printf("CPU par requete, client neuf / client garde\n");
    std::printf("  connexion gardee   : %.1f\n", avant / mediane(facons[1].cpu_ms));
    std::printf("  serveur qui ferme  : %.1f\n", avant / mediane(facons[2].cpu_ms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return pondhaven::mesures::executer_banc(argc, argv, "bench_http", banc); }
