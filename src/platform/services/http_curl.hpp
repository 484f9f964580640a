// The program's HTTP client over libcurl: one easy handle per request, run
// on the calling worker thread.
#pragma once

#include <memory>

#include "common/http.hpp"

namespace pondhaven {

class ClientHttpCurl final : public ClientHttp {
public:
    // GET or HEAD of `requete.url`. TLS is always verified, peer and host, against
    // the system's roots and, in a test build, the build's test authority
    // as well (PONDHAVEN_CA_ESSAI). Redirects are not followed: a 3xx is a
    // head like any other. The proxy of the environment applies.
    //
    // The callbacks run on this thread, inside the transfer; one that
    // throws stops the transfer, which then fails with the exception's text.
    // `sur_tete` is called once, before the first body byte, or at the end
    // of an empty body; the head is read by LecteurTeteHttp and bounded by
    // kOctetsEntetesMax (common/tete_http.hpp). Cancelling through
    // `annulation` ends the transfer within about a second, even when no
    // byte arrives.
    Resultat<TeteHttp> obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                               const AnnulationHttp* annulation = nullptr) override;

private:
    friend Resultat<std::shared_ptr<ClientHttp>> creer_client_http_curl();
    ClientHttpCurl() = default;
};

// The client the composition root gives the rules. Initialises libcurl
// once for the process (thread-safe); fails when libcurl cannot start or,
// in a test build, when the test authority's file holds no certificate.
Resultat<std::shared_ptr<ClientHttp>> creer_client_http_curl();

}  // namespace pondhaven
