// A stand-in for the Discord client: a real Unix socket server, on a thread
// of the test binary, speaking the IPC wire format and recording every frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "discord_presence/ipc.hpp"
#include "discord_presence/socket_unix.hpp"

namespace pondhaven::test {

struct TrameRecue {
    int connexion = 0;  // 1 for the first accepted connection
    std::uint32_t opcode = 0;
    std::string brut;          // header and payload, as received
    std::string charge;        // payload only
    std::int64_t instant = 0;  // the server's clock at receipt
};

struct Reponse {
    std::string octets;         // written back, possibly empty
    bool fermer_apres = false;  // close the connection after writing
};

// Builds a frame: 8-byte little-endian header then the payload.
std::string trame_brute(std::uint32_t opcode, const std::string& charge);
std::string trame_avec_longueur(std::uint32_t opcode, std::uint32_t longueur);

// True for a version-4 UUID in lower-case hyphenated form.
bool est_uuid_v4_minuscule(const std::string& texte);

// Checks the "nonce" of a set-activity payload and replaces it by "<nonce>";
// gives the nonce through `nonce` when asked.
std::string sans_nonce(const std::string& charge, std::string* nonce = nullptr);

// Discord's usual answers: READY to a handshake, an acknowledgement to a
// command, and the connection closed after a close message.
Reponse reponse_ordinaire(const TrameRecue& trame);

class ServeurDiscord {
public:
    using Repondeur = std::function<Reponse(const TrameRecue&)>;

    // Listens on `chemin` (created; removed on destruction).
    explicit ServeurDiscord(std::string chemin, std::function<std::int64_t()> instant = nullptr);
    ~ServeurDiscord();
    ServeurDiscord(const ServeurDiscord&) = delete;
    ServeurDiscord& operator=(const ServeurDiscord&) = delete;

    void definir_repondeur(Repondeur repondeur);
    // Writes answers one byte at a time, with `pause` between bytes.
    void octet_par_octet(bool actif, std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
        m_pause_octet = pause;
        m_octet_par_octet = actif;
    }

    std::vector<TrameRecue> trames() const;
    std::vector<TrameRecue> trames_opcode(std::uint32_t opcode) const;
    std::vector<TrameRecue> trames_de(int connexion) const;
    // Waits in real time (up to a few seconds) for a frame of `opcode` on `connexion`.
    bool attendre_opcode_sur(int connexion, std::uint32_t opcode) const;
    int connexions() const;
    // Waits in real time (up to a few seconds) until `n` frames were received.
    bool attendre_trames(std::size_t n) const;
    // Waits until the client side of every connection has gone.
    bool attendre_deconnexions() const;
    // Bytes written to connection `connexion` that the client has not read
    // yet; none when that connection is closed.
    std::optional<int> octets_non_lus(int connexion) const;

private:
    void accepter();
    void servir(int descripteur, int numero);
    void ecrire(int descripteur, const std::string& octets) const;

    std::string m_chemin;
    std::function<std::int64_t()> m_instant;
    int m_ecoute = -1;
    std::atomic<bool> m_arret{false};
    std::atomic<bool> m_octet_par_octet{false};
    std::atomic<std::chrono::milliseconds> m_pause_octet{std::chrono::milliseconds(1)};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    Repondeur m_repondeur = reponse_ordinaire;
    std::vector<TrameRecue> m_trames;
    int m_connexions = 0;
    int m_ouvertes = 0;
    std::map<int, int> m_descripteurs;  // open connections: number -> socket
    std::thread m_accepteur;
    std::vector<std::thread> m_servants;
};

// The context of a client that finds its sockets under `runtime`, gives up
// on a silent socket after `delai` and reports the process id 4242.
ContexteIpc contexte_reel(const std::string& runtime, Duree delai = kDelaiSocketIpc);

// The activity a SET_ACTIVITY frame carried.
Json activite_envoyee(const TrameRecue& trame);

}  // namespace pondhaven::test
