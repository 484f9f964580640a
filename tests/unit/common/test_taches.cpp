#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The rounds of a watch in virtual time: after the first wait, then after
// the period or the wait a round asks for, each counted from the end of the
// round; a round that throws is logged and the watch goes on; the stop
// request ends it while it sleeps.
TEST(VeillePeriodique, LesToursSuiventLaPremiereAttentePuisLaPeriodeOuLAttenteDemandee) {
    HorlogeVirtuelle horloge;
    SignalArret arret;
    std::mutex m;
    std::vector<std::int64_t> tours;
    std::vector<std::string> lignes;
    {
        PoolTaches pool(1);
        lancer_veille(
            pool, horloge, arret, Duree(60'000), Duree(900'000),
            [&]() -> std::optional<Duree> {
                std::lock_guard v(m);
                tours.push_back(horloge.maintenant().count());
                // Each round lasts 1 s of virtual time.
                horloge.avancer(Duree(1000));
                if (tours.size() == 2) return Duree(30'000);
                if (tours.size() == 3) throw std::runtime_error("panne");
                return std::nullopt;
            },
            [&](const std::string& ligne) {
                std::lock_guard v(m);
                lignes.push_back(ligne);
            },
            "[essai]");
        ASSERT_TRUE(horloge.attendre_dormeurs(1));
        ASSERT_TRUE(horloge.avancer_jusqua(Instant(Duree(60'000 + 1000 + 900'000 + 1000 + 30'000 + 1000 + 900'000))));
        arret.demander();
    }
    std::lock_guard v(m);
    EXPECT_EQ(tours, (std::vector<std::int64_t>{60'000, 961'000, 992'000, 1'893'000}));
    EXPECT_EQ(lignes, std::vector<std::string>{"[essai] veille interrompue : panne"});
    // The longest period a variable can give still adds to any instant.
    EXPECT_GT(Instant(Duree(0)) + duree_secondes(18446744073709551615ull), Instant(Duree(0)));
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
