// The page's HTTP requests to the product's web origin, through the
// program's HTTP client: "plugin:http|fetch" opens one and gives its number,
// "fetch_send" starts it and answers the head, "fetch_read_body" hands the
// body over piece by piece, "fetch_cancel" and "fetch_cancel_body" stop it.
//
// Everything is bounded: the open requests of the process, the bytes
// received and not yet read by the page (the transfer waits for the page
// beyond them), the time of each transfer, and every wait. A request whose
// page falls silent (it never reads, or it was reloaded) is given up after
// a while: its transfer stops and its bytes go. The requests of a document
// that has gone (its window reloaded, navigated or destroyed) go at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/contexte_shell.hpp"
#include "common/http.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"
#include "common/taches.hpp"
#include "config/configuration.hpp"
#include "core/commandes.hpp"

namespace pondhaven {

struct LimitesHttpPage {
    // Requests open at once, all windows together. Each holds at most one
    // transfer worker and one waiting command; a request stays counted
    // until its transfer has ended, even once the page has closed it.
    std::size_t requetes_max = 8;
    // Body bytes received and not yet read by the page, per request.
    std::size_t tampon_max = 512 * 1024;
    // Body bytes handed to the page by one read.
    std::size_t morceau_max = 64 * 1024;
    // Headers the page may add to a request: how many, and their bytes.
    std::size_t entetes_max = 64;
    std::size_t octets_entetes_max = 32 * 1024;
    Duree delai_connexion{15'000};
    // Bound on the whole exchange, head and body, read or not.
    Duree delai_total{120'000};
    // A read waits this long for bytes, then answers an empty piece that is
    // not the end (the page asks again).
    Duree attente_lecture{15'000};
    // A request the page has asked nothing about for this long, and that it
    // is not waiting on, is given up.
    Duree silence_max{30'000};
};

struct DependancesHttpPage {
    // The scope comes from here (the product's domain). Not owned; it
    // outlives the requests.
    const Configuration& configuration;
    // Null when the client could not start; a send then fails with this text.
    std::shared_ptr<ClientHttp> client;
    std::string erreur_client;
    // The clock of the waits and of the silence rule.
    ContexteShell contexte;
    // Runs the transfers and the waiting commands: at least twice
    // requetes_max workers of its own, so that every open request can have
    // its transfer and its waiting command at the same time. Not owned.
    Executeur& executeur;
    LimitesHttpPage limites = {};
};

class RequetesHttpPage : public std::enable_shared_from_this<RequetesHttpPage> {
public:
    static std::shared_ptr<RequetesHttpPage> creer(DependancesHttpPage dependances);

    // "fetch": checks the method (GET or HEAD, absent meaning GET), the
    // address (adresse_dans_la_portee) and the headers, then opens the
    // request, owned by the window `label`. Nothing is sent yet.
    Resultat<std::uint64_t> ouvrir(const std::string& label, const std::optional<std::string>& methode,
                                   const std::string& adresse, const EntetesHttp& entetes);
    // "fetch_send": starts the transfer and waits for the head, at most the
    // transfer's own bound. {status, statusText, headers: [[name, value]...]
    // (names in lower case, in the order received), url}.
    Resultat<Json> envoyer(const std::string& label, std::uint64_t rid);
    // "fetch_read_body": {chunk: Base64 of at most morceau_max bytes, done}.
    // Bytes received before a transport failure are handed over first, then
    // the failure. The request is closed once `done` or the failure is given.
    Resultat<Json> lire(const std::string& label, std::uint64_t rid);
    // "fetch_cancel": stops the request at any stage; a waiting send or
    // read fails with "requete annulee". An unknown number is no error.
    Vide annuler(const std::string& label, std::uint64_t rid);
    // "fetch_cancel_body": once the head has arrived, stops the body.
    Vide abandonner_corps(const std::string& label, std::uint64_t rid);

    // The window `label`'s document has gone: replaced by the next one (a
    // reload, a navigation) or with its window. Its requests are closed as a
    // cancellation closes them: a waiting send or read fails, the transfers
    // stop, and each place is free once its transfer has returned (at once
    // for a request never sent or whose transfer has ended). What the window
    // opens afterwards, for its next document, is not touched.
    void fermer_fenetre(const std::string& label);
    // The shell stops: every request is closed, waits end, new ones are refused.
    void arreter();
    // Requests counted against requetes_max.
    std::size_t ouvertes() const;
    Executeur& executeur() const { return m_d.executeur; }

private:
    struct Requete;
    explicit RequetesHttpPage(DependancesHttpPage dependances) : m_d(std::move(dependances)) {}

    Resultat<std::shared_ptr<Requete>> trouver(const std::string& label, std::uint64_t rid) const;
    void fermer(Requete& requete, std::string raison);
    void balayer();
    void transferer(const std::shared_ptr<Requete>& requete);
    void transfert_termine(const std::shared_ptr<Requete>& requete, Resultat<TeteHttp> resultat);
    void recevoir(Requete& requete, std::string_view morceau);
    bool silencieuse(const Requete& requete) const;

    DependancesHttpPage m_d;
    // Guards the table and every request in it; never held while the client
    // runs, released by every wait.
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<Requete>> m_requetes;
    std::uint64_t m_suivante = 0;
    bool m_arret = false;
};

// "plugin:http|fetch" {url, method?, headers?} (headers: an object of names
// to values or an array of [name, value] pairs), "fetch_send",
// "fetch_read_body", "fetch_cancel", "fetch_cancel_body" {rid}.
std::vector<Commande> commandes_http_page(std::shared_ptr<RequetesHttpPage> requetes);

}  // namespace pondhaven
