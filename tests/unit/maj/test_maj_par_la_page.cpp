// The page's own update commands over a scripted update component: what
// each command answers, the progress events of a download, the package kept
// between download and install, one operation at a time.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "appel_commande.hpp"
#include "banc_maj.hpp"
#include "maj/genre_paquet.hpp"
#include "maj/maj_par_la_page.hpp"

namespace pondhaven::test {
namespace {

// One emitted event, held by value: the hook gets its name and label as string views, which need
// not outlive the call.
struct EvenementPage {
    std::string label;
    std::string nom;
    Json charge;
};

// Builds the command table over a page updater whose component is a fake, so that a test scripts
// `composant`, calls a command by name and reads the effects back from the reply, `evenements()`
// and the fake itself.
class BancPage {
public:
    // `ouvriers`: where the commands run; by default at once, on the caller.
    explicit BancPage(Executeur* ouvriers = nullptr) {
        // The body runs once the members exist, so the default can point at m_direct, which is
        // declared before m_maj and so outlives that member during destruction.
        if (ouvriers == nullptr) ouvriers = &m_direct;
        auto fenetre = std::make_shared<FenetreFactice>();
        fenetre->sur_emettre = [this](std::string_view nom, const Json& charge, std::string_view label) {
            // A download may emit from a second thread while the test's own thread reads the list,
            // hence the lock here and in `evenements()`.
            std::lock_guard v(m_mutex);
            m_evenements.push_back({std::string(label), std::string(nom), charge});
        };
        m_maj = std::make_shared<MajParLaPage>(DependancesMajPage{
            .contexte = contexte_essai(horloge, std::move(fenetre)),
            .composant = [this]() -> Resultat<std::unique_ptr<ComposantMaj>> {
                // The updater owns the relay it is given, while the fake stays in the bench, where
                // the test can still change its script and question it.
                return std::unique_ptr<ComposantMaj>(std::make_unique<RelaisComposant>(composant));
            },
            .executeur = ouvriers,
        });
        for (auto& commande : commandes_maj_page(m_maj)) m_table.ajouter(std::move(commande));
    }
    // Runs before the members are destroyed, so the fake is closed while the clock, the table and
    // the commands still exist.
    ~BancPage() { composant.fermer(); }

    // Suits commands that finish on the calling thread, as they do with the default executor; a
    // bench on a real worker goes through `envoyer`. The label names the calling window, which is
    // where a download's progress is sent.
    Resultat<Json> appeler(const std::string& nom, const std::string& label = "main") {
        ContexteAppel contexte;
        contexte.label = label;
        return reponse_immediate(m_table, nom, Json::object(), contexte, m_direct);
    }
    // Dispatches a call whose reply may come later, from another thread.
    std::shared_future<Resultat<Json>> envoyer(const std::string& nom) {
        // Shared with the reply callback, which may run on another thread after this method has
        // returned.
        auto promesse = std::make_shared<std::promise<Resultat<Json>>>();
        ContexteAppel contexte;
        contexte.label = "main";
        m_table.distribuer(nom, Json::object(), contexte, m_direct,
                           [promesse](Resultat<Json> r) { promesse->set_value(std::move(r)); });
        // A shared future, because tests call get() on it more than once; a plain one could be
        // read a single time.
        return promesse->get_future().share();
    }
    std::vector<EvenementPage> evenements() const {
        std::lock_guard v(m_mutex);
        return m_evenements;
    }
    const TableCommandes& table() const { return m_table; }

