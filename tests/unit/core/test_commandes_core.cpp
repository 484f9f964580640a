#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "appel_commande.hpp"
#include "contexte_essai.hpp"
#include "core/commandes_core.hpp"
#include "core/garde_quitter.hpp"
#include "dossier_temporaire.hpp"
#include "executeur_compte.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

using test::ExecuteurCompte;

// The keyring in memory.
struct TrousseauMemoire final : Trousseau {
    // Held by lire, ecrire and effacer while they touch secret.
    std::mutex verrou;
    // Empty means nothing is stored, which token_get answers as null.
    std::optional<std::string> secret;
    Resultat<std::optional<std::string>> lire() override {
        std::lock_guard g(verrou);
        return secret;
    }
    Vide ecrire(const std::string& s) override {
        std::lock_guard g(verrou);
        secret = s;
        return {};
    }
    Resultat<Effacement> effacer() override {
        std::lock_guard g(verrou);
        // Presence is noted before the reset, which would lose it. Erasing an empty keyring is a
        // success with the value absent, not an error.
        const bool present = secret.has_value();
        secret.reset();
        return present ? Effacement::efface : Effacement::absent;
    }
};

// Keeps each title and body in order of arrival, and always reports success.
struct FauxNotificateur final : Notificateur {
    std::vector<std::pair<std::string, std::string>> recues;
    Vide notifier(const std::string& titre, const std::string& corps) override {
        recues.emplace_back(titre, corps);
        return {};
    }
};

// Keeps only the latest menu, since each call replaces the whole of it.
struct FauxTray final : Tray {
    std::vector<EntreeMenu> menu;
    Vide remplacer_menu(const std::vector<EntreeMenu>& entrees) override {
        menu = entrees;
        return {};
    }
};

// The commands hold pointers to this fixture and its members, so they must not be used after it is
// gone.
class CommandesCore : public ::testing::Test {
protected:
    void SetUp() override {
        auto trousseau = std::make_shared<TrousseauMemoire>();
        // The test and the token storage share this one keyring, which lets a test read the secret
        // behind the command's back.
        m_trousseau = trousseau;
        // HOME is the only variable and points into the temporary folder, so what the commands
        // keep under the home stays in there.
        const auto variables = test::lecteur({{"HOME", m_dossier.chemin().string()}});
        DependancesCommandesCore d{.contexte = test::contexte_essai(horloge_reelle())};
        d.demande_quitter = [this] { ++m_demandes; };
        // The flag is read at each call, not at SetUp, so a test can take the tray away halfway
        // through.
        d.tray = [this]() -> Tray* { return m_tray_present ? &m_tray : nullptr; };
        d.langue_choisie = [this](LangueMenus langue) { m_langues.push_back(langue); };
        d.contexte.variables = variables;
        // The opener ignores both of its strings and hands back the same keyring each time, so a
        // written token is still there at the next read.
        d.jeton = std::make_shared<StockageJeton>(
            [trousseau](const std::string&, const std::string&) -> Resultat<std::shared_ptr<Trousseau>> {
                return std::shared_ptr<Trousseau>(trousseau);
            },
            variables, horloge_reelle(), [](const std::string&) {});
        // The program's path is a fixed answer, independent of where the test binary lies.
        d.demarrage = std::make_shared<DemarrageAuto>("Pondhaven", std::vector<std::string>{}, variables,
                                                      [] { return Resultat<std::string>("/usr/bin/pondhaven"); });
        d.notificateur = m_notificateur;
        // Plain addresses of members: the dependencies do not own these executors.
        d.ouvriers_jeton = &m_ouvriers_jeton;
        d.ouvriers_demarrage = &m_ouvriers_demarrage;
        for (auto& commande : commandes_core(d)) m_table.ajouter(std::move(commande));
        // The commands find the guard by this name, which is also the one quoted in the refusal
        // when it is missing.
        m_etats.enregistrer(m_garde, "GardeQuitter");
    }

    // With no states given, the fixture's own are used. Passing an empty EtatsGeres shows what a
    // command does without its record.
    Resultat<Json> appeler(std::string_view nom, const Json& arguments = Json::object(),
                           const EtatsGeres* etats = nullptr) {
        ContexteAppel contexte;
        contexte.label = "main";
        contexte.etats = etats ? etats : &m_etats;
        return test::reponse_immediate(m_table, nom, arguments, contexte, m_partage);
    }

    test::DossierTemporaire m_dossier;
    std::shared_ptr<TrousseauMemoire> m_trousseau;
    std::shared_ptr<GardeQuitter> m_garde = std::make_shared<GardeQuitter>();
    std::shared_ptr<FauxNotificateur> m_notificateur = std::make_shared<FauxNotificateur>();
    FauxTray m_tray;
    bool m_tray_present = true;
    std::vector<LangueMenus> m_langues;
    int m_demandes = 0;
    // lances counts the jobs started on each executor.
    ExecuteurCompte m_partage, m_ouvriers_jeton, m_ouvriers_demarrage;
    EtatsGeres m_etats;
    TableCommandes m_table;
};

