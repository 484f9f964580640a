#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "common/taches.hpp"

namespace pondhaven {
namespace {

TEST(Temporisateur, LesTachesPartentDansLOrdreDeLeursEcheancesEnTempsVirtuel) {
    HorlogeVirtuelle horloge;
    PoolTaches pool(1);
    std::mutex m;
    std::vector<int> ordre;
    std::promise<void> trois_faites;
    {
        Temporisateur minuteur(horloge, pool);
        auto noter = [&](int n) {
            return [&, n] {
                std::lock_guard v(m);
                ordre.push_back(n);
                if (ordre.size() == 3) trois_faites.set_value();
            };
        };
        minuteur.apres(Duree(900'000), noter(3));
        minuteur.apres(Duree(500), noter(1));
        minuteur.apres(Duree(500), noter(2));
        minuteur.apres(Duree(2'000'000), noter(4));
        ASSERT_TRUE(horloge.attendre_dormeurs(1));
        horloge.avancer(Duree(499));
        {
            std::lock_guard v(m);
            EXPECT_TRUE(ordre.empty());
        }
        horloge.avancer(Duree(900'000));
        ASSERT_EQ(trois_faites.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    // The fourth timer had not fired when the timer object went away: dropped.
    std::lock_guard v(m);
    EXPECT_EQ(ordre, (std::vector<int>{1, 2, 3}));
}

TEST(PoolTaches, FinitLesTachesEnFileAvantDeSArreter) {
    std::atomic<int> faites{0};
    {
        PoolTaches pool(2);
        for (int i = 0; i < 100; ++i) pool.lancer([&] { ++faites; });
    }
    EXPECT_EQ(faites.load(), 100);
}

}  // namespace
}  // namespace pondhaven
