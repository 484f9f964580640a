// The libcurl client against real servers on loopback (serveur_https.py):
// HTTPS with a certificate of the build's test authority, issued here at
// run time, plain HTTP, a certificate of an authority nobody trusts, one for
// another host name, servers that keep their connections between answers
// (which they number, so that a test sees which connection an answer came
// on), and bare sockets that never answer. The RacinesSysteme
// suite runs only through lancer_racines.sh, in a mount namespace where the
// system's roots are a throw-away authority of the script's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commande_shell.hpp"
#include "common/sha256.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "platform/services/http_curl.hpp"

// Exercises an HTTP client end to end over loopback sockets and checks what its callbacks, its
// result and the server report about each transfer. Certificates are issued with openssl first,
// because the server processes take their paths as arguments, and a server object exists only once
// its port is known, so URLs can be built from it at once. Most tests build a request with short
// helpers, run it through recevoir, and compare the collected head, body and error with a
// predictable byte pattern. The fixture's servers and client live for the whole suite, so
// connections and TLS sessions can carry over between tests; tests on reuse therefore compare
// connection numbers with an earlier answer instead of expecting fixed values.
extern char** environ;

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Horodatage = std::chrono::steady_clock;

// ---- fixtures: authorities, certificates, server processes ----

struct Paire {
    // Both members are paths, not contents: the files must still exist when openssl or a server
    // process opens them.
    fs::path certificat;
    fs::path cle;
};

// The build's test authority, which the client trusts (PONDHAVEN_CA_ESSAI).
Paire autorite_essai() { return {CA_ESSAI_PEM, CA_ESSAI_CLE}; }

// A throw-away authority nobody trusts.
Paire nouvelle_autorite(const fs::path& dossier, const std::string& nom) {
    // An existing directory is not an error, so an authority and the certificates it signs can
    // share one; their names must then differ, or one pair overwrites the other.
    fs::create_directories(dossier);
    Paire p{dossier / (nom + ".pem"), dossier / (nom + ".key")};
    // Makes key and self-signed certificate in one command. CA:TRUE and keyCertSign entitle it to
    // sign others, so a client that refuses its certificates does so because it does not know the
    // authority, not because the chain is malformed. -nodes leaves the key unencrypted, so signing
    // later asks for no passphrase.
    test::executer("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj " +
                   test::guillemets("/CN=" + nom) +
                   " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                   " -keyout " +
                   test::guillemets(p.cle) + " -out " + test::guillemets(p.certificat) + " 2>/dev/null");
    return p;
}

// A server certificate for `noms` (subjectAltName) signed by `autorite`.
Paire emettre(const Paire& autorite, const fs::path& dossier, const std::string& nom,
              const std::string& noms = "DNS:localhost,IP:127.0.0.1") {
    fs::create_directories(dossier);
    Paire p{dossier / (nom + ".pem"), dossier / (nom + ".key")};
    const fs::path extensions = dossier / (nom + ".ext");
    const fs::path demande = dossier / (nom + ".csr");
    test::ecrire(extensions,
                 "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                 "subjectAltName=" +
                     noms + "\n");
    // The serial is two random numbers written one after the other, for example 12 and 345 give
    // "12345", so certificates of one authority differ in serial without a counter file shared
    // between runs.
    std::random_device alea;
    const std::string serie = std::to_string(alea()) + std::to_string(alea());
    // nom goes into the subject unquoted, unlike the paths, so it must be a plain word for the
    // shell.
    test::executer("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + nom +
                   " -keyout " + test::guillemets(p.cle) + " -out " + test::guillemets(demande) + " 2>/dev/null");
    // The request holds just the key and the subject; the extensions enter the certificate here
    // through -extfile. Without that option it would carry no subjectAltName and the host name
    // checks would have nothing to match.
    test::executer("openssl x509 -req -days 2 -set_serial " + serie + " -in " + test::guillemets(demande) + " -CA " +
                   test::guillemets(autorite.certificat) + " -CAkey " + test::guillemets(autorite.cle) + " -extfile " +
                   test::guillemets(extensions) + " -out " + test::guillemets(p.certificat) + " 2>/dev/null");
    return p;
}