// The whole list is compared in alphabetical order, so a new command must be added here at its
// place.
TEST_F(CommandesCore, LaTableTientLesCommandesDuModuleEtRienDAutre) {
    EXPECT_EQ(m_table.noms(),
              (std::vector<std::string>{"biometric_confirm", "demarrage_actif", "distribution", "garde_armer",
                                        "langue_des_menus", "notifier", "onboarding_get", "onboarding_set", "quitter",
                                        "quitter_entendu", "regler_demarrage", "token_clear", "token_get", "token_set",
                                        "update_obstacle"}));
}

TEST_F(CommandesCore, LaGardeDeQuitterPasseParSonEtat) {
    ASSERT_EQ(appeler("garde_armer", {{"armee", true}}).valeur(), Json(nullptr));
    EXPECT_TRUE(m_garde->armee.load());
    // A value other than zero, so that the reset by quitter_entendu can be seen.
    m_garde->heure_demande = 42;
    ASSERT_TRUE(appeler("quitter_entendu").ok());
    EXPECT_EQ(m_garde->heure_demande.load(), 0u);
    ASSERT_TRUE(appeler("quitter").ok());
    EXPECT_EQ(m_demandes, 1);

    // Without the record, the standard refusal and no quit request.
    const EtatsGeres vide;
    auto refus = appeler("quitter", Json::object(), &vide);
    ASSERT_FALSE(refus.ok());
    EXPECT_EQ(refus.erreur(), "etat non enregistre : GardeQuitter (commande quitter)");
    EXPECT_EQ(m_demandes, 1);
}

// Calls to the token and autostart commands must be counted on their own executors and leave the
// shared one at zero.
TEST_F(CommandesCore, LeJetonEtLeDemarrageTournentSurLeursPropresOuvriers) {
    auto lu = appeler("token_get");
    ASSERT_TRUE(lu.ok()) << lu.erreur();
    EXPECT_EQ(lu.valeur(), Json(nullptr));
    auto ecrit = appeler("token_set", {{"token", "abc"}});
    ASSERT_TRUE(ecrit.ok()) << ecrit.erreur();
    EXPECT_EQ(m_trousseau->secret, "abc");
    EXPECT_EQ(appeler("token_get").valeur(), Json("abc"));
    ASSERT_TRUE(appeler("token_clear").ok());
    EXPECT_EQ(appeler("token_get").valeur(), Json(nullptr));
    // Five token calls above: get, set, get, clear, get.
    EXPECT_EQ(m_ouvriers_jeton.lances, 5);

    std::filesystem::create_directories(m_dossier.chemin() / ".config" / "autostart");
    auto actif = appeler("demarrage_actif");
    ASSERT_TRUE(actif.ok()) << actif.erreur();
    EXPECT_EQ(actif.valeur(), Json(false));
    auto regle = appeler("regler_demarrage", {{"actif", true}});
    ASSERT_TRUE(regle.ok()) << regle.erreur();
    EXPECT_EQ(regle.valeur(), Json(true));
    EXPECT_EQ(appeler("demarrage_actif").valeur(), Json(true));
    // Three calls: the state read, the change, the state read again. regler_demarrage answers with
    // the resulting state, here true.
    EXPECT_EQ(m_ouvriers_demarrage.lances, 3);
    EXPECT_EQ(m_partage.lances, 0) << "rien sur l'executeur partage";
}

TEST_F(CommandesCore, LesPreferencesEtLesNotificationsRecoiventLesArgumentsDeLaPage) {
    // Nothing has been saved yet in the new home, and that reads as false.
    EXPECT_EQ(appeler("onboarding_get").valeur(), Json(false));
    ASSERT_TRUE(appeler("onboarding_set", {{"done", true}}).ok());
    EXPECT_EQ(appeler("onboarding_get").valeur(), Json(true));
    ASSERT_TRUE(appeler("onboarding_set", {{"done", false}}).ok());
    EXPECT_EQ(appeler("onboarding_get").valeur(), Json(false));

    ASSERT_TRUE(appeler("notifier", {{"titre", "T"}, {"corps", "C & D"}}).ok());
    EXPECT_EQ(m_notificateur->recues, (std::vector<std::pair<std::string, std::string>>{{"T", "C & D"}}));

    ASSERT_TRUE(appeler("langue_des_menus", {{"langue", "en"}}).ok());
    // Stops the test here if no menu came, because front() on an empty vector is undefined.
    ASSERT_FALSE(m_tray.menu.empty());
    EXPECT_EQ(m_tray.menu.front().texte, "Show Pondhaven");
    m_tray_present = false;
    EXPECT_EQ(appeler("langue_des_menus", {{"langue", "en"}}).valeur(), Json(nullptr)) << "sans tray";
    // Without a tray the language is still told, for a tray made later.
    EXPECT_EQ(m_langues, (std::vector<LangueMenus>{LangueMenus::Anglais, LangueMenus::Anglais}));

    auto biometrie = appeler("biometric_confirm", {{"reason", "r"}});
    ASSERT_FALSE(biometrie.ok());
    EXPECT_EQ(biometrie.erreur(), kBiometrieIndisponible);
    // A count of one also shows that the preferences, notification and menu commands before it did
    // not go through the shared executor.
    EXPECT_EQ(m_partage.lances, 1) << "biometric_confirm est asynchrone, sur l'executeur partage";
    EXPECT_EQ(appeler("distribution").valeur(), Json(distribution()));
    EXPECT_EQ(appeler("update_obstacle").valeur(), Json(nullptr));
}

}  // namespace
}  // namespace pondhaven
