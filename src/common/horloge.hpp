// Time is injected: every wait, sleep and "now" in a rule goes through an
// Horloge, so that rules with long periods run in virtual time in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace pondhaven {

using Duree = std::chrono::milliseconds;
// A point on a monotonic time line, in milliseconds since an arbitrary origin.
using Instant = std::chrono::milliseconds;

class Horloge {
public:
    virtual ~Horloge() = default;
    // Monotonic time.
    virtual Instant maintenant() const = 0;
    // Wall-clock time, in milliseconds since the Unix epoch.
    virtual std::int64_t epoque_ms() const = 0;
    virtual void dormir(Duree d) = 0;
    // Waits on `cv` (whose mutex `verrou` holds) until `pret()` holds or `d`
    // has elapsed on this clock; returns pret().
    virtual bool attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                          const std::function<bool()>& pret) = 0;
};

class HorlogeReelle final : public Horloge {
public:
    Instant maintenant() const override;
    std::int64_t epoque_ms() const override;
    void dormir(Duree d) override;
    bool attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                  const std::function<bool()>& pret) override;
};

// The process-wide real clock; rules receive it from the composition root.
Horloge& horloge_reelle();

// Virtual time for tests: time moves only when the test calls avancer() or
// avancer_jusqua(). Sleepers and waiters wake when virtual time reaches their
// deadline.
class HorlogeVirtuelle final : public Horloge {
public:
    explicit HorlogeVirtuelle(std::int64_t epoque_depart_ms = 1'700'000'000'000);

    Instant maintenant() const override;
    std::int64_t epoque_ms() const override;
    void dormir(Duree d) override;
    // A wait whose condition already holds returns at once and counts
    // neither as an entry nor as a sleeper.
    bool attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                  const std::function<bool()>& pret) override;

    void avancer(Duree d);
    // Moves time to `cible` one deadline at a time: at each deadline of a
    // sleeper or waiter up to `cible`, time stops until the threads it wakes
    // have begun their next sleep or wait on this clock, so work due at an
    // instant runs at exactly that instant. False when they have not within
    // a few seconds of real time (a woken thread that ends instead of waiting
    // again): time then stays at that deadline.
    [[nodiscard]] bool avancer_jusqua(Instant cible);
    // Blocks (in real time, up to a few seconds) until `n` threads sleep or wait on this clock.
    bool attendre_dormeurs(int n) const;
    // Blocks (in real time, up to a few seconds) until a thread sleeps or
    // waits on this clock and the `n`-th sleep or wait on it has begun.
    [[nodiscard]] bool attendre_entree(std::uint64_t n) const;
    int dormeurs() const;
    // How many sleeps and waits have begun on this clock.
    std::uint64_t entrees() const;
    // Whether the thread `fil` sleeps or waits on this clock now.
    bool endormi(std::thread::id fil) const;

    // Moves time to `cible` one deadline at a time, like avancer_jusqua,
    // for threads that may also end, or wait on something else, once woken:
    // before each move it waits (in real time, up to a few seconds) until
    // `calme()` holds, and after each move until a sleeper has woken, so a
    // woken thread always acts before time moves on. Stops early, without
    // moving time, once `fin()` holds. False when a wait ran out.
    [[nodiscard]] bool avancer_pas_a_pas(
        Instant cible, const std::function<bool()>& calme, const std::function<bool()>& fin = [] { return false; });

private:
    using Places = std::multimap<Instant, std::thread::id>;
    // Takes a place among the sleepers until `echeance`; m_mutex is held.
    Places::iterator entrer(Instant echeance);
    void sortir(Places::iterator place);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    Instant m_maintenant{0};
    std::int64_t m_epoque_depart_ms;
    // The deadline of each thread that sleeps or waits now.
    Places m_echeances;
    std::uint64_t m_entrees = 0;
    std::uint64_t m_sorties = 0;
};

}  // namespace pondhaven
