// The token store and the notification client against real peers on a
// private session bus, started by lancer_services.sh: gnome-keyring's Secret
// Service (which the keyring suite also stops and starts again), an empty
// bus, a Secret Service that never answers, and python-dbusmock's
// notification daemon. Each suite is one bus scenario; the script runs one
// suite per bus. JETON_TEST holds a token unique to the run,
// which the script then looks for everywhere it must not be.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "boucle_principale.hpp"
#include "core/jeton.hpp"
#include "core/preferences.hpp"
#include "platform/gobject.hpp"
#include "platform/services/notificateur_dbus.hpp"
#include "platform/services/trousseau_secret.hpp"

extern char** environ;

namespace pondhaven {
namespace {

using namespace std::chrono_literals;

using plateforme::GErreur;
using plateforme::GVariantIterPtr;
using VariantPtr = plateforme::GVariantPtr;

std::string jeton_du_test() {
    const char* jeton = std::getenv("JETON_TEST");
    return jeton ? jeton : "";
}

std::filesystem::path fichier_jeton() {
    auto dossier = dossier_donnees(variables_du_processus());
    return dossier ? *dossier / "token.dat" : std::filesystem::path();
}

std::optional<std::string> lire(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
}

// A session-bus client for looking at what the shell left on the bus.
class Bus {
public:
    Bus() {
        GErreur e;
        m_connexion = plateforme::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, e.adresse()));
        if (e) ADD_FAILURE() << e.message();
    }

    VariantPtr appeler(const char* nom, const char* chemin, const char* interface, const char* methode,
                       GVariant* arguments, const char* type_reponse) {
        GErreur e;
        auto reponse = essayer(nom, chemin, interface, methode, arguments, type_reponse, e);
        if (e) ADD_FAILURE() << methode << ": " << e.message();
        return reponse;
    }

    // The same, for a call that may fail: the error is left in `e`.
    VariantPtr essayer(const char* nom, const char* chemin, const char* interface, const char* methode,
                       GVariant* arguments, const char* type_reponse, GErreur& e) {
        return VariantPtr(g_dbus_connection_call_sync(m_connexion.get(), nom, chemin, interface, methode, arguments,
                                                      G_VARIANT_TYPE(type_reponse), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                      nullptr, e.adresse()));
    }

    VariantPtr propriete(const char* nom, const char* chemin, const char* interface, const char* cle) {
        auto reponse = appeler(nom, chemin, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface, cle), "(v)");
        if (!reponse) return VariantPtr();
        VariantPtr valeur;
        g_variant_get(reponse.get(), "(v)", valeur.adresse());
        return valeur;
    }

private:
    plateforme::GObjectPtr<GDBusConnection> m_connexion;
};

// What the Secret Service holds under the token's search attributes.
struct ElementTrousseau {
    std::map<std::string, std::string> attributs;
    std::string etiquette, secret, type_contenu;
};

