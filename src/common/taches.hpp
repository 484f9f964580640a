// Background work: a fixed pool of worker threads and timers that run a task
// after a delay measured on an injected clock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
