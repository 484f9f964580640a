// The program's HTTP client over libcurl. Each request runs on the calling
// worker thread, on an easy handle of its own while it lasts; the requests
// of one client share open connections, TLS sessions, resolved names and
// the parsed system roots, so the process builds one client.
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
    //
    // A connection kept from an earlier request carries nothing of it: no
    // header, no cookie (the client keeps none). A transfer that ends
    // before its body does (size limit, time-out, cancel, failure) closes
    // its connection.
    Resultat<TeteHttp> obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                               const AnnulationHttp* annulation = nullptr) override;

    ~ClientHttpCurl() override;
    ClientHttpCurl(const ClientHttpCurl&) = delete;
    ClientHttpCurl& operator=(const ClientHttpCurl&) = delete;

private:
    class Reserve;
    friend Resultat<std::shared_ptr<ClientHttp>> creer_client_http_curl();
    explicit ClientHttpCurl(std::unique_ptr<Reserve> reserve);

    std::unique_ptr<Reserve> m_reserve;
};

// The client the composition root gives the rules. Initialises libcurl
// once for the process (thread-safe); fails when libcurl cannot start or,
// in a test build, when the test authority's file holds no certificate.
Resultat<std::shared_ptr<ClientHttp>> creer_client_http_curl();

}  // namespace pondhaven
