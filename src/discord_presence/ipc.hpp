// The Discord IPC client: socket search, handshake and framed JSON messages
// over the local socket of the running Discord client.
//
// A frame is an 8-byte header (opcode, then payload length, both unsigned
// 32-bit little-endian) followed by the payload, compact UTF-8 JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/environnement.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"
#include "discord_presence/transport.hpp"

namespace pondhaven {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2 };

// The largest payload accepted from Discord. Its replies are a few kilobytes;
// a larger announced length is refused before anything is allocated for it.
inline constexpr std::uint32_t kChargeRecueMax = 1u << 20;

inline constexpr const char* kErreurSocketIntrouvable = "Couldn't connect to the Discord IPC socket";
inline constexpr const char* kErreurSansSocket = "Couldn't retrieve the Discord IPC socket";

// What an IPC connection needs from the system. Tests substitute each part.
struct ContexteIpc {
    std::shared_ptr<Connecteur> connecteur;
    LireVariable environnement;
    std::function<std::uint32_t()> pid;
};

// Real sockets, the process environment and the process id.
ContexteIpc contexte_ipc_systeme();

// The 40 socket paths tried in order: for N from 0 to 9, the sub-directories
// none, "app/com.discordapp.Discord/", "snap.discord-canary/", "snap.discord/"
// under dossier_execution_discord (relative paths when it is empty).
std::vector<std::string> chemins_socket(const LireVariable& environnement);

// A fresh random UUID, version 4, lower-case and hyphenated.
std::string nouvel_uuid_v4();

// The 8-byte header followed by the payload.
std::string trame(Opcode opcode, const std::string& charge);

struct MessageIpc {
    std::uint32_t opcode = 0;
    Json charge;
};

struct Bouton {
    std::string label;
    std::string url;
    bool operator==(const Bouton&) const = default;
};

// What is published; absent members are left out.
struct Activite {
    std::optional<std::string> state;
    std::optional<std::string> details;
    std::optional<std::int64_t> debut;  // "timestamps": {"start": ...}
    std::optional<std::string> large_image;
    std::optional<std::string> large_text;
    std::optional<std::string> small_image;
    std::optional<std::string> small_text;
    std::vector<Bouton> boutons;  // left out when empty
    std::optional<int> type;
};

Json activite_json(const Activite& activite);

class ConnexionIpc {
public:
    ConnexionIpc(std::string app_id, ContexteIpc contexte);

    const std::string& app_id() const { return m_app_id; }
    bool a_un_socket() const { return m_flux != nullptr; }

    // Finds the socket (replacing any held one), sends the handshake and
    // reads one message, whose content is not examined.
    Vide connecter();
    // Sends one frame, in one write.
    Vide envoyer(Opcode opcode, const Json& charge);
    // Reads one message: the header, then the payload it announces (at most
    // kChargeRecueMax bytes), each within the socket's time limit. The
    // payload must be UTF-8 JSON nested at most kProfondeurJsonMax deep.
    Resultat<MessageIpc> lire();
    Vide definir_activite(const Json& activite);
    Vide effacer_activite();
    // Sends the close message, then shuts the socket down and drops it.
    Vide fermer();

private:
    Vide envoyer_activite(Json activite);

    std::string m_app_id;
    ContexteIpc m_contexte;
    std::unique_ptr<Flux> m_flux;
};

}  // namespace pondhaven