    // The fake is built on this clock, so the clock must stay declared before it.
    HorlogeVirtuelle horloge;
    FauxComposant composant{horloge};

private:
    ExecuteurDirect m_direct;
    std::shared_ptr<MajParLaPage> m_maj;
    TableCommandes m_table;
    mutable std::mutex m_mutex;
    std::vector<EvenementPage> m_evenements;
};

MiseAJourOfferte offre_complete(const std::string& version) {
    MiseAJourOfferte o = offre(version);
    o.notes = "Corrections";
    o.date = "2026-12-01T10:00:00Z";
    return o;
}

TEST(MajParLaPage, LesCommandesEtLeGenreDuPaquet) {
    BancPage banc;
    EXPECT_EQ(banc.table().noms(),
              (std::vector<std::string>{"plugin:app|bundle_type", "plugin:updater|check", "plugin:updater|download",
                                        "plugin:updater|download_and_install", "plugin:updater|install"}));
    // A copy whose mark was never rewritten, as this test program is.
    EXPECT_EQ(banc.appeler("plugin:app|bundle_type").valeur(), Json(genre_paquet()));
    EXPECT_EQ(genre_paquet(), "unknown");
}

TEST(MajParLaPage, CheckRepondLaVersionOfferteOuNull) {
    BancPage banc;
    // The three answers serve the three checks below in turn: nothing offered, a complete offer,
    // then a failure.
    banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>()},
                               {Duree(0), std::optional<MiseAJourOfferte>(offre_complete("0.2.0"))},
                               {Duree(0), erreur("update endpoint did not respond with a successful status code")}};
    EXPECT_EQ(banc.appeler("plugin:updater|check").valeur(), Json(nullptr));
    EXPECT_EQ(banc.appeler("plugin:updater|check").valeur(), (Json{{"version", "0.2.0"},
                                                                   {"currentVersion", "0.1.174"},
                                                                   {"notes", "Corrections"},
                                                                   {"date", "2026-12-01T10:00:00Z"}}));
    auto echec = banc.appeler("plugin:updater|check");
    ASSERT_FALSE(echec.ok());
    EXPECT_EQ(echec.erreur(), "update endpoint did not respond with a successful status code");
    // Nothing is offered any more after a failed check: nothing to download.
    EXPECT_FALSE(banc.appeler("plugin:updater|download").ok());
}

TEST(MajParLaPage, TelechargerRapporteLaProgressionPuisInstallerPoseLePaquet) {
    BancPage banc;
    banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>(offre_complete("0.2.0"))}};
    banc.composant.morceaux = {{10, 30}, {15, 30}, {5, 30}};
    banc.composant.telechargement = std::string("paquet verifie");

    // A download needs an earlier offer and an installation needs an earlier download; the two
    // messages tell which step is missing.
    auto sans_recherche = banc.appeler("plugin:updater|download");
    ASSERT_FALSE(sans_recherche.ok());
    EXPECT_EQ(sans_recherche.erreur(), "aucune mise a jour a telecharger : la derniere recherche n'en a pas trouve");
    auto rien = banc.appeler("plugin:updater|install");
    ASSERT_FALSE(rien.ok());
    EXPECT_EQ(rien.erreur(), "aucune mise a jour telechargee a installer");

    ASSERT_TRUE(banc.appeler("plugin:updater|check").ok());
    // A label other than the default "main" shows that progress goes to the window that asked.
    ASSERT_TRUE(banc.appeler("plugin:updater|download", "reglages").ok());
    // Chunks that come within the same tenth of a second are told together.
    const auto evenements = banc.evenements();
    // The clock stands still here, so the three chunks make one "morceau" event of 30 bytes
    // between "debut" and "fin".
    ASSERT_EQ(evenements.size(), 3u);
    for (const auto& e : evenements) {
        EXPECT_EQ(e.label, "reglages");
        EXPECT_EQ(e.nom, "maj:telechargement");
    }
    EXPECT_EQ(evenements[0].charge, (Json{{"etape", "debut"}, {"total", 30}}));
    EXPECT_EQ(evenements[1].charge, (Json{{"etape", "morceau"}, {"taille", 30}, {"recu", 30}, {"total", 30}}));
    EXPECT_EQ(evenements[2].charge, (Json{{"etape", "fin"}, {"recu", 30}}));
    EXPECT_TRUE(banc.composant.installes().empty());

    ASSERT_TRUE(banc.appeler("plugin:updater|install").ok());
    EXPECT_EQ(banc.composant.installes(), std::vector<std::string>{"paquet verifie"});
    // The package is used once.
    EXPECT_FALSE(banc.appeler("plugin:updater|install").ok());
}

