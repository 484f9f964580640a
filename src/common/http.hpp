// The HTTP client seam. Rules take a ClientHttp; the program gives them the
// platform's implementation over libcurl, unit tests a fake, end-to-end
// tests the real one against a local HTTPS server. TLS is always verified.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/horloge.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

using EntetesHttp = std::vector<std::pair<std::string, std::string>>;

// HEAD asks for the head alone: the server sends no body, whatever length
// it announces.
enum class MethodeHttp { Get, Head };

struct RequeteHttp {
    MethodeHttp methode = MethodeHttp::Get;
    std::string url;
    EntetesHttp entetes;
    Duree delai_connexion{10'000};
    // Bound on the whole exchange, body included; zero means none (the
    // caller's own stall watch then ends a transfer that stops).
    Duree delai_total{0};
    // The transfer fails at the first body byte beyond this many.
    std::optional<std::uint64_t> octets_max;
    // When set, a URL of any scheme but https fails before any connection
    // is made; otherwise http is allowed as well.
    bool https_seulement = true;
};

struct TeteHttp {
    int statut = 0;
    // The status line's reason phrase; empty when the server sends none
    // (HTTP/2 has none).
    std::string raison;
    // Header names in lower case, in the order received.
    EntetesHttp entetes;
    // "Content-Length" when the server announced one.
    std::optional<std::uint64_t> longueur;
};

// Stops a transfer from any thread; the transfer then fails with its own
// error text, which the caller replaces with the reason it cancelled.
class AnnulationHttp {
public:
    void annuler() { m_annulee.store(true); }
    bool annulee() const { return m_annulee.load(); }

private:
    std::atomic<bool> m_annulee{false};
};

struct RappelsHttp {
    // Once, when the status line and the headers have arrived, before any
    // body byte.
    std::function<void(const TeteHttp&)> sur_tete;
    // Each piece of the body as it arrives.
    std::function<void(std::string_view morceau)> sur_morceau;
    // Once, when the body would go past the request's `octets_max`: the
    // piece that crosses it is not handed over and the transfer fails. Lets
    // the caller tell its size limit from any other failure.
    std::function<void()> sur_depassement;
};

// A status of the 2xx class.
inline bool statut_reussi(int statut) { return statut >= 200 && statut <= 299; }

class ClientHttp {
public:
    virtual ~ClientHttp() = default;
    // GET or HEAD. Runs on the calling worker thread (never the main thread) until
    // the body has ended, the transfer failed or it was cancelled. A status
    // outside 2xx is no error here: the head says it, the rule decides. The
    // error is the transport's failure text.
    virtual Resultat<TeteHttp> obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                                       const AnnulationHttp* annulation = nullptr) = 0;
};

}  // namespace pondhaven
