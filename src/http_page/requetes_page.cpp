/*
 * Lets a page fetch web resources in steps: open a request, send it, read its body in base64
 * chunks, cancel it. `ouvrir` checks and registers a request, `envoyer` hands it to an executor
 * task and waits for the response head, then `lire` empties the buffer that `recevoir` fills from
 * that task. One mutex guards the table and the changing state of its requests; each request's
 * condition variable lets page calls and the transfer wake one another. `fermer` ends a request
 * whoever asks, and `transfert_termine` keeps the task alive until the page has read the rest or
 * gone silent.
 */
#include "http_page/requetes_page.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "common/base64.hpp"
#include "http_page/portee.hpp"

namespace pondhaven {

// Held by shared pointers from the table, the transfer task and a page call in progress, so
// erasing the table entry does not destroy it under a waiter. `requete` is filled in before
// registration and left unchanged, which lets the transfer read it without the lock.
struct RequetesHttpPage::Requete {
    std::uint64_t id = 0;
    std::string label;
    RequeteHttp requete;
    std::condition_variable cv;
    // The client holds this address for the whole transfer, and `fermer` triggers it from another
    // thread.
    AnnulationHttp annulation;
    // The page's last call about this request.
    Instant activite{};
    // Never goes back to false. It also decides who erases the table entry: `fermer` for an unsent
    // request, the end of the transfer for a running one.
    bool envoyee = false;
    // A send or a read of the page waits on it: the page is not silent.
    bool occupee = false;
    // The client has returned (or the transfer never started).
    bool transfert_fini = false;
    std::optional<TeteHttp> tete;
    // Received, not yet read by the page.
    std::string tampon;
    // The transfer's failure, kept apart from `fermeture`: a failed request stays readable, so the
    // page gets the bytes received before the error.
    std::optional<std::string> echec;
    // Set once the page can no longer reach the request; says why.
    std::optional<std::string> fermeture;