TEST(MajParLaPage, LaProgressionSuitLeTempsEtSansLongueurLeTotalEstNull) {
    BancPage banc;
    banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>(offre("0.2.0"))}};
    banc.composant.telechargement_pilote = true;
    ASSERT_TRUE(banc.appeler("plugin:updater|check").ok());
    std::optional<Resultat<Json>> reponse;
    // The driven download does not return until `terminer`, so it runs on its own thread while
    // this one sends chunks and moves the clock. `reponse` is read only after the join.
    std::thread fil([&] { reponse = banc.appeler("plugin:updater|download"); });
    ASSERT_TRUE(attendre_que([&] { return banc.composant.telechargement_en_cours(); }));
    // The 4 and 6 bytes come at 0 ms and wait. The byte at 100 ms is far enough on to report 11 in
    // one event. The 2 bytes at 199 ms come 99 ms after that report, so they are held until the
    // download ends, which flushes them before "fin" with 13 received.
    banc.composant.envoyer(4, std::nullopt);
    banc.composant.envoyer(6, std::nullopt);
    banc.horloge.avancer(Duree(100));
    banc.composant.envoyer(1, std::nullopt);
    banc.horloge.avancer(Duree(99));
    banc.composant.envoyer(2, std::nullopt);
    banc.composant.terminer();
    fil.join();
    ASSERT_TRUE(reponse && reponse->ok());
    std::vector<Json> charges;
    for (const auto& e : banc.evenements()) charges.push_back(e.charge);
    EXPECT_EQ(charges, (std::vector<Json>{
                           Json{{"etape", "debut"}, {"total", nullptr}},
                           Json{{"etape", "morceau"}, {"taille", 11}, {"recu", 11}, {"total", nullptr}},
                           Json{{"etape", "morceau"}, {"taille", 2}, {"recu", 13}, {"total", nullptr}},
                           Json{{"etape", "fin"}, {"recu", 13}},
                       }));
}

TEST(MajParLaPage, UnEchecNeLaissePasDePaquetEtUneInstallationRateeSeRetente) {
    BancPage banc;
    banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>(offre("0.2.0"))}};
    // Three bytes are scripted before the failure, yet the last event is "debut": a failed
    // download reports neither the chunk it held back nor "fin".
    banc.composant.morceaux = {{3, std::nullopt}};
    banc.composant.telechargement = erreur("Download request failed with status: 404");
    ASSERT_TRUE(banc.appeler("plugin:updater|check").ok());
    auto echec = banc.appeler("plugin:updater|download");
    ASSERT_FALSE(echec.ok());
    EXPECT_EQ(echec.erreur(), "Download request failed with status: 404");
    EXPECT_EQ(banc.evenements().back().charge["etape"], "debut");
    EXPECT_FALSE(banc.appeler("plugin:updater|install").ok());
    EXPECT_TRUE(banc.composant.installes().empty());

    // The offer outlives the failed download, so this goes on without a new check.
    banc.composant.telechargement = std::string("paquet");
    banc.composant.installation = erreur("Authentication failed or was cancelled");
    auto refus = banc.appeler("plugin:updater|download_and_install");
    ASSERT_FALSE(refus.ok());
    EXPECT_EQ(refus.erreur(), "Authentication failed or was cancelled");
    // Lets the installation succeed. The package survived the refusal, so `install` alone is
    // enough, without a second download.
    banc.composant.installation = {};
    ASSERT_TRUE(banc.appeler("plugin:updater|install").ok());
    // The list counts attempts, the refused one included, so the same package shows up twice.
    EXPECT_EQ(banc.composant.installes(), (std::vector<std::string>{"paquet", "paquet"}));
}

