// Time is injected: every wait, sleep and "now" in a rule goes through an
// Horloge, so that rules with long periods run in virtual time in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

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

// Virtual time for tests: time moves only when the test calls avancer().
// Sleepers wake when virtual time passes their deadline.
class HorlogeVirtuelle final : public Horloge {
public:
    explicit HorlogeVirtuelle(std::int64_t epoque_depart_ms = 1'700'000'000'000);

    Instant maintenant() const override;
    std::int64_t epoque_ms() const override;
    void dormir(Duree d) override;
    bool attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                  const std::function<bool()>& pret) override;

    void avancer(Duree d);
    // Blocks (in real time, up to a few seconds) until `n` threads sleep or wait on this clock.
    bool attendre_dormeurs(int n) const;
    int dormeurs() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    Instant m_maintenant{0};
    std::int64_t m_epoque_depart_ms;
    int m_dormeurs = 0;
};

}  // namespace pondhaven
