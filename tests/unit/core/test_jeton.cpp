/*
 * Tests where the session token is kept: in the desktop keyring, or in a private token.dat file
 * when the keyring fails. A fake keyring, shared by the test and the store's workers, can fail on
 * demand or hold its answers back, and a virtual clock plays the store's eight-second limit. Tests
 * of that limit follow a fixed order: start the command on a thread, wait until the keyring is
 * called and the store sleeps on the clock, advance it, then release the keyring. Other tests
 * cover the data folder, white space trimming, and links, FIFOs or leftovers at the file's path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "common/texte.hpp"
#include "core/jeton.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "journal_temoin.hpp"
#include "variables_essai.hpp"

namespace pondhaven {
namespace {

using namespace std::chrono_literals;
using test::DossierTemporaire;
using test::Variables;

// What the fake keyring holds and how it behaves. Shared with the entries it
// hands out, so workers abandoned by a command keep it alive.
struct EtatTrousseau {
    // Protects the fields below while a worker may be inside a keyring call; a test sets them
    // directly only when none is running.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> secret;
    // A text here makes the matching operation fail with that message; nullopt lets it succeed.
    std::optional<std::string> echec_ouverture, echec_lecture, echec_ecriture, echec_effacement;
    bool bloque = false;  // calls wait until liberer()
    // The first three only grow until a test resets them; en_cours counts calls that have entered
    // and not yet returned, blocked ones included.
    int lectures = 0, ecritures = 0, effacements = 0, en_cours = 0;

    void liberer() {
        std::lock_guard verrou(mutex);
        bloque = false;
        cv.notify_all();
    }
};

// A keyring entry without state of its own: entries opened by successive stores see the same
// secret through EtatTrousseau.
class FauxTrousseau final : public Trousseau {
public:
    explicit FauxTrousseau(std::shared_ptr<EtatTrousseau> etat) : m_etat(std::move(etat)) {}

private:
    // Common path of the three operations: count the call, announce it, wait while the keyring is
    // blocked, then run faire with the mutex held. The counter is passed by reference, so it is
    // only changed under the lock.
    template <class F>
    auto appel(int& compteur, F&& faire) {
        std::unique_lock verrou(m_etat->mutex);
        ++compteur;
        ++m_etat->en_cours;
        // Wakes attendre_appel_trousseau, which waits for en_cours to rise above 0.
        m_etat->cv.notify_all();
        // Waiting gives the mutex up, so the test can still inspect the state and call liberer
        // while this call hangs.
        m_etat->cv.wait(verrou, [&] { return !m_etat->bloque; });
        // Runs after the wait, so the secret and the failures are those in force at release, not
        // at the time of the call.
        auto resultat = faire();
        --m_etat->en_cours;
        // Wakes a test that waits for en_cours to fall back to 0.
        m_etat->cv.notify_all();
        return resultat;
    }

    std::shared_ptr<EtatTrousseau> m_etat;

public:
    Resultat<std::optional<std::string>> lire() override {
        return appel(m_etat->lectures, [&]() -> Resultat<std::optional<std::string>> {
            if (m_etat->echec_lecture) return erreur(*m_etat->echec_lecture);
            return m_etat->secret;
        });
    }
    Vide ecrire(const std::string& secret) override {
        // A refused write leaves the earlier secret in place.
        return appel(m_etat->ecritures, [&]() -> Vide {
            if (m_etat->echec_ecriture) return erreur(*m_etat->echec_ecriture);
            m_etat->secret = secret;
            return {};
        });
    }
    Resultat<Effacement> effacer() override {
        return appel(m_etat->effacements, [&]() -> Resultat<Effacement> {
            if (m_etat->echec_effacement) return erreur(*m_etat->echec_effacement);
            const bool present = m_etat->secret.has_value();
            m_etat->secret.reset();
            return present ? Effacement::efface : Effacement::absent;
        });
    }
};

class StockageJetonTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_variables["HOME"] = (m_dossier.chemin() / "home").string();
        std::filesystem::create_directories(m_dossier.chemin() / "home");
    }

    // Let abandoned workers finish before the fixture goes away.
    void TearDown() override { liberer_le_trousseau(); }

    // Builds a new store over the same keyring state, clock and log, so a test can act as if the
    // program had restarted. Tests change m_variables before calling it.
    std::unique_ptr<StockageJeton> stockage() {
        // The opener holds its own shared pointer rather than the fixture, so a worker that
        // outlives its store still has a valid state.
        auto etat = m_trousseau;
        OuvrirTrousseau ouvrir = [etat](const std::string& service,
                                        const std::string& utilisateur) -> Resultat<std::shared_ptr<Trousseau>> {
            EXPECT_EQ(service, "fr.pondhavn.dashboard");
            EXPECT_EQ(utilisateur, "default");
            // Fails before an entry exists, so no call counter moves; this is why the tables
            // expect 0 reads for an opening failure.
            if (etat->echec_ouverture) return erreur(*etat->echec_ouverture);
            return std::shared_ptr<Trousseau>(std::make_shared<FauxTrousseau>(etat));
        };
        return std::make_unique<StockageJeton>(ouvrir, test::lecteur(m_variables), m_horloge, m_journal.puits());
    }

    // The default location under HOME, which applies because the fixture sets no XDG_DATA_HOME. It
    // does not follow later changes to m_variables.
    std::filesystem::path fichier_jeton() const {
        return m_dossier.chemin() / "home/.local/share/fr.pondhavn.dashboard/token.dat";
    }

    std::vector<std::string> lignes() const { return m_journal.lignes(); }

    // Waits (in real time) until the fake keyring has a call in progress.
    void attendre_appel_trousseau() {
        std::unique_lock verrou(m_trousseau->mutex);
        ASSERT_TRUE(m_trousseau->cv.wait_for(verrou, 5s, [&] { return m_trousseau->en_cours > 0; }));
    }

    // Asks `s` for the token on another thread while the keyring holds its
    // answer back; returns once the store waits for it on the clock.
    std::future<std::optional<std::string>> lire_pendant_que_le_trousseau_se_tait(StockageJeton& s) {
        // Set before the thread starts, so its first keyring call is sure to find it.
        m_trousseau->bloque = true;
        // Without std::launch::async the call could be deferred until get(), and the wait below
        // would never see the keyring called.
        auto reponse = std::async(std::launch::async, [&s] { return s.token_get(); });
        attendre_appel_trousseau();
        // Time advanced before the store sleeps might not count towards its limit, and the test
        // would then hang on the reply.
        EXPECT_TRUE(m_horloge.attendre_dormeurs(1));
        return reponse;
    }

    // Lets the keyring answer, then waits (in real time, up to 5 s) until
    // none of its calls is in progress.
    bool liberer_le_trousseau() {
        // Must come before the lock below, because liberer takes the same mutex, which is not
        // recursive.
        m_trousseau->liberer();
        std::unique_lock verrou(m_trousseau->mutex);
        return m_trousseau->cv.wait_for(verrou, 5s, [&] { return m_trousseau->en_cours == 0; });
    }

    DossierTemporaire m_dossier;
    Variables m_variables;
    HorlogeVirtuelle m_horloge;
    std::shared_ptr<EtatTrousseau> m_trousseau = std::make_shared<EtatTrousseau>();
    test::JournalTemoin m_journal;
};

TEST(DossierDonnees, FollowsHomeAndAnAbsoluteXdgDataHomeOnly) {
    DossierTemporaire dossier;
    const std::string home = (dossier.chemin() / "h").string();
    const std::string xdg = (dossier.chemin() / "xdg").string();
    const std::string par_defaut = home + "/.local/share/fr.pondhavn.dashboard";
    struct Cas {
        const char* nom;
        // nullopt leaves the variable unset, which is not the same case as an empty string.
        std::optional<std::string> home, xdg;
        std::string attendu;  // a path, or the error text
        bool echec;
    };
    // An XDG_DATA_HOME that is relative, empty or not UTF-8 falls back to the default without an
    // error, while a bad HOME fails even when the other path is good. In the last row \xc3 opens a
    // two-byte sequence, but the parenthesis after it is no continuation byte, so the text is not
    // UTF-8.
    const Cas cas[] = {
        {"home only", home, std::nullopt, par_defaut, false},
        {"absolute xdg", home, xdg, xdg + "/fr.pondhavn.dashboard", false},
        {"relative xdg ignored", home, std::string("rel/data"), par_defaut, false},
        {"empty xdg ignored", home, std::string(""), par_defaut, false},
        {"non-utf8 xdg ignored", home, "/\xff/x", par_defaut, false},
        {"home unset", std::nullopt, xdg, "HOME indéfini", true},
        {"non-utf8 home", std::string("/tmp/\xc3("), xdg, "HOME indéfini", true},
    };
    for (const auto& c : cas) {
        Variables variables;
        if (c.home) variables["HOME"] = *c.home;
        if (c.xdg) variables["XDG_DATA_HOME"] = *c.xdg;
        auto resultat = dossier_donnees(test::lecteur(variables));
        // Stops on a mismatch, so the branches below never read an error from a success or a path
        // from a failure.
        ASSERT_EQ(resultat.ok(), !c.echec) << c.nom;
        if (c.echec) {
            EXPECT_EQ(resultat.erreur(), c.attendu) << c.nom;
        } else {
            EXPECT_EQ(resultat->string(), c.attendu) << c.nom;
            // The call creates the folder as well as naming it.
            EXPECT_TRUE(std::filesystem::is_directory(*resultat)) << c.nom;
        }
    }
}

TEST(DossierDonnees, ReportsTheSystemErrorWhenTheDirectoryCannotBeCreated) {
    DossierTemporaire dossier;
    test::ecrire(dossier.chemin() / "fichier", "x");
    // HOME is a regular file here, so creating folders beneath it fails with ENOTDIR.
    auto resultat = dossier_donnees(test::lecteur({{"HOME", (dossier.chemin() / "fichier").string()}}));
    ASSERT_FALSE(resultat.ok());
    // The expected text comes from the system's own error table, so the test does not depend on
    // its wording.
    EXPECT_EQ(resultat.erreur(), "mkdir: " + std::error_code(ENOTDIR, std::generic_category()).message());
}

TEST(BlancsUnicode, TrimsEveryWhiteSpaceCodePointAtBothEndsOnly) {
    struct Cas {
        std::string entree, attendu;
    };
    // Characters such as U+3000 take several bytes in UTF-8, so trimming has to remove whole code
    // points. Blanks between other characters stay, and a text made only of blanks becomes empty.
    const Cas cas[] = {
        {"  abc\n", "abc"},
        {"\t\r\n\v\f abc def \n", "abc def"},
        {"\u3000\u00a0\u2003abc\u2028\u0085\u202f", "abc"},
        {"a\u3000b", "a\u3000b"},
        {" \n \t ", ""},
        {"\u00e9t\u00e9\u200b", "\u00e9t\u00e9\u200b"},  // zero-width space is not white space
    };
    for (const auto& c : cas) EXPECT_EQ(std::string(retirer_espaces(c.entree)), c.attendu) << c.entree;
}

TEST_F(StockageJetonTest, TokenGetPrefersANonBlankFileAndOtherwiseAsksTheKeyring) {
    struct Cas {
        const char* nom;
        std::optional<std::string> fichier;
        std::optional<std::string> trousseau;
        std::optional<std::string> echec_lecture, echec_ouverture;
        std::optional<std::string> attendu;
        std::vector<std::string> journal;
        int lectures;
    };
    // The last column shows that a usable file keeps the keyring from being asked at all, while a
    // blank or non-UTF-8 file is passed over without a log line. A file's text is trimmed but a
    // keyring secret is returned as it stands. Failures give nullopt plus one log line, and a
    // missing secret gives nullopt with none.
    const Cas cas[] = {
        {"file trimmed", "  depuis-fichier\n", "du-trousseau", {}, {}, "depuis-fichier", {}, 0},
        {"unicode spaces trimmed", "\u3000abc\u00a0", {}, {}, {}, "abc", {}, 0},
        {"blank file ignored", " \n\t \n", "du-trousseau", {}, {}, "du-trousseau", {}, 1},
        {"non-utf8 file ignored", "ab\xff", "du-trousseau", {}, {}, "du-trousseau", {}, 1},
        {"keyring value untouched", {}, "  du-trousseau\n", {}, {}, "  du-trousseau\n", {}, 1},
        {"no item, no log", {}, {}, {}, {}, std::nullopt, {}, 1},
        {"non-utf8 secret unreadable",
         {},
         "ab\xff",
         {},
         {},
         std::nullopt,
         {"[jeton] trousseau illisible : le secret n'est pas du texte UTF-8"},
         1},
        {"keyring error logged",
         {},
         {},
         "verrouille",
         {},
         std::nullopt,
         {"[jeton] trousseau illisible : verrouille"},
         1},
        {"entry creation failure logged", {}, {}, {}, "pas de bus", std::nullopt, {"[jeton] pas de bus"}, 0},
    };
    for (const auto& c : cas) {
        // Cases without a file must not find the one written by an earlier case.
        std::filesystem::remove(fichier_jeton());
        if (c.fichier) test::ecrire(fichier_jeton(), *c.fichier);
        m_trousseau->secret = c.trousseau;
        m_trousseau->echec_lecture = c.echec_lecture;
        m_trousseau->echec_ouverture = c.echec_ouverture;
        m_trousseau->lectures = 0;
        // Takes out the lines of the previous case, so the comparison below sees only those of
        // this one.
        m_journal.prendre();

        EXPECT_EQ(stockage()->token_get(), c.attendu) << c.nom;
        EXPECT_EQ(lignes(), c.journal) << c.nom;
        EXPECT_EQ(m_trousseau->lectures, c.lectures) << c.nom;
    }
}

TEST_F(StockageJetonTest, TokenGetWithHomeUnsetStillAsksTheKeyring) {
    // Without HOME there is no file to look for; that is not logged and does not stop the keyring
    // from being asked.
    m_variables.erase("HOME");
    m_trousseau->secret = "du-trousseau";
    EXPECT_EQ(stockage()->token_get(), "du-trousseau");
    EXPECT_TRUE(lignes().empty());
}

TEST_F(StockageJetonTest, AKeyringAnswerJustBeforeEightSecondsIsUsed) {
    m_trousseau->secret = "tardif";
    auto s = stockage();
    auto reponse = lire_pendant_que_le_trousseau_se_tait(*s);
    // One millisecond short of the limit: the command must still be waiting.
    m_horloge.avancer(7999ms);
    // A short wait in real time gives a command that gave up too early the chance to show it.
    EXPECT_EQ(reponse.wait_for(50ms), std::future_status::timeout);
    m_trousseau->liberer();
    EXPECT_EQ(reponse.get(), "tardif");
    EXPECT_TRUE(lignes().empty());
}

TEST_F(StockageJetonTest, ASilentKeyringGivesUpAfterEightSecondsAndItsLateAnswerIsDropped) {
    m_trousseau->secret = "tardif";
    {
        // The inner scope destroys the store while its worker is still blocked in the keyring.
        auto s = stockage();
        auto reponse = lire_pendant_que_le_trousseau_se_tait(*s);
        // The limit is inclusive: at exactly 8000 ms the store stops waiting.
        m_horloge.avancer(8000ms);
        EXPECT_EQ(reponse.get(), std::nullopt);
    }
    EXPECT_EQ(lignes(), std::vector<std::string>{"[jeton] le trousseau ne repond pas"});
    // The command and its store are gone; the worker still answers into the
    // channel it co-owns (the sanitizers would flag a freed one).
    EXPECT_TRUE(liberer_le_trousseau());
}

TEST_F(StockageJetonTest, TokenSetToTheKeyringRemovesAnOlderFile) {
    test::ecrire(fichier_jeton(), "ancien");
    auto s = stockage();
    ASSERT_TRUE(s->token_set("nouveau").ok());
    EXPECT_EQ(m_trousseau->secret, "nouveau");
    // A file left behind would win over the keyring, and token_get would go on returning the old
    // token.
    EXPECT_FALSE(std::filesystem::exists(fichier_jeton()));
    EXPECT_EQ(s->token_get(), "nouveau");
    EXPECT_TRUE(lignes().empty());
}

TEST_F(StockageJetonTest, TokenSetFallsBackToAPrivateFileWhenTheKeyringFails) {
    struct Cas {
        const char* nom;
        std::optional<std::string> echec_ouverture, echec_ecriture;
        bool silencieux;
        std::string raison;
    };
    // Each row forces the fallback in another way: the keyring refuses the write, cannot be
    // opened, or stays silent past the limit. The last column is the reason quoted in the log.
    const Cas cas[] = {
        {"write refused", {}, "collection verrouillee", false, "collection verrouillee"},
        {"entry creation failed", "pas de bus", {}, false, "pas de bus"},
        {"no answer in time", {}, {}, true, "le trousseau ne repond pas"},
    };
    // Holds an accent, a final newline and the word searched for in the log, so one value checks
    // exact storage, trimming on reading and that the token is not logged.
    const std::string jeton = "jeton-\u00e9 secret\n";
    for (const auto& c : cas) {
        // An older, wider file must not survive or lend its permissions.
        test::ecrire(fichier_jeton(), "ancien-jeton-bien-plus-long", std::filesystem::perms(0644));
        m_trousseau->echec_ouverture = c.echec_ouverture;
        m_trousseau->echec_ecriture = c.echec_ecriture;
        m_trousseau->bloque = c.silencieux;
        m_trousseau->secret.reset();
        m_journal.prendre();

        auto s = stockage();
        auto reponse = std::async(std::launch::async, [&] { return s->token_set(jeton); });
        if (c.silencieux) {
            // The worker must be inside the keyring and the store asleep on the clock before time
            // moves.
            attendre_appel_trousseau();
            ASSERT_TRUE(m_horloge.attendre_dormeurs(1));
            m_horloge.avancer(8000ms);
        }
        auto resultat = reponse.get();
        // Let an abandoned writer finish before the keyring state is touched again.
        ASSERT_TRUE(liberer_le_trousseau());
        ASSERT_TRUE(resultat.ok()) << c.nom << ": " << resultat.erreur();
        // The file keeps the token byte for byte, newline included. The new text has 16 bytes and
        // the old one 27, so writing over it without truncation would leave 11 old bytes at the
        // end.
        EXPECT_EQ(test::lire(fichier_jeton()), jeton) << c.nom;
        // The older file was 0644, so this also shows that its mode was not inherited.
        EXPECT_EQ(test::droits(fichier_jeton()), 0600u) << c.nom;
        EXPECT_EQ(lignes(), std::vector<std::string>{"[jeton] trousseau indisponible (" + c.raison +
                                                     ") : fichier prive a la place"})
            << c.nom;
        // No log line may carry a piece of the token.
        for (const auto& ligne : lignes()) EXPECT_EQ(ligne.find("secret"), std::string::npos) << c.nom;
        // The file wins over whatever the keyring holds.
        m_trousseau->echec_ouverture.reset();
        // In the silent case the released worker has stored the token late, so a distinct value is
        // needed to tell the two sources apart.
        m_trousseau->secret = "autre";
        // The newline is gone because a token read from the file is trimmed.
        EXPECT_EQ(s->token_get(), "jeton-\u00e9 secret") << c.nom;
        EXPECT_EQ(m_trousseau->lectures, 0) << c.nom;
    }
}

TEST_F(StockageJetonTest, TokenSetNeverWritesThroughALinkPlantedAtTheFilePath) {
    const auto victime = m_dossier.chemin() / "victime";
    test::ecrire(victime, "intact");
    // No store has run yet, so the folder that will hold the link does not exist.
    std::filesystem::create_directories(fichier_jeton().parent_path());
    std::filesystem::create_symlink(victime, fichier_jeton());
    // Refusing the keyring write sends the token to the file path, where the link waits.
    m_trousseau->echec_ecriture = "refus";

    ASSERT_TRUE(stockage()->token_set("jeton-prive").ok());
    EXPECT_EQ(test::lire(victime), "intact");
    // The link itself has been replaced by a regular file, which is why its target could stay
    // intact.
    EXPECT_FALSE(std::filesystem::is_symlink(fichier_jeton()));
    EXPECT_EQ(test::lire(fichier_jeton()), "jeton-prive");
    EXPECT_EQ(test::droits(fichier_jeton()), 0600u);
}

TEST_F(StockageJetonTest, TokenGetReadsNoLinkOrFifoPlantedAtTheFilePath) {
    const auto ailleurs = m_dossier.chemin() / "ailleurs";
    // A valid token, so following the link would return this text instead of the keyring's.
    test::ecrire(ailleurs, "jeton-d-un-autre");
    struct Cas {
        const char* nom;
        std::function<void()> planter;
    };
    // Anything but a regular file at the path is passed over, and the answer then comes from the
    // keyring.
    const Cas cas[] = {
        {"link to another file", [&] { std::filesystem::create_symlink(ailleurs, fichier_jeton()); }},
        // A FIFO with no writer would block a plain read of the file for ever.
        {"fifo", [&] { test::creer_fifo(fichier_jeton()); }},
        {"directory", [&] { std::filesystem::create_directories(fichier_jeton()); }},
    };
    std::filesystem::create_directories(fichier_jeton().parent_path());
    m_trousseau->secret = "du-trousseau";
    for (const auto& c : cas) {
        // The path may hold a link, a FIFO or a folder from the previous case; removing a link
        // leaves its target alone.
        std::filesystem::remove_all(fichier_jeton());
        c.planter();
        auto s = stockage();
        // On its own thread, so a read that blocks is reported as a failure instead of hanging the
        // whole run.
        auto reponse = std::async(std::launch::async, [&] { return s->token_get(); });
        if (reponse.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << c.nom << ": token_get blocks";
            // Opening the FIFO's other end lets the blocked read end.
            const int fd = ::open(fichier_jeton().c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails when nobody is reading, so there may be
            // nothing to close. Closing the only writer gives the reader an end of file.
            if (fd >= 0) ::close(fd);
        }
        EXPECT_EQ(reponse.get(), "du-trousseau") << c.nom;
    }
    EXPECT_TRUE(lignes().empty());
}

TEST_F(StockageJetonTest, AFallbackWriteReplacesTheFileWholeAndClearingRemovesLeftoversOfCutWrites) {
    m_trousseau->echec_ecriture = "refus";
    auto s = stockage();
    ASSERT_TRUE(s->token_set("premier-jeton-assez-long").ok());
    ASSERT_TRUE(s->token_set("second").ok());
    // The second token is shorter than the first, so leftovers of a write in place would show.
    EXPECT_EQ(test::lire(fichier_jeton()), "second");
    const auto dossier = fichier_jeton().parent_path();
    std::vector<std::string> noms;
    for (const auto& e : std::filesystem::directory_iterator(dossier)) noms.push_back(e.path().filename().string());
    EXPECT_EQ(noms, std::vector<std::string>{"token.dat"}) << "no temporary file after a write";

    // What a write killed before its rename leaves: a temporary file that
    // holds a token. Clearing the token removes it with the file.
    const auto reste = dossier / ".token.dat.0123456789ab.part";
    test::ecrire(reste, "jeton-coupe", std::filesystem::perms(0600));
    // A file with an unrelated name must survive, so clearing cannot simply empty the folder.
    test::ecrire(dossier / "autre-fichier", "garde");
    // Only writing was made to fail, so the keyring part of the clearing succeeds.
    ASSERT_TRUE(s->token_clear().ok());
    EXPECT_FALSE(std::filesystem::exists(fichier_jeton()));
    EXPECT_FALSE(std::filesystem::exists(reste));
    EXPECT_TRUE(std::filesystem::exists(dossier / "autre-fichier"));
}

TEST_F(StockageJetonTest, TokenSetInFallbackReportsDirectoryAndFileErrors) {
    m_trousseau->echec_ecriture = "refus";
    m_variables.erase("HOME");
    // With the keyring refusing and no HOME to derive a path from, neither place is left and the
    // error goes back to the caller.
    auto sans_home = stockage()->token_set("x");
    ASSERT_FALSE(sans_home.ok());
    EXPECT_EQ(sans_home.erreur(), "HOME indéfini");

    m_variables["HOME"] = (m_dossier.chemin() / "home").string();
    // A non-empty directory at the file's path cannot be replaced by the file.
    std::filesystem::create_directories(fichier_jeton() / "dedans");
    auto bloque = stockage()->token_set("x");
    ASSERT_FALSE(bloque.ok());
    // Renaming a file onto a folder fails with EISDIR, and the message names the file step rather
    // than mkdir.
    EXPECT_EQ(bloque.erreur(), "token file: " + std::error_code(EISDIR, std::generic_category()).message());

    // HOME now lies inside the folder made above. A regular file named .local is put there, so the
    // data folder below it cannot be created.
    m_variables["HOME"] = (m_dossier.chemin() / "home/.local/share/fr.pondhavn.dashboard/token.dat/dedans").string();
    test::ecrire(m_dossier.chemin() / "home/.local/share/fr.pondhavn.dashboard/token.dat/dedans/.local", "fichier");
    auto mkdir = stockage()->token_set("x");
    ASSERT_FALSE(mkdir.ok());
    EXPECT_EQ(mkdir.erreur(), "mkdir: " + std::error_code(ENOTDIR, std::generic_category()).message());
}

TEST_F(StockageJetonTest, TokenClearEmptiesBothPlaces) {
    struct Cas {
        const char* nom;
        bool fichier;
        std::optional<std::string> secret, echec_ouverture, echec_effacement;
        bool silencieux;
        std::optional<std::string> erreur;
    };
    // Only an error returned by the deletion itself reaches the caller. A keyring that cannot be
    // opened or does not answer still counts as success, and the file goes in each of these cases.
    const Cas cas[] = {
        {"both filled", true, "k", {}, {}, false, {}},
        {"nothing stored", false, {}, {}, {}, false, {}},
        {"no entry handle", true, "k", "pas de bus", {}, false, {}},
        {"no answer in time", true, "k", {}, {}, true, {}},
        {"keyring error replied", true, "k", {}, "acces refuse", false, "acces refuse"},
    };
    for (const auto& c : cas) {
        std::filesystem::remove(fichier_jeton());
        if (c.fichier) test::ecrire(fichier_jeton(), "f");
        m_trousseau->secret = c.secret;
        m_trousseau->echec_ouverture = c.echec_ouverture;
        m_trousseau->echec_effacement = c.echec_effacement;
        m_trousseau->bloque = c.silencieux;

        auto s = stockage();
        auto reponse = std::async(std::launch::async, [&] { return s->token_clear(); });
        if (c.silencieux) {
            attendre_appel_trousseau();
            // The store must be asleep on the clock before the eight seconds pass.
            ASSERT_TRUE(m_horloge.attendre_dormeurs(1));
            m_horloge.avancer(8000ms);
        }
        auto resultat = reponse.get();
        // Lets a deletion that outlasted the limit go on, so the secret can be checked after it.
        m_trousseau->liberer();
        EXPECT_EQ(resultat.ok(), !c.erreur) << c.nom;
        if (c.erreur) {
            EXPECT_EQ(resultat.erreur(), *c.erreur) << c.nom;
        }
        EXPECT_FALSE(std::filesystem::exists(fichier_jeton())) << c.nom;
        std::unique_lock verrou(m_trousseau->mutex);
        // Once en_cours is 0 the late deletion has run, and the lock is kept while secret is read.
        ASSERT_TRUE(m_trousseau->cv.wait_for(verrou, 5s, [&] { return m_trousseau->en_cours == 0; }));
        // When opening or deleting failed, the keyring was never emptied, so its secret is not
        // checked.
        if (!c.echec_ouverture && !c.echec_effacement) {
            EXPECT_FALSE(m_trousseau->secret.has_value()) << c.nom;
        }
    }
    // Clearing logs nothing, even when the keyring fails or stays silent, unlike reading and
    // writing.
    EXPECT_TRUE(lignes().empty());
}

}  // namespace
}  // namespace pondhaven
