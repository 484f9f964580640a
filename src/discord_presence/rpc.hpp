// The page-driven rich presence: "rpc_set", "rpc_clear", "rpc_disconnect" and
// "rpc_status" share one connection, opened under an application ID the page
// chooses, and held in `RpcState`.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/horloge.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"
#include "discord_presence/ipc.hpp"

namespace pondhaven {

inline constexpr const char* kErreurVerrouEmpoisonne = "poisoned lock: another task failed inside";

// The activity a page asks for; absent and null are the same.
struct RpcActivityPayload {
    std::optional<std::string> details;
    std::optional<std::string> state;
    std::optional<std::string> large_image;
    std::optional<std::string> large_text;
    std::optional<std::string> small_image;
    std::optional<std::string> small_text;
    std::optional<std::string> button_label;
    std::optional<std::string> button_url;
    std::optional<std::string> button2_label;
    std::optional<std::string> button2_url;
    std::optional<bool> show_elapsed;
    bool operator==(const RpcActivityPayload&) const = default;
};

// Reads an "activity" argument: an object with any of the 11 keys, or an
// array of exactly 11 values in the order of the fields above. Each text is a
// string or null, "show_elapsed" a boolean or null; unknown keys are ignored.
Resultat<RpcActivityPayload> lire_activite(const Json& valeur);

// Reads a button list: an array of [label, url] arrays of two strings.
Resultat<std::vector<Bouton>> lire_boutons(const Json& valeur);

// The activity "rpc_set" publishes: texts count only when they hold more than
// white space and are then used as sent; no "type".
Activite activite_de_page(const RpcActivityPayload& payload, std::int64_t maintenant_s);

// The page-driven connection and the application ID it was opened with,
// under one lock held for a whole command. A command body that throws while
// holding the lock poisons the record: every later command then fails with
// the poisoned-lock message, since the record may be half-changed.
class RpcState {
public:
    struct Contenu {
        std::optional<ConnexionIpc> client;
        std::optional<std::string> app_id;
    };

    RpcState(ContexteIpc contexte, Horloge& horloge);

    // Runs `corps` under the lock, or fails with the poisoned-lock message.
    // An exception from `corps` poisons the record and propagates.
    Resultat<Json> sous_verrou(const std::function<Resultat<Json>(Contenu&)>& corps);

    const ContexteIpc& contexte() const { return m_contexte; }
    Horloge& horloge() const { return m_horloge; }

private:
    std::mutex m_mutex;
    bool m_empoisonne = false;
    Contenu m_contenu;
    ContexteIpc m_contexte;
    Horloge& m_horloge;
};

// Command bodies; each replies null (or a boolean for rpc_status) or the
// command's error text.
Resultat<Json> rpc_set(RpcState& etat, const std::string& app_id, const RpcActivityPayload& activite);
Resultat<Json> rpc_clear(RpcState& etat);
Resultat<Json> rpc_disconnect(RpcState& etat);
Resultat<Json> rpc_status(RpcState& etat);

}  // namespace pondhaven
