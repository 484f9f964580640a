// A kill at any moment of an interface check leaves no half package behind:
// a child process runs one check that downloads a real signed package and
// installs it, and is killed with SIGKILL after a random delay, landing in
// the download, the signature check, the unpacking, the writes or the
// rename. After each kill, every version the directory lists must be whole
// (archive and signature as served), and the next check, started afresh
// over the same directory, must complete and leave a package that the
// launch selection shows. PONDHAVEN_ARRETS sets the number of kills (100 by
// default).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "arrets.hpp"
#include "common/base64.hpp"
#include "common/horloge.hpp"
#include "common/taches.hpp"
#include "enfant.hpp"
#include "faux_client_http.hpp"
#include "interface/lancement.hpp"
#include "interface/veille.hpp"
#include "outils.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr const char* kAdresseManifeste = "https://pondhavn.fr/updates/interface.json";
constexpr const char* kAdressePaquet = "https://pondhavn.fr/paquets/0.9.0.tar.gz";
// How long the test waits for each signal of a child.
constexpr std::chrono::seconds kAttente(20);

// The pool for blocking work, writing "u" to `signal` once a task (the
// unpacking) is done: the writes come next.
class ExecuteurSignale final : public Executeur {
public:
    explicit ExecuteurSignale(int signal) : m_signal(signal) {}
    void lancer(Tache tache) override {
        m_pool.lancer([this, tache = std::move(tache)] {
            tache();
            if (m_signal >= 0 && ::write(m_signal, "u", 1) != 1) std::abort();
        });
    }

private:
    const int m_signal;
    PoolTaches m_pool{1};
};

