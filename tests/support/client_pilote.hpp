// An HTTP client whose every transfer the test drives: it records the
// request, then hands over the head, the pieces of the body, the end or a
// failure when the test pushes them. Like libcurl it notices a cancellation
// while it waits for the network, and a callback that blocks holds the
// transfer.
//
// FauxClientHttp (faux_client_http.hpp) plays a scripted answer from start
// to end on the caller's thread; this one leaves each step of each transfer
// to the test, from another thread, so that a test can hold a transfer
// between two pieces, run several at once, cancel one in the middle or see
// what a blocked callback holds up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/http.hpp"

namespace pondhaven::test {

struct Tete {
    TeteHttp tete;
};
struct Morceau {
    std::string octets;
};
struct Fin {};
struct Echec {
    std::string texte;
};
using Action = std::variant<Tete, Morceau, Fin, Echec>;

class EchangePilote {
public:
    explicit EchangePilote(RequeteHttp requete) : m_requete(std::move(requete)) {}

    const RequeteHttp& requete() const { return m_requete; }
    void pousser(Action action) {
        std::lock_guard verrou(m_mutex);
        m_actions.push_back(std::move(action));
        m_cv.notify_all();
    }
    // Body bytes the callbacks have taken so far.
    std::size_t livres() const {
        std::lock_guard verrou(m_mutex);
        return m_livres;
    }
    // Set once the client has returned: its error, or nothing on success.
    std::optional<std::optional<std::string>> resultat() const {
        std::lock_guard verrou(m_mutex);
        return m_resultat;
    }

    Resultat<TeteHttp> derouler(const RappelsHttp& rappels, const AnnulationHttp* annulation) {
        TeteHttp tete;
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            Action action;
            {
                std::unique_lock verrou(m_mutex);
                while (m_actions.empty() && !(annulation && annulation->annulee())) {
                    if (std::chrono::steady_clock::now() > limite) return finir(verrou, erreur("rien de prevu"));
                    m_cv.wait_for(verrou, std::chrono::milliseconds(5));
                }
                if (annulation && annulation->annulee()) return finir(verrou, erreur("transfert annule"));
                action = std::move(m_actions.front());
                m_actions.pop_front();
            }
            if (auto* t = std::get_if<Tete>(&action)) {
                tete = t->tete;
                if (rappels.sur_tete) rappels.sur_tete(tete);
            } else if (auto* m = std::get_if<Morceau>(&action)) {
                if (rappels.sur_morceau) rappels.sur_morceau(m->octets);
                std::lock_guard verrou(m_mutex);
                m_livres += m->octets.size();
            } else if (std::holds_alternative<Fin>(action)) {
                std::unique_lock verrou(m_mutex);
                return finir(verrou, tete);
            } else {
                std::unique_lock verrou(m_mutex);
                return finir(verrou, erreur(std::get<Echec>(action).texte));
            }
        }
    }

private:
    Resultat<TeteHttp> finir(std::unique_lock<std::mutex>&, Resultat<TeteHttp> resultat) {
        m_resultat = resultat ? std::optional<std::string>() : std::optional<std::string>(resultat.erreur());
        return resultat;
    }

    const RequeteHttp m_requete;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Action> m_actions;
    std::size_t m_livres = 0;
    std::optional<std::optional<std::string>> m_resultat;
};

class ClientPilote final : public ClientHttp {
public:
    Resultat<TeteHttp> obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                               const AnnulationHttp* annulation) override {
        auto echange = std::make_shared<EchangePilote>(requete);
        {
            std::lock_guard verrou(m_mutex);
            m_echanges.push_back(echange);
            m_cv.notify_all();
        }
        return echange->derouler(rappels, annulation);
    }

    // The `i`-th transfer, once it has begun (waits up to 10 s).
    std::shared_ptr<EchangePilote> echange(std::size_t i) {
        std::unique_lock verrou(m_mutex);
        if (!m_cv.wait_for(verrou, std::chrono::seconds(10), [&] { return m_echanges.size() > i; }))
            throw std::runtime_error("le transfert " + std::to_string(i) + " n'a pas commence");
        return m_echanges[i];
    }
    std::size_t nombre() const {
        std::lock_guard verrou(m_mutex);
        return m_echanges.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::shared_ptr<EchangePilote>> m_echanges;
};

}  // namespace pondhaven::test
