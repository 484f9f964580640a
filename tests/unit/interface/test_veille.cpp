/*
 * Drives the background check for new interface packages against a fake HTTP client, a virtual
 * clock and a temporary directory. A test builds a Banc, registers the manifest and package
 * answers with publier or repondre, then either runs one check in its own thread with relever or
 * starts the periodic watch with demarrer_veille and moves time with laisser_passer. It then
 * compares the log, the requests sent, the files on disk and the count of restarts. Values shared
 * with the watch's worker are atomic or guarded by a mutex, and the bench stops that worker before
 * its members go away.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "attendre.hpp"
#include "common/minisign.hpp"
#include "common/semver.hpp"
#include "common/taches.hpp"
#include "contexte_essai.hpp"
#include "faux_client_http.hpp"
#include "interface/lancement.hpp"
#include "interface/paquet.hpp"
#include "interface/veille.hpp"
#include "journal_temoin.hpp"
#include "outils.hpp"

namespace pondhaven {
namespace {

using test::attendre_que;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;
using nlohmann::json;

// Must equal what adresse_manifeste builds from the site's base address when the variable is
// absent; the first test below ties the two together.
constexpr const char* kManifesteParDefaut = "https://pondhavn.fr/updates/interface.json";

// The pool for blocking work, noting the thread of each task it runs.
class ExecuteurNote final : public Executeur {
public:
    void lancer(Tache tache) override {
        m_pool.lancer([this, tache = std::move(tache)] {
            {
                // The thread is noted before the task runs, so whoever sees the task's result also
                // finds its entry in fils(). The inner block releases the mutex first, so a long
                // task does not hold up a reader.
                std::lock_guard v(m_mutex);
                m_fils.push_back(std::this_thread::get_id());
            }
            tache();
        });
    }
    std::vector<std::thread::id> fils() const {
        std::lock_guard v(m_mutex);
        return m_fils;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::thread::id> m_fils;
    // Declared last and so destroyed first, while the mutex and the list its tasks write to still
    // exist.
    PoolTaches m_pool{1};
};

// Names in a directory, sorted; empty when it does not exist.
std::set<std::string> noms(const fs::path& dossier) {
    std::set<std::string> resultat;
    std::error_code ec;
    // The error_code overloads report failure without throwing. A missing directory sets ec in the
    // constructor and the body does not run; an error midway ends the loop with the names read so
    // far.
    for (fs::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec))
        resultat.insert(it->path().filename().string());
    return resultat;
}

// Everything one check or one watch touches, recorded. The interface
// directory lies where the launch selection looks for it under
// XDG_DATA_HOME = racine/donnees.
class Banc {
public:
    explicit Banc(const std::string& cle, std::optional<std::string> version_montree = std::nullopt,
                  bool avec_dossier = true) {
        // The directory and the key are given together or not at all: with avec_dossier false both
        // are empty, the state in which the watch must not start. The launch is that of shell
        // version 0.1.174, the floor against which offered versions are compared.
        lancement = std::make_shared<InterfaceDuLancement>(
            std::move(version_montree), avec_dossier ? std::optional<fs::path>(dossier) : std::nullopt,
            avec_dossier ? std::optional<std::string>(cle) : std::nullopt, *lire_version("0.1.174"), false);
        auto fenetre = std::make_shared<FenetreFactice>();
        // Both callbacks may run on the watch's worker while the test thread reads or sets the
        // same values, hence the atomics behind them.
        fenetre->sur_fermee = [this] { return fenetre_fermee.load(); };
        fenetre->sur_redemarrer = [this] { ++redemarrages; };
        ContexteShell contexte = contexte_essai(horloge, std::move(fenetre));
        // The lookup takes the mutex because tests change variables while the watch is running. An
        // absent name gives nullopt, which differs from a variable set to an empty text.
        contexte.variables = [this](const std::string& nom) -> std::optional<std::string> {
            std::lock_guard v(m_mutex);
            const auto it = m_variables.find(nom);
            if (it == m_variables.end()) return std::nullopt;
            return it->second;
        };
        contexte.journal = journal.puits();
        contexte.dossier_config = dossier_config;
        // The copy given to the context shares its state with the member: calling demander() on
        // the member is what wakes and ends the watch.
        contexte.arret = arret;
        // Filled in the constructor's body, once the members are all built, since it refers to
        // m_veilleur, which is declared after m_dependances.
        m_dependances = std::make_shared<DependancesVeille>(DependancesVeille{
            .contexte = std::move(contexte),
            .lancement = lancement,
            .maj = maj,
            .client = [this]() -> Resultat<std::shared_ptr<ClientHttp>> {
                // Read when the client is requested, not when the bench is built, so a case can
                // still make the client fail after construction.
                if (client_impossible) return erreur(*client_impossible);
                return std::shared_ptr<ClientHttp>(http);
            },
            .executeur = m_veilleur,
            .executeur_bloquant = bloquant,
            .garde_armee = [this] { return garde.load(); },
        });
    }
    ~Banc() {
        // The watch wakes, sees the stop and ends.
        arret.demander();
        // Stopping the pool waits for its task, which may be asleep on virtual time that nobody
        // else moves any more. A second thread keeps advancing the clock by an hour per round
        // until the pool is gone. The flag must be set after arreter() and before join(), or the
        // pushing thread would stop too early or not at all.
        std::atomic<bool> joint{false};
        std::thread pousseur([&] {
            while (!joint) {
                horloge.avancer(1h);
                std::this_thread::sleep_for(1ms);
            }
        });
        m_veilleur.arreter();
        joint = true;
        pousseur.join();
    }
    // The callbacks hold `this` and the dependencies refer to this bench's executors, so a copy
    // would keep acting on the first bench.
    Banc(const Banc&) = delete;
    Banc& operator=(const Banc&) = delete;

    // The paths below are derived from racine, and http from horloge, in order of declaration.
    // Moving one above its source would build it from a member that does not exist yet.
    DossierTemporaire racine;
    const fs::path donnees = racine / "donnees";
    const fs::path dossier = donnees / "fr.pondhavn.dashboard" / "interface";
    const fs::path dossier_config = racine / "config";
    HorlogeVirtuelle horloge;
    std::shared_ptr<FauxClientHttp> http = std::make_shared<FauxClientHttp>(horloge);
    std::optional<std::string> client_impossible;
    std::shared_ptr<MajAuLancement> maj = std::make_shared<MajAuLancement>();
    std::shared_ptr<InterfaceDuLancement> lancement;
    // Closed by default, so that a hidden restart is held back only by what a test sets up.
    std::atomic<bool> fenetre_fermee{true};
    std::atomic<bool> garde{false};
    SignalArret arret;
    std::atomic<int> redemarrages{0};
    JournalTemoin journal;
    ExecuteurNote bloquant;

    DependancesVeille& dependances() { return *m_dependances; }

    void variable(const std::string& nom, std::optional<std::string> valeur) {
        // nullopt removes the variable, while an empty text stays set; the manifest address
        // depends on that difference.
        std::lock_guard v(m_mutex);
        if (valeur)
            m_variables[nom] = *valeur;
        else
            m_variables.erase(nom);
    }

    // The manifest at its default address offers `version` at `url_paquet`,
    // which serves `octets`.
    void publier(const std::string& version, const std::string& octets, const std::string& signature,
                 const std::string& url_paquet = "https://pondhavn.fr/paquets/paquet.tar.gz") {
        // An answer stays registered and serves repeated requests, so a second check sees the same
        // offer. A later repondre for the same address replaces it, which the failure cases use to
        // spoil one half of a valid publication.
        http->repondre(kManifesteParDefaut, ReponseFaite::ok(json{{"version", version},
                                                                  {"url", url_paquet},
                                                                  {"signature", signature},
                                                                  {"notes", "une cle de plus, ignoree"}}
                                                                 .dump()));
        http->repondre(url_paquet, ReponseFaite::ok(octets));
    }

    bool relever(PermissionRedemarrage permission = PermissionRedemarrage::Refusee) {
        // Runs the whole check in the calling thread, so results can be read as soon as it
        // returns. The tests expect true after a failure or when a ready version is held back with
        // a message, and false after a download, a restart or nothing to do.
        return releve_interface(*m_dependances, permission);
    }

    void lancer_veille() { veille_interface(m_dependances); }
    // The watch on its own worker, asleep once its first check is done.
    void demarrer_veille() {
        lancer_veille();
        // A sleeper on the virtual clock means the first check is over and the watch waits for the
        // next. The assertion leaves this helper alone, not the calling test.
        ASSERT_TRUE(horloge.attendre_dormeurs(1));
    }
    // Whether anything was handed to the watch's worker.
    bool veille_lancee() const { return m_veilleur.utilise(); }
    // Lets virtual time reach `moment`, slice after slice of the watch's sleep.
    void laisser_passer(Instant moment) {
        // `moment` is a point on the virtual clock, not a delay: 119s followed by 120s moves one
        // second the second time. The first wait makes sure the watch is asleep before time moves;
        // the last one makes sure that a check started at `moment` has finished before the test
        // looks at its effects.
        ASSERT_TRUE(horloge.attendre_dormeurs(1));
        ASSERT_TRUE(horloge.avancer_jusqua(moment));
        ASSERT_TRUE(horloge.attendre_dormeurs(1));
    }
    // The seconds at which the manifest was asked for.
    std::vector<std::int64_t> releves_s(const std::string& adresse = kManifesteParDefaut) const {
        std::vector<std::int64_t> secondes;
        // Instants count milliseconds, so 60,000 becomes 60; the division drops any fraction of a
        // second.
        for (const Instant instant : http->instants(adresse)) secondes.push_back(instant.count() / 1000);
        return secondes;
    }
    bool marque_presente() const { return fs::exists(dossier_config / "redemarrage-cache"); }

    // What the next launch shows.
    ChoixInterface lancement_suivant(const std::string& cle) const {
        // Runs the real launch selection on the files the check left behind. XDG_DATA_HOME is the
        // one variable it can see and the home directory is a path that should not exist, so the
        // choice does not depend on the account running the tests.
        ParametresChoix p;
        p.version_coquille = *lire_version("0.1.174");
        p.cle = cle;
        p.identifiant = "fr.pondhavn.dashboard";
        p.environnement = [d = donnees](const std::string& nom) -> std::optional<std::string> {
            if (nom == "XDG_DATA_HOME") return d.string();
            return std::nullopt;
        };
        p.dossier_personnel = [] { return std::optional<std::string>("/nulle/part"); };
        p.journal = [](const std::string&) {};
        return choisir_interface(p);
    }

private:
    // The watch's worker; stopped first, since its task uses the rest.
    class Veilleur final : public Executeur {
    public:
        void lancer(Tache tache) override {
            std::lock_guard v(m_mutex);
            // The pool is created with the first task, which lets utilise() tell a watch that was
            // never started from one that was.
            if (!m_pool) m_pool.emplace(1);
            m_pool->lancer(std::move(tache));
        }
        void arreter() {
            // The mutex stays held while the pool is destroyed, so lancer() and utilise() called
            // from another thread wait until it is gone.
            std::lock_guard v(m_mutex);
            m_pool.reset();
        }
        bool utilise() const {
            std::lock_guard v(m_mutex);
            return m_pool.has_value();
        }

    private:
        mutable std::mutex m_mutex;
        std::optional<PoolTaches> m_pool;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_variables;
    std::shared_ptr<DependancesVeille> m_dependances;
    // Kept as the last member, so that even without the destructor's explicit stop it would go
    // before the data its task uses.
    Veilleur m_veilleur;
};

class Veille : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The first signer's key is the one a bench trusts; the second signs packages that must be
        // refused although their signature is well formed.
        s_signataire = new Signataire;
        s_etranger = new Signataire;
    }
    static void TearDownTestSuite() {
        delete s_etranger;
        delete s_signataire;
    }
    static inline Signataire* s_signataire = nullptr;
    static inline Signataire* s_etranger = nullptr;

    static std::string cle() { return s_signataire->texte_cle(); }
    // As scripts/signer.sh signs a release: the version in the trusted comment.
    static std::string signer(const std::string& octets) {
        // The comment names 0.9.0 whatever bytes are signed, so it suits packages announced as
        // 0.9.0 and no others.
        return s_signataire->signer(octets, "pondhaven interface 0.9.0\tversion:0.9.0");
    }

    // A real package: paquet.json (unless `sans_fiche`) and index.html.
    std::string paquet(const std::string& version, const std::string& minimum = "0.1.0",
                       const std::string& version_fiche = "", bool sans_fiche = false) {
        // index.html carries the version asked for, while paquet.json may state another one
        // through version_fiche. That is how a package that contradicts its manifest is made; an
        // empty version_fiche means the two agree.
        json entrees = json::array({fichier("index.html", "<p>" + version + "</p>")});
        if (!sans_fiche)
            entrees.push_back(fichier("paquet.json", fiche(version_fiche.empty() ? version : version_fiche, minimum)));
        return archive_en_memoire(m_temporaire, {{"entrees", entrees}});
    }

    DossierTemporaire m_temporaire;
};

TEST(AdresseDuManifeste, LaVariableValideEstPriseTelleQuelleMemeVide) {
    struct Cas {
        const char* nom;
        std::optional<std::string> valeur;
        std::string attendue;
    };
    // An empty value counts as set and gives an empty address, unlike an absent one. Blanks are
    // kept, and bytes that are not UTF-8 bring back the default.
    const Cas cas[] = {
        {"absente", std::nullopt, kManifesteParDefaut},
        {"vide", "", ""},
        {"une autre adresse", "http://127.0.0.1:8080/m.json", "http://127.0.0.1:8080/m.json"},
        {"des blancs autour", " https://x/m.json ", " https://x/m.json "},
        {"pas de l'UTF-8", "https://x/\xff.json", kManifesteParDefaut},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto variables = [&](const std::string& nom) -> std::optional<std::string> {
            // Any other name gets nullopt, so reading the wrong variable would return the default
            // address and fail the rows that expect their own value.
            return nom == kVariableManifeste ? c.valeur : std::nullopt;
        };
        EXPECT_EQ(adresse_manifeste(variables, "https://pondhavn.fr"), c.attendue);
    }
}

// Accepted, as packages signed before the version field was written
// everywhere are, with a warning: nothing binds such a signature to the
// version the manifest announces.
TEST_F(Veille, UnPaquetDontLaSignatureNeNommePasDeVersionEstAccepteAvecUnAvertissement) {
    Banc b(cle());
    const std::string octets = paquet("0.9.0");
    b.publier("0.9.0", octets, s_signataire->signer(octets, "pondhaven interface 0.9.0"));
    // The warning does not count as a failure: the check returns false and the download goes
    // through.
    EXPECT_FALSE(b.relever());
    EXPECT_EQ(b.journal.lignes(),
              (std::vector<std::string>{"[interface] 0.9.0 : la signature du paquet ne nomme pas de version (champ "
                                        "\"version:\"), rien ne la lie a la version annoncee",
                                        "[interface] 0.9.0 telechargee"}));
    EXPECT_EQ(lire(b.dossier / "0.9.0.tar.gz"), octets);
}

TEST_F(Veille, UnPaquetSigneEstTelechargeVerifieDeplieAPartPuisInstalleEtMontreAuLancementSuivant) {
    Banc b(cle());
    const std::string octets = paquet("0.9.0");
    const std::string signature = signer(octets);
    b.publier("0.9.0", octets, "\n  " + signature + " \r\n");

    EXPECT_FALSE(b.relever());
    EXPECT_EQ(b.journal.lignes(), std::vector<std::string>{"[interface] 0.9.0 telechargee"});
    // No .part file remains: the archive is written under that temporary name and ends up under
    // its final one.
    EXPECT_EQ(noms(b.dossier), (std::set<std::string>{"0.9.0.tar.gz", "0.9.0.tar.gz.sig"}));
    EXPECT_EQ(lire(b.dossier / "0.9.0.tar.gz"), octets);
    // The signature is stored trimmed.
    EXPECT_EQ(lire(b.dossier / "0.9.0.tar.gz.sig"), signature);

    const auto requetes = b.http->requetes();
    // One request for the manifest, then one for the package, in that order; a third would mean a
    // retry or a second download.
    ASSERT_EQ(requetes.size(), 2u);
    const RequeteHttp& manifeste = requetes[0];
    EXPECT_EQ(manifeste.url, kManifesteParDefaut);
    EXPECT_EQ(manifeste.delai_connexion, 15s);
    EXPECT_EQ(manifeste.delai_total, 15s);
    // 65,536 bytes is 64 KiB for the manifest; the package limit below, 67,108,864 bytes, is 64
    // MiB. The package also gets a total time twenty times longer, 300 s against 15 s.
    EXPECT_EQ(manifeste.octets_max, 65'536u);
    const RequeteHttp& archive = requetes[1];
    EXPECT_EQ(archive.url, "https://pondhavn.fr/paquets/paquet.tar.gz");
    EXPECT_EQ(archive.delai_connexion, 15s);
    EXPECT_EQ(archive.delai_total, 300s);
    EXPECT_EQ(archive.octets_max, 67'108'864u);
    EXPECT_TRUE(archive.https_seulement);
    // Unpacked once, on the pool for blocking work.
    ASSERT_EQ(b.bloquant.fils().size(), 1u);
    // Unpacking must leave the thread that runs the check, here the test's own.
    EXPECT_NE(b.bloquant.fils()[0], std::this_thread::get_id());
    // The first check of an ordinary launch never restarts.
    EXPECT_EQ(b.redemarrages, 0);
    EXPECT_FALSE(b.marque_presente());
    // The flag must be released on success, or later checks of this launch would be skipped.
    EXPECT_FALSE(b.lancement->releve_en_cours);

    // Offered again: it is on disk, nothing is downloaded.
    EXPECT_FALSE(b.relever());
    // The two earlier requests plus one for the manifest: the version is recognised on disk before
    // its package is asked for.
    EXPECT_EQ(b.http->requetes().size(), 3u);
    EXPECT_EQ(b.journal.lignes().size(), 1u);

    // The next launch shows it on trial.
    const ChoixInterface choix = b.lancement_suivant(cle());
    EXPECT_EQ(choix.lancement->version, "0.9.0");
    EXPECT_TRUE(choix.lancement->a_l_essai);
    ASSERT_NE(choix.paquet, nullptr);
    EXPECT_TRUE(choix.paquet->chercher("/index.html").has_value());
}

TEST_F(Veille, ChaqueEchecDonneSonMessageUneFoisEtLaisseLeDossierCommeIlEtait) {
    const std::string bon = paquet("0.9.0");
    const std::string bonne_signature = signer(bon);
    const std::string url = "https://pondhavn.fr/paquets/paquet.tar.gz";
    // The returned callback keeps its own copy of the JSON, because the parameter is gone by the
    // time the case is prepared.
    const auto manifeste = [&](json valeur) {
        return [valeur](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite::ok(valeur.dump())); };
    };
    const auto publie = [&](Banc& b) { b.publier("0.9.0", bon, bonne_signature); };
    // The key "version" appears twice, which a lenient parser would accept by keeping one of the
    // values. The expected text below comes from lire_json_strict itself, so the case checks that
    // its error is passed on whole.
    const std::string sans_objet =
        R"({"version": "0.9.0", "version": "0.9.1", "url": "https://pondhavn.fr/p", "signature": "s"})";
    // `prefixe` is for messages whose end comes from the system or a library. `requetes` tells how
    // far the check got: 0 without a client, 1 when the manifest stops it, 2 once the package was
    // requested. `ajoutes` lists files that remain after the failure.
    struct Cas {
        std::string nom;
        std::function<void(Banc&)> preparer;
        std::string attendu;
        bool prefixe = false;
        std::size_t requetes = 1;
        std::set<std::string> ajoutes = {};
    };
    // The rows follow the path of a check: client, manifest, address, download, signature,
    // archive, then disk. The oversized manifest has 65,537 bytes, one above the limit. An address
    // with a newline is logged without it, so the message keeps to one line. Refused addresses
    // stop at one request, which shows that they are tested before anything is fetched from them.
    const std::vector<Cas> cas = {
        {"pas de client", [](Banc& b) { b.client_impossible = "libcurl n'a pas pu demarrer"; },
         "client : libcurl n'a pas pu demarrer", false, 0},
        {"manifeste sans reponse", [](Banc&) {},
         "manifeste sans reponse : connexion impossible : https://pondhavn.fr/updates/interface.json"},
        {"requete annulee a l'arret",
         [](Banc& b) {
             // Cancelled before the check begins, so the manifest request ends as an aborted
             // transfer; the fake client still counts it.
             auto annulation = std::make_shared<AnnulationHttp>();
             annulation->annuler();
             b.dependances().contexte.annulation = annulation;
         },
         "manifeste sans reponse : transfert annule"},
        {"manifeste en 500",
         [](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite(500, "Internal Server Error")); },
         "manifeste : 500 Internal Server Error"},
        {"manifeste en 302 sans phrase", [](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite(302, "")); },
         "manifeste : 302"},
        {"corps du manifeste coupe",
         [](Banc& b) {
             b.http->repondre(kManifesteParDefaut,
                              ReponseFaite::ok("{\"vers").coupee("reponse tronquee : il manque 40 octets"));
         },
         "manifeste : reponse tronquee : il manque 40 octets"},
        {"manifeste trop long",
         [](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite::ok(std::string(65'537, ' '))); },
         "manifeste : reponse trop grande (plus de 65536 octets)"},
        {"pas du JSON", [](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite::ok("<html>")); },
         "manifeste illisible : ", true},
        {"une cle en double", [&](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite::ok(sans_objet)); },
         "manifeste illisible : " + lire_json_strict(sans_objet).erreur()},
        {"pas un objet", manifeste(json::array({"0.9.0"})), "manifeste illisible : ce n'est pas un objet"},
        {"signature absente", manifeste({{"version", "0.9.0"}, {"url", url}}),
         "manifeste illisible : cle \"signature\" absente"},
        {"url qui n'est pas une chaine", manifeste({{"version", "0.9.0"}, {"url", 443}, {"signature", "s"}}),
         "manifeste illisible : \"url\" n'est pas une chaine"},
        {"version illisible", manifeste({{"version", "v0.9.0"}, {"url", url}, {"signature", "s"}}),
         "version illisible : " + lire_version("v0.9.0").erreur()},
        {"adresse en http",
         manifeste({{"version", "0.9.0"}, {"url", "http://pondhavn.fr/p.tar.gz"}, {"signature", "s"}}),
         "0.9.0 : adresse refusee, http://pondhavn.fr/p.tar.gz"},
        {"schema en capitales",
         manifeste({{"version", "0.9.0"}, {"url", "HTTPS://pondhavn.fr/p.tar.gz"}, {"signature", "s"}}),
         "0.9.0 : adresse refusee, HTTPS://pondhavn.fr/p.tar.gz"},
        {"adresse avec un saut de ligne",
         manifeste({{"version", "0.9.0"}, {"url", "ftp://x\n[interface] faux"}, {"signature", "s"}}),
         "0.9.0 : adresse refusee, ftp://x[interface] faux"},
        {"paquet sans reponse",
         [&](Banc& b) {
             // The valid publication comes first and the next line replaces the package's answer,
             // leaving manifest and signature sound.
             publie(b);
             b.http->repondre(url, ReponseFaite::echec("delai depasse : 300000 ms"));
         },
         "0.9.0 : delai depasse : 300000 ms", false, 2},
        {"paquet en 404",
         [&](Banc& b) {
             publie(b);
             b.http->repondre(url, ReponseFaite(404, "Not Found", "page d'erreur"));
         },
         "0.9.0 : 404 Not Found", false, 2},
        {"paquet coupe en route",
         [&](Banc& b) {
             publie(b);
             // The first 100 bytes arrive before the break. The transfer error is reported, not
             // the signature mismatch that such a fragment would also cause.
             b.http->repondre(url, ReponseFaite::ok(bon.substr(0, 100)).coupee("echange interrompu"));
         },
         "0.9.0 : echange interrompu", false, 2},
        {"signe d'une autre cle", [&](Banc& b) { b.publier("0.9.0", bon, s_etranger->signer(bon)); },
         "0.9.0 : signature refusee", false, 2},
        {"paquet falsifie",
         [&](Banc& b) {
             std::string falsifie = bon;
             // One bit changes in the middle and the length stays the same, so the signature is
             // what catches it.
             falsifie[falsifie.size() / 2] ^= 0x01;
             b.publier("0.9.0", falsifie, bonne_signature);
         },
         "0.9.0 : signature refusee", false, 2},
        {"signature qui n'est pas du Base64", [&](Banc& b) { b.publier("0.9.0", bon, "pas du base64 !"); },
         "0.9.0 : " + verifier_signature(bon, "pas du base64 !", cle()).erreur(), false, 2},
        {"archive abimee", [&](Banc& b) { b.publier("0.9.0", "pas une archive", signer("pas une archive")); },
         "0.9.0 : archive : ", true, 2},
        {"sans paquet.json",
         [&](Banc& b) {
             const std::string p = paquet("0.9.0", "0.1.0", "", true);
             b.publier("0.9.0", p, signer(p));
         },
         "0.9.0 : paquet.json absente", false, 2},
        {"le paquet dit une autre version",
         [&](Banc& b) {
             // The signature and the manifest both say 0.9.0; paquet.json alone says 0.9.1, so the
             // refusal can come from comparing the package's own version.
             const std::string p = paquet("0.9.0", "0.1.0", "0.9.1");
             b.publier("0.9.0", p, signer(p));
         },
         "le manifeste annonce 0.9.0, le paquet dit 0.9.1", false, 2},
        {"dossier impossible a creer",
         [&](Banc& b) {
             publie(b);
             // A regular file stands where a parent directory is needed, so creating the
             // directories below it fails.
             ecrire(b.donnees, "un fichier a la place du dossier");
         },
         "{dossier}: ", true, 2},
        {"signature impossible a ecrire",
         [&](Banc& b) {
             publie(b);
             // A directory that is not empty takes the signature's name; it can be neither
             // overwritten as a file nor removed by a plain delete.
             fs::create_directories(b.dossier / "0.9.0.tar.gz.sig" / "occupe");
         },
         "0.9.0 : ", true, 2},
        {"archive impossible a ecrire",
         [&](Banc& b) {
             publie(b);
             // The same obstacle at the temporary name of the archive. The signature is written
             // before the archive, so it is already in place when this step fails and is listed in
             // `ajoutes`.
             fs::create_directories(b.dossier / "0.9.0.tar.gz.part" / "occupe");
         },
         "0.9.0 : File exists",
         false,
         2,
         {"0.9.0.tar.gz.sig"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Banc b(cle());
        c.preparer(b);
        // Taken after preparation, so that obstacles placed by the case do not count as traces of
        // the check.
        const std::set<std::string> avant = noms(b.dossier);
        EXPECT_TRUE(b.relever());
        const auto lignes = b.journal.lignes();
        ASSERT_EQ(lignes.size(), 1u) << testing::PrintToString(lignes);
        // The directory's own path leads the message when it cannot be made.
        std::string attendu = "[interface] " + c.attendu;
        // 9 is the length of the marker "{dossier}". The real path is known only once the bench
        // exists, so the table cannot hold it.
        if (const auto ici = attendu.find("{dossier}"); ici != std::string::npos)
            attendu.replace(ici, 9, b.dossier.string());
        if (c.prefixe) {
            EXPECT_TRUE(lignes[0].starts_with(attendu)) << lignes[0];
            EXPECT_GT(lignes[0].size(), attendu.size()) << lignes[0];
        } else {
            EXPECT_EQ(lignes[0], attendu);
        }
        std::set<std::string> apres = avant;
        apres.insert(c.ajoutes.begin(), c.ajoutes.end());
        EXPECT_EQ(noms(b.dossier), apres);
        EXPECT_EQ(b.http->requetes().size(), c.requetes);
        EXPECT_EQ(b.redemarrages, 0);
        EXPECT_FALSE(b.lancement->releve_en_cours);
        // A failed version is not set aside, which leaves a later check of the same launch free to
        // try again.
        EXPECT_FALSE(b.lancement->mise_de_cote().has_value());
    }
}

TEST_F(Veille, RienAFaireSansMessageNiTelechargement) {
    struct Cas {
        const char* nom;
        std::optional<std::string> version_montree;
        std::function<void(Banc&)> preparer;
    };
    // Neither the bytes nor the signature are valid, so a download started by mistake would also
    // leave an error in the log.
    const auto offre = [](const std::string& version) {
        return [version](Banc& b) { b.publier(version, "octets", "signature"); };
    };
    // Versions compare by number: 0.1.9 is below 0.1.174 although it sorts above it as text. An
    // offer must exceed both the shell's version and the one shown, so 0.5.0 is ignored while
    // 0.9.0 is on screen.
    const std::vector<Cas> cas = {
        {"statut 204", std::nullopt,
         [](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite(204, "No Content")); }},
        {"statut 404", std::nullopt,
         [](Banc& b) { b.http->repondre(kManifesteParDefaut, ReponseFaite(404, "Not Found")); }},
        {"statut 404 au corps coupe", std::nullopt,
         [](Banc& b) {
             b.http->repondre(kManifesteParDefaut, ReponseFaite(404, "Not Found", "<html>").coupee("coupe"));
         }},
        {"la version de la coquille", std::nullopt, offre("0.1.174")},
        {"une version plus basse", std::nullopt, offre("0.1.9")},
        {"la version montree", "0.9.0", offre("0.9.0")},
        {"au-dessus de la coquille, sous la version montree", "0.9.0", offre("0.5.0")},
        {"une version refusee", std::nullopt,
         [&](Banc& b) {
             offre("0.9.0")(b);
             // The third field holds the refused versions; the offer matches the second of the
             // two, so the whole list has to be searched.
             ecrire_etat(b.dossier, Etat{std::nullopt, std::nullopt, {"0.8.0", "0.9.0"}});
         }},
        {"deja dans le dossier", std::nullopt,
         [&](Banc& b) {
             offre("0.9.0")(b);
             // The content is not an archive: the presence of a file with that name is enough to
             // skip the download.
             ecrire(b.dossier / "0.9.0.tar.gz", "deja la");
         }},
        {"mise de cote dans ce lancement", std::nullopt,
         [&](Banc& b) {
             offre("0.9.0")(b);
             b.lancement->mettre_de_cote("0.9.0");
         }},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Banc b(cle(), c.version_montree);
        c.preparer(b);
        const std::set<std::string> avant = noms(b.dossier);
        // Offered again and again, still nothing is downloaded.
        EXPECT_FALSE(b.relever());
        EXPECT_FALSE(b.relever());
        // Two checks, two manifest requests and no package request.
        EXPECT_EQ(b.http->adresses(), std::vector<std::string>(2, kManifesteParDefaut));
        EXPECT_TRUE(b.journal.lignes().empty()) << testing::PrintToString(b.journal.lignes());
        EXPECT_EQ(noms(b.dossier), avant);
        EXPECT_TRUE(b.bloquant.fils().empty());
    }
}

TEST_F(Veille, UnPaquetQuiDemandeUneCoquillePlusRecenteEstTelechargeUneFoisParLancementEtJamaisEcrit) {
    Banc b(cle());
    // The package requires shell 9.0.0 while the bench runs 0.1.174. That requirement is inside
    // the package, so one download is needed to learn it.
    const std::string octets = paquet("0.9.0", "9.0.0");
    b.publier("0.9.0", octets, signer(octets));
    EXPECT_FALSE(b.relever());
    EXPECT_EQ(b.journal.lignes(),
              std::vector<std::string>{
                  "[interface] 0.9.0 demande la coquille 9.0.0 : elle viendra avec la version complete"});
    // Remembering the version in the launch object is what stops the next checks from downloading
    // it again; nothing on disk records it.
    EXPECT_EQ(b.lancement->mise_de_cote(), "0.9.0");
    EXPECT_FALSE(fs::exists(b.dossier));
    EXPECT_EQ(b.http->requetes().size(), 2u);

    // Later checks of this launch leave it aside.
    EXPECT_FALSE(b.relever(PermissionRedemarrage::Accordee));
    EXPECT_FALSE(b.relever(PermissionRedemarrage::Accordee));
    // The first check made two requests, and the two later ones add one each for the manifest.
    EXPECT_EQ(b.http->adresses().size(), 4u);
    EXPECT_EQ(b.journal.lignes().size(), 1u);
    EXPECT_FALSE(fs::exists(b.dossier));
    EXPECT_EQ(b.redemarrages, 0);
}

TEST_F(Veille, LePlafondAccepteExactement64MioEtRefuseLOctetDeTrop) {
    const fs::path chemin = m_temporaire / "exact.tar.gz";
    // The helper script builds a valid package of exactly the size given, so the boundary is
    // tested through unpacking and installation as well.
    executer("/usr/bin/python3 " + guillemets(PONDHAVEN_DOSSIER_ESSAIS "/paquet_taille_exacte.py") + " " +
             guillemets(chemin.string()) + " 67108864 0.9.0");
    std::string octets = lire(chemin).value();
    fs::remove(chemin);
    ASSERT_EQ(octets.size(), 67'108'864u);
    const std::string signature = signer(octets);
    {
        Banc b(cle());
        b.publier("0.9.0", octets, signature);
        EXPECT_FALSE(b.relever());
        EXPECT_EQ(b.journal.lignes(), std::vector<std::string>{"[interface] 0.9.0 telechargee"});
        EXPECT_EQ(fs::file_size(b.dossier / "0.9.0.tar.gz"), 67'108'864u);
        // EXPECT_EQ would print both 64 MiB strings on a mismatch; comparing inside EXPECT_TRUE
        // keeps the failure output short.
        EXPECT_TRUE(lire(b.dossier / "0.9.0.tar.gz") == octets);
        // The launch reads it back under the same limit.
        EXPECT_EQ(b.lancement_suivant(cle()).lancement->version, "0.9.0");
    }
    // The extra byte also breaks the signature, yet the size message is expected: the limit is
    // applied before the signature is verified.
    octets.push_back('\0');
    // The limit must hold twice over: when the client cuts the transfer at the cap, and when it
    // delivers everything and the check has to measure the body itself. Both give the same
    // message.
    for (const bool client_sans_plafond : {false, true}) {
        SCOPED_TRACE(client_sans_plafond ? "client qui ne s'arrete pas au plafond" : "client qui s'y arrete");
        Banc b(cle());
        b.http->ignorer_plafond = client_sans_plafond;
        b.publier("0.9.0", octets, signature);
        EXPECT_TRUE(b.relever());
        EXPECT_EQ(b.journal.lignes(), std::vector<std::string>{"[interface] 0.9.0 : plus de 64 Mo"});
        EXPECT_EQ(noms(b.dossier), std::set<std::string>{});
        EXPECT_TRUE(b.bloquant.fils().empty());
    }
}

TEST_F(Veille, UnLienPlanteALaPlaceDUnFichierEstRemplaceJamaisSuivi) {
    Banc b(cle());
    const std::string octets = paquet("0.9.0");
    const std::string signature = signer(octets);
    b.publier("0.9.0", octets, signature);
    fs::create_directories(b.dossier);
    ecrire(b.racine / "cible-part", "a garder");
    ecrire(b.racine / "cible-sig", "a garder aussi");
    // Writing through these links would change the two target files outside the interface
    // directory. The check must put new files in place of the links.
    fs::create_symlink(b.racine / "cible-part", b.dossier / "0.9.0.tar.gz.part");
    fs::create_symlink(b.racine / "cible-sig", b.dossier / "0.9.0.tar.gz.sig");

    EXPECT_FALSE(b.relever());
    EXPECT_EQ(b.journal.lignes(), std::vector<std::string>{"[interface] 0.9.0 telechargee"});
    EXPECT_EQ(lire(b.racine / "cible-part"), "a garder");
    EXPECT_EQ(lire(b.racine / "cible-sig"), "a garder aussi");
    EXPECT_EQ(noms(b.dossier), (std::set<std::string>{"0.9.0.tar.gz", "0.9.0.tar.gz.sig"}));
    // symlink_status describes the entry itself; a plain status would follow a leftover link and
    // report its target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b.dossier / "0.9.0.tar.gz")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b.dossier / "0.9.0.tar.gz.sig")));
    EXPECT_EQ(lire(b.dossier / "0.9.0.tar.gz"), octets);
    EXPECT_EQ(lire(b.dossier / "0.9.0.tar.gz.sig"), signature);
}

TEST_F(Veille, UneReleveDejaEnCoursFaitSauterLaSuivanteSansToucherASonDrapeau) {
    Banc b(cle());
    const std::string octets = paquet("0.9.0");
    b.publier("0.9.0", octets, signer(octets));
    // Set by hand to stand for a check in progress. The skipped check must leave it set, since
    // clearing it would let a third one start beside the first.
    b.lancement->releve_en_cours = true;
    EXPECT_FALSE(b.relever(PermissionRedemarrage::Accordee));
    EXPECT_TRUE(b.http->requetes().empty());
    EXPECT_TRUE(b.journal.lignes().empty());
    EXPECT_TRUE(b.lancement->releve_en_cours);
}

TEST_F(Veille, LeRedemarrageCacheVersUneVersionPreteNAttendQueLaFenetreFermeeEtRienEnTravers) {
    // The defaults describe a permitted check with nothing in the way and no expected effect, so a
    // row states just what differs.
    struct Cas {
        const char* nom;
        PermissionRedemarrage permission = PermissionRedemarrage::Accordee;
        std::function<void(Banc&)> preparer = [](Banc&) {};
        std::optional<std::string> version_montree = std::nullopt;
        std::vector<std::string> lignes = {};
        bool redemarre = false;
    };
    // Unsaved settings are reported ahead of a waiting sign-in: the "garde armee" row sets both
    // and expects the first reason alone. A visible window, a running update search or an
    // installation by the page holds the restart back without a message.
    const std::vector<Cas> cas = {
        {"fenetre fermee, rien en travers",
         PermissionRedemarrage::Accordee,
         [](Banc&) {},
         std::nullopt,
         {"[interface] 0.9.0 prete, fenetre fermee : redemarrage"},
         true},
        {"premiere releve d'un lancement ordinaire", PermissionRedemarrage::Refusee},
        {"fenetre visible ou minimisee", PermissionRedemarrage::Accordee, [](Banc& b) { b.fenetre_fermee = false; }},
        {"recherche de mise a jour en cours", PermissionRedemarrage::Accordee,
         [](Banc& b) { b.maj->verification_en_cours = true; }},
        {"la page installe", PermissionRedemarrage::Accordee, [](Banc& b) { b.maj->installation_page = true; }},
        {"une connexion attend",
         PermissionRedemarrage::Accordee,
         [](Banc& b) { b.maj->connexion_en_attente = true; },
         std::nullopt,
         {"[interface] 0.9.0 prete, laissee au lancement suivant : une connexion attend son retour"}},
        {"garde armee",
         PermissionRedemarrage::Accordee,
         [](Banc& b) {
             b.garde = true;
             b.maj->connexion_en_attente = true;
         },
         std::nullopt,
         {"[interface] 0.9.0 prete, laissee au lancement suivant : des reglages ne sont pas enregistres"}},
        {"la version montree", PermissionRedemarrage::Accordee, [](Banc&) {}, "0.9.0"},
        {"la plus haute est refusee, la suivante est prete",
         PermissionRedemarrage::Accordee,
         [](Banc& b) {
             // With 0.9.0 refused, the choice must move down to 0.8.0 instead of giving up at the
             // highest file.
             ecrire_etat(b.dossier, Etat{std::nullopt, std::nullopt, {"0.9.0"}});
             ecrire(b.dossier / "0.8.0.tar.gz", "paquet");
         },
         std::nullopt,
         {"[interface] 0.8.0 prete, fenetre fermee : redemarrage"},
         true},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Banc b(cle(), c.version_montree);
        // Nothing new on offer; 0.9.0 was downloaded earlier.
        b.http->repondre(kManifesteParDefaut, ReponseFaite(204, "No Content"));
        // The content is no real archive; choosing a ready version for a restart does not depend
        // on its being readable.
        ecrire(b.dossier / "0.9.0.tar.gz", "paquet");
        ecrire(b.dossier / "0.9.0.tar.gz.sig", "signature");
        c.preparer(b);
        // A message without a restart means the version was held back, and the check reports that
        // with true. Silence and a restart both give false.
        EXPECT_EQ(b.relever(c.permission), !c.lignes.empty() && !c.redemarre);
        EXPECT_EQ(b.journal.lignes(), c.lignes);
        EXPECT_EQ(b.redemarrages, c.redemarre ? 1 : 0);
        EXPECT_EQ(b.marque_presente(), c.redemarre);
    }
}

TEST_F(Veille, LaReleveSuivanteVientApresLaPauseOu60sApresUnPremierMessage) {
    struct Cas {
        const char* nom;
        ReponseFaite reponse;
        std::string pause;
        std::vector<std::int64_t> releves_s;
    };
    // A 404 is silent and follows the pause from the start. The first message brings the next
    // check after 60 s, then the pause applies again even if errors go on: 0, 60, 60 + 300 = 360,
    // 660. With "+30" the 60 s still come first, then 90, 120 and 150.
    const Cas cas[] = {
        {"404", ReponseFaite(404, "Not Found"), "300", {0, 300, 600, 900}},
        {"500", ReponseFaite(500, "Internal Server Error"), "300", {0, 60, 360, 660}},
        {"500, pause plus courte que 60 s", ReponseFaite(500, "Internal Server Error"), "+30", {0, 60, 90, 120, 150}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Banc b(cle());
        b.variable("PONDHAVEN_VEILLE_MAJ_S", c.pause);
        b.http->repondre(kManifesteParDefaut, c.reponse);
        b.demarrer_veille();
        // Time stops 10 s after the last expected check, before the next one is due even with the
        // 30 s pause, so an extra check in the list would be a real error.
        b.laisser_passer(Instant(c.releves_s.back() * 1000 + 10'000));
        EXPECT_EQ(b.releves_s(), c.releves_s);
        // A repeated failure is logged at each check, not just the first time, so the count equals
        // the number of checks.
        const std::size_t messages = c.reponse.statut == 500 ? c.releves_s.size() : 0;
        EXPECT_EQ(b.journal.lignes(),
                  std::vector<std::string>(messages, "[interface] manifeste : 500 Internal Server Error"));
    }
}

TEST_F(Veille, SeuleLaPremiereReleveDUnLancementOrdinaireSAbstientDeRedemarrer) {
    const std::string octets = paquet("0.9.0");
    const std::string signature = signer(octets);
    const std::vector<std::string> telechargee_puis_prete = {"[interface] 0.9.0 telechargee",
                                                             "[interface] 0.9.0 prete, fenetre fermee : redemarrage"};
    {
        SCOPED_TRACE("lancement ordinaire");
        Banc b(cle());
        b.variable("PONDHAVEN_VEILLE_MAJ_S", "120");
        b.publier("0.9.0", octets, signature);
        b.demarrer_veille();
        EXPECT_EQ(b.journal.lignes(), std::vector<std::string>{"[interface] 0.9.0 telechargee"});
        EXPECT_EQ(b.redemarrages, 0);
        // One second before the pause ends nothing may happen; the restart belongs to the second
        // check, at 120 s.
        b.laisser_passer(119s);
        EXPECT_EQ(b.redemarrages, 0);
        b.laisser_passer(120s);
        // The second check finds 0.9.0 on disk, so it adds the restart message without a second
        // download. The fake window merely counts the restart, which lets the watch go back to
        // sleep.
        EXPECT_EQ(b.journal.lignes(), telechargee_puis_prete);
        EXPECT_EQ(b.redemarrages, 1);
        EXPECT_TRUE(b.marque_presente());
        EXPECT_EQ(b.releves_s(), (std::vector<std::int64_t>{0, 120}));
    }
    {
        SCOPED_TRACE("redemarrage cache");
        Banc b(cle());
        // A process that was itself started by a hidden restart may restart again at its first
        // check, so download and restart both happen at time 0.
        b.maj->redemarrage_cache = true;
        b.publier("0.9.0", octets, signature);
        b.demarrer_veille();
        EXPECT_EQ(b.journal.lignes(), telechargee_puis_prete);
        EXPECT_EQ(b.redemarrages, 1);
        EXPECT_TRUE(b.marque_presente());
    }
}

TEST_F(Veille, LaVariableDuManifesteEstRelueAChaqueReleveEtPriseTelleQuelle) {
    Banc b(cle());
    b.variable("PONDHAVEN_VEILLE_MAJ_S", "100");
    // The empty address needs an answer of its own, because it is requested as it stands. The
    // address that is not UTF-8 gets none: requesting it would log a connection error.
    for (const std::string adresse : {"https://miroir.example/m.json", "", kManifesteParDefaut})
        b.http->repondre(adresse, ReponseFaite(404, "Not Found"));
    b.variable(kVariableManifeste, "https://miroir.example/m.json");
    b.demarrer_veille();
    // Changed while the watch sleeps, so it takes effect at the next check, at 100 s.
    b.variable(kVariableManifeste, "");
    b.laisser_passer(100s);
    b.variable(kVariableManifeste, std::nullopt);
    b.laisser_passer(200s);
    b.variable(kVariableManifeste, "https://miroir.example/\xff");
    b.laisser_passer(300s);
    EXPECT_EQ(b.http->adresses(), (std::vector<std::string>{"https://miroir.example/m.json", "", kManifesteParDefaut,
                                                            kManifesteParDefaut}));
    EXPECT_TRUE(b.journal.lignes().empty());
}

TEST_F(Veille, UnArretReveilleLaVeilleSansQueLeTempsAvance) {
    Banc b(cle());
    b.http->repondre(kManifesteParDefaut, ReponseFaite(404, "Not Found"));
    b.demarrer_veille();
    ASSERT_TRUE(b.horloge.attendre_dormeurs(1));
    const Instant avant = b.horloge.maintenant();
    b.arret.demander();
    // The sleeper must disappear although virtual time stands still, so the stop signal alone has
    // to end the sleep.
    EXPECT_TRUE(attendre_que([&] { return b.horloge.dormeurs() == 0; }));
    EXPECT_EQ(b.horloge.maintenant(), avant);
    b.horloge.avancer(24h);
    // A day of virtual time brings no further check, which shows that the watch has ended and did
    // not just wake once.
    EXPECT_EQ(b.releves_s(), std::vector<std::int64_t>{0});
}

TEST_F(Veille, SansDossierRienNeDemarre) {
    Banc b(cle(), std::nullopt, false);
    b.http->repondre(kManifesteParDefaut, ReponseFaite(404, "Not Found"));
    // demarrer_veille would fail here, as it waits for a sleeper that must not appear.
    b.lancer_veille();
    EXPECT_FALSE(b.veille_lancee());
    EXPECT_FALSE(b.relever(PermissionRedemarrage::Accordee));
    EXPECT_TRUE(b.http->requetes().empty());
}

}  // namespace
}  // namespace pondhaven
