// A fake HTTP server behind the ClientHttp seam: answers scripted by
// address, every request recorded with the moment it was made.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/horloge.hpp"
#include "common/http.hpp"

namespace pondhaven::test {

// One answer of the fake server.
struct ReponseFaite {
    ReponseFaite(int statut_ = 200, std::string raison_ = {}, std::string corps_ = {});
    // 200 "OK" with `corps`.
    static ReponseFaite ok(std::string corps);
    // No answer at all: the transport fails with `texte` before any head.
    static ReponseFaite echec(std::string texte);
    // A 200 without Content-Length whose body never ends: `motif`, again
    // and again, until the request's byte limit or a cancellation stops it.
    static ReponseFaite sans_fin(std::string motif);
    // This answer, whose transfer fails with `texte` once the head and the
    // whole body have arrived.
    ReponseFaite coupee(std::string texte) const;
    // This answer, its body handed over in pieces of `taille` bytes.
    ReponseFaite en_morceaux(std::size_t taille) const;
    // This answer, without Content-Length.
    ReponseFaite sans_longueur() const;

    int statut;
    std::string raison;
    std::string corps;
    // The head announces the body's size as Content-Length; otherwise no length.
    bool longueur_annoncee = true;
    // The body is handed over in pieces of this many bytes (the last one
    // shorter); a body that never ends, in pieces of `corps`.
    std::size_t taille_morceau = 1 << 20;
    bool corps_sans_fin = false;
    std::optional<std::string> echec_transport;
    std::optional<std::string> echec_apres_corps;
    // Called once the whole body was handed over, before the transfer ends.
    std::function<void()> apres_corps;
};

// Answers like a server: each address has its answer, given every time it is
// asked for; an address without one gets no connection. Like the real
// client it stops a body at the request's byte limit, telling the caller
// through sur_depassement (unless told to ignore the limit), and a
// cancelled transfer fails. Thread-safe.
class FauxClientHttp final : public ClientHttp {
public:
    // `horloge` dates the requests.
    explicit FauxClientHttp(const Horloge& horloge = horloge_reelle()) : m_horloge(horloge) {}

    // The answer for `url` from now on.
    void repondre(const std::string& url, ReponseFaite reponse);

    // Every request so far, in order, and its address alone.
    std::vector<RequeteHttp> requetes() const;
    std::vector<std::string> adresses() const;
    // When each request for `url` was made.
    std::vector<Instant> instants(const std::string& url) const;

    // Hands over a body past the request's byte limit, as a client that
    // does not apply the limit would.
    std::atomic<bool> ignorer_plafond{false};

    Resultat<TeteHttp> obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                               const AnnulationHttp* annulation = nullptr) override;

private:
    struct RequeteVue {
        RequeteHttp requete;
        Instant instant;
    };

    const Horloge& m_horloge;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const ReponseFaite>> m_reponses;
    std::vector<RequeteVue> m_requetes;
};

}  // namespace pondhaven::test
