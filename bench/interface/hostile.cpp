// Unpacks one archive file with deplier_paquet and prints how long it took
// and what came out. Run under "/usr/bin/time -v" to see the peak resident
// size; generer_hostiles.py writes the hostile archives it is meant for.
// Not a test: it never fails on a figure.
#include <chrono>
#include <cstdio>

#include "interface/memoire.hpp"
#include "interface/paquet.hpp"

int main(int argc, char** argv) {
    using namespace pondhaven;
    if (argc != 2) {
        std::fprintf(stderr, "usage : bench_hostile <archive>\n");
        return 2;
    }
    const auto fichier = OctetsFichier::lire(argv[1]);
    if (!fichier) {
        std::fprintf(stderr, "lecture : %s\n", fichier.erreur().c_str());
        return 1;
    }
    const auto debut = std::chrono::steady_clock::now();
    const auto paquet = deplier_paquet(fichier->octets());
    const double secondes = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    if (paquet) {
        std::printf("%.3f s : accepte, %zu fichiers\n", secondes, paquet->fichiers.size());
    } else {
        std::printf("%.3f s : refuse : %s\n", secondes, paquet.erreur().c_str());
    }
    return 0;
}
