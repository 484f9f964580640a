/*
 * Drives the choice, trial and confirmation of downloaded interface packages against a real
 * temporary directory, with a captured journal and a virtual clock. A test fills the directory
 * with signed packages and a state, then calls choisir_interface, which returns the package to
 * show and a launch record. That record goes on to interface_prete, which confirms a trial
 * version, or to surveiller_essai, which refuses it after 30 counted seconds. What one launch
 * leaves for the next is on disk, so a second choisir_interface call in a test plays the next
 * launch. Taking the journal empties it, so a check sees the lines written since the previous one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "attendre.hpp"
#include "common/taches.hpp"
#include "contexte_essai.hpp"
#include "interface/lancement.hpp"
#include "journal_temoin.hpp"
#include "outils.hpp"

namespace pondhaven {
namespace {

using test::attendre_que;

namespace fs = std::filesystem;
using namespace test;
using nlohmann::json;

// The directory and journal are fresh for each test, while the signer is shared by the whole
// suite. The packages and the key in parametres() must come from the same signer, or every
// signature would be refused.
class ChoixDeLInterface : public ::testing::Test {
protected:
    // GoogleTest runs this once per suite, so the derived fixture's suite gets its own signer in
    // the same static pointer after the previous one was deleted.
    static void SetUpTestSuite() { s_signataire = new Signataire; }
    static void TearDownTestSuite() { delete s_signataire; }
    static inline Signataire* s_signataire = nullptr;

    DossierTemporaire m_donnees;
    JournalTemoin m_journal;
    // Holds the value of the switch-off variable: nullopt means it is unset, while an empty string
    // means it is set to nothing. The two must stay distinct.
    std::optional<std::string> m_coupure;
    // Built from m_donnees, so it must be declared after it: members are initialised in
    // declaration order.
    const fs::path m_dossier = m_donnees / "fr.pondhavn.dashboard" / "interface";

    // The shell version 0.1.174 is the reference for the packages: they must be newer than it and
    // must not ask for a higher one. The environment lambda reads m_coupure when it is called, so
    // a test sets that field before the choice, and the fixture must outlive the returned
    // parameters.
    ParametresChoix parametres() {
        ParametresChoix p;
        p.version_coquille = *lire_version("0.1.174");
        p.cle = s_signataire->texte_cle();
        p.identifiant = "fr.pondhavn.dashboard";
        p.environnement = [this](std::string_view nom) -> std::optional<std::string> {
            if (nom == "XDG_DATA_HOME") return m_donnees.chemin().string();
            if (nom == kVariableSansInterface) return m_coupure;
            return std::nullopt;
        };
        // A path that must not be picked while XDG_DATA_HOME is set; falling back to it would make
        // the directory differ from m_dossier.
        p.dossier_personnel = [] { return std::optional<std::string>("/nulle/part"); };
        p.journal = m_journal.puits();
        return p;
    }

    // A signed package in the interface directory, as the interface watch stores it.
    void installer(const std::string& version, const std::string& version_fiche = "",
                   const std::string& minimum = "0.1.0") {
        fs::create_directories(m_dossier);
        // The version in the package's own record can be made to differ from the one in the file
        // name; left empty, it takes the file name's version.
        const std::string archive = archive_en_memoire(
            m_donnees, {{"entrees",
                         {fichier("paquet.json", fiche(version_fiche.empty() ? version : version_fiche, minimum)),
                          fichier("index.html", "<p>" + version + "</p>")}}});
        ecrire(m_dossier / (version + ".tar.gz"), archive);
        // The signature covers the archive bytes as written here, so a test that changes the
        // archive afterwards without signing again gets a refused signature.
        ecrire(m_dossier / (version + ".tar.gz.sig"), s_signataire->signer(archive));
    }
    // Looks at the archive alone and is true for a directory of that name too. The signature has
    // its own check because a deletion must remove both files.
    bool installee(const std::string& version) const { return fs::exists(m_dossier / (version + ".tar.gz")); }
    bool signature_presente(const std::string& version) const {
        return fs::exists(m_dossier / (version + ".tar.gz.sig"));
    }
};

// With nothing to load, the launch still carries the directory and the key, which tells this case
// apart from a feature that is switched off, where both are nullopt.
TEST_F(ChoixDeLInterface, SansDossierNiPaquetLInterfaceIntegreeEstMontreeSansRienEcrire) {
    auto choix = choisir_interface(parametres());
    EXPECT_EQ(choix.paquet, nullptr);
    EXPECT_EQ(choix.lancement->version, std::nullopt);
    EXPECT_EQ(choix.lancement->dossier, m_dossier);
    EXPECT_EQ(choix.lancement->cle, s_signataire->texte_cle());
    EXPECT_FALSE(choix.lancement->a_l_essai);
    EXPECT_EQ(version_interface(*choix.lancement), std::nullopt);
    EXPECT_TRUE(m_journal.prendre().empty());
    EXPECT_FALSE(fs::exists(m_dossier));
}

TEST_F(ChoixDeLInterface, LaVariableMemeVideOuLAbsenceDeCleCoupentLaFonction) {
    installer("0.5.0");
    // Set but empty still counts as set, so the valid 0.5.0 is ignored and a journal line names
    // the variable.
    m_coupure = "";
    auto choix = choisir_interface(parametres());
    EXPECT_EQ(m_journal.prendre(),
              std::vector<std::string>{"[interface] coupee (PONDHAVEN_SANS_INTERFACE_TELECHARGEE)"});
    EXPECT_EQ(choix.paquet, nullptr);
    EXPECT_EQ(choix.lancement->dossier, std::nullopt);
    EXPECT_EQ(choix.lancement->cle, std::nullopt);
    EXPECT_FALSE(fs::exists(m_dossier / "etat.json"));

    m_coupure.reset();
    auto p = parametres();
    // Without a key no signature could be checked. The feature goes off silently, unlike the
    // variable, which leaves a line in the journal.
    p.cle.reset();
    choix = choisir_interface(p);
    EXPECT_TRUE(m_journal.prendre().empty());
    EXPECT_EQ(choix.lancement->dossier, std::nullopt);

    p = parametres();
    // With neither a data directory nor a home there is no place to look, which also ends in a
    // silent switch-off.
    p.environnement = [](std::string_view) { return std::nullopt; };
    p.dossier_personnel = [] { return std::nullopt; };
    choix = choisir_interface(p);
    EXPECT_TRUE(m_journal.prendre().empty());
    EXPECT_EQ(choix.lancement->dossier, std::nullopt);
    // Switching off is not a clean-up: the package stays, and no state file appears, so a later
    // launch can pick up where things were.
    EXPECT_TRUE(installee("0.5.0"));
    EXPECT_FALSE(fs::exists(m_dossier / "etat.json"));
}

TEST_F(ChoixDeLInterface, TroisVersionsLaNouvelleALEssaiPuisConfirmee) {
    installer("0.5.0");
    installer("0.4.0");
    installer("0.3.0");
    // The three parts are the confirmed version, the running trial with its launch count, and the
    // refused versions. Here 0.4.0 is confirmed, so the higher 0.5.0 has to go through a trial.
    ecrire_etat(m_dossier, Etat{"0.4.0", std::nullopt, {}});

    auto choix = choisir_interface(parametres());
    EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.5.0 chargee, a l'essai"});
    ASSERT_NE(choix.paquet, nullptr);
    EXPECT_EQ(choix.paquet->version.texte(), "0.5.0");
    EXPECT_EQ(*choix.paquet->chercher("/index.html"), "<p>0.5.0</p>");
    EXPECT_EQ(choix.lancement->version, "0.5.0");
    EXPECT_EQ(version_interface(*choix.lancement), "0.5.0");
    EXPECT_TRUE(choix.lancement->a_l_essai);
    EXPECT_TRUE(installee("0.5.0"));
    EXPECT_TRUE(installee("0.4.0"));
    // The choice keeps the version on trial and the confirmed one to fall back on; 0.3.0 is
    // neither, so both its files go.
    EXPECT_FALSE(installee("0.3.0"));
    EXPECT_FALSE(signature_presente("0.3.0"));
    // The trial is counted at the choice, before any page has started. A launch that crashes early
    // is therefore counted as well.
    EXPECT_EQ(lire_etat(m_dossier), (Etat{"0.4.0", Essai{"0.5.0", 1}, {}}));

    // A ready signal from the "lancement" window proves nothing about the main page, so the trial
    // goes on.
    interface_prete("lancement", *choix.lancement, m_journal.puits());
    EXPECT_TRUE(m_journal.prendre().empty());
    EXPECT_TRUE(choix.lancement->a_l_essai);

    interface_prete("main", *choix.lancement, m_journal.puits());
    EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.5.0 confirmee"});
    EXPECT_EQ(lire_etat(m_dossier), (Etat{"0.5.0", std::nullopt, {}}));
    // Once 0.5.0 is confirmed, the former fallback is no longer needed and is deleted at that
    // moment, not at the next launch.
    EXPECT_FALSE(installee("0.4.0"));
    EXPECT_TRUE(installee("0.5.0"));

    // The page may report ready more than once; the trial flag is already down, so the repeat
    // leaves no line.
    interface_prete("main", *choix.lancement, m_journal.puits());
    EXPECT_TRUE(m_journal.prendre().empty());

    // The next launch shows the confirmed version without a trial and writes nothing.
    const auto ecrit = fs::last_write_time(m_dossier / "etat.json");
    choix = choisir_interface(parametres());
    EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.5.0 chargee"});
    EXPECT_FALSE(choix.lancement->a_l_essai);
    // An unchanged write time shows that the state file was not rewritten, which a comparison of
    // its content alone would miss.
    EXPECT_EQ(fs::last_write_time(m_dossier / "etat.json"), ecrit);
    interface_prete("main", *choix.lancement, m_journal.puits());
    EXPECT_TRUE(m_journal.prendre().empty());
}

TEST_F(ChoixDeLInterface, UnEssaiQuiNeDemarreJamaisEstRefuseAuQuatriemeLancement) {
    installer("0.5.0");
    installer("0.4.0");
    ecrire_etat(m_dossier, Etat{"0.4.0", std::nullopt, {}});
    // No iteration calls interface_prete, so each one plays a launch whose page never starts. The
    // stored count goes 1, 2, 3.
    for (std::uint32_t lancement = 1; lancement <= 3; ++lancement) {
        auto choix = choisir_interface(parametres());
        EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.5.0 chargee, a l'essai"});
        EXPECT_EQ(lire_etat(m_dossier).essai, (Essai{"0.5.0", lancement}));
    }
    // The fourth launch finds the count at 3, refuses 0.5.0 instead of trying it again, and falls
    // back to the confirmed 0.4.0 in the same call.
    auto choix = choisir_interface(parametres());
    EXPECT_EQ(m_journal.prendre(), (std::vector<std::string>{
                                       "[interface] 0.5.0 refusee : 3 lancements sans que la page demarre",
                                       "[interface] 0.4.0 chargee",
                                   }));
    EXPECT_EQ(choix.lancement->version, "0.4.0");
    EXPECT_FALSE(choix.lancement->a_l_essai);
    EXPECT_FALSE(installee("0.5.0"));
    EXPECT_EQ(lire_etat(m_dossier), (Etat{"0.4.0", std::nullopt, {"0.5.0"}}));

    // Copied back by hand, a refused version is deleted without a message.
    installer("0.5.0");
    choix = choisir_interface(parametres());
    EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.4.0 chargee"});
    EXPECT_FALSE(installee("0.5.0"));
}

// Nine packages are examined from the highest version down until one is acceptable. Seven journal
// lines come out: six rejections and the choice of 0.4.0. The versions 0.1.174 and 0.1.0 are not
// newer than the shell and go without a line.
TEST_F(ChoixDeLInterface, ChaqueVersionInacceptableEstEcarteeEtEffacee) {
    installer("0.9.0");
    installer("0.8.0");
    installer("0.7.0", "0.6.0");
    // The package asks for shell 0.2.0 while the shell is 0.1.174, so it is rejected although its
    // signature is valid.
    installer("0.6.0", "", "0.2.0");
    installer("0.5.0");
    installer("0.4.5");
    installer("0.4.0");
    installer("0.1.174");
    installer("0.1.0");
    // 0.4.5: an archive that cannot be read.
    fs::remove(m_dossier / "0.4.5.tar.gz");
    // A directory under the archive's name can be opened but not read as a file, which gives
    // EISDIR; this holds even when the tests run as root, unlike removed permissions.
    fs::create_directory(m_dossier / "0.4.5.tar.gz");
    // 0.9.0: a flipped byte in the archive. 0.8.0: a signature file that is not Base64.
    std::string archive = lire(m_dossier / "0.9.0.tar.gz").value();
    // One flipped bit keeps the size and the signature file intact, so only the signature check
    // can notice the change.
    archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x01);
    ecrire(m_dossier / "0.9.0.tar.gz", archive);
    ecrire(m_dossier / "0.8.0.tar.gz.sig", "pas du base64");
    fs::remove(m_dossier / "0.5.0.tar.gz.sig");
    // The trial under way is for the very version that is about to be rejected, with two launches
    // already counted.
    ecrire_etat(m_dossier, Etat{std::nullopt, Essai{"0.9.0", 2}, {}});

    auto choix = choisir_interface(parametres());
    const auto lignes = m_journal.prendre();
    // Fatal on purpose: the lines are indexed below, and a shorter list would be read out of
    // bounds.
    ASSERT_EQ(lignes.size(), 7u);
    EXPECT_EQ(lignes[0], "[interface] 0.9.0 ecartee : signature refusee");
    EXPECT_TRUE(lignes[1].starts_with("[interface] 0.8.0 ecartee : Base64 invalide")) << lignes[1];
    EXPECT_EQ(lignes[2], "[interface] 0.7.0 ecartee : la fiche dit 0.6.0");
    EXPECT_EQ(lignes[3], "[interface] 0.6.0 ecartee : elle demande la coquille 0.2.0");
    EXPECT_EQ(lignes[4], "[interface] 0.5.0 ecartee : signature illisible : " + std::string(std::strerror(ENOENT)));
    EXPECT_EQ(lignes[5], "[interface] 0.4.5 ecartee : archive illisible : " + std::string(std::strerror(EISDIR)));
    EXPECT_EQ(lignes[6], "[interface] 0.4.0 chargee, a l'essai");
    EXPECT_FALSE(fs::exists(m_dossier / "0.4.5.tar.gz"));
    EXPECT_FALSE(signature_presente("0.4.5"));
    for (const char* v : {"0.9.0", "0.8.0", "0.7.0", "0.6.0", "0.5.0", "0.1.174", "0.1.0"}) {
        EXPECT_FALSE(installee(v)) << v;
        EXPECT_FALSE(signature_presente(v)) << v;
    }
    EXPECT_TRUE(installee("0.4.0"));
    // The discarded trial version goes on from its count if it comes back;
    // only the newly chosen version replaces the trial.
    EXPECT_EQ(lire_etat(m_dossier), (Etat{std::nullopt, Essai{"0.4.0", 1}, {}}));
}

// A damaged package is deleted but is not a refusal. The count stays at 2 because no version was
// chosen, and after a new copy arrives the next launch makes it 3, not 1.
TEST_F(ChoixDeLInterface, UnEssaiEcarteGardeSonCompteQuandRienNEstChoisi) {
    installer("0.5.0");
    ecrire_etat(m_dossier, Etat{std::nullopt, Essai{"0.5.0", 2}, {}});
    ecrire(m_dossier / "0.5.0.tar.gz", "abime");
    auto choix = choisir_interface(parametres());
    EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.5.0 ecartee : signature refusee"});
    EXPECT_EQ(choix.paquet, nullptr);
    EXPECT_EQ(lire_etat(m_dossier), (Etat{std::nullopt, Essai{"0.5.0", 2}, {}}));
    installer("0.5.0");
    choix = choisir_interface(parametres());
    EXPECT_EQ(lire_etat(m_dossier).essai, (Essai{"0.5.0", 3}));
}

TEST_F(ChoixDeLInterface, UnFifoOuUnLienALaPlaceDUnFichierDePaquetEstEcarteSansBloquerLeDemarrage) {
    // 0.7.0: a FIFO for archive. 0.6.0: a FIFO for signature. 0.5.0: the
    // archive through a symbolic link. 0.4.0: an archive over the download limit.
    installer("0.7.0");
    installer("0.6.0");
    installer("0.5.0");
    installer("0.4.0");
    installer("0.3.0");
    fs::remove(m_dossier / "0.7.0.tar.gz");
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so the file
    // type has to be found out without a blocking open.
    creer_fifo(m_dossier / "0.7.0.tar.gz");
    fs::remove(m_dossier / "0.6.0.tar.gz.sig");
    creer_fifo(m_dossier / "0.6.0.tar.gz.sig");
    // The link's target is a valid signed archive. The rejection therefore comes from the link
    // itself, with ELOOP, the error that open gives for a link under O_NOFOLLOW.
    fs::rename(m_dossier / "0.5.0.tar.gz", m_donnees / "ailleurs.tar.gz");
    fs::create_symlink(m_donnees / "ailleurs.tar.gz", m_dossier / "0.5.0.tar.gz");
    // One byte over the limit is the smallest size that must fail: 67108865 against 67108864. The
    // size is reported rather than the signature, although growing the file breaks that too.
    fs::resize_file(m_dossier / "0.4.0.tar.gz", kTailleArchiveMax + 1);

    ChoixInterface choix;
    // The choice runs under a time limit so that a blocking open fails the test instead of hanging
    // the whole run.
    ASSERT_TRUE(finit_a_temps([&] { choix = choisir_interface(parametres()); },
                              {m_dossier / "0.7.0.tar.gz", m_dossier / "0.6.0.tar.gz.sig"}));
    const auto lignes = m_journal.prendre();
    ASSERT_EQ(lignes.size(), 5u);
    EXPECT_EQ(lignes[0], "[interface] 0.7.0 ecartee : archive illisible : pas un fichier ordinaire");
    EXPECT_EQ(lignes[1], "[interface] 0.6.0 ecartee : signature illisible : pas un fichier ordinaire");
    EXPECT_EQ(lignes[2], "[interface] 0.5.0 ecartee : archive illisible : " + std::string(std::strerror(ELOOP)));
    EXPECT_EQ(lignes[3], "[interface] 0.4.0 ecartee : archive illisible : fichier trop gros (plus de 67108864 octets)");
    EXPECT_EQ(lignes[4], "[interface] 0.3.0 chargee, a l'essai");
    for (const char* v : {"0.7.0", "0.6.0", "0.5.0", "0.4.0"}) {
        // symlink_status looks at the entry itself, so a leftover link would be seen even if its
        // target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_dossier / (std::string(v) + ".tar.gz")))) << v;
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_dossier / (std::string(v) + ".tar.gz.sig")))) << v;
    }
    // Deleting the package removes the link and must not follow it to the file outside the
    // directory.
    EXPECT_TRUE(fs::exists(m_donnees / "ailleurs.tar.gz"));
    ASSERT_NE(choix.paquet, nullptr);
    EXPECT_EQ(choix.paquet->version.texte(), "0.3.0");
}

// The main window as the test drives it; every tick of the timeout asks
// visible() exactly once while the trial lasts.
struct FenetreVue {
    // Atomic because the pool's task increments it while the test thread polls it.
    std::atomic<int> appels{0};
    std::atomic<int> visibilite{1};    // 1 visible, 0 hidden, -1 query error
    std::atomic<int> minimisation{0};  // 1 minimized, 0 not, -1 query error
};

// Adds a fake window and a virtual clock, so the 30 seconds pass without real waiting. The tests
// keep the pool in an inner scope, so it is gone before the fixture members its task uses.
class DelaiDEssai : public ChoixDeLInterface {
protected:
    HorlogeVirtuelle m_horloge;
    std::shared_ptr<FenetreVue> m_fenetre = std::make_shared<FenetreVue>();
    std::atomic<int> m_redemarrages{0};

    DependancesEssai dependances(Executeur& executeur) {
        auto fenetre = std::make_shared<FenetreFactice>();
        // The callbacks are set before the window is moved into the context. They hold the shared
        // FenetreVue, through which the test changes the answers while the task runs; a value of
        // -1 becomes nullopt, a query that failed.
        fenetre->sur_visible = [vue = m_fenetre] {
            ++vue->appels;
            return vue->visibilite < 0 ? std::nullopt : std::optional<bool>(vue->visibilite == 1);
        };
        fenetre->sur_minimisee = [vue = m_fenetre] {
            return vue->minimisation < 0 ? std::nullopt : std::optional<bool>(vue->minimisation == 1);
        };
        fenetre->sur_redemarrer = [this] { ++m_redemarrages; };
        ContexteShell contexte = contexte_essai(m_horloge, std::move(fenetre));
        contexte.journal = m_journal.puits();
        return DependancesEssai{std::move(contexte), executeur};
    }
    // Lets `secondes` ticks pass, one at a time, each once the task sleeps again.
    void passer(int secondes) {
        for (int i = 0; i < secondes; ++i) {
            // Read before the clock moves, so that a higher value can only come from the tick made
            // below.
            const int avant = m_fenetre->appels;
            // Advancing before the task sleeps would lose the tick, as the task would then set its
            // deadline from the later time.
            ASSERT_TRUE(m_horloge.attendre_dormeurs(1));
            m_horloge.avancer(std::chrono::seconds(1));
            ASSERT_TRUE(attendre_que([&] { return m_fenetre->appels > avant; }));
        }
    }
};

// Only seconds with a visible window count. Hidden (10), failed visible query (3) and minimised
// (5) add nothing, while a failed minimised query counts as visible: 29 such ticks leave the trial
// open and the next one, the 30th, refuses it.
TEST_F(DelaiDEssai, TrenteSecondesDeFenetreVisibleSansConfirmationRefusentLaVersion) {
    installer("0.5.0");
    installer("0.4.0");
    ecrire_etat(m_dossier, Etat{"0.4.0", std::nullopt, {}});
    auto choix = choisir_interface(parametres());
    // Drops the line of the choice, so that the later checks see only what the timeout writes.
    m_journal.prendre();
    {
        PoolTaches pool(1);
        surveiller_essai(choix.lancement, dependances(pool));
        // Hidden, then minimized, then visible with a failing minimized query.
        m_fenetre->visibilite = 0;
        passer(10);
        m_fenetre->visibilite = -1;
        passer(3);
        m_fenetre->visibilite = 1;
        m_fenetre->minimisation = 1;
        passer(5);
        m_fenetre->minimisation = -1;
        passer(29);
        // Once the task sleeps again it has finished with the 29th tick, so the checks that
        // nothing happened are not made too early.
        ASSERT_TRUE(m_horloge.attendre_dormeurs(1));
        EXPECT_TRUE(m_journal.prendre().empty());
        EXPECT_EQ(m_redemarrages, 0);
        EXPECT_TRUE(choix.lancement->a_l_essai);
        m_horloge.avancer(std::chrono::seconds(1));
        ASSERT_TRUE(attendre_que([&] { return m_redemarrages == 1; }));
    }
    EXPECT_EQ(m_journal.prendre(),
              std::vector<std::string>{"[interface] 0.5.0 refusee : la page n'a pas demarre en 30 s, redemarrage"});
    EXPECT_FALSE(choix.lancement->a_l_essai);
    EXPECT_FALSE(installee("0.5.0"));
    EXPECT_EQ(lire_etat(m_dossier), (Etat{"0.4.0", std::nullopt, {"0.5.0"}}));

    // A confirmation after the refusal changes nothing.
    interface_prete("main", *choix.lancement, m_journal.puits());
    EXPECT_TRUE(m_journal.prendre().empty());

    // The restarted shell shows the confirmed version without a trial.
    choix = choisir_interface(parametres());
    EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.4.0 chargee"});
    EXPECT_FALSE(choix.lancement->a_l_essai);
}

TEST_F(DelaiDEssai, UneConfirmationArreteLeDelaiEtUnLancementSansEssaiNeLeDemarrePas) {
    installer("0.5.0");
    auto choix = choisir_interface(parametres());
    m_journal.prendre();
    {
        PoolTaches pool(1);
        surveiller_essai(choix.lancement, dependances(pool));
        passer(20);
        interface_prete("main", *choix.lancement, m_journal.puits());
        EXPECT_EQ(m_journal.prendre(), std::vector<std::string>{"[interface] 0.5.0 confirmee"});
        const int appels = m_fenetre->appels;
        // The task notices the confirmation on its next wake-up and ends before asking the window,
        // which is why the call count stays the same.
        m_horloge.avancer(std::chrono::seconds(1));
        ASSERT_TRUE(attendre_que([&] { return m_horloge.dormeurs() == 0; }));
        // Twice the timeout passes with no sleeper left; a task still alive would ask the window
        // again or restart.
        m_horloge.avancer(std::chrono::seconds(60));
        EXPECT_EQ(m_fenetre->appels, appels);
    }
    EXPECT_EQ(m_redemarrages, 0);
    EXPECT_TRUE(m_journal.prendre().empty());
    EXPECT_EQ(lire_etat(m_dossier), (Etat{"0.5.0", std::nullopt, {}}));

    // Confirmed now: the next launch has no trial and starts no timeout.
    choix = choisir_interface(parametres());
    m_journal.prendre();
    {
        PoolTaches pool(1);
        surveiller_essai(choix.lancement, dependances(pool));
    }
    // Still the 20 calls of the first trial: a launch without a trial starts no task that would
    // add to them.
    EXPECT_EQ(m_fenetre->appels, 20);
    EXPECT_EQ(m_horloge.dormeurs(), 0);
}

// A stop of the process says nothing about the page. The task must end while the version stays on
// trial and installed, with no restart.
TEST_F(DelaiDEssai, UnArretDuProcessusTermineLaTacheSansRefuser) {
    installer("0.5.0");
    auto choix = choisir_interface(parametres());
    m_journal.prendre();
    SignalArret arret;
    {
        PoolTaches pool(1);
        auto d = dependances(pool);
        d.contexte.arret = arret;
        surveiller_essai(choix.lancement, d);
        passer(5);
        arret.demander();
        ASSERT_TRUE(m_horloge.attendre_dormeurs(1));
        // The stop is seen when the sleep ends, so one more tick is needed before the task can
        // leave.
        m_horloge.avancer(std::chrono::seconds(1));
        ASSERT_TRUE(attendre_que([&] { return m_horloge.dormeurs() == 0; }));
    }
    EXPECT_EQ(m_redemarrages, 0);
    EXPECT_TRUE(m_journal.prendre().empty());
    EXPECT_TRUE(choix.lancement->a_l_essai);
    EXPECT_TRUE(installee("0.5.0"));
}

}  // namespace
}  // namespace pondhaven
