/*
 * Decodes what the page sends and drives one Discord connection, held in RpcState, on its behalf.
 * A payload becomes an Activite with blank texts removed, then JSON, then a frame on the
 * connection. rpc_set opens the connection when needed and reuses it while the application ID
 * stays the same; the other commands never open one. Each command runs its whole body under the
 * state's mutex, socket waits included, so commands on one state wait for each other.
 */
#include "discord_presence/rpc.hpp"

#include <array>

#include "discord_presence/texte.hpp"

namespace pondhaven {

namespace {

// The order is a contract: entry i names the field that champs_texte returns at i, and it is also
// the position of that text in the array form. A change here has to be made there too.
constexpr std::array<const char*, 10> kClesTexte{"details",       "state",      "large_image",  "large_text",
                                                 "small_image",   "small_text", "button_label", "button_url",
                                                 "button2_label", "button2_url"};

std::array<std::optional<std::string>*, 10> champs_texte(RpcActivityPayload& p) {
    return {&p.details,    &p.state,        &p.large_image, &p.large_text,    &p.small_image,
            &p.small_text, &p.button_label, &p.button_url,  &p.button2_label, &p.button2_url};
}

Vide lire_texte(const Json& valeur, const char* cle, std::optional<std::string>& sortie) {
    // Null counts as absent: the output keeps its value, which is empty in the fresh payload that
    // lire_activite fills.
    if (valeur.is_null()) return {};
    if (!valeur.is_string()) return erreur(std::string("\"") + cle + "\" doit etre une chaine ou null");
    sortie = valeur.get<std::string>();
    return {};
}

Vide lire_booleen(const Json& valeur, std::optional<bool>& sortie) {
    if (valeur.is_null()) return {};
    if (!valeur.is_boolean()) return erreur("\"show_elapsed\" doit etre un booleen ou null");
    sortie = valeur.get<bool>();
    return {};
}

// Discord answers every command. The answer is read, so that answers do not
// pile up unread in the socket, and set aside: the command's reply depends
// only on its send. A missing, late or unreadable answer leaves the
// connection as it is; if Discord went away, the next send says so.
void ecarter_reponse(ConnexionIpc& client) { (void)client.lire(); }

// The text comes back as it was, surrounding spaces included; the test only decides whether it is
// kept.
std::optional<std::string> present(const std::optional<std::string>& texte) {
    if (texte && a_du_contenu(*texte)) return texte;
    return std::nullopt;
}

}  // namespace

Resultat<RpcActivityPayload> lire_activite(const Json& valeur) {
    RpcActivityPayload payload;
    const auto champs = champs_texte(payload);
    if (valeur.is_object()) {
        for (std::size_t i = 0; i < kClesTexte.size(); ++i) {
            const auto trouve = valeur.find(kClesTexte[i]);
            // A missing key leaves its field empty, and keys outside the list are ignored without
            // an error.
            if (trouve == valeur.end()) continue;
            PONDHAVEN_VERIFIER(lire_texte(*trouve, kClesTexte[i], *champs[i]));
        }
        if (const auto trouve = valeur.find("show_elapsed"); trouve != valeur.end()) {
            PONDHAVEN_VERIFIER(lire_booleen(*trouve, payload.show_elapsed));
        }
        return payload;
    }
    if (valeur.is_array()) {
        // The array form has no names, so it must be complete: ten texts at 0 to 9, then
        // show_elapsed at 10, with null for an absent value.
        if (valeur.size() != 11) {
            return erreur("une activite en tableau doit avoir 11 elements, pas " + std::to_string(valeur.size()));
        }
        for (std::size_t i = 0; i < kClesTexte.size(); ++i) {
            PONDHAVEN_VERIFIER(lire_texte(valeur[i], kClesTexte[i], *champs[i]));
        }
        PONDHAVEN_VERIFIER(lire_booleen(valeur[10], payload.show_elapsed));
        return payload;
    }
    return erreur("une activite doit etre un objet ou un tableau");
}

Resultat<std::vector<Bouton>> lire_boutons(const Json& valeur) {
    if (!valeur.is_array()) return erreur("la liste de boutons doit etre un tableau");
    std::vector<Bouton> boutons;
    for (const Json& element : valeur) {
        // One malformed element rejects the whole list, whereas an empty array is valid and gives
        // no buttons. The size is tested before the elements are indexed.
        if (!element.is_array() || element.size() != 2 || !element[0].is_string() || !element[1].is_string()) {
            return erreur("chaque bouton doit etre un tableau de deux chaines [libelle, url]");
        }
        boutons.push_back(Bouton{element[0].get<std::string>(), element[1].get<std::string>()});
    }
    return boutons;
}

Activite activite_de_page(const RpcActivityPayload& p, std::int64_t maintenant_s) {
    Activite a;
    a.details = present(p.details);
    a.state = present(p.state);
    a.large_image = present(p.large_image);
    a.large_text = present(p.large_text);
    a.small_image = present(p.small_image);
    a.small_text = present(p.small_text);
    // The start is the time of this call, so each rpc_set with show_elapsed restarts the count
    // from zero.
    if (p.show_elapsed.value_or(false)) a.debut = maintenant_s;
    // A button needs both label and URL; with only one of them it is left out. The second does not
    // depend on the first, so it may end up alone in the list.
    if (present(p.button_label) && present(p.button_url)) a.boutons.push_back(Bouton{*p.button_label, *p.button_url});
    if (present(p.button2_label) && present(p.button2_url)) {
        a.boutons.push_back(Bouton{*p.button2_label, *p.button2_url});
    }
    return a;
}

RpcState::RpcState(ContexteIpc contexte, Horloge& horloge) : m_contexte(std::move(contexte)), m_horloge(horloge) {}

Resultat<Json> RpcState::sous_verrou(const std::function<Resultat<Json>(Contenu&)>& corps) {
    std::lock_guard verrou(m_mutex);
    // The flag is tested under the lock and before the contents are touched, since an exception
    // may have left them half changed.
    if (m_empoisonne) return erreur(kErreurVerrouEmpoisonne);
    try {
        return corps(m_contenu);
    } catch (...) {
        // Only an exception sets the flag. An error returned as a Resultat is an ordinary outcome,
        // and the next command runs normally.
        m_empoisonne = true;
        throw;
    }
}

Resultat<Json> rpc_set(RpcState& etat, const std::string& app_id, const RpcActivityPayload& activite) {
    // Tested before the lock, so a blank ID leaves the current connection alone. The trimmed text
    // serves only for this test; the ID is compared and sent as given.
    if (retirer_espaces(app_id).empty()) return erreur("Application ID Discord requis");
    return etat.sous_verrou([&](RpcState::Contenu& c) -> Resultat<Json> {
        if (!(c.client && c.app_id == app_id)) {
            if (c.client) {
                // The old client is moved out and its slot emptied before closing, so the state
                // never holds a closing connection. A failed close does not stop the new
                // connection.
                ConnexionIpc ancien = std::move(*c.client);
                c.client.reset();
                (void)ancien.fermer();
            }
            // The new client is stored only once connected. If that fails the slot stays empty, so
            // rpc_status reports false and the next rpc_set tries again.
            ConnexionIpc nouveau(app_id, etat.contexte());
            if (Vide r = nouveau.connecter(); !r) {
                return erreur("Connexion à Discord impossible (Discord doit être ouvert) : " + r.erreur());
            }
            c.client.emplace(std::move(nouveau));
            c.app_id = app_id;
        }
        // The clock gives milliseconds and the activity takes whole seconds: 1700000000999 becomes
        // 1700000000.
        const Activite a = activite_de_page(activite, etat.horloge().epoque_ms() / 1000);
        if (Vide r = c.client->definir_activite(activite_json(a)); !r) return erreur("Envoi RPC: " + r.erreur());
        ecarter_reponse(*c.client);
        return Json(nullptr);
    });
}

Resultat<Json> rpc_clear(RpcState& etat) {
    return etat.sous_verrou([](RpcState::Contenu& c) -> Resultat<Json> {
        // With no client there is nothing to clear and the command succeeds. Otherwise the
        // connection stays open, so a later rpc_set with the same ID reuses it.
        if (c.client) {
            if (Vide r = c.client->effacer_activite(); !r) return erreur("Clear RPC: " + r.erreur());
            ecarter_reponse(*c.client);
        }
        return Json(nullptr);
    });
}

Resultat<Json> rpc_disconnect(RpcState& etat) {
    return etat.sous_verrou([](RpcState::Contenu& c) -> Resultat<Json> {
        // Disconnecting without a client also succeeds, and the result of the close is ignored
        // because the client is dropped either way.
        if (c.client) {
            ConnexionIpc ancien = std::move(*c.client);
            c.client.reset();
            (void)ancien.fermer();
        }
        c.app_id.reset();
        return Json(nullptr);
    });
}

Resultat<Json> rpc_status(RpcState& etat) {
    // True means that a client is held, not that Discord still answers; nothing is sent to find
    // out.
    return etat.sous_verrou([](RpcState::Contenu& c) -> Resultat<Json> { return Json(c.client.has_value()); });
}

}  // namespace pondhaven
