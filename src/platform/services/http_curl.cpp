#include "platform/services/http_curl.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include "common/tete_http.hpp"
#include "common/texte.hpp"

#ifndef PONDHAVEN_CA_ESSAI
#error "PONDHAVEN_CA_ESSAI must be defined (empty outside test builds)"
#endif

namespace pondhaven {
namespace {

// The test build's extra authority; empty in the shipped program.
constexpr std::string_view kAutoriteEssai = PONDHAVEN_CA_ESSAI;

struct LibererCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct LibererOpenssl {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using CurlPtr = std::unique_ptr<CURL, LibererCurl>;
using ListeCurlPtr = std::unique_ptr<curl_slist, LibererCurl>;
using BioPtr = std::unique_ptr<BIO, LibererOpenssl>;
using X509Ptr = std::unique_ptr<X509, LibererOpenssl>;
using MagasinPtr = std::unique_ptr<X509_STORE, LibererOpenssl>;

// libcurl's global state, set up once for the process; C++ guarantees that
// concurrent first calls wait for the one that runs the initialisation.
CURLcode initialiser_curl() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

// Adds every certificate of the PEM file `chemin` to `magasin`, on top of
// what it already holds.
Vide ajouter_autorites(X509_STORE* magasin, std::string_view chemin) {
    const std::string nom(chemin);
    BioPtr fichier(BIO_new_file(nom.c_str(), "r"));
    if (!fichier) {
        ERR_clear_error();
        return erreur("autorite de confiance d'essai illisible : " + nom);
    }
    int ajoutes = 0;
    while (X509Ptr certificat{PEM_read_bio_X509(fichier.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(magasin, certificat.get()) != 1) {
            ERR_clear_error();
            return erreur("autorite de confiance d'essai refusee par OpenSSL : " + nom);
        }
        ++ajoutes;
    }
    // The read that ended the loop left "no start line" in the queue.
    ERR_clear_error();
    if (ajoutes == 0) return erreur("aucun certificat dans l'autorite de confiance d'essai : " + nom);
    return {};
}

// A header of the request must not be able to end its own line.
bool entete_valide(const std::pair<std::string, std::string>& entete) {
    const auto& [nom, valeur] = entete;
    if (nom.empty()) return false;
    for (const char c : nom) {
        const auto o = static_cast<unsigned char>(c);
        if (o <= 0x20 || o >= 0x7f || c == ':') return false;
    }
    return std::none_of(valeur.begin(), valeur.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

long millisecondes(Duree d) {
    return static_cast<long>(std::clamp<Duree::rep>(d.count(), 0, std::numeric_limits<long>::max()));
}

// One request's state, which the callbacks reach through their user pointer.
struct Transfert {
    Transfert(const RequeteHttp& requete_, const RappelsHttp& rappels_, const AnnulationHttp* annulation_)
        : requete(requete_), rappels(rappels_), annulation(annulation_) {}

    const RequeteHttp& requete;
    const RappelsHttp& rappels;
    const AnnulationHttp* annulation;

    LecteurTeteHttp lecteur;
    // The head handed over, once.
    std::optional<TeteHttp> tete;
    std::uint64_t octets_corps = 0;
    // Why a callback stopped the transfer; it replaces libcurl's error.
    std::optional<std::string> arret;
    bool echec_interne = false;

    void arreter(std::string raison) {
        if (!arret) arret = std::move(raison);
    }

    // Called inside a catch block. Even when the reason cannot be written
    // down (no memory left), nothing leaves: the flag says it.
    void arreter_sur_exception() noexcept {
        echec_interne = true;
        try {
            try {
                throw;
            } catch (const std::exception& e) {
                arreter(std::string("transfert interrompu par une erreur interne : ") + e.what());
            } catch (...) {
                arreter("transfert interrompu par une erreur interne");
            }
        } catch (...) {
        }
    }

    bool lire_ligne(std::string_view ligne) {
        if (lecteur.lire_ligne(ligne)) return true;
        arreter(lecteur.erreur());
        return false;
    }

    void livrer_tete() {
        if (tete) return;
        tete = lecteur.tete();
        if (rappels.sur_tete) rappels.sur_tete(*tete);
    }

    bool recevoir(std::string_view morceau) {
        livrer_tete();
        if (requete.octets_max && morceau.size() > *requete.octets_max - std::min(octets_corps, *requete.octets_max)) {
            arreter("reponse trop grande (plus de " + std::to_string(*requete.octets_max) + " octets)");
            if (rappels.sur_depassement) rappels.sur_depassement();
            return false;
        }
        octets_corps += morceau.size();
        if (rappels.sur_morceau && !morceau.empty()) rappels.sur_morceau(morceau);
        return true;
    }
};

// The libcurl callbacks: none lets an exception through.

std::size_t rappel_entete(char* donnees, std::size_t taille, std::size_t nombre, void* utilisateur) {
    auto& t = *static_cast<Transfert*>(utilisateur);
    const std::size_t n = taille * nombre;
    try {
        return t.lire_ligne(std::string_view(donnees, n)) ? n : 0;
    } catch (...) {
        t.arreter_sur_exception();
        return 0;
    }
}

std::size_t rappel_corps(char* donnees, std::size_t taille, std::size_t nombre, void* utilisateur) {
    auto& t = *static_cast<Transfert*>(utilisateur);
    const std::size_t n = taille * nombre;
    try {
        return t.recevoir(std::string_view(donnees, n)) ? n : CURL_WRITEFUNC_ERROR;
    } catch (...) {
        t.arreter_sur_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

// Called often while bytes flow and about once a second while none do:
// where a cancel takes effect.
int rappel_progression(void* utilisateur, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfert*>(utilisateur);
    try {
        return t.annulation != nullptr && t.annulation->annulee() ? 1 : 0;
    } catch (...) {
        t.arreter_sur_exception();
        return 1;
    }
}

// At each TLS handshake the test authority joins the store that holds the
// system's roots. It is added to that store, never put in its place:
// libcurl 7.88 loads the roots into it after this call, later versions
// before it.
CURLcode rappel_contexte_tls(CURL*, void* contexte, void* utilisateur) {
    auto& t = *static_cast<Transfert*>(utilisateur);
    try {
        auto ajoutee = ajouter_autorites(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(contexte)), kAutoriteEssai);
        if (ajoutee) return CURLE_OK;
        t.arreter(ajoutee.erreur());
    } catch (...) {
        t.arreter_sur_exception();
    }
    return CURLE_SSL_CACERT_BADFILE;
}

std::string texte_erreur(CURLcode code, const char* tampon) {
    const std::string detail = tampon[0] != '\0' ? std::string(tampon) : std::string(curl_easy_strerror(code));
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            return "transfert annule";
        case CURLE_OPERATION_TIMEDOUT:
            return "delai depasse : " + detail;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return "connexion impossible : " + detail;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "protocole refuse : " + detail;
        case CURLE_URL_MALFORMAT:
            return "adresse invalide : " + detail;
        case CURLE_PEER_FAILED_VERIFICATION:
            return "certificat du serveur refuse : " + detail;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
            return "echec de la negociation TLS : " + detail;
        case CURLE_PARTIAL_FILE:
            return "reponse tronquee : " + detail;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
            return "echange interrompu : " + detail;
        default:
            return "echec de la requete : " + detail;
    }
}

template <class T>
bool regler(CURL* c, CURLoption option, T valeur) {
    return curl_easy_setopt(c, option, valeur) == CURLE_OK;
}

}  // namespace

Resultat<TeteHttp> ClientHttpCurl::obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                                           const AnnulationHttp* annulation) {
    if (annulation != nullptr && annulation->annulee()) return erreur("transfert annule");
    ListeCurlPtr entetes;
    for (const auto& entete : requete.entetes) {
        if (!entete_valide(entete)) return erreur("en-tete de requete invalide : " + sans_controles(entete.first));
        // "Nom;" sends an empty value; "Nom:" would remove the header.
        const std::string ligne = entete.second.empty() ? entete.first + ";" : entete.first + ": " + entete.second;
        curl_slist* suite = curl_slist_append(entetes.get(), ligne.c_str());
        if (suite == nullptr) return erreur("memoire insuffisante pour la requete");
        (void)entetes.release();
        entetes.reset(suite);
    }

    CurlPtr c(curl_easy_init());
    if (!c) return erreur("libcurl n'a pas pu preparer la requete");
    Transfert t(requete, rappels, annulation);
    char tampon[CURL_ERROR_SIZE] = {};
    CURL* h = c.get();
    const bool regle =
        regler(h, CURLOPT_ERRORBUFFER, tampon) && regler(h, CURLOPT_URL, requete.url.c_str()) &&
        regler(h, CURLOPT_PROTOCOLS_STR, requete.https_seulement ? "https" : "http,https") &&
        regler(h, CURLOPT_NOSIGNAL, 1L) &&
        (requete.methode == MethodeHttp::Head ? regler(h, CURLOPT_NOBODY, 1L) : regler(h, CURLOPT_HTTPGET, 1L)) &&
        regler(h, CURLOPT_HTTPHEADER, entetes.get()) &&
        regler(h, CURLOPT_CONNECTTIMEOUT_MS, millisecondes(requete.delai_connexion)) &&
        regler(h, CURLOPT_TIMEOUT_MS, millisecondes(requete.delai_total)) && regler(h, CURLOPT_SSL_VERIFYPEER, 1L) &&
        regler(h, CURLOPT_SSL_VERIFYHOST, 2L) && regler(h, CURLOPT_HEADERFUNCTION, rappel_entete) &&
        regler(h, CURLOPT_HEADERDATA, &t) && regler(h, CURLOPT_WRITEFUNCTION, rappel_corps) &&
        regler(h, CURLOPT_WRITEDATA, &t) && regler(h, CURLOPT_XFERINFOFUNCTION, rappel_progression) &&
        regler(h, CURLOPT_XFERINFODATA, &t) && regler(h, CURLOPT_NOPROGRESS, 0L) &&
        (kAutoriteEssai.empty() ||
         (regler(h, CURLOPT_SSL_CTX_FUNCTION, rappel_contexte_tls) && regler(h, CURLOPT_SSL_CTX_DATA, &t)));
    if (!regle) return erreur("libcurl refuse un reglage de la requete");

    const CURLcode code = curl_easy_perform(h);
    if (t.arret) return erreur(*t.arret);
    if (t.echec_interne) return erreur("transfert interrompu par une erreur interne");
    if (code != CURLE_OK) return erreur(texte_erreur(code, tampon));
    try {
        // An empty body: the head is handed over now.
        t.livrer_tete();
    } catch (...) {
        t.arreter_sur_exception();
        return erreur(t.arret ? *t.arret : "transfert interrompu par une erreur interne");
    }
    return std::move(*t.tete);
}

Resultat<std::shared_ptr<ClientHttp>> creer_client_http_curl() {
    if (const CURLcode code = initialiser_curl(); code != CURLE_OK)
        return erreur(std::string("libcurl n'a pas pu demarrer : ") + curl_easy_strerror(code));
    if (!kAutoriteEssai.empty()) {
        // The test authority reaches the TLS library through its context,
        // which libcurl hands out only with OpenSSL.
        const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
        if (version->ssl_version == nullptr || !std::string_view(version->ssl_version).starts_with("OpenSSL"))
            return erreur("l'autorite de confiance d'essai demande libcurl avec OpenSSL");
        MagasinPtr essai(X509_STORE_new());
        if (!essai) return erreur("memoire insuffisante pour l'autorite de confiance d'essai");
        PONDHAVEN_VERIFIER(ajouter_autorites(essai.get(), kAutoriteEssai));
    }
    return std::shared_ptr<ClientHttp>(new ClientHttpCurl());
}

}  // namespace pondhaven
