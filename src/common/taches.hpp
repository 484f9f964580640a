// Background work: a fixed pool of worker threads and timers that run a task
// after a delay measured on an injected clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/environnement.hpp"
#include "common/horloge.hpp"

namespace pondhaven {

using Tache = std::function<void()>;

class Executeur {
public:
    virtual ~Executeur() = default;
    virtual void lancer(Tache tache) = 0;
};

// Runs each task at once on the calling thread: for tasks that only hand
// work on (to the main thread, say).
class ExecuteurDirect final : public Executeur {
public:
    void lancer(Tache tache) override { tache(); }
};

// The process's stop request, shared by handle: every copy names the same
// request. A background loop that sleeps for hours between two rounds
// sleeps through dormir(), which the request ends at once, so an idle
// program wakes only when there is work.
class SignalArret {
public:
    SignalArret();

    // Asks every holder to stop and wakes every sleeper; lasts for good.
    void demander() const;
    bool demande() const;
    bool operator()() const { return demande(); }
    // Sleeps `d` on `horloge`; false when the stop was asked before or
    // during the sleep.
    bool dormir(Horloge& horloge, Duree d) const;

private:
    struct Etat {
        std::mutex mutex;
        std::condition_variable cv;
        bool demande = false;
    };
    std::shared_ptr<Etat> m_etat;
};

// ---- Background checks repeated at a period ----

// A period in whole seconds read from the environment variable `nom`: "+"
// at most once then digits whose value fits in 64 bits and is not 0;
// `defaut` for anything else, or when the variable is unset.
std::uint64_t periode_secondes(const LireVariable& variables, const std::string& nom, std::uint64_t defaut);

// `secondes` as a duration that can be added to any instant without
// overflow (huge periods are clamped to about 73 years).
Duree duree_secondes(std::uint64_t secondes);

// Sleeps on `horloge` until `moment`; false when the stop is asked before
// or meanwhile, which ends the sleep at once. The sleep is cut into slices
// of an hour at most, the longest single wait a clock is asked for.
bool dormir_jusqu_a(const SignalArret& arret, Horloge& horloge, Instant moment);

// Runs `tour` on one worker of `executeur`, for the life of the program:
// first after `premiere_attente`, then after `periode` (or the other wait a
// round asks for), counted from the end of the round, so two rounds are a
// wait plus the length of a round apart. Ends at the stop request. A round
// that throws is one line to `journal` ("{tag} veille interrompue : {what}")
// and the watch carries on.
void lancer_veille(Executeur& executeur, Horloge& horloge, SignalArret arret, Duree premiere_attente, Duree periode,
                   std::function<std::optional<Duree>()> tour, std::function<void(const std::string&)> journal,
                   std::string tag);

// Names the calling thread as the kernel shows it (15 bytes at most kept),
// so that a look at a running program tells its threads apart.
void nommer_fil(const std::string& nom);

class PoolTaches final : public Executeur {
public:
    // Each worker is named `nom`.
    explicit PoolTaches(unsigned nombre_fils, std::string nom = "ph-ouvrier");
    ~PoolTaches() override;  // finishes queued tasks, then joins
    PoolTaches(const PoolTaches&) = delete;
    PoolTaches& operator=(const PoolTaches&) = delete;

    void lancer(Tache tache) override;

private:
    void boucle();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Tache> m_file;
    bool m_arret = false;
    std::vector<std::thread> m_fils;
};

// Runs each task on `executeur` once its delay has passed on `horloge`.
// Timers that have not fired when the Temporisateur is destroyed are dropped.
class Temporisateur {
public:
    Temporisateur(Horloge& horloge, Executeur& executeur);
    ~Temporisateur();
    Temporisateur(const Temporisateur&) = delete;
    Temporisateur& operator=(const Temporisateur&) = delete;

    void apres(Duree delai, Tache tache);

private:
    struct Entree {
        Instant echeance;
        unsigned long long ordre;
        Tache tache;
    };
    void boucle();

    Horloge& m_horloge;
    Executeur& m_executeur;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Entree> m_entrees;
    unsigned long long m_suivant = 0;
    bool m_arret = false;
    std::thread m_fil;
};

}  // namespace pondhaven