// One check over `racine`, as the shell runs it; the journal's lines.
std::vector<std::string> relever(const fs::path& racine, const std::string& cle, const std::string& manifeste,
                                 const std::string& paquet, int signal = -1) {
    auto lancement = std::make_shared<InterfaceDuLancement>(
        std::nullopt, racine / "donnees" / "fr.pondhavn.dashboard" / "interface", cle, *lire_version("0.1.174"), false);
    PoolTaches veilleur(1);
    ExecuteurSignale bloquant(signal);
    // The server: the manifest, then the package in pieces of 64 KiB. Once
    // the package's last piece is handed over, it writes "!" to `signal`
    // (when it is not -1): the download is over.
    auto serveur = std::make_shared<FauxClientHttp>();
    serveur->repondre(kAdresseManifeste, ReponseFaite::ok(manifeste).en_morceaux(65'536));
    ReponseFaite paquet_servi = ReponseFaite::ok(paquet).en_morceaux(65'536);
    if (signal >= 0)
        paquet_servi.apres_corps = [signal] {
            if (::write(signal, "!", 1) != 1) std::abort();
        };
    serveur->repondre(kAdressePaquet, std::move(paquet_servi));
    std::vector<std::string> lignes;
    std::mutex mutex;
    ContexteShell contexte{.horloge = horloge_reelle()};
    contexte.variables = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    contexte.journal = [&](const std::string& ligne) {
        std::lock_guard v(mutex);
        lignes.push_back(ligne);
    };
    contexte.domaine = "pondhavn.fr";
    contexte.origine = "https://pondhavn.fr";
    contexte.dossier_config = racine / "config";
    const DependancesVeille d{
        .contexte = std::move(contexte),
        .lancement = lancement,
        .maj = std::make_shared<MajAuLancement>(),
        .client = [&]() -> Resultat<std::shared_ptr<ClientHttp>> { return std::shared_ptr<ClientHttp>(serveur); },
        .executeur = veilleur,
        .executeur_bloquant = bloquant,
        .garde_armee = [] { return false; },
    };
    releve_interface(d, PermissionRedemarrage::Refusee);
    return lignes;
}

// A child process running one check over `racine`; its pipe says when its
// download is over ("!") and when the unpacking is done ("u").
Enfant lancer_releve(const fs::path& racine, const std::string& cle, const std::string& manifeste,
                     const std::string& paquet) {
    return lancer_enfant([&](int tube) {
        relever(racine, cle, manifeste, paquet, tube);
        return 0;
    });
}

TEST(ArretBrutal, UnReleveTueNeLaissePasDePaquetAMoitieEtLeSuivantAboutit) {
    const Signataire signataire;
    const std::string cle = signataire.texte_cle();
    // Random bytes make a package that compresses to its own size: a few
    // megabytes to download, check, unpack and write.
    std::mt19937_64 alea(std::random_device{}());
    std::string bruit(3 << 20, '\0');
    for (auto& c : bruit) c = static_cast<char>(alea());
    DossierTemporaire travail;
    const std::string paquet =
        archive_en_memoire(travail, {{"entrees",
                                      {fichier("paquet.json", fiche("0.9.0")),
                                       fichier("index.html", "<p>0.9.0</p>"),
                                       {{"nom", "assets/bruit.txt"}, {"texte", encoder_base64(bruit)}}}}});
    // Signed as releases are: the version in the trusted comment.
    const std::string signature = signataire.signer(paquet, "pondhaven interface 0.9.0\tversion:0.9.0");
    const std::string manifeste =
        nlohmann::json{{"version", "0.9.0"}, {"url", kAdressePaquet}, {"signature", signature}}.dump();

    // On a disk (not in /dev/shm), where the syncs of the writes make the
    // moments between the first write and the rename long enough to be hit.
    DossierTemporaire racine_tests;
    // How long a child takes to download, to check and unpack, and to write
    // and end: a third of the kills is spread over each.
    long phases_us[3] = {0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        DossierTemporaire racine(racine_tests.chemin());
        const auto debut = std::chrono::steady_clock::now();
        const Enfant enfant = lancer_releve(racine.chemin(), cle, manifeste, paquet);
        ASSERT_GT(enfant.pid, 0);
        ASSERT_TRUE(attendre_octet(enfant, '!', kAttente));
        const long telecharge = microsecondes_depuis(debut);
        ASSERT_TRUE(attendre_octet(enfant, 'u', kAttente));
        const long deplie = microsecondes_depuis(debut);
        ASSERT_TRUE(WIFEXITED(attendre_fin(enfant)));
        const long fin = microsecondes_depuis(debut);
        phases_us[0] = std::max(phases_us[0], telecharge);
        phases_us[1] = std::max(phases_us[1], deplie - telecharge);
        phases_us[2] = std::max(phases_us[2], fin - deplie);
        ASSERT_EQ(versions_presentes(racine / "donnees" / "fr.pondhavn.dashboard" / "interface").size(), 1u);
    }
    const char signaux[3] = {0, '!', 'u'};

    const int n = test::nombre_d_arrets(100);
    // What each kill left: the names in the directory, as one text.
    std::map<std::string, int> etats;
    int defauts = 0;
    std::vector<std::string> exemples;
    for (int i = 0; i < n; ++i) {
        DossierTemporaire racine(racine_tests.chemin());
        const fs::path dossier = racine / "donnees" / "fr.pondhavn.dashboard" / "interface";
        const Enfant enfant = lancer_releve(racine.chemin(), cle, manifeste, paquet);
        ASSERT_GT(enfant.pid, 0);
        const int phase = i % 3;
        if (signaux[phase] != 0) {
            ASSERT_TRUE(attendre_octet(enfant, signaux[phase], kAttente));
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, phases_us[phase])(alea)));
        tuer(enfant);

        std::string noms;
        std::error_code ec;
        for (fs::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec))
            noms += (noms.empty() ? "" : " ") + it->path().filename().string();
        ++etats[noms.empty() ? "(rien)" : noms];

        // Whatever the directory lists is whole.
        std::string defaut;
        for (const auto& v : versions_presentes(dossier)) {
            if (lire(chemin_paquet(dossier, v)) != paquet) defaut = "archive listee incomplete";
            if (lire(chemin_signature(dossier, v)) != signature) defaut = "signature absente ou incomplete";
        }
        // The next check completes; the next launch shows the version.
        const auto lignes = relever(racine.chemin(), cle, manifeste, paquet);
        const bool deja = versions_presentes(dossier).size() == 1 && lignes.empty();
        if (!deja && lignes != std::vector<std::string>{"[interface] 0.9.0 telechargee"})
            defaut = "releve suivante : " + testing::PrintToString(lignes);
        ParametresChoix p;
        p.version_coquille = *lire_version("0.1.174");
        p.cle = cle;
        p.identifiant = "fr.pondhavn.dashboard";
        p.environnement = [d = racine / "donnees"](const std::string& nom) -> std::optional<std::string> {
            return nom == "XDG_DATA_HOME" ? std::optional<std::string>(d.string()) : std::nullopt;
        };
        p.journal = [](const std::string&) {};
        if (choisir_interface(p).lancement->version != "0.9.0") defaut = "le lancement suivant ne la montre pas";
        if (!defaut.empty()) {
            ++defauts;
            if (exemples.size() < 5) exemples.push_back("arret " + std::to_string(i) + " (" + noms + ") : " + defaut);
        }
    }
    std::cout << "[arret brutal] releve d'interface : " << n << " arrets, sur " << phases_us[0] / 1000
              << " ms de telechargement, " << phases_us[1] / 1000 << " ms de verification et de depliage, "
              << phases_us[2] / 1000 << " ms d'ecriture et de fin ; ce qu'ils ont laisse :" << std::endl;
    for (const auto& [noms, nombre] : etats) std::cout << "  " << nombre << " x " << noms << std::endl;
    std::string texte;
    for (const auto& e : exemples) texte += "\n  " + e;
    EXPECT_EQ(defauts, 0) << texte;
}

}  // namespace
}  // namespace pondhaven
