/*
 * Runs a Unix socket server in threads of the test process, and builds and checks the frames
 * exchanged with it. One thread accepts connections and starts a servant thread for each; a
 * servant reads a frame, records it, wakes the waiting tests, then asks the current responder for
 * the bytes to write back. Recorded frames, counters, the responder and open descriptors share one
 * mutex, while the stop flag and the write mode are atomics. Blocking loops poll in 20 ms slices
 * so that they notice the stop flag.
 */
#include "serveur_discord.hpp"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "discord_presence/socket_unix.hpp"

namespace pondhaven::test {

namespace {

// Lowest byte first whatever the host order: 258 (0x0102) is appended as 02 01 00 00.
void ajouter_u32(std::string& sortie, std::uint32_t valeur) {
    for (int i = 0; i < 4; ++i) sortie.push_back(static_cast<char>((valeur >> (8 * i)) & 0xFF));
}

// Starts from the last byte so that the first ends up lowest: 02 01 00 00 gives 258. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher bits.
std::uint32_t u32(const char* octets) {
    std::uint32_t valeur = 0;
    for (int i = 3; i >= 0; --i) valeur = (valeur << 8) | static_cast<unsigned char>(octets[i]);
    return valeur;
}

// Reads exactly `taille` bytes, giving up when the peer closes or the server stops.
bool lire(int descripteur, char* destination, std::size_t taille, const std::atomic<bool>& arret) {
    std::size_t lus = 0;
    // A stream socket may deliver a frame in pieces, so bytes accumulate until the count is
    // reached. With `taille` at 0 the loop is skipped and an empty payload succeeds without
    // waiting for data.
    while (lus < taille) {
        pollfd attente{descripteur, POLLIN, 0};
        const int pret = ::poll(&attente, 1, 20);
        if (arret) return false;
        // A timeout (0) and a poll error (negative) both lead to another try, after the stop flag
        // has been looked at.
        if (pret <= 0) continue;
        const ssize_t n = ::recv(descripteur, destination + lus, taille - lus, 0);
        if (n <= 0) return false;
        lus += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// The length field counts payload bytes only, not the header: opcode 1 with "{}" gives 01 00 00 00
// 02 00 00 00 followed by the two characters, 10 bytes in all.
std::string trame_brute(std::uint32_t opcode, const std::string& charge) {
    std::string sortie = trame_avec_longueur(opcode, static_cast<std::uint32_t>(charge.size()));
    return sortie + charge;
}

// Header alone, so the announced length need not match what follows it.
std::string trame_avec_longueur(std::uint32_t opcode, std::uint32_t longueur) {
    std::string sortie;
    ajouter_u32(sortie, opcode);
    ajouter_u32(sortie, longueur);
    return sortie;
}

bool est_uuid_v4_minuscule(const std::string& texte) {
    if (texte.size() != 36) return false;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        const char c = texte[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 holds the version digit and index 19 the variant, whose two top bits must be 10,
    // hence 8, 9, a or b.
    return texte[14] == '4' && std::string_view("89ab").find(texte[19]) != std::string_view::npos;
}

// Searches the text rather than parsing it, so the rest of the payload stays byte for byte
// comparable, key order included. The key must be written without a space after the colon. On
// failure the payload comes back with a reason appended, which shows up in a failed comparison,
// and `nonce` is left untouched.
std::string sans_nonce(const std::string& charge, std::string* nonce) {
    const std::string cle = R"("nonce":")";
    const std::size_t debut = charge.find(cle);
    if (debut == std::string::npos) return charge + " (sans nonce)";
    const std::size_t valeur = debut + cle.size();
    const std::size_t fin = charge.find('"', valeur);
    if (fin == std::string::npos) return charge + " (nonce mal forme)";
    const std::string trouve = charge.substr(valeur, fin - valeur);
    if (!est_uuid_v4_minuscule(trouve)) return charge + " (nonce qui n'est pas un UUID v4)";
    if (nonce) *nonce = trouve;
    return charge.substr(0, valeur) + "<nonce>" + charge.substr(fin);
}

Reponse reponse_ordinaire(const TrameRecue& trame) {
    switch (trame.opcode) {
        case 0:
            return {trame_brute(1, R"({"cmd":"DISPATCH","data":{"v":1,"config":{"api_endpoint":"//discord.test/api"},)"
                                   R"("user":{"id":"1","username":"essai"}},"evt":"READY","nonce":null})"),
                    false};
        case 1: {
            // With exceptions turned off, malformed JSON yields a discarded value; is_object() is
            // then false and the acknowledgement goes out without a nonce.
            const auto commande = nlohmann::json::parse(trame.charge, nullptr, false);
            nlohmann::json ack{{"cmd", "SET_ACTIVITY"}, {"data", nullptr}, {"evt", nullptr}};
            if (commande.is_object() && commande.contains("nonce")) ack["nonce"] = commande["nonce"];
            return {trame_brute(1, ack.dump()), false};
        }
        default:
            return {"", true};
    }
}

ServeurDiscord::ServeurDiscord(std::string chemin, std::function<std::int64_t()> instant)
    : m_chemin(std::move(chemin)), m_instant(std::move(instant)) {
    std::filesystem::create_directories(std::filesystem::path(m_chemin).parent_path());
    m_ecoute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    // An equal length is refused too, because the copy below includes the terminating zero.
    if (m_chemin.size() >= sizeof adresse.sun_path) throw std::runtime_error("chemin de socket trop long");
    std::memcpy(adresse.sun_path, m_chemin.c_str(), m_chemin.size() + 1);
    if (::bind(m_ecoute, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || ::listen(m_ecoute, 8) != 0) {
        throw std::runtime_error("ecoute impossible sur " + m_chemin + " : " + std::strerror(errno));
    }
    // Started last, once the socket is listening: a client can connect as soon as the constructor
    // returns.
    m_accepteur = std::thread([this] { accepter(); });
}

ServeurDiscord::~ServeurDiscord() {
    m_arret = true;
    // The acceptor goes first because it is the one that appends to m_servants; once it has ended,
    // the vector can be walked without a lock.
    m_accepteur.join();
    for (std::thread& servant : m_servants) servant.join();
    ::close(m_ecoute);
    ::unlink(m_chemin.c_str());
}

void ServeurDiscord::definir_repondeur(Repondeur repondeur) {
    std::lock_guard verrou(m_mutex);
    m_repondeur = std::move(repondeur);
}

void ServeurDiscord::accepter() {
    while (!m_arret) {
        pollfd attente{m_ecoute, POLLIN, 0};
        if (::poll(&attente, 1, 20) <= 0) continue;
        const int client = ::accept4(m_ecoute, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int numero = 0;
        {
            std::lock_guard verrou(m_mutex);
            numero = ++m_connexions;
            ++m_ouvertes;
            // Registered and counted before the servant starts, so its cleanup finds the entry to
            // erase and m_ouvertes cannot drop below zero.
            m_descripteurs[numero] = client;
        }
        // Servants are joined only in the destructor, after the acceptor stops.
        m_servants.emplace_back([this, client, numero] { servir(client, numero); });
    }
}

void ServeurDiscord::ecrire(int descripteur, const std::string& octets) const {
    if (m_octet_par_octet) {
        for (char octet : octets) {
            // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a
            // SIGPIPE that would end the test binary.
            if (::send(descripteur, &octet, 1, MSG_NOSIGNAL) != 1) return;
            if (m_arret) return;
            std::this_thread::sleep_for(m_pause_octet.load());
        }
        return;
    }
    std::size_t envoyes = 0;
    while (envoyes < octets.size()) {
        const ssize_t n = ::send(descripteur, octets.data() + envoyes, octets.size() - envoyes, MSG_NOSIGNAL);
        if (n <= 0) return;
        envoyes += static_cast<std::size_t>(n);
    }
}

void ServeurDiscord::servir(int descripteur, int numero) {
    while (!m_arret) {
        char entete[8];
        if (!lire(descripteur, entete, sizeof entete, m_arret)) break;
        TrameRecue trame;
        trame.connexion = numero;
        trame.opcode = u32(entete);
        trame.charge.resize(u32(entete + 4));
        if (!lire(descripteur, trame.charge.data(), trame.charge.size(), m_arret)) break;
        trame.brut = std::string(entete, sizeof entete) + trame.charge;
        trame.instant = m_instant ? m_instant() : 0;
        Repondeur repondeur;
        {
            std::lock_guard verrou(m_mutex);
            m_trames.push_back(trame);
            // Copied under the lock but called outside it, so a responder may itself call trames()
            // or definir_repondeur() without deadlock. A replacement applies from the next frame
            // recorded.
            repondeur = m_repondeur;
        }
        m_cv.notify_all();
        const Reponse reponse = repondeur(trame);
        ecrire(descripteur, reponse.octets);
        if (reponse.fermer_apres) break;
    }
    {
        // Erasing and closing under one lock keeps octets_non_lus() from querying a descriptor
        // already closed or reused by another connection.
        std::lock_guard verrou(m_mutex);
        m_descripteurs.erase(numero);
        ::close(descripteur);
        --m_ouvertes;
    }
    m_cv.notify_all();
}

std::vector<TrameRecue> ServeurDiscord::trames() const {
    std::lock_guard verrou(m_mutex);
    return m_trames;
}

std::vector<TrameRecue> ServeurDiscord::trames_opcode(std::uint32_t opcode) const {
    std::vector<TrameRecue> choisies;
    // trames() returns a copy, so filtering runs without holding the mutex.
    for (const TrameRecue& t : trames()) {
        if (t.opcode == opcode) choisies.push_back(t);
    }
    return choisies;
}

std::vector<TrameRecue> ServeurDiscord::trames_de(int connexion) const {
    std::vector<TrameRecue> choisies;
    for (const TrameRecue& t : trames()) {
        if (t.connexion == connexion) choisies.push_back(t);
    }
    return choisies;
}

bool ServeurDiscord::attendre_opcode_sur(int connexion, std::uint32_t opcode) const {
    std::unique_lock verrou(m_mutex);
    // The predicate scans the whole record, so a frame received before the call counts and returns
    // at once. False means five seconds passed without a match.
    return m_cv.wait_for(verrou, std::chrono::seconds(5), [&] {
        for (const TrameRecue& t : m_trames) {
            if (t.connexion == connexion && t.opcode == opcode) return true;
        }
        return false;
    });
}

int ServeurDiscord::connexions() const {
    std::lock_guard verrou(m_mutex);
    return m_connexions;
}

bool ServeurDiscord::attendre_trames(std::size_t n) const {
    std::unique_lock verrou(m_mutex);
    return m_cv.wait_for(verrou, std::chrono::seconds(5), [&] { return m_trames.size() >= n; });
}

bool ServeurDiscord::attendre_deconnexions() const {
    std::unique_lock verrou(m_mutex);
    // Also true at once when no connection has been accepted yet, since the count starts at zero.
    return m_cv.wait_for(verrou, std::chrono::seconds(5), [&] { return m_ouvertes == 0; });
}

std::optional<int> ServeurDiscord::octets_non_lus(int connexion) const {
    std::lock_guard verrou(m_mutex);
    const auto trouve = m_descripteurs.find(connexion);
    if (trouve == m_descripteurs.end()) return std::nullopt;
    // On a Unix stream socket, what was sent stays charged to the sender
    // until the peer reads it.
    int octets = 0;
    if (::ioctl(trouve->second, SIOCOUTQ, &octets) != 0) return std::nullopt;
    return octets;
}

ContexteIpc contexte_reel(const std::string& runtime, Duree delai) {
    return ContexteIpc{connecteur_unix(delai),
                       [runtime](std::string_view nom) -> std::optional<std::string> {
                           // Every other variable reads as unset, so the test's real environment
                           // does not leak into the client through this lookup.
                           if (nom == "XDG_RUNTIME_DIR") return runtime;
                           return std::nullopt;
                       },
                       [] { return 4242u; }};
}

Json activite_envoyee(const TrameRecue& trame) { return Json::parse(trame.charge)["args"]["activity"]; }

}  // namespace pondhaven::test