// serveur_https.py in a process of its own, killed with the object.
class Serveur {
public:
    // Starts the server with its standard output on a pipe, then blocks until it has written its
    // port line, so that a constructed object can take connections. It throws when the launch
    // fails or the line does not come.
    explicit Serveur(const std::vector<std::string>& options) {
        int tube[2];
        // Close-on-exec keeps both pipe ends out of the processes started here. A write end
        // inherited by another child would hold back the end of file that tells of a dead server.
        if (::pipe2(tube, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate on descriptor 1 does not inherit the close-on-exec flag, so it is what the
        // server keeps across exec.
        posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
        std::vector<std::string> arguments = {"/usr/bin/python3", SERVEUR_HTTPS};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // Pointers are taken once the vector has its final size: adding an argument later could
        // move the strings and leave argv dangling. posix_spawn finds the end of the list by the
        // null pointer that follows.
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself and does not search PATH, hence the
        // comparison of the result with zero and the absolute path of the interpreter.
        const int lance = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        // The parent's write end is closed just after this. As long as it stayed open, a server
        // that died early would never show as end of file and the loop below would run to its
        // deadline.
        posix_spawn_file_actions_destroy(&actions);
        ::close(tube[1]);
        // After a failed launch the content of m_pid is unspecified, so it is neither signalled
        // nor waited for here.
        if (lance != 0) {
            ::close(tube[0]);
            throw std::runtime_error("le serveur de test ne se lance pas");
        }
        // "port <n>" once it listens.
        std::string lu;
        const auto limite = Horodatage::now() + 10s;
        // The line may come in several reads, so pieces are gathered until a newline, the end of
        // the stream or ten seconds.
        while (lu.find('\n') == std::string::npos && Horodatage::now() < limite) {
            pollfd attente{tube[0], POLLIN, 0};
            // A time-out or an interrupted poll just goes round again. The one second limit is
            // what lets the loop look at its deadline while the server stays silent.
            if (::poll(&attente, 1, 1000) <= 0) continue;
            char tampon[64];
            const ssize_t n = ::read(tube[0], tampon, sizeof tampon);
            // Zero means the server closed its output, most likely by ending; what it had written
            // so far goes into the error message.
            if (n <= 0) break;
            lu.append(tampon, static_cast<std::size_t>(n));
        }
        ::close(tube[0]);
        if (!lu.starts_with("port ")) {
            // The destructor does not run for an object whose constructor throws, so the process
            // has to be ended by hand.
            arreter();
            throw std::runtime_error("le serveur de test n'a pas donne son port : " + lu);
        }
        // For "port 43817\n" the text from index 5 is "43817\n", and stoi stops at the newline.
        m_port = std::stoi(lu.substr(5));
    }
    ~Serveur() { arreter(); }
    // Two objects with the same pid would both kill and reap it, and by the second time the number
    // could belong to another process.
    Serveur(const Serveur&) = delete;
    Serveur& operator=(const Serveur&) = delete;

    int port() const { return m_port; }

private:
    // SIGKILL cannot be caught, so the waitpid that follows does not hang on a busy server, and it
    // reaps the child so that no zombie remains.
    void arreter() {
        // The guard matters beyond a repeated call: kill with pid 0 would signal the whole process
        // group, the test program included.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    // Zero stands for no process, both before the launch and after arreter.
    pid_t m_pid = 0;
    int m_port = 0;
};

// A TCP socket on loopback that listens and never accepts: the kernel
// completes the connection, nobody speaks on it.
class PriseMuette {
public:
    PriseMuette() {
        // Non-blocking, so that connexion_recue can answer at once when nobody has connected.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Zeroed, so the port given to bind is 0 and the kernel picks a free one; getsockname then
        // writes the chosen port back into this same structure.
        sockaddr_in adresse{};
        adresse.sin_family = AF_INET;
        adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t taille = sizeof adresse;
        // The conditions run from left to right and stop at the first failure, which gives the
        // order the calls need: a socket, its address, listening, then reading the port.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&adresse), &taille) != 0)
            throw std::runtime_error("prise d'ecoute impossible");
        m_port = ntohs(adresse.sin_port);
    }
    ~PriseMuette() { fermer(); }
    PriseMuette(const PriseMuette&) = delete;
    PriseMuette& operator=(const PriseMuette&) = delete;

    int port() const { return m_port; }
    // Whether a client has connected since.
    bool connexion_recue() {
        // Takes one pending connection off the queue, so a second call reports a second client and
        // not the same one again. With an empty queue accept4 fails at once and the answer is
        // false.
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        ::close(c);
        return true;
    }
    // Setting the descriptor to -1 makes a second call harmless; otherwise it could close an
    // unrelated file that had received the same number.
    void fermer() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Byte i of the server's generated bodies.
std::string motif(std::size_t taille) {
    std::string octets(taille, '\0');
    // The period is 251, so byte 250 is 250, byte 251 is 0 and byte 256 is 5: blocks shifted or
    // swapped by a power of two do not match. A shorter pattern is the beginning of a longer one,
    // which is how cut bodies are compared below.
    for (std::size_t i = 0; i < taille; ++i) octets[i] = static_cast<char>(i % 251);
    return octets;
}

// What a request gave: its result and what the callbacks saw.
struct Recu {
    // Empty until the request is over, which lets a Recu exist before its answer, for instance
    // when a thread fills it in.
    std::optional<Resultat<TeteHttp>> resultat;
    // Counted rather than flagged, so that a head handed over twice, or an interim answer reported
    // as a head, shows up.
    int tetes = 0;
    std::optional<TeteHttp> tete;
    // Becomes true when a piece of body arrives while the count of heads is still zero.
    bool corps_avant_tete = false;
    std::string corps;
    int depassements = 0;

    bool ok() const { return resultat && resultat->ok(); }
    // Gives an empty text both for success and for a request not yet run, so it can be streamed
    // into a failure message without a check.
    std::string erreur() const { return resultat && !resultat->ok() ? resultat->erreur() : std::string(); }
};

// Runs one request and records what each callback is given. The callbacks hold references to the
// local r, so they must not be called after obtenir has returned.
Recu recevoir(ClientHttp& client, const RequeteHttp& requete, const AnnulationHttp* annulation = nullptr) {
    Recu r;
    RappelsHttp rappels;
    rappels.sur_tete = [&](const TeteHttp& tete) {
        ++r.tetes;
        r.tete = tete;
    };
    rappels.sur_morceau = [&](std::string_view morceau) {
        if (r.tetes == 0) r.corps_avant_tete = true;
        // The piece is a view on bytes owned by the client, so it is copied while the callback
        // runs.
        r.corps.append(morceau);
    };
    rappels.sur_depassement = [&] { ++r.depassements; };
    // emplace builds the result in place from what obtenir returns, once the callbacks have filled
    // the other members.
    r.resultat.emplace(client.obtenir(requete, rappels, annulation));
    return r;
}

// Gives a request time limits wide enough for ordinary answers yet short enough that a stuck
// transfer ends with an error instead of hanging the suite. Tests about delays replace them.
RequeteHttp requete(std::string url) {
    RequeteHttp r;
    r.url = std::move(url);
    r.delai_connexion = 5s;
    r.delai_total = 60s;
    return r;
}

// Uses non-fatal checks, so a single run shows which of the four fields differ.
void attendre_tetes_egales(const TeteHttp& a, const TeteHttp& b) {
    EXPECT_EQ(a.statut, b.statut);
    EXPECT_EQ(a.raison, b.raison);
    EXPECT_EQ(a.entetes, b.entetes);
    EXPECT_EQ(a.longueur, b.longueur);
}

// Compares names exactly and returns the first match. Callers pass lower-case names, as the heads
// hold them, and a repeated header yields its first value.
std::optional<std::string> entete(const TeteHttp& tete, std::string_view nom) {
    for (const auto& [n, v] : tete.entetes)
        if (n == nom) return v;
    return std::nullopt;
}

// The server's account of the connection that carried an answer
// (X-Connexion, X-Requete, X-Reprise-Tls); -1 when absent.
int nombre(const Recu& r, std::string_view nom) {
    // A failed request may have no head, and -1 then makes a comparison of connections fail
    // cleanly instead of reading an empty optional.
    if (!r.tete) return -1;
    const auto valeur = entete(*r.tete, nom);
    // stoi throws when the header is present but does not start with a number, which fails the
    // test.
    return valeur ? std::stoi(*valeur) : -1;
}
int connexion(const Recu& r) { return nombre(r, "x-connexion"); }

// The servers are on loopback: no proxy of the surroundings.
void sans_mandataire() {
    // libcurl reads http_proxy in lower case alone, hence no upper-case form for it in the list.
    // The variables must go before other threads run, since changing the environment is not
    // thread-safe.
    for (const char* nom : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(nom);
}

// The servers are shared by every test of the suite.
class ClientHttpCurlReel : public ::testing::Test {
protected:
    // Works in the order of the dependencies: directory, certificates, servers that load them,
    // then the client.
    static void SetUpTestSuite() {
        sans_mandataire();
        s_dossier = new test::DossierTemporaire();
        const fs::path d = s_dossier->chemin();
        // Created before the server that serves it starts; a later test adds its file while that
        // server is already running.
        fs::create_directories(d / "fichiers");
        const Paire feuille = emettre(autorite_essai(), d / "certificats", "localhost");
        // This certificate has the right names and an authority the client does not know, while
        // the next has a known authority and the wrong name, so a refusal has one possible cause.
        const Paire inconnue =
            emettre(nouvelle_autorite(d / "certificats", "autorite-inconnue"), d / "certificats", "localhost-inconnu");
        const Paire ailleurs = emettre(autorite_essai(), d / "certificats", "ailleurs", "DNS:ailleurs.test");
        s_https = new Serveur({"--tls", feuille.certificat, feuille.cle, "--dossier", d / "fichiers"});
        s_http = new Serveur({});
        s_inconnu = new Serveur({"--tls", inconnue.certificat, inconnue.cle});
        s_ailleurs = new Serveur({"--tls", ailleurs.certificat, ailleurs.cle});
        s_garde = new Serveur({"--tls", feuille.certificat, feuille.cle, "--garder"});
        // Same certificate and options as s_garde: the two origins differ by their port alone.
        s_garde_autre = new Serveur({"--tls", feuille.certificat, feuille.cle, "--garder"});
        auto client = creer_client_http_curl();
        if (!client) throw std::runtime_error(client.erreur());
        // Held through a pointer so that TearDownTestSuite decides when the client goes, instead
        // of leaving it to the destruction of static objects at exit.
        s_client = new std::shared_ptr<ClientHttp>(std::move(client).valeur());
    }
    static void TearDownTestSuite() {
        // The client's hold is released before the servers are killed, and the directory goes last
        // because servers were started on files inside it. Deleting a null pointer does nothing,
        // so a setup that stopped half-way can be torn down too.
        delete s_client;
        delete s_https;
        delete s_http;
        delete s_inconnu;
        delete s_ailleurs;
        delete s_garde;
        delete s_garde_autre;
        delete s_dossier;
    }

    static std::string https(const std::string& chemin) {
        return "https://localhost:" + std::to_string(s_https->port()) + chemin;
    }
    // Servers that keep their connections open between answers.
    static std::string garde(const std::string& chemin, const Serveur* serveur = s_garde) {
        // The default argument is evaluated at each call, so it gives the s_garde set by
        // SetUpTestSuite and not its initial null.
        return "https://localhost:" + std::to_string(serveur->port()) + chemin;
    }
    // One dereference reaches the shared_ptr, the second the client it holds.
    static ClientHttp& client() { return **s_client; }

    static inline test::DossierTemporaire* s_dossier = nullptr;
    static inline Serveur* s_https = nullptr;
    static inline Serveur* s_http = nullptr;
    static inline Serveur* s_inconnu = nullptr;
    static inline Serveur* s_ailleurs = nullptr;
    static inline Serveur* s_garde = nullptr;
    static inline Serveur* s_garde_autre = nullptr;
    static inline std::shared_ptr<ClientHttp>* s_client = nullptr;
};

// Runs one check over each way of ending a body (length, chunked, closing) and over unusual status
// lines. An error status is still a successful transfer: the 404 and 500 rows expect ok() and a
// readable body.
TEST_F(ClientHttpCurlReel, LaTeteEstLueUneFoisAvantLeCorpsQuelQueSoitLeStatut) {
    struct Cas {
        const char* nom;
        std::string chemin;
        int statut;
        std::string raison;
        // An unset length means none was announced and is not the same as 0: the chunked row
        // delivers 70000 bytes with no length, while the empty body announces 0.
        std::optional<std::uint64_t> longueur;
        std::size_t taille;
    };
    // The interim rows send a 103 or 100 before the real answer, and the head must be that of the
    // final 200. The 302 row points at a path that would give 9 bytes; expecting status 302 and an
    // empty body shows that it was not followed. The percent codes in the free reason are UTF-8
    // and must come back byte for byte.
    const std::vector<Cas> cas = {
        {"200 avec Content-Length", "taille=70000", 200, "OK", 70000, 70000},
        {"200 en chunked", "taille=70000&mode=chunked", 200, "OK", std::nullopt, 70000},
        {"200 jusqu'a la fermeture", "taille=70000&mode=fermeture", 200, "OK", std::nullopt, 70000},
        {"404 est une tete", "statut=404&taille=12", 404, "Not Found", 12, 12},
        {"500 est une tete", "statut=500&taille=3&mode=chunked", 500, "Internal Server Error", std::nullopt, 3},
        {"raison libre", "statut=418&raison=Le%20th%C3%A9%20est%20pr%C3%AAt", 418, "Le th\xc3\xa9 est pr\xc3\xaat", 0,
         0},
        {"raison vide", "statut=200&raison=&taille=1", 200, "", 1, 1},
        {"sans raison", "statut=503&sans_raison=1", 503, "", 0, 0},
        {"corps vide", "taille=0", 200, "OK", 0, 0},
        {"204 sans corps", "statut=204&mode=fermeture", 204, "No Content", std::nullopt, 0},
        {"reponse 103 intermediaire", "interim=103&taille=5", 200, "OK", 5, 5},
        {"reponse 100 intermediaire", "interim=100&taille=5&mode=chunked", 200, "OK", std::nullopt, 5},
        {"redirection non suivie", "statut=302&entete=Location:%2Freponse%3Ftaille%3D9", 302, "Found", 0, 0},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        const Recu r = recevoir(client(), requete(https("/reponse?" + k.chemin)));
        // Fatal, because the lines below dereference the result and the head.
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(r.tetes, 1);
        EXPECT_FALSE(r.corps_avant_tete);
        ASSERT_TRUE(r.tete);
        // The head returned at the end must be the one the callback saw earlier.
        attendre_tetes_egales(**r.resultat, *r.tete);
        EXPECT_EQ(r.tete->statut, k.statut);
        EXPECT_EQ(r.tete->raison, k.raison);
        EXPECT_EQ(r.tete->longueur, k.longueur);
        EXPECT_EQ(r.corps, motif(k.taille));
        // Nothing of an interim answer is in the head.
        EXPECT_FALSE(entete(*r.tete, "link"));
    }
}

// A HEAD answer can announce 70000 bytes and carry none. A client that waited for them would not
// finish normally, so success with an empty body shows that the length is reported without being
// expected.
TEST_F(ClientHttpCurlReel, HeadDonneLaTeteDeGetSansLeCorps) {
    struct Cas {
        const char* nom;
        std::string chemin;
        int statut;
        std::optional<std::uint64_t> longueur;
    };
    const std::vector<Cas> cas = {
        {"longueur annoncee", "taille=70000", 200, 70000},
        {"chunked annonce", "taille=70000&mode=chunked", 200, std::nullopt},
        {"404", "statut=404&taille=12", 404, 12},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        auto demande = requete(https("/reponse?" + k.chemin));
        demande.methode = MethodeHttp::Head;
        const Recu r = recevoir(client(), demande);
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(r.tetes, 1);
        ASSERT_TRUE(r.tete);
        EXPECT_EQ(r.tete->statut, k.statut);
        EXPECT_EQ(r.tete->longueur, k.longueur);
        // The server saw a HEAD, and the announced length was not awaited.
        EXPECT_EQ(entete(*r.tete, "x-methode"), "HEAD");
        EXPECT_EQ(r.corps, "");
    }
    // GET on the same path: the body, and no mark of HEAD.
    const Recu get = recevoir(client(), requete(https("/reponse?taille=70000")));
    ASSERT_TRUE(get.ok()) << get.erreur();
    EXPECT_FALSE(entete(*get.tete, "x-methode"));
    EXPECT_EQ(get.corps, motif(70000));
}

// Names are lowered, values keep their case and lose just the spaces around them: "  Valeur Mixte
// " becomes "Valeur Mixte". A repeated header stays as two entries in their places and is not
// merged.
TEST_F(ClientHttpCurlReel, LesNomsDEnTetesSontEnMinusculesDansLOrdreRecu) {
    const Recu r = recevoir(client(), requete(https("/reponse?taille=4"
                                                    "&entete=X-Premier:un"
                                                    "&entete=Content-Type:text/plain;%20charset=utf-8"
                                                    "&entete=X-MAJUSCULES:%20%20Valeur%20Mixte%20%20"
                                                    "&entete=x-premier:deux")));
    ASSERT_TRUE(r.ok()) << r.erreur();
    EntetesHttp vus;
    // Keeps the headers asked for in the URL, so those the server adds by itself do not disturb
    // the comparison of order.
    for (const auto& e : r.tete->entetes)
        if (e.first == "x-premier" || e.first == "content-type" || e.first == "x-majuscules") vus.push_back(e);
    EXPECT_EQ(vus, (EntetesHttp{{"x-premier", "un"},
                                {"content-type", "text/plain; charset=utf-8"},
                                {"x-majuscules", "Valeur Mixte"},
                                {"x-premier", "deux"}}));
    EXPECT_EQ(entete(*r.tete, "content-length"), "4");
    // This server announces that it closes after the answer; the session resumption test relies on
    // that to get a new connection for its second request.
    EXPECT_EQ(entete(*r.tete, "connection"), "close");
}

TEST_F(ClientHttpCurlReel, LesEntetesDeLaRequeteSontEnvoyesEtUneFinDeLigneRefusee) {
    auto demande = requete(https("/echo"));
    // The empty value is a special case: libcurl reads a header line with nothing after the colon
    // as an order to remove that header, so X-Vide must be passed in another form to reach the
    // server.
    demande.entetes = {{"Accept", "application/json"}, {"X-Vide", ""}, {"X-Essai", "a b"}};
    const Recu r = recevoir(client(), demande);
    ASSERT_TRUE(r.ok()) << r.erreur();
    // The newline in the searched text proves that the value ends there and nothing was appended
    // to it.
    EXPECT_NE(r.corps.find("Accept: application/json\n"), std::string::npos) << r.corps;
    EXPECT_NE(r.corps.find("X-Vide: \n"), std::string::npos) << r.corps;
    EXPECT_NE(r.corps.find("X-Essai: a b\n"), std::string::npos) << r.corps;

    // A header that would end its line and start another is not sent.
    PriseMuette prise;
    // A line break in the value, a line break in the name, and an empty name. Sent as it stands,
    // the first would reach the server as two headers, X-Essai and X-Plante.
    for (const EntetesHttp& entetes : {EntetesHttp{{"X-Essai", "a\r\nX-Plante: oui"}},
                                       EntetesHttp{{"X-Essai\r\nX-Plante", "oui"}}, EntetesHttp{{"", "vide"}}}) {
        auto injectee = requete("https://127.0.0.1:" + std::to_string(prise.port()) + "/");
        injectee.entetes = entetes;
        const Recu refus = recevoir(client(), injectee);
        ASSERT_FALSE(refus.ok());
        EXPECT_TRUE(refus.erreur().starts_with("en-tete de requete invalide")) << refus.erreur();
    }
    // Checked once after the three attempts: the refusal has to come before the client connects.
    EXPECT_FALSE(prise.connexion_recue());
}

// Brackets the 65536-byte limit on the head, with 50000 bytes of headers accepted and 70000
// refused. The refusal comes before the head callback, so a caller never sees a partial head.
TEST_F(ClientHttpCurlReel, LesEntetesDeLaReponseSontBornes) {
    const Recu grands = recevoir(client(), requete(https("/reponse?taille=3&entetes_octets=50000")));
    ASSERT_TRUE(grands.ok()) << grands.erreur();
    EXPECT_EQ(grands.corps, motif(3));

    const Recu trop = recevoir(client(), requete(https("/reponse?taille=3&entetes_octets=70000")));
    ASSERT_FALSE(trop.ok());
    EXPECT_EQ(trop.erreur(), "en-tetes de reponse trop longs (plus de 65536 octets)");
    EXPECT_EQ(trop.tetes, 0);
    EXPECT_TRUE(trop.corps.empty());
}

// Checks the limit from both sides, 200000 bytes accepted and 200001 refused, for the three
// framings: with Content-Length the excess can be known from the head, with the others just by
// counting bytes as they arrive.
TEST_F(ClientHttpCurlReel, LePlafondAccepteSaTailleExacteEtRefuseLOctetDeTrop) {
    struct Cas {
        const char* nom;
        std::size_t taille;
        const char* mode;
        // Zero is a real limit that admits an empty body and refuses one byte; no limit is
        // expressed by leaving octets_max unset.
        std::uint64_t plafond;
        bool accepte;
    };
    const std::vector<Cas> cas = {
        {"Content-Length egal", 200'000, "longueur", 200'000, true},
        {"Content-Length + 1", 200'001, "longueur", 200'000, false},
        {"chunked egal", 200'000, "chunked", 200'000, true},
        {"chunked + 1", 200'001, "chunked", 200'000, false},
        {"fermeture egale", 200'000, "fermeture", 200'000, true},
        {"fermeture + 1", 200'001, "fermeture", 200'000, false},
        {"fermeture bien au-dela", 5'000'000, "fermeture", 200'000, false},
        {"plafond nul, corps vide", 0, "chunked", 0, true},
        {"plafond nul, un octet", 1, "chunked", 0, false},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        auto demande = requete(https("/reponse?taille=" + std::to_string(k.taille) + "&mode=" + k.mode));
        demande.octets_max = k.plafond;
        const Recu r = recevoir(client(), demande);
        if (k.accepte) {
            ASSERT_TRUE(r.ok()) << r.erreur();
            EXPECT_EQ(r.corps, motif(k.taille));
            EXPECT_EQ(r.tetes, 1);
            EXPECT_EQ(r.depassements, 0);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.erreur(), "reponse trop grande (plus de " + std::to_string(k.plafond) + " octets)");
            // The overflow callback must run exactly once, however much data follows.
            EXPECT_EQ(r.depassements, 1);
            // How much arrives before the stop is left open, from nothing up to the limit, but
            // what was delivered must be the true beginning of the body; hence the pattern is
            // rebuilt at the received size.
            EXPECT_LE(r.corps.size(), k.plafond);
            EXPECT_EQ(r.corps, motif(r.corps.size()));
        }
    }
}

TEST_F(ClientHttpCurlReel, UneAnnulationFinitLeTransfertEnMoinsDeDeuxSecondes) {
    struct Cas {
        const char* nom;
        std::string chemin;
        std::size_t recus;  // body bytes before the pause
    };
    // The pauses last 30 seconds against a bound of two, so a transfer that ends in time was ended
    // by the cancellation. The three rows block it before the head, inside the body, and while
    // bytes trickle in.
    const std::vector<Cas> cas = {
        {"avant la tete", "pause_avant=30000&taille=10", 0},
        {"au milieu du corps", "taille=100000&apres=1000&pause_dans=30000", 1000},
        {"corps au goutte-a-goutte", "taille=1000&goutte=500", 0},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        AnnulationHttp annulation;
        std::optional<Horodatage::time_point> annulee_a;
        std::thread annuleur([&] {
            std::this_thread::sleep_for(600ms);
            // Noted before the call, so the measured time covers the whole reaction. The main
            // thread reads it after the join, which orders the two accesses.
            annulee_a = Horodatage::now();
            annulation.annuler();
        });
        const Recu r = recevoir(client(), requete(https("/reponse?" + k.chemin)), &annulation);
        const auto fin = Horodatage::now();
        // The join comes before the fatal checks: those return from the test, and destroying a
        // thread that is still joinable ends the program.
        annuleur.join();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), "transfert annule");
        EXPECT_LT(fin - *annulee_a, 2s);
        // Zero also marks the rows where the bytes received are not checked.
        if (k.recus > 0) {
            EXPECT_EQ(r.tetes, 1);
            EXPECT_EQ(r.corps, motif(k.recus));
        }
    }

    // Cancelled before it starts: no connection at all.
    PriseMuette prise;
    AnnulationHttp deja;
    deja.annuler();
    const Recu r = recevoir(client(), requete("https://127.0.0.1:" + std::to_string(prise.port()) + "/"), &deja);
    EXPECT_EQ(r.erreur(), "transfert annule");
    EXPECT_FALSE(prise.connexion_recue());
}

// The second row keeps receiving bytes and must still stop, which shows that the total delay is
// counted from the start of the request and is not renewed by activity.
TEST_F(ClientHttpCurlReel, LeDelaiTotalArreteUnServeurLent) {
    const std::vector<std::pair<const char*, std::string>> cas = {
        {"avant la tete", "pause_avant=20000&taille=10"},
        {"au goutte-a-goutte", "taille=200&goutte=100"},
    };
    for (const auto& [nom, chemin] : cas) {
        SCOPED_TRACE(nom);
        auto demande = requete(https("/reponse?" + chemin));
        demande.delai_total = 800ms;
        const auto debut = Horodatage::now();
        const Recu r = recevoir(client(), demande);
        const auto duree = Horodatage::now() - debut;
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.erreur().starts_with("delai depasse : ")) << r.erreur();
        // The floor, 100 ms below the delay to allow for timer slack, rules out a request that
        // failed early for another reason.
        EXPECT_GE(duree, 700ms);
        EXPECT_LT(duree, 3s);
    }
}

TEST_F(ClientHttpCurlReel, UnServeurInjoignableEchoueAvecSonDelaiDeConnexion) {
    // Connected by the kernel, the handshake never answered: the connection
    // time-out covers TLS.
    PriseMuette muette;
    auto demande = requete("https://127.0.0.1:" + std::to_string(muette.port()) + "/");
    demande.delai_connexion = 500ms;
    // With a zero total delay the request must still last at least 400 ms, so zero has to mean no
    // total limit, and what ends it is the 500 ms connection delay.
    demande.delai_total = 0ms;
    const auto debut = Horodatage::now();
    const Recu r = recevoir(client(), demande);
    const auto duree = Horodatage::now() - debut;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.erreur().starts_with("delai depasse : ")) << r.erreur();
    EXPECT_GE(duree, 400ms);
    EXPECT_LT(duree, 3s);

    // A closed port.
    int port = 0;
    {
        PriseMuette fermee;
        // The socket closes at the end of this block, leaving a port number on which nobody
        // listens, so the kernel refuses the connection at once.
        port = fermee.port();
    }
    const Recu refus = recevoir(client(), requete("https://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(refus.ok());
    EXPECT_TRUE(refus.erreur().starts_with("connexion impossible : ")) << refus.erreur();
}

TEST_F(ClientHttpCurlReel, HttpSimpleNEstAdmisQueHorsHttpsSeulement) {
    // Without HTTPS only, plain HTTP is fetched.
    auto simple = requete("http://127.0.0.1:" + std::to_string(s_http->port()) + "/reponse?taille=20");
    simple.https_seulement = false;
    const Recu admis = recevoir(client(), simple);
    ASSERT_TRUE(admis.ok()) << admis.erreur();
    EXPECT_EQ(admis.corps, motif(20));

    // Refused before any connection is made.
    PriseMuette prise;
    const std::string port = std::to_string(prise.port());
    struct Cas {
        std::string url;
        bool https_seulement;
    };
    // The upper-case row shows that the scheme is recognised whatever its case. The ftp and gopher
    // rows have https_seulement off and are refused all the same: the option admits plain HTTP,
    // not other protocols.
    const std::vector<Cas> refuses = {
        {"http://127.0.0.1:" + port + "/", true},
        {"HTTP://127.0.0.1:" + port + "/", true},
        {"ftp://127.0.0.1:" + port + "/", false},
        {"gopher://127.0.0.1:" + port + "/", false},
    };
    for (const auto& k : refuses) {
        SCOPED_TRACE(k.url);
        auto demande = requete(k.url);
        demande.https_seulement = k.https_seulement;
        // The socket never answers, so if one of these went out it would end after 3 seconds with
        // a time-out message, which the prefix check below rejects.
        demande.delai_total = 3s;
        const Recu r = recevoir(client(), demande);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.erreur().starts_with("protocole refuse : ")) << r.erreur();
    }
    EXPECT_FALSE(prise.connexion_recue());
}

TEST_F(ClientHttpCurlReel, SeulsLesCertificatsDeConfiancePourCeNomSontAcceptes) {
    struct Cas {
        const char* nom;
        std::string url;
        bool accepte;
    };
    const auto url = [](const Serveur* s, const char* hote) {
        return "https://" + std::string(hote) + ":" + std::to_string(s->port()) + "/reponse?taille=5";
    };
    // The first two rows reach the same server by name and by address, since its certificate lists
    // both. Each refused row breaks one condition, the authority or the name.
    const std::vector<Cas> cas = {
        {"autorite d'essai, nom", url(s_https, "localhost"), true},
        {"autorite d'essai, adresse", url(s_https, "127.0.0.1"), true},
        {"autorite inconnue", url(s_inconnu, "localhost"), false},
        {"autre nom que celui du certificat", url(s_ailleurs, "localhost"), false},
        {"autre adresse que celle du certificat", url(s_ailleurs, "127.0.0.1"), false},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        const Recu r = recevoir(client(), requete(k.url));
        if (k.accepte) {
            ASSERT_TRUE(r.ok()) << r.erreur();
            EXPECT_EQ(r.corps, motif(5));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(r.erreur().starts_with("certificat du serveur refuse : ")) << r.erreur();
            // The refusal happens during the TLS handshake, before there is an HTTP answer to
            // read.
            EXPECT_EQ(r.tetes, 0);
        }
    }
}

// Streams 8 MiB through an incremental hash instead of recevoir, so the received body is not kept
// in memory. Random content reveals lost, repeated or reordered pieces that a periodic pattern
// might hide.
TEST_F(ClientHttpCurlReel, LeFluxEstReassembleALIdentique) {
    std::string aleatoire(8 * 1024 * 1024, '\0');
    std::mt19937_64 generateur(std::random_device{}());
    // Fills eight bytes per step. The size is a multiple of 8, so 1048576 steps cover it with no
    // tail left at zero.
    for (std::size_t i = 0; i + 8 <= aleatoire.size(); i += 8) {
        const std::uint64_t v = generateur();
        std::memcpy(aleatoire.data() + i, &v, 8);
    }
    test::ecrire(*s_dossier / "fichiers/aleatoire.bin", aleatoire);
    const Sha256 attendu = sha256(aleatoire);
    for (const char* mode : {"longueur", "chunked"}) {
        SCOPED_TRACE(mode);
        Sha256Progressif empreinte;
        std::uint64_t octets = 0;
        std::size_t morceaux = 0;
        RappelsHttp rappels;
        rappels.sur_morceau = [&](std::string_view m) {
            empreinte.ajouter(m);
            octets += m.size();
            ++morceaux;
        };
        auto demande = requete(https("/fichiers/aleatoire.bin?mode=" + std::string(mode)));
        // Set to the exact size, so this large transfer also passes with no byte to spare under
        // its limit.
        demande.octets_max = aleatoire.size();
        const auto tete = client().obtenir(demande, rappels);
        ASSERT_TRUE(tete.ok()) << tete.erreur();
        EXPECT_EQ(tete->statut, 200);
        EXPECT_EQ(octets, aleatoire.size());
        // More than one piece shows that the body is handed over as it arrives and not gathered
        // first.
        EXPECT_GT(morceaux, 1u);
        EXPECT_EQ(empreinte.finir(), attendu);
    }
}

// The server announces 100000 bytes and stops after 500. Those 500 have already gone through the
// callback when the error comes, so a caller must judge a body by the result and not by the pieces
// received.
TEST_F(ClientHttpCurlReel, UnCorpsTronqueEstUneErreur) {
    const std::vector<std::pair<const char*, std::string>> cas = {
        {"Content-Length", "taille=100000&tronquer=500"},
        {"chunked", "taille=100000&mode=chunked&tronquer=500"},
    };
    for (const auto& [nom, chemin] : cas) {
        SCOPED_TRACE(nom);
        const Recu r = recevoir(client(), requete(https("/reponse?" + chemin)));
        ASSERT_FALSE(r.ok());
        // The text depends on how the body was framed, so it is only required to exist.
        EXPECT_FALSE(r.erreur().empty());
        EXPECT_EQ(r.corps, motif(500));
    }
}

// libcurl is a C library through which an exception must not unwind, so the client has to catch it
// inside the callback, stop the transfer and return its message as an ordinary error.
TEST_F(ClientHttpCurlReel, UneExceptionDUnRappelArreteLeTransfertSansTraverserLibcurl) {
    const std::vector<std::pair<const char*, bool>> cas = {{"sur_tete", true}, {"sur_morceau", false}};
    for (const auto& [nom, dans_tete] : cas) {
        SCOPED_TRACE(nom);
        int morceaux = 0;
        RappelsHttp rappels;
        // The init-capture gives the lambda its own copy of the structured binding.
        rappels.sur_tete = [&, dans_tete = dans_tete](const TeteHttp&) {
            if (dans_tete) throw std::runtime_error("plus de place");
        };
        rappels.sur_morceau = [&](std::string_view) {
            // Counted before the throw, so a value of 1 means that the callback ran once and was
            // not called again for the rest of the million bytes.
            ++morceaux;
            throw std::runtime_error("plus de place");
        };
        auto demande = requete(https("/reponse?taille=1000000"));
        const auto r = client().obtenir(demande, rappels);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), "transfert interrompu par une erreur interne : plus de place");
        // When the head callback throws, no body may follow, hence 0.
        EXPECT_EQ(morceaux, dans_tete ? 0 : 1);
    }
    // Also when the head of an empty body is handed over at the end.
    RappelsHttp rappels;
    rappels.sur_tete = [](const TeteHttp&) { throw std::runtime_error("tete refusee"); };
    // With no body there is no first piece to trigger the head, so this exception arises on a
    // different path from the one above.
    const auto vide = client().obtenir(requete(https("/reponse?taille=0")), rappels);
    ASSERT_FALSE(vide.ok());
    EXPECT_EQ(vide.erreur(), "transfert interrompu par une erreur interne : tete refusee");
}

