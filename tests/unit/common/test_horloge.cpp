#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/horloge.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;

// A thread that sleeps `periode` again and again on the clock and notes the
// virtual time at each wake-up, until stopped.
class Dormeur {
public:
    Dormeur(HorlogeVirtuelle& horloge, Duree periode)
        : m_horloge(horloge), m_fil([this, periode] {
              while (!m_arret) {
                  m_horloge.dormir(periode);
                  std::lock_guard verrou(m_mutex);
                  m_reveils.push_back(m_horloge.maintenant().count());
              }
              m_fini = true;
          }) {}
    ~Dormeur() {
        m_arret = true;
        // Wakes the last sleep, whatever its deadline, even one that begins now.
        while (!m_fini) {
            m_horloge.avancer(24h);
            std::this_thread::sleep_for(1ms);
        }
        m_fil.join();
    }
    std::vector<long> reveils() const {
        std::lock_guard verrou(m_mutex);
        return m_reveils;
    }

private:
    HorlogeVirtuelle& m_horloge;
    std::atomic<bool> m_arret{false};
    std::atomic<bool> m_fini{false};
    mutable std::mutex m_mutex;
    std::vector<long> m_reveils;
    std::thread m_fil;
};

TEST(HorlogeVirtuelle, AvancerJusquaReveilleChaqueDormeurAChacuneDeSesEcheances) {
    // avancer() would jump over the intermediate deadlines; avancer_jusqua()
    // stops at each one until the woken threads sleep again.
    HorlogeVirtuelle horloge;
    {
        Dormeur dix(horloge, 10s);
        Dormeur quinze(horloge, 15s);
        ASSERT_TRUE(horloge.attendre_dormeurs(2));
        ASSERT_TRUE(horloge.avancer_jusqua(45s));
        EXPECT_EQ(horloge.maintenant(), 45s);
        EXPECT_EQ(dix.reveils(), (std::vector<long>{10'000, 20'000, 30'000, 40'000}));
        EXPECT_EQ(quinze.reveils(), (std::vector<long>{15'000, 30'000, 45'000}));
        // The time goes to the target even when no deadline falls before it.
        ASSERT_TRUE(horloge.avancer_jusqua(49s));
        EXPECT_EQ(horloge.maintenant(), 49s);
        EXPECT_EQ(dix.reveils().size(), 4u);
        EXPECT_EQ(quinze.reveils().size(), 3u);
        EXPECT_EQ(horloge.entrees(), 2u + 4u + 3u);
    }
    // Without anyone waiting, it is a plain move of the time.
    ASSERT_TRUE(horloge.avancer_jusqua(horloge.maintenant() + 5s));
}

TEST(HorlogeVirtuelle, UneAttenteDontLaConditionTientDejaNeCompteNiCommeEntreeNiCommeDormeur) {
    HorlogeVirtuelle horloge;
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock verrou(mutex);
    EXPECT_TRUE(horloge.attendre(cv, verrou, 10s, [] { return true; }));
    EXPECT_EQ(horloge.entrees(), 0u);
    EXPECT_EQ(horloge.dormeurs(), 0);
    EXPECT_EQ(horloge.maintenant(), 0ms);
}

TEST(HorlogeVirtuelle, UneAttenteSeTermineASonEcheanceOuQuandSaConditionTient) {
    HorlogeVirtuelle horloge;
    std::mutex mutex;
    std::condition_variable cv;
    bool pret = false;
    std::vector<std::pair<bool, long>> fins;  // what attendre() returned, and when
    std::thread fil([&] {
        std::unique_lock verrou(mutex);
        for (int i = 0; i < 3; ++i) {
            const bool r = horloge.attendre(cv, verrou, 15s, [&] { return pret; });
            pret = false;
            fins.emplace_back(r, horloge.maintenant().count());
        }
    });
    ASSERT_TRUE(horloge.attendre_entree(1));
    ASSERT_TRUE(horloge.avancer_jusqua(20s));
    // The second wait began at 15 s; a condition that comes true ends it at once.
    ASSERT_TRUE(horloge.attendre_entree(2));
    {
        std::lock_guard verrou(mutex);
        pret = true;
    }
    cv.notify_all();
    ASSERT_TRUE(horloge.attendre_entree(3));
    // The thread ends after its third wait: there is no next wait for
    // avancer_jusqua() to see, so the last step is a plain move.
    horloge.avancer(15s);
    fil.join();
    EXPECT_EQ(fins, (std::vector<std::pair<bool, long>>{{false, 15'000}, {true, 20'000}, {false, 35'000}}));
}

}  // namespace
}  // namespace pondhaven