TEST(MajParLaPage, UneNouvelleVersionOffertePerimeLePaquetTelecharge) {
    BancPage banc;
    banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>(offre("0.2.0"))},
                               {Duree(0), std::optional<MiseAJourOfferte>(offre("0.3.0"))}};
    ASSERT_TRUE(banc.appeler("plugin:updater|check").ok());
    ASSERT_TRUE(banc.appeler("plugin:updater|download").ok());
    ASSERT_TRUE(banc.appeler("plugin:updater|check").ok());
    // The package was downloaded for 0.2.0; the second check offered 0.3.0 and dropped it, so
    // there is nothing left to install.
    EXPECT_FALSE(banc.appeler("plugin:updater|install").ok());
    EXPECT_TRUE(banc.composant.installes().empty());
}

TEST(MajParLaPage, UneSeuleOperationALaFois) {
    BancPage banc;
    banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>(offre("0.2.0"))}};
    banc.composant.telechargement_pilote = true;
    ASSERT_TRUE(banc.appeler("plugin:updater|check").ok());
    std::optional<Resultat<Json>> reponse;
    // Holds the operation slot from another thread, since a call on this one would block before
    // the loop below could run.
    std::thread fil([&] { reponse = banc.appeler("plugin:updater|download_and_install"); });
    ASSERT_TRUE(attendre_que([&] { return banc.composant.telechargement_en_cours(); }));
    for (const char* autre : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                              "plugin:updater|download_and_install"}) {
        auto refus = banc.appeler(autre);
        ASSERT_FALSE(refus.ok()) << autre;
        EXPECT_EQ(refus.erreur(), "une operation de mise a jour est deja en cours") << autre;
    }
    banc.composant.terminer();
    fil.join();
    ASSERT_TRUE(reponse && reponse->ok());
    EXPECT_EQ(banc.composant.installes().size(), 1u);
    EXPECT_TRUE(banc.appeler("plugin:updater|check").ok());
}

// On the program's one worker for the page's update commands, a call made
// while a download runs is refused at once, not queued behind it for as
// long as the server cares to drip.
TEST(MajParLaPage, UnAppelPendantUnTelechargementEstRefuseToutDeSuiteSansAttendreLOuvrier) {
    // Declared before the bench, so the pool is destroyed after it. The bench is given only a
    // pointer to it.
    PoolTaches ouvrier(1, "ph-essai");
    BancPage banc(&ouvrier);
    banc.composant.reponses = {{Duree(0), std::optional<MiseAJourOfferte>(offre("0.2.0"))}};
    banc.composant.telechargement_pilote = true;
    // Waiting for this reply matters: a download sent while the check still held the slot would be
    // refused.
    ASSERT_TRUE(banc.envoyer("plugin:updater|check").get().ok());
    auto telechargement = banc.envoyer("plugin:updater|download");
    ASSERT_TRUE(attendre_que([&] { return banc.composant.telechargement_en_cours(); }));
    for (const char* autre : {"plugin:updater|check", "plugin:updater|install", "plugin:updater|download",
                              "plugin:updater|download_and_install"}) {
        SCOPED_TRACE(autre);
        auto reponse = banc.envoyer(autre);
        // The worker is busy until `terminer`, so a queued call could not answer here and the wait
        // would time out.
        ASSERT_EQ(reponse.wait_for(5s), std::future_status::ready);
        ASSERT_FALSE(reponse.get().ok());
        EXPECT_EQ(reponse.get().erreur(), "une operation de mise a jour est deja en cours");
    }
    EXPECT_TRUE(banc.composant.telechargement_en_cours());
    // The package kind is no update operation: it answers meanwhile.
    EXPECT_TRUE(banc.envoyer("plugin:app|bundle_type").get().ok());
    banc.composant.terminer();
    ASSERT_EQ(telechargement.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(telechargement.get().ok());
    // The slot is free as soon as the reply has come.
    auto installation = banc.envoyer("plugin:updater|install");
    ASSERT_EQ(installation.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(installation.get().ok()) << installation.get().erreur();
}

}  // namespace
}  // namespace pondhaven::test