// ---- connections, TLS sessions and threads ----

TEST_F(ClientHttpCurlReel, UneConnexionGardeeSertLaRequeteSuivanteSansRienPorterDeLaPrecedente) {
    // The first answer sets a cookie; the request sent credentials.
    auto premiere = requete(garde("/reponse?taille=10&entete=Set-Cookie:jeton%3Dsecret%3B%20Path%3D%2F"));
    // These headers belong to this request alone; the echo below would show them if the client
    // kept them on the handle it reuses.
    premiere.entetes = {{"Authorization", "Bearer jeton-de-la-page"}, {"X-Secret", "a"}};
    const Recu r1 = recevoir(client(), premiere);
    ASSERT_TRUE(r1.ok()) << r1.erreur();
    EXPECT_EQ(entete(*r1.tete, "set-cookie"), "jeton=secret; Path=/");

    // The next request on that connection carries none of it.
    const Recu r2 = recevoir(client(), requete(garde("/echo")));
    ASSERT_TRUE(r2.ok()) << r2.erreur();
    // Same connection, next request number: without this the absence of the cookie and headers
    // would prove nothing about reuse.
    EXPECT_EQ(connexion(r2), connexion(r1));
    EXPECT_EQ(nombre(r2, "x-requete"), nombre(r1, "x-requete") + 1);
    for (const char* absent : {"Cookie", "jeton", "Authorization", "X-Secret"})
        EXPECT_EQ(r2.corps.find(absent), std::string::npos) << absent << " dans\n" << r2.corps;

    // A HEAD announcing a body leaves nothing to read on the connection.
    auto tete = requete(garde("/reponse?taille=70000"));
    tete.methode = MethodeHttp::Head;
    const Recu r3 = recevoir(client(), tete);
    ASSERT_TRUE(r3.ok()) << r3.erreur();
    const Recu r4 = recevoir(client(), requete(garde("/reponse?taille=5")));
    ASSERT_TRUE(r4.ok()) << r4.erreur();
    EXPECT_EQ(r4.corps, motif(5));
    EXPECT_EQ(connexion(r3), connexion(r1));
    EXPECT_EQ(connexion(r4), connexion(r1));
    // If the first answer was request n on its connection, the echo was n+1, the HEAD n+2 and this
    // one n+3, so no other request slipped in between.
    EXPECT_EQ(nombre(r4, "x-requete"), nombre(r1, "x-requete") + 3);
}