std::vector<ElementTrousseau> elements_du_jeton() {
    Bus bus;
    GVariantBuilder recherche;
    g_variant_builder_init(&recherche, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&recherche, "{ss}", "service", "fr.pondhavn.dashboard");
    g_variant_builder_add(&recherche, "{ss}", "username", "default");
    g_variant_builder_add(&recherche, "{ss}", "target", "default");
    auto trouves = bus.appeler("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                               "SearchItems", g_variant_new("(a{ss})", &recherche), "(aoao)");
    if (!trouves) return {};
    auto session = bus.appeler("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                               "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!session) return {};
    const gchar* chemin_session = nullptr;
    VariantPtr sortie;
    g_variant_get(session.get(), "(v&o)", sortie.adresse(), &chemin_session);

    std::vector<ElementTrousseau> elements;
    GVariantIterPtr deverrouilles;
    GVariantIterPtr verrouilles;
    g_variant_get(trouves.get(), "(aoao)", deverrouilles.adresse(), verrouilles.adresse());
    EXPECT_EQ(g_variant_iter_n_children(verrouilles.get()), 0u);
    const gchar* chemin = nullptr;
    while (g_variant_iter_next(deverrouilles.get(), "&o", &chemin)) {
        ElementTrousseau element;
        auto attributs = bus.propriete("org.freedesktop.secrets", chemin, "org.freedesktop.Secret.Item", "Attributes");
        if (attributs) {
            GVariantIter it;
            g_variant_iter_init(&it, attributs.get());
            const gchar* cle = nullptr;
            const gchar* valeur = nullptr;
            while (g_variant_iter_next(&it, "{&s&s}", &cle, &valeur)) element.attributs[cle] = valeur;
        }
        auto etiquette = bus.propriete("org.freedesktop.secrets", chemin, "org.freedesktop.Secret.Item", "Label");
        if (etiquette) element.etiquette = g_variant_get_string(etiquette.get(), nullptr);
        auto secret = bus.appeler("org.freedesktop.secrets", chemin, "org.freedesktop.Secret.Item", "GetSecret",
                                  g_variant_new("(o)", chemin_session), "((oayays))");
        if (secret) {
            VariantPtr valeur(g_variant_get_child_value(secret.get(), 0));
            VariantPtr octets(g_variant_get_child_value(valeur.get(), 2));
            VariantPtr type(g_variant_get_child_value(valeur.get(), 3));
            gsize n = 0;
            const auto* donnees = static_cast<const char*>(g_variant_get_fixed_array(octets.get(), &n, 1));
            element.secret.assign(donnees, n);
            element.type_contenu = g_variant_get_string(type.get(), nullptr);
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

class ServicesJeton : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(jeton_du_test().empty()) << "run through lancer_services.sh";
        std::filesystem::remove(fichier_jeton());
    }

    StockageJeton stockage() {
        return StockageJeton(ouvrir_trousseau_secret, variables_du_processus(), horloge_reelle(),
                             [this](const std::string& ligne) {
                                 // Forwarded to the real standard error, which the script searches.
                                 journal_stderr()(ligne);
                                 std::lock_guard verrou(m_mutex);
                                 m_lignes.push_back(ligne);
                             });
    }

    std::vector<std::string> lignes() {
        std::lock_guard verrou(m_mutex);
        return m_lignes;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lignes;
};

using TrousseauGnome = ServicesJeton;
using BusVide = ServicesJeton;
using TrousseauMuet = ServicesJeton;

TEST_F(TrousseauGnome, SetGetReplaceAndClearGoThroughTheKeyringItem) {
    const std::string premier = jeton_du_test() + "-premier";
    const std::string second = "  " + jeton_du_test() + "-second\n";
    auto s = stockage();

    // An older fallback file is removed by a successful keyring write.
    std::ofstream(fichier_jeton()) << "ancien";
    ASSERT_TRUE(s.token_set(premier).ok());
    EXPECT_FALSE(std::filesystem::exists(fichier_jeton()));
    EXPECT_TRUE(s.token_get() == premier);

    auto elements = elements_du_jeton();
    ASSERT_EQ(elements.size(), 1u);
    const std::map<std::string, std::string> attributs{{"service", "fr.pondhavn.dashboard"},
                                                       {"username", "default"},
                                                       {"target", "default"},
                                                       {"application", "pondhaven-trousseau"}};
    // gnome-keyring may add its own "xdg:schema" to an item written without
    // one (it does so when it reloads the keyring file); nothing else.
    auto lus = elements[0].attributs;
    if (auto it = lus.find("xdg:schema"); it != lus.end()) {
        EXPECT_EQ(it->second, "org.freedesktop.Secret.Generic");
        lus.erase(it);
    }
    EXPECT_EQ(lus, attributs);
    EXPECT_EQ(elements[0].etiquette, "default@fr.pondhavn.dashboard:default (pondhaven-trousseau 1)");
    EXPECT_EQ(elements[0].type_contenu, "text/plain");
    EXPECT_TRUE(elements[0].secret == premier);

    // A later write replaces the secret of the same item; the keyring's
    // value comes back untrimmed.
    ASSERT_TRUE(s.token_set(second).ok());
    elements = elements_du_jeton();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_TRUE(elements[0].secret == second);
    EXPECT_TRUE(s.token_get() == second);

    ASSERT_TRUE(s.token_clear().ok());
    EXPECT_TRUE(elements_du_jeton().empty());
    EXPECT_EQ(s.token_get(), std::nullopt);
    EXPECT_TRUE(s.token_clear().ok()) << "clearing when nothing is stored";
    EXPECT_TRUE(lignes().empty());
}

// The keyring daemon that owns org.freedesktop.secrets now: its unique bus
// name and its process; nothing when the name has no owner.
struct DemonTrousseau {
    std::string nom;
    pid_t pid = 0;
};

std::optional<DemonTrousseau> demon_du_trousseau() {
    // The name may change hands between two questions: each one may fail.
    Bus bus;
    GErreur e;
    auto nom = bus.essayer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", "org.freedesktop.secrets"), "(s)", e);
    if (!nom) return std::nullopt;
    DemonTrousseau demon;
    const gchar* texte = nullptr;
    g_variant_get(nom.get(), "(&s)", &texte);
    demon.nom = texte;
    auto pid = bus.essayer("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", texte), "(u)", e);
    if (!pid) return std::nullopt;
    guint32 numero = 0;
    g_variant_get(pid.get(), "(u)", &numero);
    demon.pid = static_cast<pid_t>(numero);
    return demon;
}

// Polls until `condition` holds, for at most ten seconds.
template <class Condition>
bool attendre(Condition&& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// Ends the daemon that serves the keyring and waits until its name is free.
void arreter_le_demon() {
    const auto demon = demon_du_trousseau();
    ASSERT_TRUE(demon);
    ASSERT_EQ(::kill(demon->pid, SIGTERM), 0);
    ASSERT_TRUE(attendre([] { return !demon_du_trousseau(); })) << "gnome-keyring-daemon still owns the name";
    // One the test started is its child: collected here (the script's is not).
    ::waitpid(demon->pid, nullptr, 0);
}

// Starts gnome-keyring-daemon again, as lancer_services.sh does: the same
// home, so the same login keyring, unlocked with the same password. The
// daemon ends with the private bus.
void demarrer_un_demon() {
    int tube[2];
    ASSERT_EQ(::pipe(tube), 0);
    const char* dossier = std::getenv("DOSSIER_TEST");
    const std::string journal = std::string(dossier ? dossier : "/tmp") + "/pairs.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[0], 0);
    posix_spawn_file_actions_addclose(&actions, tube[1]);
    posix_spawn_file_actions_addopen(&actions, 1, journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> arguments{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int lance = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[0]);
    if (lance == 0) {
        EXPECT_EQ(::write(tube[1], "pw", 2), 2);
    }
    ::close(tube[1]);
    ASSERT_EQ(lance, 0) << "gnome-keyring-daemon: " << std::strerror(lance);
    ASSERT_TRUE(attendre([] { return demon_du_trousseau().has_value(); })) << "no daemon took the name";
}

// How many Secret Service sessions the daemon had opened before this one, a
// session of the test's own: gnome-keyring numbers them in order
// (/org/freedesktop/secrets/session/s<n>).
long sessions_ouvertes() {
    Bus bus;
    auto session = bus.appeler("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                               "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!session) return -1;
    VariantPtr sortie;
    const gchar* chemin = nullptr;
    g_variant_get(session.get(), "(v&o)", sortie.adresse(), &chemin);
    const std::string_view texte(chemin);
    const auto position = texte.rfind("/s");
    return position == std::string_view::npos ? -1 : std::atol(chemin + position + 2) - 1;
}

// Whether the default main context runs while the keyring calls are made:
// without it the process's service still names the daemon that has gone;
// with it, the service learns the new owner and its session is what the
// new daemon does not know.
struct Boucle {
    const char* libelle;
    bool active;
};
const Boucle kBoucles[] = {{"sans boucle principale", false}, {"avec boucle principale", true}};

TEST_F(TrousseauGnome, TheKeptServiceOpensOneSessionAndComesBackAfterTheDaemonRestarts) {
    for (const auto& b : kBoucles) {
        SCOPED_TRACE(b.libelle);
        std::optional<BouclePrincipale> boucle;
        if (b.active) boucle.emplace();
        const std::string avant = jeton_du_test() + "-avant-" + (b.active ? "1" : "0");
        const std::string apres = jeton_du_test() + "-apres-" + (b.active ? "1" : "0");
        auto s = stockage();

        // One session for the process, whatever the number of calls.
        ASSERT_TRUE(s.token_set(avant).ok());
        const long ouvertes = sessions_ouvertes();
        ASSERT_GE(ouvertes, 1);
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(s.token_get() == avant);
            EXPECT_TRUE(s.token_set(avant).ok());
            EXPECT_TRUE(s.token_clear().ok());
            EXPECT_TRUE(s.token_set(avant).ok());
        }
        // The one more is the session the first count opened.
        EXPECT_EQ(sessions_ouvertes(), ouvertes + 1) << "the calls opened sessions of their own";

        const auto ancien = demon_du_trousseau();
        ASSERT_TRUE(ancien);
        ASSERT_NO_FATAL_FAILURE(arreter_le_demon());
        ASSERT_NO_FATAL_FAILURE(demarrer_un_demon());
        const auto nouveau = demon_du_trousseau();
        ASSERT_TRUE(nouveau);
        ASSERT_NE(nouveau->nom, ancien->nom);

        // The item written before the restart is read from the new daemon,
        // then replaced and cleared there, as before.
        EXPECT_TRUE(s.token_get() == avant);
        ASSERT_TRUE(s.token_set(apres).ok());
        auto elements = elements_du_jeton();
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_TRUE(elements[0].secret == apres);
        EXPECT_EQ(elements[0].etiquette, "default@fr.pondhavn.dashboard:default (pondhaven-trousseau 1)");
        EXPECT_TRUE(s.token_get() == apres);
        ASSERT_TRUE(s.token_clear().ok());
        EXPECT_TRUE(elements_du_jeton().empty());
        EXPECT_EQ(s.token_get(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(fichier_jeton()));
        EXPECT_EQ(lignes(), std::vector<std::string>{});
    }
}

TEST_F(TrousseauGnome, WhileTheDaemonIsAwayTheFileStandsInAndTheKeyringServesAgainOnceBack) {
    for (const auto& b : kBoucles) {
        SCOPED_TRACE(b.libelle);
        std::optional<BouclePrincipale> boucle;
        if (b.active) boucle.emplace();
        const std::string dans_le_fichier = jeton_du_test() + "-fichier-" + (b.active ? "1" : "0");
        const std::string de_retour = jeton_du_test() + "-retour-" + (b.active ? "1" : "0");
        {
            std::lock_guard verrou(m_mutex);
            m_lignes.clear();
        }
        auto s = stockage();
        ASSERT_TRUE(s.token_clear().ok());

        // The service the process holds names a daemon that is gone: the
        // calls say what the bus says, as without a keyring.
        ASSERT_NO_FATAL_FAILURE(arreter_le_demon());
        EXPECT_EQ(s.token_get(), std::nullopt);
        ASSERT_TRUE(s.token_set(dans_le_fichier).ok());
        EXPECT_TRUE(lire(fichier_jeton()) == dans_le_fichier);
        EXPECT_TRUE(s.token_get() == dans_le_fichier);
        const auto lignes_absent = lignes();
        ASSERT_EQ(lignes_absent.size(), 2u);
        EXPECT_TRUE(lignes_absent[0].starts_with("[jeton] trousseau illisible : ")) << lignes_absent[0];
        EXPECT_NE(lignes_absent[0].find("org.freedesktop.secrets"), std::string::npos) << lignes_absent[0];
        EXPECT_TRUE(lignes_absent[1].starts_with("[jeton] trousseau indisponible (")) << lignes_absent[1];

        // Back: the next write goes to the keyring and the file goes.
        ASSERT_NO_FATAL_FAILURE(demarrer_un_demon());
        ASSERT_TRUE(s.token_set(de_retour).ok());
        EXPECT_FALSE(std::filesystem::exists(fichier_jeton()));
        auto elements = elements_du_jeton();
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_TRUE(elements[0].secret == de_retour);
        EXPECT_TRUE(s.token_get() == de_retour);
        ASSERT_TRUE(s.token_clear().ok());
        EXPECT_EQ(lignes().size(), 2u);
    }
}

TEST_F(TrousseauGnome, ReadsRacingWritesAndClearsSeeTheTokenOrNothing) {
    // Two commands at once, as the two token workers run them, on the one
    // service of the process: a read may find the item just before a clear
    // deletes it, which reads as no token, never as a failure.
    const std::string jeton = jeton_du_test() + "-course";
    auto s = stockage();
    std::atomic<bool> fini{false};
    std::atomic<int> lus{0};
    std::atomic<int> trouves{0};
    // At least 60 rounds, and on until the reads have met both states,
    // within 30 s. The token stays for 0 to 3 ms after each set and is gone
    // for as long after each clear: with no pause, a read (several round
    // trips) rarely starts in the instant between a set's reply and the
    // next clear, and a loaded machine could go 30 s without one; the
    // rounds without a pause keep the reads racing the writes themselves.
    std::thread ecrivain([&] {
        const auto limite = std::chrono::steady_clock::now() + 30s;
        for (int i = 0; i < 60 || ((trouves == 0 || trouves == lus) && std::chrono::steady_clock::now() < limite);
             ++i) {
            EXPECT_TRUE(s.token_set(jeton).ok());
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
            EXPECT_TRUE(s.token_clear().ok());
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
        }
        fini = true;
    });
    while (!fini) {
        const auto lu = s.token_get();
        if (lu) {
            EXPECT_TRUE(*lu == jeton);
            ++trouves;
        }
        ++lus;
    }
    ecrivain.join();
    EXPECT_GT(trouves, 0) << "no read found the token in " << lus << " reads";
    EXPECT_LT(trouves, lus) << "no read found the token cleared";
    EXPECT_EQ(lignes(), std::vector<std::string>{});
    EXPECT_TRUE(elements_du_jeton().empty());
}

TEST_F(BusVide, WithoutASecretServiceTheTokenGoesToThePrivateFile) {
    const std::string jeton = jeton_du_test() + "-fichier";
    auto s = stockage();
    ASSERT_TRUE(s.token_set(jeton).ok());
    ASSERT_EQ(lignes().size(), 1u);
    EXPECT_TRUE(lignes()[0].starts_with("[jeton] trousseau indisponible (")) << lignes()[0];
    EXPECT_TRUE(lignes()[0].ends_with(") : fichier prive a la place")) << lignes()[0];
    EXPECT_TRUE(lire(fichier_jeton()) == jeton);
    struct stat infos {};
    ASSERT_EQ(::stat(fichier_jeton().c_str(), &infos), 0);
    EXPECT_EQ(infos.st_mode & 07777, 0600u);

    EXPECT_TRUE(s.token_get() == jeton);

    // The file goes; the keyring's own error is replied.
    auto efface = s.token_clear();
    EXPECT_FALSE(std::filesystem::exists(fichier_jeton()));
    ASSERT_FALSE(efface.ok());
    EXPECT_NE(efface.erreur().find("org.freedesktop.secrets"), std::string::npos) << efface.erreur();

    // With no file left, reading asks the absent keyring and logs why.
    EXPECT_EQ(s.token_get(), std::nullopt);
    ASSERT_EQ(lignes().size(), 2u);
    EXPECT_TRUE(lignes()[1].starts_with("[jeton] trousseau illisible : ")) << lignes()[1];

    // Leave the fallback file in place: the script checks that the token is
    // found there and nowhere else.
    ASSERT_TRUE(s.token_set(jeton).ok());
}

TEST_F(TrousseauMuet, EachCommandGivesUpWithinTheTimeLimit) {
    const std::string jeton = jeton_du_test() + "-muet";
    auto s = stockage();
    const auto mesurer = [](auto&& faire) {
        const auto debut = std::chrono::steady_clock::now();
        faire();
        return std::chrono::steady_clock::now() - debut;
    };
    // The service's silence would otherwise last the bus's 25-second call
    // time-out or more; the margin only absorbs a loaded machine.
    const auto plafond = 12s;

    std::optional<std::string> lu = "pas encore";
    EXPECT_LT(mesurer([&] { lu = s.token_get(); }), plafond);
    EXPECT_EQ(lu, std::nullopt);
    EXPECT_EQ(lignes(), std::vector<std::string>{"[jeton] le trousseau ne repond pas"});

    Vide ecrit = erreur("pas encore");
    EXPECT_LT(mesurer([&] { ecrit = s.token_set(jeton); }), plafond);
    EXPECT_TRUE(ecrit.ok()) << ecrit.erreur();
    ASSERT_EQ(lignes().size(), 2u);
    EXPECT_EQ(lignes()[1], "[jeton] trousseau indisponible (le trousseau ne repond pas) : fichier prive a la place");
    EXPECT_TRUE(lire(fichier_jeton()) == jeton);

    Vide efface = erreur("pas encore");
    EXPECT_LT(mesurer([&] { efface = s.token_clear(); }), plafond);
    EXPECT_TRUE(efface.ok()) << efface.erreur();
    EXPECT_FALSE(std::filesystem::exists(fichier_jeton()));
}

struct AppelNotify {
    std::string application, titre, corps;
};

std::vector<AppelNotify> appels_notify() {
    Bus bus;
    auto appels = bus.appeler("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "org.freedesktop.DBus.Mock", "GetCalls", nullptr, "(a(tsav))");
    std::vector<AppelNotify> resultat;
    if (!appels) return resultat;
    VariantPtr liste(g_variant_get_child_value(appels.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(liste.get()); ++i) {
        VariantPtr appel(g_variant_get_child_value(liste.get(), i));
        VariantPtr methode(g_variant_get_child_value(appel.get(), 1));
        if (std::string(g_variant_get_string(methode.get(), nullptr)) != "Notify") continue;
        VariantPtr arguments(g_variant_get_child_value(appel.get(), 2));
        const auto chaine = [&](gsize k) {
            VariantPtr boite(g_variant_get_child_value(arguments.get(), k));
            VariantPtr valeur(g_variant_get_variant(boite.get()));
            return std::string(g_variant_get_string(valeur.get(), nullptr));
        };
        resultat.push_back({chaine(0), chaine(3), chaine(4)});
    }
    return resultat;
}

TEST(Notifications, NotifierHandsTitleAndBodyToTheNotificationService) {
    NotificateurDbus service;
    ASSERT_TRUE(notifier(service, "Serveur pr\u00eat", "Le bot a red\u00e9marr\u00e9").ok());
    ASSERT_TRUE(notifier(service, "", "").ok());
    auto appels = appels_notify();
    ASSERT_EQ(appels.size(), 2u);
    EXPECT_EQ(appels[0].application, "Pondhaven");
    EXPECT_EQ(appels[0].titre, "Serveur pr\u00eat");
    EXPECT_EQ(appels[0].corps, "Le bot a red\u00e9marr\u00e9");
    EXPECT_EQ(appels[1].titre, "");
    EXPECT_EQ(appels[1].corps, "");
}

void effacer_appels_notify() {
    Bus bus;
    bus.appeler("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                "ClearCalls", nullptr, "()");
}

// Titles and bodies with the characters that markup reserves. The title is
// never markup; the body is, for a service that announces "body-markup".
struct TexteNotification {
    std::string titre, corps, corps_balise;
};
const std::vector<TexteNotification> kTextesReserves = {
    {"Tom & Jerry", "Tom & Jerry", "Tom &amp; Jerry"},
    {"Bots", "Serveurs < 5 & bots > 2", "Serveurs &lt; 5 &amp; bots &gt; 2"},
    {"Balises <b>", "<b>pas gras</b> <a href=\"x\">ni lien</a>",
     "&lt;b&gt;pas gras&lt;/b&gt; &lt;a href=\"x\"&gt;ni lien&lt;/a&gt;"},
    {"Entites", "&amp; reste &amp; et &lt; reste &lt;", "&amp;amp; reste &amp;amp; et &amp;lt; reste &amp;lt;"},
    {"\u00c9tang \u00ab & \u00bb", "\u00ab \u00c9tang \u00bb est \u00e0 jour",
     "\u00ab \u00c9tang \u00bb est \u00e0 jour"},
};

// Sends each of kTextesReserves and checks what the daemon received: the
// title as it is, the body as `corps_recu` of the text says.
void verifier_textes_recus(std::string TexteNotification::*corps_recu) {
    effacer_appels_notify();
    NotificateurDbus service;
    for (const auto& t : kTextesReserves) ASSERT_TRUE(notifier(service, t.titre, t.corps).ok()) << t.titre;
    auto appels = appels_notify();
    ASSERT_EQ(appels.size(), kTextesReserves.size());
    for (std::size_t i = 0; i < appels.size(); ++i) {
        EXPECT_EQ(appels[i].titre, kTextesReserves[i].titre);
        EXPECT_EQ(appels[i].corps, kTextesReserves[i].*corps_recu);
    }
}

TEST(Notifications, TheBodyIsEscapedForAServiceThatReadsMarkupAndTheTitleNever) {
    // python-dbusmock's notification daemon announces "body-markup" by default.
    verifier_textes_recus(&TexteNotification::corps_balise);
}

TEST(NotificationsTexte, TheBodyGoesAsItIsToAServiceThatReadsText) {
    // The same daemon, started with capabilities that leave out "body-markup".
    verifier_textes_recus(&TexteNotification::corps);
}

// The text a reader of Pango markup shows for `balisage` (Pango's markup is
// GMarkup with a root element added), or nothing when it cannot be parsed.
std::optional<std::string> texte_affiche(const std::string& balisage) {
    GMarkupParser analyseur{};
    analyseur.text = [](GMarkupParseContext*, const gchar* texte, gsize longueur, gpointer donnee, GError**) {
        static_cast<std::string*>(donnee)->append(texte, longueur);
    };
    std::string texte;
    plateforme::GContexteBalisagePtr contexte(
        g_markup_parse_context_new(&analyseur, G_MARKUP_DEFAULT_FLAGS, &texte, nullptr));
    const std::string document = "<markup>" + balisage + "</markup>";
    GErreur e;
    const bool lu = g_markup_parse_context_parse(contexte.get(), document.data(), static_cast<gssize>(document.size()),
                                                 e.adresse()) &&
                    g_markup_parse_context_end_parse(contexte.get(), e.adresse());
    if (!lu) return std::nullopt;
    return texte;
}

TEST(NotificationsDunst, DunstShowsTheTitleAndTheBodyExactlyAsSent) {
    NotificateurDbus service;
    for (const auto& t : kTextesReserves) ASSERT_TRUE(notifier(service, t.titre, t.corps).ok()) << t.titre;

    // Closed notifications go to dunst's history, which keeps the markup it
    // handed to Pango as "message" (here "<b>%s</b>\n%b", see dunstrc).
    Bus bus;
    bus.appeler("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.dunstproject.cmd0",
                "NotificationCloseAll", nullptr, "()");
    auto historique = bus.appeler("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.dunstproject.cmd0", "NotificationListHistory", nullptr, "(aa{sv})");
    ASSERT_TRUE(historique);
    std::map<std::string, std::string> messages;  // by summary
    VariantPtr liste(g_variant_get_child_value(historique.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(liste.get()); ++i) {
        VariantPtr entree(g_variant_get_child_value(liste.get(), i));
        VariantPtr resume(g_variant_lookup_value(entree.get(), "summary", G_VARIANT_TYPE_STRING));
        VariantPtr message(g_variant_lookup_value(entree.get(), "message", G_VARIANT_TYPE_STRING));
        if (resume && message)
            messages[g_variant_get_string(resume.get(), nullptr)] = g_variant_get_string(message.get(), nullptr);
    }
    for (const auto& t : kTextesReserves) {
        const auto it = messages.find(t.titre);
        ASSERT_NE(it, messages.end()) << t.titre << " is not in dunst's history";
        EXPECT_EQ(texte_affiche(it->second), t.titre + "\n" + t.corps) << "dunst's markup: " << it->second;
    }

    // dunst says so when it cannot read the markup of a notification, and
    // then strips everything between "<" and ">".
    const char* dossier = std::getenv("DOSSIER_TEST");
    ASSERT_NE(dossier, nullptr);
    const auto journal = lire(std::filesystem::path(dossier) / "pairs.log");
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->find("Unable to parse markup"), std::string::npos) << *journal;
}

TEST(BusVideNotifications, NotifierRepliesTheErrorWhenNoServiceIsThere) {
    NotificateurDbus service;
    auto reponse = notifier(service, "Titre", "Corps");
    ASSERT_FALSE(reponse.ok());
    EXPECT_NE(reponse.erreur().find("org.freedesktop.Notifications"), std::string::npos) << reponse.erreur();
}

}  // namespace
}  // namespace pondhaven
