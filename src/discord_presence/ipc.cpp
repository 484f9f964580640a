/*
 * Talks to the running Discord client: it looks for the socket, shakes hands, then exchanges JSON
 * frames. connecter() has to succeed first, since without a stream both sending and reading return
 * kErreurSansSocket. An outgoing activity is put in a fixed key order, wrapped in a SET_ACTIVITY
 * envelope and framed as one buffer; lire() takes the reverse path and checks size, encoding and
 * JSON in turn. No lock is taken here, so callers must serialise their calls on one connection.
 */
#include "discord_presence/ipc.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <random>

#include "common/dossiers.hpp"
#include "discord_presence/socket_unix.hpp"
#include "discord_presence/texte.hpp"

namespace pondhaven {

namespace {

// An empty base must give a relative name, not one at the root, and a base that already ends in a
// slash, as the sub-directories do, gets no second one.
std::string joindre(const std::string& base, const std::string& nom) {
    if (base.empty()) return nom;
    if (base.back() == '/') return base + nom;
    return base + "/" + nom;
}

void ecrire_u32(std::string& sortie, std::uint32_t valeur) {
    // The lowest byte goes first whatever the host's byte order: 258 (0x0102) is written as 02 01
    // 00 00.
    for (int i = 0; i < 4; ++i) sortie.push_back(static_cast<char>((valeur >> (8 * i)) & 0xFF));
}

std::uint32_t lire_u32(const char* octets) {
    std::uint32_t valeur = 0;
    // Starts from the last, most significant byte. The cast to unsigned char matters where char is
    // signed: a byte 0x80 would otherwise be sign-extended and set all the higher bits.
    for (int i = 3; i >= 0; --i) valeur = (valeur << 8) | static_cast<unsigned char>(octets[i]);
    return valeur;
}

// The activity's members go out in the order of its definition; the
// envelope's members and those of the nested objects in ascending key order,
// which for the nested objects is also their defined order.
constexpr std::array<const char*, 8> kOrdreActivite{"state",  "details", "timestamps", "party",
                                                    "assets", "secrets", "buttons",    "type"};

JsonOrdonne ordonne(const Json& valeur) { return JsonOrdonne(valeur); }

JsonOrdonne activite_ordonnee(const Json& activite) {
    // The null sent to clear the activity takes this way and goes out as null.
    if (!activite.is_object()) return ordonne(activite);
    JsonOrdonne sortie = JsonOrdonne::object();
    for (const char* cle : kOrdreActivite) {
        if (auto it = activite.find(cle); it != activite.end()) sortie[cle] = ordonne(*it);
    }
    // Members outside the fixed list are kept and follow the listed ones, so an unexpected key is
    // sent rather than lost.
    for (const auto& [cle, valeur] : activite.items()) {
        if (!sortie.contains(cle)) sortie[cle] = ordonne(valeur);
    }
    return sortie;
}

// Writes header and payload as one buffer. A peer may read a frame as soon
// as anything of it arrives: a header sent on its own would reach it alone,
// and some peers then drop the connection.
Vide ecrire_trame(Flux* flux, Opcode opcode, const std::string& texte) {
    if (!flux) return erreur(kErreurSansSocket);
    return flux->ecrire_tout(trame(opcode, texte));
}

}  // namespace

ContexteIpc contexte_ipc_systeme() {
    return ContexteIpc{connecteur_unix(), variables_du_processus(),
                       [] { return static_cast<std::uint32_t>(::getpid()); }};
}

std::vector<std::string> chemins_socket(const LireVariable& environnement) {
    // An empty function must not be called, so it gives an empty base and therefore relative
    // paths.
    const std::string base = environnement ? dossier_execution_discord(environnement) : std::string();
    static const std::array<const char*, 4> sous_dossiers{"", "app/com.discordapp.Discord/", "snap.discord-canary/",
                                                          "snap.discord/"};
    std::vector<std::string> chemins;
    // The number is the outer loop: discord-ipc-0 is tried in all four places before discord-ipc-1
    // is tried in the first.
    for (int n = 0; n < 10; ++n) {
        for (const char* sous_dossier : sous_dossiers) {
            const std::string dossier = *sous_dossier ? joindre(base, sous_dossier) : base;
            chemins.push_back(joindre(dossier, "discord-ipc-" + std::to_string(n)));
        }
    }
    return chemins;
}

std::string nouvel_uuid_v4() {
    // One generator per thread needs no lock, and it is seeded once, at the thread's first call.
    static thread_local std::mt19937_64 generateur{[] {
        std::random_device source;
        std::seed_seq graine{source(), source(), source(), source(), source(), source(), source(), source()};
        return std::mt19937_64(graine);
    }()};
    std::array<unsigned char, 16> octets{};
    for (std::size_t i = 0; i < octets.size(); i += 8) {
        const std::uint64_t alea = generateur();
        for (std::size_t j = 0; j < 8; ++j) octets[i + j] = static_cast<unsigned char>(alea >> (8 * j));
    }
    // The high four bits are replaced and the low four stay random: 0xA7 becomes 0x47, so the
    // third group starts with 4.
    octets[6] = static_cast<unsigned char>((octets[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are fixed: 0xE5 becomes 0xA5, and the fourth group starts with 8, 9, a
    // or b.
    octets[8] = static_cast<unsigned char>((octets[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string texte;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) texte.push_back('-');
        texte.push_back(kHex[octets[i] >> 4]);
        texte.push_back(kHex[octets[i] & 0x0F]);
    }
    return texte;
}

std::string trame(Opcode opcode, const std::string& charge) {
    std::string sortie;
    sortie.reserve(8 + charge.size());
    ecrire_u32(sortie, static_cast<std::uint32_t>(opcode));
    // The length counts the payload's bytes without the header: a Close frame carrying "{}" is 02
    // 00 00 00 02 00 00 00 and then the two bytes.
    ecrire_u32(sortie, static_cast<std::uint32_t>(charge.size()));
    sortie += charge;
    return sortie;
}

Json activite_json(const Activite& a) {
    Json sortie = Json::object();
    if (a.state) sortie["state"] = *a.state;
    if (a.details) sortie["details"] = *a.details;
    if (a.debut) sortie["timestamps"] = Json{{"start", *a.debut}};
    // The assets object is created only when it will have a member, so an empty one is never sent.
    if (a.large_image || a.large_text || a.small_image || a.small_text) {
        Json assets = Json::object();
        if (a.large_image) assets["large_image"] = *a.large_image;
        if (a.large_text) assets["large_text"] = *a.large_text;
        if (a.small_image) assets["small_image"] = *a.small_image;
        if (a.small_text) assets["small_text"] = *a.small_text;
        sortie["assets"] = std::move(assets);
    }
    if (!a.boutons.empty()) {
        Json boutons = Json::array();
        for (const Bouton& b : a.boutons) boutons.push_back(Json{{"label", b.label}, {"url", b.url}});
        sortie["buttons"] = std::move(boutons);
    }
    if (a.type) sortie["type"] = *a.type;
    return sortie;
}

ConnexionIpc::ConnexionIpc(std::string app_id, ContexteIpc contexte)
    : m_app_id(std::move(app_id)), m_contexte(std::move(contexte)) {}

Vide ConnexionIpc::connecter() {
    bool trouve = false;
    for (const std::string& chemin : chemins_socket(m_contexte.environnement)) {
        // Such a path cannot be a socket address; it counts as a failed attempt.
        if (chemin.size() > kCheminSocketMax || chemin.find('\0') != std::string::npos) continue;
        auto flux = m_contexte.connecteur->connecter(chemin);
        if (flux) {
            // The held stream is replaced only once a socket has accepted, so a search that finds
            // nothing leaves it in place. The first socket that accepts is final: a failed
            // handshake does not resume the search.
            m_flux = std::move(*flux);
            trouve = true;
            break;
        }
    }
    if (!trouve) return erreur(kErreurSocketIntrouvable);
    if (auto envoi = envoyer(Opcode::Handshake, Json{{"client_id", m_app_id}, {"v", 1}}); !envoi) {
        m_flux.reset();
        return envoi;
    }
    // The answer's content does not matter, but its arrival does: if it cannot be read, the new
    // stream is dropped and a_un_socket() is false again.
    if (auto reponse = lire(); !reponse) {
        m_flux.reset();
        return erreur(reponse.erreur());
    }
    return {};
}

Vide ConnexionIpc::envoyer(Opcode opcode, const Json& charge) {
    return ecrire_trame(m_flux.get(), opcode, texte_json(charge));
}

Resultat<MessageIpc> ConnexionIpc::lire() {
    if (!m_flux) return erreur(kErreurSansSocket);
    char entete[8];
    PONDHAVEN_VERIFIER(m_flux->lire_exactement(entete, sizeof entete));
    // The opcode stays a plain number because the peer may send a value that the Opcode
    // enumeration does not have.
    const std::uint32_t opcode = lire_u32(entete);
    const std::uint32_t longueur = lire_u32(entete + 4);
    // The limit itself is allowed: 1048576 bytes pass and 1048577 are refused, before the buffer
    // below is allocated.
    if (longueur > kChargeRecueMax) {
        return erreur("IPC message of " + std::to_string(longueur) + " bytes exceeds the limit of " +
                      std::to_string(kChargeRecueMax) + " bytes");
    }
    std::string charge(longueur, '\0');
    PONDHAVEN_VERIFIER(m_flux->lire_exactement(charge.data(), charge.size()));
    if (!est_utf8_valide(charge)) return erreur("IPC message is not valid UTF-8");
    // The size is bounded above; the strict reader bounds the nesting, so no
    // later walk of the value (copy, comparison, serialisation) can run out of stack.
    Resultat<Json> valeur = lire_json_strict(charge);
    if (!valeur) return erreur("IPC message is not valid JSON: " + valeur.erreur());
    return MessageIpc{opcode, std::move(valeur).valeur()};
}

Vide ConnexionIpc::envoyer_activite(Json activite) {
    const std::uint32_t pid = m_contexte.pid ? m_contexte.pid() : static_cast<std::uint32_t>(::getpid());
    // JsonOrdonne keeps insertion order, so the order written here is the order sent; a plain Json
    // would sort the activity's keys again.
    JsonOrdonne charge{{"args", JsonOrdonne{{"activity", activite_ordonnee(activite)}, {"pid", pid}}},
                       {"cmd", "SET_ACTIVITY"},
                       {"nonce", nouvel_uuid_v4()}};
    return ecrire_trame(m_flux.get(), Opcode::Frame, texte_json(charge));
}

Vide ConnexionIpc::definir_activite(const Json& activite) { return envoyer_activite(activite); }

Vide ConnexionIpc::effacer_activite() { return envoyer_activite(Json(nullptr)); }

Vide ConnexionIpc::fermer() {
    // The stream is shut down and dropped even when this send fails, and the send's result is what
    // the caller gets. Without a stream that result is an error.
    Vide envoi = envoyer(Opcode::Close, Json::object());
    if (m_flux) {
        m_flux->arreter();
        m_flux.reset();
    }
    return envoi;
}

}  // namespace pondhaven