// Four rounds alternate between two ports. A client that kept a single connection would have to
// open a new one at each switch, and the numbers would change.
TEST_F(ClientHttpCurlReel, DeuxOriginesEnAlternanceGardentChacuneSaConnexion) {
    std::optional<int> a;
    std::optional<int> b;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Recu ra = recevoir(client(), requete(garde("/reponse?taille=3")));
        const Recu rb = recevoir(client(), requete(garde("/reponse?taille=4", s_garde_autre)));
        ASSERT_TRUE(ra.ok()) << ra.erreur();
        ASSERT_TRUE(rb.ok()) << rb.erreur();
        EXPECT_EQ(ra.corps, motif(3));
        EXPECT_EQ(rb.corps, motif(4));
        // Taken from the first round instead of being fixed, because earlier tests may have left
        // connections open on these servers.
        if (!a) a = connexion(ra), b = connexion(rb);
        EXPECT_EQ(connexion(ra), *a);
        EXPECT_EQ(connexion(rb), *b);
    }
}

TEST_F(ClientHttpCurlReel, UnTransfertArreteSurUneConnexionGardeeLaFermeEtLaSuivanteRecoitSonCorps) {
    struct Cas {
        const char* nom;
        std::string chemin;
        std::optional<std::uint64_t> plafond;
        Duree delai_total;
        bool annuler;
        std::string erreur;  // its beginning
    };
    // The four rows stop a transfer by size, by time before and within the body, and by
    // cancellation. The limits not under test stay wide, 60 seconds against 800 ms, so the
    // expected message names the real cause.
    const std::vector<Cas> cas = {
        {"corps plafonne", "taille=100000", 1000, Duree{60'000}, false, "reponse trop grande (plus de 1000 octets)"},
        {"reponse figee avant la tete", "pause_avant=20000&taille=10", std::nullopt, Duree{800}, false,
         "delai depasse : "},
        {"corps fige", "taille=100000&apres=1000&pause_dans=20000", std::nullopt, Duree{800}, false,
         "delai depasse : "},
        {"annulation au milieu du corps", "taille=100000&apres=1000&pause_dans=30000", std::nullopt, Duree{60'000},
         true, "transfert annule"},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        // Makes sure that a kept connection exists and gives its number as the starting point for
        // the checks after the stop.
        const Recu avant = recevoir(client(), requete(garde("/reponse?taille=7")));
        ASSERT_TRUE(avant.ok()) << avant.erreur();

        auto demande = requete(garde("/reponse?" + k.chemin));
        demande.octets_max = k.plafond;
        demande.delai_total = k.delai_total;
        AnnulationHttp annulation;
        // The thread is started for each row and returns at once when there is nothing to cancel,
        // so the join below needs no condition.
        std::thread annuleur([&] {
            if (!k.annuler) return;
            std::this_thread::sleep_for(600ms);
            annulation.annuler();
        });
        const auto debut = Horodatage::now();
        const Recu arrete = recevoir(client(), demande, &annulation);
        const auto duree = Horodatage::now() - debut;
        annuleur.join();
        ASSERT_FALSE(arrete.ok());
        EXPECT_TRUE(arrete.erreur().starts_with(k.erreur)) << arrete.erreur();
        EXPECT_LT(duree, 3s);

        // The stopped transfer went out on the kept connection and closed
        // it: the next request opens the server's next connection, and
        // nothing left of the stopped body is read as its answer.
        const Recu apres = recevoir(client(), requete(garde("/reponse?taille=300")));
        ASSERT_TRUE(apres.ok()) << apres.erreur();
        EXPECT_EQ(apres.corps, motif(300));
        EXPECT_EQ(connexion(apres), connexion(avant) + 1);
        // Request number 1 confirms that the connection is new; its number alone would not show
        // who used it before.
        EXPECT_EQ(nombre(apres, "x-requete"), 1);
    }
}

TEST_F(ClientHttpCurlReel, UneConnexionQueLeServeurAFermeeNEstPasReprise) {
    // The answer is complete but the server then closes without saying so, so the client can learn
    // of it just by looking at the socket before reuse.
    const Recu r1 = recevoir(client(), requete(garde("/reponse?taille=5&fermer_en_silence=1")));
    ASSERT_TRUE(r1.ok()) << r1.erreur();
    // Leaves the closing time to reach the client; sooner, the connection could still look usable.
    std::this_thread::sleep_for(200ms);
    const Recu r2 = recevoir(client(), requete(garde("/reponse?taille=6")));
    ASSERT_TRUE(r2.ok()) << r2.erreur();
    EXPECT_EQ(r2.corps, motif(6));
    EXPECT_EQ(connexion(r2), connexion(r1) + 1);
}

TEST_F(ClientHttpCurlReel, UneNouvelleConnexionRepriendLaSessionTlsMemeDepuisUneAutrePoignee) {
    // A server that closes every connection: the second request makes a
    // new one, which resumes the first one's session.
    const Recu r1 = recevoir(client(), requete(https("/reponse?taille=3")));
    const Recu r2 = recevoir(client(), requete(https("/reponse?taille=3")));
    ASSERT_TRUE(r1.ok()) << r1.erreur();
    ASSERT_TRUE(r2.ok()) << r2.erreur();
    // The first request may itself have resumed a session left by another test, so just the second
    // one is checked for resumption.
    EXPECT_NE(connexion(r2), connexion(r1));
    EXPECT_EQ(nombre(r2, "x-reprise-tls"), 1);

    // A server no handle has met yet. While one request holds the
    // connection made by the first, another runs at the same time, so on
    // another handle and a connection of its own: that one resumes the
    // session the first handshake left.
    test::DossierTemporaire dossier;
    const Paire feuille = emettre(autorite_essai(), dossier / "certificats", "localhost");
    // Runs on a port of its own, so no session can exist for it yet and the first handshake must
    // be a full one. Declared after dossier, it is destroyed before it, so the server ends while
    // its certificate directory is still there.
    Serveur neuf({"--tls", feuille.certificat, feuille.cle, "--garder"});
    const auto url = [&](const std::string& requete) { return garde("/reponse?" + requete, &neuf); };
    const Recu premiere = recevoir(client(), requete(url("taille=3")));
    ASSERT_TRUE(premiere.ok()) << premiere.erreur();
    EXPECT_EQ(nombre(premiere, "x-reprise-tls"), 0);

    Recu lente;
    // The 1500 ms pause keeps this request open while the next starts 300 ms later, so the two
    // overlap and cannot share one HTTP/1 connection.
    std::thread fil([&] { lente = recevoir(client(), requete(url("taille=3&pause_avant=1500"))); });
    std::this_thread::sleep_for(300ms);
    const Recu pendant = recevoir(client(), requete(url("taille=4")));
    // lente is written by the other thread, so it is read after this join; joining first also
    // keeps a fatal check from leaving with the thread still running.
    fil.join();
    ASSERT_TRUE(lente.ok()) << lente.erreur();
    ASSERT_TRUE(pendant.ok()) << pendant.erreur();
    // Whichever of the two took the first handle.
    const Recu& gardee = connexion(lente) == connexion(premiere) ? lente : pendant;
    // Compares addresses, not contents, to pick whichever of the two is not gardee.
    const Recu& nouvelle = &gardee == &lente ? pendant : lente;
    EXPECT_EQ(connexion(gardee), connexion(premiere));
    EXPECT_NE(connexion(nouvelle), connexion(premiere));
    EXPECT_EQ(nombre(nouvelle, "x-reprise-tls"), 1);
}

TEST_F(ClientHttpCurlReel, QuatreFilsDeCinquanteRequetesRecoiventChacunLeursReponses) {
    // Each thread mixes a server that keeps its connections and one that
    // closes them (a TLS session resumed at each request), bodies of
    // sizes of its own, and headers of its own echoed back.
    constexpr int kFils = 4;
    constexpr int kRequetes = 50;
    // Both vectors have their final size before the threads start and thread f touches element f
    // alone, so no lock is needed.
    std::vector<std::vector<std::string>> fautes(kFils);
    std::vector<std::set<int>> connexions_gardees(kFils);
    std::vector<std::thread> fils;
    // f is captured by value, since the loop goes on changing it while the threads run.
    for (int f = 0; f < kFils; ++f)
        fils.emplace_back([&, f] {
            for (int i = 0; i < kRequetes; ++i) {
                const std::string marque = std::to_string(f) + "-" + std::to_string(i);
                // No two requests share a size: i adds at most 49 * 131 = 6419, less than the 7001
                // between threads. For f = 1 and i = 2 it is 1 + 7001 + 262 = 7264, so a body
                // delivered to the wrong request is caught by its length alone.
                const std::size_t taille = 1 + static_cast<std::size_t>(f) * 7001 + static_cast<std::size_t>(i) * 131;
                // Two requests out of three go to the server that keeps connections, which makes
                // 34 of the 50 in a thread.
                const bool gardee = i % 3 != 2;
                // Faults are noted per thread and compared after the join, with the thread and
                // request numbers to find them by.
                const auto faute = [&](const std::string& quoi) { fautes[f].push_back(marque + " : " + quoi); };
                // One request in five, starting with i = 4, tests the headers sent; the others
                // test the body and the header received.
                if (i % 5 == 4) {
                    auto demande = requete(gardee ? garde("/echo") : https("/echo"));
                    demande.entetes = {{"X-Marque", marque}};
                    const Recu r = recevoir(client(), demande);
                    // The marker must be there with this request's value, and its first and last
                    // positions must coincide: a second one would be a header left over from
                    // another request.
                    if (!r.ok())
                        faute(r.erreur());
                    else if (r.corps.find("X-Marque: " + marque + "\n") == std::string::npos ||
                             r.corps.find("X-Marque") != r.corps.rfind("X-Marque"))
                        faute("echo " + r.corps);
                    // A failed request may add -1 to the set; its error is already in fautes.
                    if (gardee) connexions_gardees[f].insert(connexion(r));
                    continue;
                }
                const std::string chemin = "/reponse?taille=" + std::to_string(taille) + "&entete=X-Marque:" + marque;
                const Recu r = recevoir(client(), requete(gardee ? garde(chemin) : https(chemin)));
                if (!r.ok())
                    faute(r.erreur());
                else if (r.corps != motif(taille))
                    faute("corps de " + std::to_string(r.corps.size()) + " octets");
                else if (entete(*r.tete, "x-marque") != marque)
                    faute("tete d'une autre requete");
                if (gardee) connexions_gardees[f].insert(connexion(r));
            }
        });
    for (auto& f : fils) f.join();
    std::set<int> toutes;
    for (int f = 0; f < kFils; ++f) {
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the faults themselves.
        EXPECT_EQ(fautes[f], std::vector<std::string>{}) << "fil " << f;
        // The sets are merged because threads may use the same connection in turn. The bound is 2
        // * 4 = 8 distinct numbers for 4 * 34 = 136 requests.
        toutes.insert(connexions_gardees[f].begin(), connexions_gardees[f].end());
    }
    // About 130 requests to the server that keeps its connections went out
    // on a few of them, not one each.
    EXPECT_LE(toutes.size(), 2u * kFils);
}

// ---- the system's roots (through lancer_racines.sh only) ----

// RACINE_SYSTEME_ESSAI names the directory of the stand-in root
// (racine.pem, racine.key) that the script mounted, alone, over the
// system's certificate directory.
TEST(RacinesSysteme, LesRacinesDuSystemeRestentDeConfianceAvecLAutoriteDEssai) {
    // The skip returns from the test, so the null pointer is not used to build the paths below.
    const char* dossier_racine = std::getenv("RACINE_SYSTEME_ESSAI");
    if (dossier_racine == nullptr) GTEST_SKIP() << "lance hors de lancer_racines.sh";
    // Repeated here because this test does not use the fixture whose setup does the same.
    sans_mandataire();
    const Paire racine{fs::path(dossier_racine) / "racine.pem", fs::path(dossier_racine) / "racine.key"};
    // The stand-in is what libcurl reads as the system's bundle.
    ASSERT_EQ(test::lire("/etc/ssl/certs/ca-certificates.crt"), test::lire(racine.certificat));

    test::DossierTemporaire dossier;
    // The three certificates carry the same host names and differ by their authority, so the
    // outcome depends on the roots alone.
    const Paire par_le_systeme = emettre(racine, dossier / "certificats", "systeme");
    const Paire par_l_essai = emettre(autorite_essai(), dossier / "certificats", "essai");
    const Paire par_un_inconnu =
        emettre(nouvelle_autorite(dossier / "certificats", "inconnue"), dossier / "certificats", "inconnu");
    Serveur systeme({"--tls", par_le_systeme.certificat, par_le_systeme.cle});
    Serveur essai({"--tls", par_l_essai.certificat, par_l_essai.cle});
    Serveur inconnu({"--tls", par_un_inconnu.certificat, par_un_inconnu.cle});
    // A client of its own, made while the replaced system bundle is in place, rather than the one
    // shared by the other suite.
    auto client = creer_client_http_curl();
    ASSERT_TRUE(client.ok()) << client.erreur();

    const auto obtenir = [&](const Serveur& s) {
        return recevoir(**client, requete("https://localhost:" + std::to_string(s.port()) + "/reponse?taille=3"));
    };
    // The system's root and the test authority must work in the same client: adding the second
    // must not replace the first. The unknown authority then shows that verification is still
    // active.
    const Recu du_systeme = obtenir(systeme);
    EXPECT_TRUE(du_systeme.ok()) << du_systeme.erreur();
    const Recu d_essai = obtenir(essai);
    EXPECT_TRUE(d_essai.ok()) << d_essai.erreur();
    const Recu d_inconnu = obtenir(inconnu);
    ASSERT_FALSE(d_inconnu.ok());
    EXPECT_TRUE(d_inconnu.erreur().starts_with("certificat du serveur refuse : ")) << d_inconnu.erreur();
}

}  // namespace
}  // namespace pondhaven
