// What the download benchmarks share: running a measured child process (wall
// time, peak resident size, standard output), medians, files and the
// process's own memory figures.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace pondhaven::mesures {

using Horodatage = std::chrono::steady_clock;
inline constexpr double kMio = 1024.0 * 1024.0;

inline std::optional<std::string> lire(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
}

// A "... kB" line of /proc/self/status.
inline long kilo_octets_du_statut(std::string_view cle) {
    std::ifstream flux("/proc/self/status");
    for (std::string ligne; std::getline(flux, ligne);)
        if (ligne.starts_with(cle)) return std::atol(ligne.c_str() + cle.size());
    return -1;
}

struct Mesure {
    double secondes = 0;
    double pic_mio = 0;  // peak resident size of the process, MiB
    bool reussi = false;
    std::string sortie;
};

// Runs `argv` and waits for it: the wall time, its peak resident size and
// what it wrote on its standard output.
inline Mesure lancer(const std::vector<std::string>& argv) {
    Mesure m;
    int tube[2];
    if (::pipe(tube) != 0) return m;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    std::vector<std::string> copie = argv;
    std::vector<char*> args;
    for (auto& a : copie) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const auto debut = Horodatage::now();
    const int lance = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[1]);
    if (lance != 0) {
        ::close(tube[0]);
        return m;
    }
    char tampon[4096];
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;) m.sortie.append(tampon, n);
    ::close(tube[0]);
    int statut = 0;
    rusage usage{};
    ::wait4(pid, &statut, 0, &usage);
    m.secondes = std::chrono::duration<double>(Horodatage::now() - debut).count();
    m.pic_mio = static_cast<double>(usage.ru_maxrss) / 1024.0;
    m.reussi = WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
    return m;
}

inline double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One unmeasured run of each side first (the package and the programs into
// the page cache), then `tours` rounds, each running both sides, in
// alternating order; `apres_tour(tour)` after each round. A side takes
// whether its run counts.
template <class Client, class Reference, class ApresTour>
void tours_alternes(int tours, Client&& client, Reference&& reference, ApresTour&& apres_tour) {
    client(false);
    reference(false);
    for (int tour = 0; tour < tours; ++tour) {
        if (tour % 2 == 0) {
            client(true);
            reference(true);
        } else {
            reference(true);
            client(true);
        }
        apres_tour(tour);
    }
}

// A benchmark's main: "--name value" pairs as options, given to `banc`;
// an exception is one line on standard error, prefixed with `programme`,
// and exit status 1.
template <class Banc>
int executer_banc(int argc, char** argv, const char* programme, Banc&& banc) {
    try {
        std::map<std::string, std::string> options;
        for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
        return banc(options);
    } catch (const std::exception& e) {
        std::cerr << programme << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace pondhaven::mesures
