// The whole composition root, started and stopped on the platform without a
// display: what it asks of the platform, in which order, and that it leaves
// no thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "attendre.hpp"
#include "core/menu_tray.hpp"
#include "dossier_temporaire.hpp"
#include "lib/assemblage.hpp"
#include "maj/marque_redemarrage.hpp"
#include "plateforme_sans_ecran.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

using test::attendre_que;
namespace fs = std::filesystem;

// The threads of this process.
std::size_t fils_du_processus() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entree : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class ShellSansEcran : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_fil.joinable()) {
            quitter();
            m_fil.join();
        }
    }

    test::Variables variables() const {
        const fs::path r = m_racine.chemin();
        return {{"HOME", r.string()},
                {"XDG_CONFIG_HOME", (r / "config").string()},
                {"XDG_DATA_HOME", (r / "donnees").string()},
                {"XDG_CACHE_HOME", (r / "cache").string()},
                {"XDG_RUNTIME_DIR", (r / "run").string()},
                // The check at launch would only fail here, with no network.
                {"PONDHAVEN_SANS_MAJ_AU_LANCEMENT", "1"}};
    }
    fs::path dossier_config() const { return m_racine.chemin() / "config" / "fr.pondhavn.dashboard"; }

    // Runs the shell on a thread of its own, as main() does, until it has
    // started (its last step, the tray or the line saying there is none).
    void demarrer() {
        auto configuration = construire_configuration({"pondhavn.fr", std::string(152, 'A'), "1187345209817263104"});
        ASSERT_TRUE(configuration) << configuration.erreur();
        m_fils_avant = fils_du_processus();
        m_fil = std::thread([this, configuration = std::move(*configuration),
                             plateforme = m_plateforme.construire(horloge_reelle(), test::lecteur(variables()))] {
            Shell shell(configuration, plateforme);
            m_statut = shell.executer({"/usr/bin/pondhaven"});
        });
        ASSERT_TRUE(attendre_que([&] { return demarre(); })) << testing::PrintToString(registre().lignes());
    }
    bool demarre() const {
        return registre().contient("tray cree") || registre().contient(
                                                       "journal [icone] zone de notification indisponible : "
                                                       "pas de service de zone de notification");
    }
    // Runs `action` on the loop's thread and waits for it.
    void sur_la_boucle(std::function<void(test::ApplicationSansEcran&)> action) {
        auto fait = std::make_shared<std::promise<void>>();
        auto futur = fait->get_future();
        test::ApplicationSansEcran* app = m_plateforme.application;
        ASSERT_NE(app, nullptr);
        app->poster([app, action, fait] {
            action(*app);
            fait->set_value();
        });
        ASSERT_EQ(futur.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    void quitter() {
        if (auto* app = m_plateforme.application.load()) app->poster([app] { app->quitter(0); });
    }
    int finir() {
        m_fil.join();
        return m_statut.load();
    }
    test::RegistrePlateforme& registre() const { return *m_plateforme.registre; }
    // The lines of the record that start with `debut`.
    std::vector<std::string> lignes(const std::string& debut) const {
        std::vector<std::string> trouvees;
        for (const auto& l : registre().lignes())
            if (l.starts_with(debut)) trouvees.push_back(l);
        return trouvees;
    }
    void avant(const std::string& a, const std::string& b) const {
        const auto pa = registre().position(a), pb = registre().position(b);
        ASSERT_TRUE(pa) << a << " absent de " << testing::PrintToString(registre().lignes());
        ASSERT_TRUE(pb) << b << " absent de " << testing::PrintToString(registre().lignes());
        EXPECT_LT(*pa, *pb) << a << " doit venir avant " << b << " : " << testing::PrintToString(registre().lignes());
    }

    test::DossierTemporaire m_racine;
    test::PlateformeSansEcran m_plateforme;
    std::thread m_fil;
    std::atomic<int> m_statut{-1};
    std::size_t m_fils_avant = 0;
};

TEST_F(ShellSansEcran, DemarreDansLOrdreEtSArreteEnJoignantChaqueFil) {
    demarrer();
    // The application and its configured window, then, in the loop, the
    // launch window the user sees first, then the tray.
    avant("application creee", "fenetre main creee");
    avant("fenetre main creee", "fenetre lancement creee");
    avant("fenetre lancement creee", "tray cree");
    // The link scheme waits for the main page: no desktop tool yet.
    EXPECT_TRUE(lignes("outil ").empty()) << testing::PrintToString(registre().lignes());
    sur_la_boucle(
        [](test::ApplicationSansEcran& app) { app.signaler("main", plateforme::EvenementFenetre::PageChargee); });
    ASSERT_TRUE(attendre_que([&] { return !lignes("outil ").empty(); })) << testing::PrintToString(registre().lignes());

    quitter();
    EXPECT_EQ(finir(), 0);
    // The stop comes after the loop; the tray goes before the application,
    // and every thread the shell started is joined by then.
    avant("boucle finie", "tray detruit");
    avant("tray detruit", "application detruite");
    EXPECT_EQ(fils_du_processus(), m_fils_avant);
}

TEST_F(ShellSansEcran, FermerLaFenetrePrincipaleLaCacheEtUnSecondLancementLaMontreAvecSonLien) {
    demarrer();
    sur_la_boucle(
        [](test::ApplicationSansEcran& app) { app.signaler("main", plateforme::EvenementFenetre::DemandeFermeture); });
    EXPECT_TRUE(registre().contient("cacher main"));
    EXPECT_FALSE(registre().contient("fenetre main detruite"));

    const std::size_t montrees = lignes("montrer main").size();
    sur_la_boucle([](test::ApplicationSansEcran& app) {
        app.seconde_instance({"/usr/bin/pondhaven", "pondhavn://bots/42?onglet=journal"});
    });
    EXPECT_TRUE(registre().contient(R"(evenement deep-link://new-url -> * : ["pondhavn://bots/42?onglet=journal"])"))
        << testing::PrintToString(registre().lignes());
    EXPECT_EQ(lignes("montrer main").size(), montrees + 1);
}

TEST_F(ShellSansEcran, UnRedemarrageCacheNeMontreAucuneFenetre) {
    ecrire_marque_redemarrage(dossier_config(), horloge_reelle(), [](const std::string&) {});
    const auto marque = chemin_marque_redemarrage(dossier_config());
    ASSERT_TRUE(marque && fs::exists(*marque));
    demarrer();
    EXPECT_TRUE(lignes("montrer ").empty()) << testing::PrintToString(registre().lignes());
    EXPECT_FALSE(registre().contient("fenetre lancement creee"));
    EXPECT_FALSE(fs::exists(*marque)) << "la marque sert une fois";
}

TEST_F(ShellSansEcran, LeMenuDuTrayQuitteQuandLaGardeNEstPasArmee) {
    demarrer();
    sur_la_boucle([&](test::ApplicationSansEcran&) { m_plateforme.tray.load()->choisir("quitter"); });
    EXPECT_EQ(finir(), 0);
    EXPECT_TRUE(registre().contient("quitter 0"));
}

TEST_F(ShellSansEcran, SansZoneDeNotificationLeShellTourneEtLeDit) {
    m_plateforme.avec_tray = false;
    demarrer();
    EXPECT_FALSE(registre().contient("tray cree"));
    sur_la_boucle([&](test::ApplicationSansEcran&) {
        EXPECT_EQ(m_plateforme.hote.load()->abonnes(), 1u) << "le tray attend un service";
    });
    quitter();
    EXPECT_EQ(finir(), 0);
    // The wait ends with the shell, before the application.
    avant("hote du tray plus veille", "application detruite");
    EXPECT_EQ(fils_du_processus(), m_fils_avant);
}

TEST_F(ShellSansEcran, UnServiceDeZoneDeNotificationArriveApresLeDemarrageDonneLeTrayEtSonMenu) {
    m_plateforme.avec_tray = false;
    demarrer();
    EXPECT_FALSE(registre().contient("tray cree"));
    // The panel comes up after the program, as at a login.
    sur_la_boucle([&](test::ApplicationSansEcran&) { m_plateforme.hote.load()->apparaitre(); });
    avant("hote du tray apparu", "tray cree");
    auto* tray = m_plateforme.tray.load();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->entrees(), menu_tray(textes_menus(LangueMenus::Francais)));
    EXPECT_EQ(lignes("journal [icone]").size(), 1u) << testing::PrintToString(registre().lignes());
    // A restart of the service makes no second tray: the one made follows
    // the service on its own.
    sur_la_boucle([&](test::ApplicationSansEcran&) {
        m_plateforme.hote.load()->disparaitre();
        m_plateforme.hote.load()->apparaitre();
        EXPECT_EQ(m_plateforme.hote.load()->abonnes(), 0u) << "plus rien n'attend le service";
    });
    EXPECT_EQ(lignes("tray cree").size(), 1u) << testing::PrintToString(registre().lignes());

    // The late tray is the shell's tray: its menu quits.
    sur_la_boucle([&](test::ApplicationSansEcran&) { m_plateforme.tray.load()->choisir("quitter"); });
    EXPECT_EQ(finir(), 0);
    avant("tray detruit", "hote du tray plus veille");
    avant("hote du tray plus veille", "application detruite");
    EXPECT_EQ(fils_du_processus(), m_fils_avant);
}

}  // namespace
}  // namespace pondhaven