    bool fermee() const { return fermeture.has_value(); }
};

namespace {

constexpr const char* kAnnulee = "requete annulee";
constexpr const char* kArret = "requete interrompue : le programme s'arrete";
constexpr const char* kPageQuittee = "requete interrompue : la page a ete quittee";

std::string numero(std::uint64_t rid) { return "requete " + std::to_string(rid); }

// Letters, digits and the punctuation HTTP allows in a token; explicit ranges keep the answer
// independent of the locale.
bool caractere_jeton(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool jeton_http(std::string_view texte) {
    // Without the first test an empty text would pass, since `all_of` is true on an empty range.
    return !texte.empty() && std::all_of(texte.begin(), texte.end(), caractere_jeton);
}

std::string en_minuscules(std::string_view texte) {
    std::string r(texte);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

Resultat<MethodeHttp> lire_methode(const std::optional<std::string>& methode) {
    if (!methode) return MethodeHttp::Get;
    // As the web's fetch does, the standard methods are read whatever their case.
    const std::string nom = en_minuscules(*methode);
    if (nom == "get") return MethodeHttp::Get;
    if (nom == "head") return MethodeHttp::Head;
    // Checked before the name is quoted in the next message, which therefore echoes at most 32
    // token characters: "Post" is named as unsupported, "PO ST" is just invalid.
    if (!jeton_http(*methode) || methode->size() > 32) return erreur("methode HTTP invalide");
    return erreur("methode " + *methode + " non prise en charge : seules GET et HEAD le sont");
}

// Headers that decide how the message is framed, routed or kept alive are
// the client's own: a page that could set them could make one request look
// like another to the server or a proxy. Accept-Encoding too, since the page
// reads the body as it came, never decoded.
bool entete_reserve(const std::string& nom) {
    // Compared exactly, so `nom` must already be in lower case.
    static const char* const kReserves[] = {
        "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
        "trailer", "expect",         "accept-encoding"};
    for (const char* reserve : kReserves)
        if (nom == reserve) return true;
    return nom.starts_with("proxy-");
}

Vide verifier_entetes(const EntetesHttp& entetes, const LimitesHttpPage& limites) {
    if (entetes.size() > limites.entetes_max)
        return erreur("trop d'en-tetes de requete (plus de " + std::to_string(limites.entetes_max) + ")");
    std::size_t octets = 0;
    for (const auto& [nom, valeur] : entetes) {
        octets += nom.size() + valeur.size();
        // Counts names and values without separators. A total equal to the limit passes, and the
        // loop stops at the header that crosses it.
        if (octets > limites.octets_entetes_max)
            return erreur("en-tetes de requete trop longs (plus de " + std::to_string(limites.octets_entetes_max) +
                          " octets)");
        if (!jeton_http(nom)) return erreur("nom d'en-tete de requete invalide");
        const std::string minuscules = en_minuscules(nom);
        if (entete_reserve(minuscules)) return erreur("en-tete de requete reserve au programme : " + minuscules);
        for (const char c : valeur) {
            // Where `char` is signed, a byte such as 0xE9 would be negative and fall below 0x20;
            // the conversion lets it through. Tab is allowed, while CR and LF are refused because
            // they could end the header and begin another.
            const auto o = static_cast<unsigned char>(c);
            if ((o < 0x20 && c != '\t') || o == 0x7f)
                return erreur("valeur de l'en-tete " + minuscules + " invalide : caractere de controle");
        }
    }
    return {};
}

// Response headers that a browser's fetch never shows a script: the
// cookies the server sets, HttpOnly ones included, stay out of the page's
// reach here too.
bool entete_cache_a_la_page(const std::string& nom) {
    const std::string minuscules = en_minuscules(nom);
    return minuscules == "set-cookie" || minuscules == "set-cookie2";
}

// Headers go out as [name, value] pairs, so a repeated name in the list keeps each of its values.
// `url` is the address requested, without its fragment.
Json json_tete(const TeteHttp& tete, const std::string& url) {
    Json entetes = Json::array();
    for (const auto& [nom, valeur] : tete.entetes)
        if (!entete_cache_a_la_page(nom)) entetes.push_back(Json::array({nom, valeur}));
    return Json{{"status", tete.statut}, {"statusText", tete.raison}, {"headers", std::move(entetes)}, {"url", url}};
}

// Base64 because a body may hold arbitrary bytes, which a JSON string cannot carry.
Json json_morceau(std::string_view octets, bool fin) { return Json{{"chunk", encoder_base64(octets)}, {"done", fin}}; }

}  // namespace

std::shared_ptr<RequetesHttpPage> RequetesHttpPage::creer(DependancesHttpPage dependances) {
    return std::shared_ptr<RequetesHttpPage>(new RequetesHttpPage(std::move(dependances)));
}

// The caller must hold `m_mutex`. A closed request can still be in the table while its transfer
// winds down, hence the test on `fermee()`.
Resultat<std::shared_ptr<RequetesHttpPage::Requete>> RequetesHttpPage::trouver(const std::string& label,
                                                                               std::uint64_t rid) const {
    const auto it = m_requetes.find(rid);
    // Another window's request is as unknown as one that never was.
    if (it == m_requetes.end() || it->second->label != label || it->second->fermee())
        return erreur(numero(rid) + " inconnue (jamais ouverte, deja terminee, annulee ou expiree)");
    return it->second;
}

// The caller must hold `m_mutex` and own a shared pointer to the request, since the table's may be
// dropped here. The first reason wins; later calls do nothing.
void RequetesHttpPage::fermer(Requete& requete, std::string raison) {
    if (requete.fermee()) return;
    requete.fermeture = std::move(raison);
    requete.annulation.annuler();
    // Swapping with a temporary gives the memory back, where `clear()` would keep the capacity.
    std::string().swap(requete.tampon);
    requete.cv.notify_all();
    // A running transfer keeps its place until it ends: the count bounds
    // the transfers too.
    if (!requete.envoyee || requete.transfert_fini) m_requetes.erase(requete.id);
}

// A page waiting in `envoyer` or `lire` is never silent. The limit itself counts: with a 60 s
// limit and a last call at 100 s, the answer turns true at 160 s.
bool RequetesHttpPage::silencieuse(const Requete& requete) const {
    return !requete.occupee && m_d.contexte.horloge.maintenant() - requete.activite >= m_d.limites.silence_max;
}

void RequetesHttpPage::balayer() {
    // Sent requests are watched by their transfer; those never sent by nobody.
    std::vector<std::shared_ptr<Requete>> oubliees;
    // Collected first, because `fermer` erases from the table and would invalidate the iterator of
    // this loop.
    for (const auto& [rid, requete] : m_requetes)
        if (!requete->envoyee && silencieuse(*requete)) oubliees.push_back(requete);
    for (const auto& requete : oubliees) fermer(*requete, "requete expiree : jamais envoyee");
}

Resultat<std::uint64_t> RequetesHttpPage::ouvrir(const std::string& label, const std::optional<std::string>& methode,
                                                 const std::string& adresse, const EntetesHttp& entetes) {
    PONDHAVEN_ESSAYER(std::string url, adresse_dans_la_portee(m_d.configuration, adresse));
    PONDHAVEN_ESSAYER(const MethodeHttp methode_http, lire_methode(methode));
    PONDHAVEN_VERIFIER(verifier_entetes(entetes, m_d.limites));

    // The checks above need only the arguments and the configuration, so they run before the lock
    // is taken.
    std::lock_guard verrou(m_mutex);
    if (m_arret) return erreur(kArret);
    // Sweeping before the count lets forgotten requests give up their places to this one.
    balayer();
    if (m_requetes.size() >= m_d.limites.requetes_max)
        return erreur("trop de requetes ouvertes (" + std::to_string(m_d.limites.requetes_max) +
                      ") : lisez ou annulez les precedentes");
    auto requete = std::make_shared<Requete>();
    // Numbers only grow, so a late call with an old number does not reach a newer request.
    requete->id = ++m_suivante;
    requete->label = label;
    requete->activite = m_d.contexte.horloge.maintenant();
    requete->requete.methode = methode_http;
    requete->requete.url = std::move(url);
    requete->requete.entetes = entetes;
    requete->requete.delai_connexion = m_d.limites.delai_connexion;
    requete->requete.delai_total = m_d.limites.delai_total;
    requete->requete.https_seulement = true;
    m_requetes.emplace(requete->id, requete);
    return requete->id;
}

Resultat<Json> RequetesHttpPage::envoyer(const std::string& label, std::uint64_t rid) {
    std::unique_lock verrou(m_mutex);
    PONDHAVEN_ESSAYER(auto requete, trouver(label, rid));
    if (requete->envoyee) return erreur(numero(rid) + " deja envoyee");
    // Both flags are set before the lock is released: a second send is refused, and neither the
    // sweep nor the silence rule can close the request while it is being launched.
    requete->envoyee = true;
    requete->occupee = true;
    requete->activite = m_d.contexte.horloge.maintenant();
    verrou.unlock();
    // Launched without the lock, which the transfer needs for itself. The captured pointers keep
    // this object and the request alive until the task ends.
    m_d.executeur.lancer([soi = shared_from_this(), requete] { soi->transferer(requete); });
    verrou.lock();

    // The transfer ends by itself within its bound; the margin covers the
    // time a cancelled transfer takes to notice.
    const Duree attente = m_d.limites.delai_total + Duree(5'000);
    m_d.contexte.horloge.attendre(requete->cv, verrou, attente,
                                  [&] { return requete->tete || requete->transfert_fini || requete->fermee(); });
    requete->occupee = false;
    requete->activite = m_d.contexte.horloge.maintenant();
    // Closure is tested before the head, so a page that cancels during the wait gets that reason
    // even if the head has arrived.
    if (requete->fermee()) return erreur(*requete->fermeture);
    if (requete->tete) return json_tete(*requete->tete, requete->requete.url);
    // A transfer that succeeded has stored a head, so finishing without one means a failure. With
    // a `delai_total` of 60 s, the other message says 65 s.
    std::string raison = requete->transfert_fini
                             ? requete->echec.value_or("transfert fini sans reponse")
                             : "aucune reponse du serveur en " + std::to_string(attente.count() / 1000) + " s";
    fermer(*requete, raison);
    return erreur(raison);
}

Resultat<Json> RequetesHttpPage::lire(const std::string& label, std::uint64_t rid) {
    std::unique_lock verrou(m_mutex);
    PONDHAVEN_ESSAYER(auto requete, trouver(label, rid));
    if (!requete->envoyee) return erreur(numero(rid) + " pas encore envoyee (fetch_send d'abord)");
    // `occupee` is a single flag: a second waiter returning first would clear it and make the
    // other look silent.
    if (requete->occupee) return erreur(numero(rid) + " : une attente de la page est deja en cours");
    requete->occupee = true;
    requete->activite = m_d.contexte.horloge.maintenant();
    m_d.contexte.horloge.attendre(requete->cv, verrou, m_d.limites.attente_lecture, [&] {
        return !requete->tampon.empty() || requete->transfert_fini || requete->fermee();
    });
    requete->occupee = false;
    requete->activite = m_d.contexte.horloge.maintenant();
    if (requete->fermee()) return erreur(*requete->fermeture);
    if (!requete->tete && !requete->transfert_fini) return json_morceau({}, false);
    if (!requete->tampon.empty()) {
        // With 150,000 bytes buffered and a limit of 65,536, three reads give 65,536, 65,536 and
        // 18,928 bytes.
        const std::size_t n = std::min(requete->tampon.size(), m_d.limites.morceau_max);
        std::string morceau = requete->tampon.substr(0, n);
        requete->tampon.erase(0, n);
        // Room again for the transfer.
        requete->cv.notify_all();
        // The last bytes carry the end mark if the transfer has already succeeded. After a failure
        // the mark stays false, and the next read returns the error.
        const bool fin = requete->transfert_fini && !requete->echec && requete->tampon.empty();
        if (fin) fermer(*requete, "corps deja lu en entier");
        // Encoding works on a local copy, so the lock need not be held for it.
        verrou.unlock();
        return json_morceau(morceau, fin);
    }
    if (requete->transfert_fini) {
        // The buffer is empty here: the page learns of the failure after the bytes that came
        // before it.
        if (requete->echec) {
            std::string echec = *requete->echec;
            fermer(*requete, echec);
            return erreur(echec);
        }
        fermer(*requete, "corps deja lu en entier");
        return json_morceau({}, true);
    }
    // The wait ran out with nothing received; an empty chunk that is not the end tells the page to
    // read again.
    return json_morceau({}, false);
}

// An unknown or finished request counts as success, so cancelling twice is harmless. A page call
// waiting on the request wakes and returns the cancellation text.
Vide RequetesHttpPage::annuler(const std::string& label, std::uint64_t rid) {
    std::lock_guard verrou(m_mutex);
    auto requete = trouver(label, rid);
    if (requete) fermer(**requete, kAnnulee);
    return {};
}

Vide RequetesHttpPage::abandonner_corps(const std::string& label, std::uint64_t rid) {
    std::lock_guard verrou(m_mutex);
    auto requete = trouver(label, rid);
    if (!requete) return {};
    if (!(*requete)->tete)
        return erreur(numero(rid) +
                      " sans reponse encore : fetch_cancel l'annule, fetch_cancel_body ne vaut "
                      "qu'une fois la reponse arrivee");
    fermer(**requete, kAnnulee);
    return {};
}

void RequetesHttpPage::fermer_fenetre(const std::string& label) {
    std::lock_guard verrou(m_mutex);
    std::vector<std::shared_ptr<Requete>> quittees;
    for (const auto& [rid, requete] : m_requetes)
        if (requete->label == label) quittees.push_back(requete);
    for (const auto& requete : quittees) fermer(*requete, kPageQuittee);
}

void RequetesHttpPage::arreter() {
    std::lock_guard verrou(m_mutex);
    // Set under the same lock that `ouvrir` takes, so no request can be registered after this
    // pass. Running transfers are cancelled but not waited for.
    m_arret = true;
    std::vector<std::shared_ptr<Requete>> toutes;
    for (const auto& [rid, requete] : m_requetes) toutes.push_back(requete);
    for (const auto& requete : toutes) fermer(*requete, kArret);
}

// Includes closed requests whose transfer has not ended yet, so it can exceed what pages can still
// reach.
std::size_t RequetesHttpPage::ouvertes() const {
    std::lock_guard verrou(m_mutex);
    return m_requetes.size();
}

// Runs inside the client's body callback. Blocking here holds the download back when the page
// reads more slowly than the server sends.
void RequetesHttpPage::recevoir(Requete& requete, std::string_view morceau) {
    std::unique_lock verrou(m_mutex);
    const auto place = [&] {
        // An empty buffer takes a chunk of whatever size, or one larger than the limit would wait
        // forever. With a limit of 1,000 and 700 bytes held, a chunk of 400 waits; once the buffer
        // is empty, even 1,500 bytes go in.
        return requete.tampon.empty() || requete.tampon.size() + morceau.size() <= m_d.limites.tampon_max;
    };
    // Waits for the page to make room; a page that stays silent gives the
    // request up, which also stops the transfer.
    while (!requete.fermee() && !place()) {
        if (silencieuse(requete)) {
            fermer(requete, "requete abandonnee : la page n'a rien lu depuis " +
                                std::to_string(m_d.limites.silence_max.count() / 1000) + " s");
            break;
        }
        // Sleeps just until the page could become silent: with a 60 s limit and a last call 45 s
        // ago, 15 s. The loop then looks again, since the page may have called meanwhile.
        const Duree reste = requete.occupee
                                ? m_d.limites.silence_max
                                : requete.activite + m_d.limites.silence_max - m_d.contexte.horloge.maintenant();
        m_d.contexte.horloge.attendre(requete.cv, verrou, reste, [&] { return requete.fermee() || place(); });
    }
    // A closed request takes nothing more; its transfer stops at the
    // client's next look at the cancellation.
    if (requete.fermee()) return;
    requete.tampon.append(morceau);
    requete.cv.notify_all();
}

// Body of the executor task. Exceptions become failures so that `transfert_termine` still runs;
// otherwise the request would keep its place and a waiting page would learn nothing.
void RequetesHttpPage::transferer(const std::shared_ptr<Requete>& requete) {
    Resultat<TeteHttp> resultat = erreur("transfert non commence");
    try {
        RappelsHttp rappels;
        // Publishes the head at once, which lets `envoyer` answer before the body is complete. The
        // callbacks capture locals by reference, so they are valid only during `obtenir`.
        rappels.sur_tete = [&](const TeteHttp& tete) {
            std::lock_guard verrou(m_mutex);
            requete->tete = tete;
            requete->cv.notify_all();
        };
        rappels.sur_morceau = [&](std::string_view morceau) { recevoir(*requete, morceau); };
        if (!m_d.client)
            resultat = erreur("client HTTP indisponible : " + m_d.erreur_client);
        else
            resultat = m_d.client->obtenir(requete->requete, rappels, &requete->annulation);
    } catch (const std::exception& e) {
        resultat = erreur(std::string("transfert interrompu par une erreur interne : ") + e.what());
    } catch (...) {
        resultat = erreur("transfert interrompu par une erreur interne");
    }
    transfert_termine(requete, std::move(resultat));
}

void RequetesHttpPage::transfert_termine(const std::shared_ptr<Requete>& requete, Resultat<TeteHttp> resultat) {
    std::unique_lock verrou(m_mutex);
    requete->transfert_fini = true;
    // A failure can follow a head already stored; both are then kept, and `lire` reports the
    // failure last. On success the returned head serves only if the callback stored none.
    if (!resultat)
        requete->echec = resultat.erreur();
    else if (!requete->tete)
        requete->tete = *resultat;
    requete->cv.notify_all();
    // The page reads what is left, or falls silent and loses it.
    while (!requete->fermee()) {
        if (silencieuse(*requete)) {
            fermer(*requete, "requete abandonnee : la page n'a rien lu depuis " +
                                 std::to_string(m_d.limites.silence_max.count() / 1000) + " s");
            break;
        }
        const Duree reste = requete->occupee
                                ? m_d.limites.silence_max
                                : requete->activite + m_d.limites.silence_max - m_d.contexte.horloge.maintenant();
        // Only closure ends this wait; new page activity is noticed when it times out and the
        // silence is measured again. The executor task stays occupied until then.
        m_d.contexte.horloge.attendre(requete->cv, verrou, reste, [&] { return requete->fermee(); });
    }
    // Needed when the request was closed during the transfer, as `fermer` then left the entry in
    // place. If `fermer` has already erased it, this does nothing.
    m_requetes.erase(requete->id);
}

}  // namespace pondhaven
