/*
 * Runs work away from the calling thread: a pool drains a queue of tasks, a timer thread hands
 * tasks to an executor when they fall due, and a watch repeats a round until a shared stop
 * request. The state each wait depends on changes under the mutex that the wait uses, so a wake-up
 * is not lost between the test and the sleep. The pool and the timer join their threads on
 * destruction. A watch ends only through its SignalArret, so the stop must be asked before a pool
 * running one is destroyed.
 */
#include "common/taches.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "common/texte.hpp"

namespace pondhaven {

SignalArret::SignalArret() : m_etat(std::make_shared<Etat>()) {}

void SignalArret::demander() const {
    {
        std::lock_guard verrou(m_etat->mutex);
        m_etat->demande = true;
    }
    m_etat->cv.notify_all();
}

bool SignalArret::demande() const {
    std::lock_guard verrou(m_etat->mutex);
    return m_etat->demande;
}

bool SignalArret::dormir(Horloge& horloge, Duree d) const {
    std::unique_lock verrou(m_etat->mutex);
    return !horloge.attendre(m_etat->cv, verrou, d, [this] { return m_etat->demande; });
}

std::uint64_t periode_secondes(const LireVariable& variables, const std::string& nom, std::uint64_t defaut) {
    const auto texte = variables ? variables(nom) : std::nullopt;
    if (!texte) return defaut;
    const auto valeur = lire_entier_decimal(*texte);
    // Zero falls back too, since a watch with no period would run its rounds back to back.
    if (!valeur || *valeur == 0) return defaut;
    return *valeur;
}

Duree duree_secondes(std::uint64_t secondes) {
    constexpr std::uint64_t kMaxS = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4000);
    return std::chrono::duration_cast<Duree>(std::chrono::seconds(std::min(secondes, kMaxS)));
}

bool dormir_jusqu_a(const SignalArret& arret, Horloge& horloge, Instant moment) {
    constexpr Duree kTranche{std::chrono::hours(1)};
    while (true) {
        // Tested before the clock, so a stop wins even when the moment has already been reached.
        if (arret()) return false;
        const Instant maintenant = horloge.maintenant();
        if (maintenant >= moment) return true;
        // A wait of 2 h 30 is cut into 1 h, 1 h and 30 min. The clock is read again after each
        // slice, so a sleep that ends early is simply resumed.
        if (!arret.dormir(horloge, std::min<Duree>(moment - maintenant, kTranche))) return false;
    }
}

void lancer_veille(Executeur& executeur, Horloge& horloge, SignalArret arret, Duree premiere_attente, Duree periode,
                   std::function<std::optional<Duree>()> tour, std::function<void(const std::string&)> journal,
                   std::string tag) {
    // The clock is held by reference and must outlive the watch. The loop keeps its worker until
    // the stop, so on a pool of one thread no other task would run meanwhile.
    executeur.lancer([&horloge, arret = std::move(arret), premiere_attente, periode, tour = std::move(tour),
                      journal = std::move(journal), tag = std::move(tag)] {
        Duree attente = premiere_attente;
        while (dormir_jusqu_a(arret, horloge, horloge.maintenant() + attente)) {
            // Set before the round, so that one which throws or returns nothing is followed by the
            // normal period. A wait asked for by a round holds once.
            attente = periode;
            try {
                if (auto autre = tour()) attente = *autre;
            } catch (const std::exception& e) {
                if (journal) journal(tag + " veille interrompue : " + e.what());
            }
        }
    });
}

void nommer_fil(const std::string& nom) {
    // The kernel keeps 15 bytes and a terminating zero; longer names fail.
    pthread_setname_np(pthread_self(), nom.substr(0, 15).c_str());
}

PoolTaches::PoolTaches(unsigned nombre_fils, std::string nom) {
    // Without a worker, queued tasks would never run.
    if (nombre_fils == 0) nombre_fils = 1;
    for (unsigned i = 0; i < nombre_fils; ++i)
        m_fils.emplace_back([this, nom] {
            nommer_fil(nom);
            boucle();
        });
}

// Must not run on one of the pool's own workers, since a thread cannot join itself.
PoolTaches::~PoolTaches() {
    {
        std::lock_guard verrou(m_mutex);
        m_arret = true;
    }
    m_cv.notify_all();
    for (auto& fil : m_fils) fil.join();
}

void PoolTaches::lancer(Tache tache) {
    {
        std::lock_guard verrou(m_mutex);
        m_file.push_back(std::move(tache));
    }
    m_cv.notify_one();
}

void PoolTaches::boucle() {
    while (true) {
        Tache tache;
        {
            std::unique_lock verrou(m_mutex);
            m_cv.wait(verrou, [&] { return m_arret || !m_file.empty(); });
            // An empty queue here means a stop was asked; until it is empty, workers go on taking
            // tasks.
            if (m_file.empty()) return;
            tache = std::move(m_file.front());
            m_file.pop_front();
        }
        // Runs with the mutex released, so other workers can take tasks and this one may itself
        // call lancer. An exception that escaped the task would end the process.
        tache();
    }
}

// m_fil is the last member declared, so the thread starts once the mutex, the entries and the flag
// it reads are initialised. Declaring it earlier would break this.
Temporisateur::Temporisateur(Horloge& horloge, Executeur& executeur)
    : m_horloge(horloge), m_executeur(executeur), m_fil([this] {
          nommer_fil("ph-minuteur");
          boucle();
      }) {}

Temporisateur::~Temporisateur() {
    {
        std::lock_guard verrou(m_mutex);
        m_arret = true;
    }
    m_cv.notify_all();
    m_fil.join();
}

void Temporisateur::apres(Duree delai, Tache tache) {
    {
        std::lock_guard verrou(m_mutex);
        // The running number settles ties: two entries due at the same instant are handed over in
        // the order they were added.
        m_entrees.push_back({m_horloge.maintenant() + delai, m_suivant++, std::move(tache)});
    }
    m_cv.notify_all();
}

void Temporisateur::boucle() {
    std::unique_lock verrou(m_mutex);
    while (!m_arret) {
        if (m_entrees.empty()) {
            m_cv.wait(verrou, [&] { return m_arret || !m_entrees.empty(); });
            continue;
        }
        auto prochaine = std::min_element(m_entrees.begin(), m_entrees.end(), [](const Entree& a, const Entree& b) {
            return a.echeance != b.echeance ? a.echeance < b.echeance : a.ordre < b.ordre;
        });
        const Instant maintenant = m_horloge.maintenant();
        if (prochaine->echeance <= maintenant) {
            Tache tache = std::move(prochaine->tache);
            m_entrees.erase(prochaine);
            m_executeur.lancer(std::move(tache));
            continue;
        }
        const Duree reste = prochaine->echeance - maintenant;
        // Only this thread removes entries, so a changed size during the wait means a new timer,
        // perhaps due sooner: with 10 s left, a 2 s timer must cut the wait short. The loop then
        // looks for the earliest again, as the addition may have invalidated `prochaine`.
        const std::size_t avant = m_entrees.size();
        m_horloge.attendre(m_cv, verrou, reste, [&] { return m_arret || m_entrees.size() != avant; });
    }
}

}  // namespace pondhaven
