#include "platform/services/http_curl.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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
// CURLSH and CURL are the same type to C++ (void): a deleter of its own.
struct LibererPartage {
    void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct LibererOpenssl {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using CurlPtr = std::unique_ptr<CURL, LibererCurl>;
using PartagePtr = std::unique_ptr<CURLSH, LibererPartage>;
using ListeCurlPtr = std::unique_ptr<curl_slist, LibererCurl>;
using BioPtr = std::unique_ptr<BIO, LibererOpenssl>;
using X509Ptr = std::unique_ptr<X509, LibererOpenssl>;
using MagasinPtr = std::unique_ptr<X509_STORE, LibererOpenssl>;

// Idle easy handles kept for the next requests, each with its open
// connections and its parsed roots. Page requests run up to eight at once;
// beyond four idle handles, the one idle the longest is closed.
constexpr std::size_t kPoigneesGardees = 4;
// Idle connections one handle keeps (the page's origin and one more).
constexpr long kConnexionsGardees = 2;
// How long a handle reuses the roots it parsed: a change of the system's
// bundle (a root withdrawn) reaches new connections within this time.
constexpr long kSecondesCacheAutorites = 3600;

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

// "scheme://authority" of a URL, in lower case: which idle handle is likely
// to hold a connection for it. Only a preference; libcurl itself decides
// whether a connection fits.
std::string origine(std::string_view url) {
    const std::size_t schema = url.find("://");
    if (schema == std::string_view::npos) return {};
    const std::size_t fin = url.find_first_of("/?#", schema + 3);
    std::string r(url.substr(0, fin));
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// One mutex per kind of shared data, as libcurl asks of its share's lock
// callbacks. libcurl takes one only while it reads or updates that cache,
// never across a network wait.
using VerrousPartage = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

[[noreturn]] void verrou_impossible() noexcept {
    // Without its lock, two threads would tear a shared cache: nothing
    // safe is left to do.
    std::fputs("pondhaven: verrou du partage libcurl impossible\n", stderr);
    std::abort();
}

std::mutex& verrou_de(void* utilisateur, curl_lock_data donnee) noexcept {
    auto& verrous = *static_cast<VerrousPartage*>(utilisateur);
    const auto i = static_cast<std::size_t>(donnee);
    if (i >= verrous.size()) verrou_impossible();
    return verrous[i];
}

void verrouiller_partage(CURL*, curl_lock_data donnee, curl_lock_access, void* utilisateur) noexcept {
    try {
        verrou_de(utilisateur, donnee).lock();
    } catch (...) {
        verrou_impossible();
    }
}

void deverrouiller_partage(CURL*, curl_lock_data donnee, void* utilisateur) noexcept {
    verrou_de(utilisateur, donnee).unlock();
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
// before it. A handle that kept the store it parsed (CURLOPT_CA_CACHE_TIMEOUT)
// hands it over in place of the context's own after this call in 7.88, and
// that store got the authority at the handshake that filled it; later
// versions hand it over before, and adding a certificate the store already
// holds succeeds without a copy.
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

// What the requests of one client share: a libcurl share for the TLS
// sessions and the resolved names, and the idle easy handles. A handle
// serves one request at a time; between two it keeps its connections (a
// later request to the same origin goes out on one of them) and the roots
// it parsed (CURLOPT_CA_CACHE_TIMEOUT). The connections themselves are not
// put in the share: libcurl does not support one connection cache used by
// concurrent threads.
class ClientHttpCurl::Reserve {
public:
    // A handle lent to one request; given back (its options reset) when the
    // loan ends.
    class Emprunt {
    public:
        Emprunt(Reserve& reserve, CurlPtr poignee, std::string origine)
            : m_reserve(reserve), m_poignee(std::move(poignee)), m_origine(std::move(origine)) {}
        ~Emprunt() { m_reserve.rendre(std::move(m_poignee), std::move(m_origine)); }
        Emprunt(const Emprunt&) = delete;
        Emprunt& operator=(const Emprunt&) = delete;

        CURL* get() const { return m_poignee.get(); }

    private:
        Reserve& m_reserve;
        CurlPtr m_poignee;
        std::string m_origine;
    };

    static Resultat<std::unique_ptr<Reserve>> creer() {
        auto reserve = std::unique_ptr<Reserve>(new Reserve());
        reserve->m_partage.reset(curl_share_init());
        CURLSH* p = reserve->m_partage.get();
        if (p == nullptr) return erreur("libcurl n'a pas pu preparer le partage entre requetes");
        const bool regle = curl_share_setopt(p, CURLSHOPT_LOCKFUNC,
                                             static_cast<curl_lock_function>(verrouiller_partage)) == CURLSHE_OK &&
                           curl_share_setopt(p, CURLSHOPT_UNLOCKFUNC,
                                             static_cast<curl_unlock_function>(deverrouiller_partage)) == CURLSHE_OK &&
                           curl_share_setopt(p, CURLSHOPT_USERDATA, &reserve->m_verrous) == CURLSHE_OK &&
                           curl_share_setopt(p, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                           curl_share_setopt(p, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        if (!regle) return erreur("libcurl refuse un reglage du partage entre requetes");
        reserve->m_libres.reserve(kPoigneesGardees);

        // libcurl keeps a parsed store only when its roots come from one
        // bundle file alone. Where it is built with a bundle and a hashed
        // directory of the same roots (Debian: ca-certificates.crt and
        // /etc/ssl/certs), requests give it the bundle alone; where it has
        // only a directory, the directory stays, uncached.
        CurlPtr sonde(curl_easy_init());
        if (!sonde) return erreur("libcurl n'a pas pu preparer la requete");
        char* fichier = nullptr;
        char* repertoire = nullptr;
        reserve->m_sans_repertoire_autorites =
            curl_easy_getinfo(sonde.get(), CURLINFO_CAINFO, &fichier) == CURLE_OK &&
            curl_easy_getinfo(sonde.get(), CURLINFO_CAPATH, &repertoire) == CURLE_OK && fichier != nullptr &&
            repertoire != nullptr;
        return reserve;
    }

    Reserve(const Reserve&) = delete;
    Reserve& operator=(const Reserve&) = delete;

    // The idle handle that last served `url`'s origin, else the one idle
    // the shortest time, else a new one.
    Resultat<std::unique_ptr<Emprunt>> emprunter(std::string_view url) {
        std::string cle = origine(url);
        CurlPtr poignee;
        {
            const std::lock_guard verrou(m_verrou);
            if (!m_libres.empty()) {
                auto choisie = std::prev(m_libres.end());
                for (auto it = m_libres.rbegin(); it != m_libres.rend(); ++it)
                    if (it->origine == cle) {
                        choisie = std::prev(it.base());
                        break;
                    }
                poignee = std::move(choisie->poignee);
                m_libres.erase(choisie);
            }
        }
        if (!poignee) {
            poignee.reset(curl_easy_init());
            if (!poignee) return erreur("libcurl n'a pas pu preparer la requete");
            // Kept through curl_easy_reset.
            if (curl_easy_setopt(poignee.get(), CURLOPT_SHARE, m_partage.get()) != CURLE_OK)
                return erreur("libcurl refuse un reglage de la requete");
        }
        return std::make_unique<Emprunt>(*this, std::move(poignee), std::move(cle));
    }

    bool sans_repertoire_autorites() const { return m_sans_repertoire_autorites; }

private:
    struct Libre {
        CurlPtr poignee;
        std::string origine;
    };

    Reserve() = default;

    // Nothing of the request that ends stays set on the handle (headers,
    // method, callbacks and their pointers into the ended request); its
    // connections, its parsed roots and the share stay.
    void rendre(CurlPtr poignee, std::string origine) noexcept {
        if (!poignee) return;
        curl_easy_reset(poignee.get());
        CurlPtr fermee;
        {
            const std::lock_guard verrou(m_verrou);
            if (m_libres.size() >= kPoigneesGardees) {
                fermee = std::move(m_libres.front().poignee);
                m_libres.erase(m_libres.begin());
            }
            // Within the capacity reserved at creation: nothing allocates.
            m_libres.push_back({std::move(poignee), std::move(origine)});
        }
        // Closed outside the lock: closing sends TLS alerts.
    }

    // Destroyed in reverse order: the idle handles leave the share, then the
    // share goes, then the locks its callbacks took.
    VerrousPartage m_verrous;
    PartagePtr m_partage;
    bool m_sans_repertoire_autorites = false;
    std::mutex m_verrou;
    std::vector<Libre> m_libres;
};

ClientHttpCurl::ClientHttpCurl(std::unique_ptr<Reserve> reserve) : m_reserve(std::move(reserve)) {}

ClientHttpCurl::~ClientHttpCurl() = default;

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

    Transfert t(requete, rappels, annulation);
    char tampon[CURL_ERROR_SIZE] = {};
    // Given back after the transfer, before `t`, `tampon` and `entetes` go.
    PONDHAVEN_ESSAYER(auto emprunt, m_reserve->emprunter(requete.url));
    CURL* h = emprunt->get();
    const bool regle =
        regler(h, CURLOPT_ERRORBUFFER, tampon) && regler(h, CURLOPT_URL, requete.url.c_str()) &&
        regler(h, CURLOPT_PROTOCOLS_STR, requete.https_seulement ? "https" : "http,https") &&
        regler(h, CURLOPT_NOSIGNAL, 1L) &&
        (requete.methode == MethodeHttp::Head ? regler(h, CURLOPT_NOBODY, 1L) : regler(h, CURLOPT_HTTPGET, 1L)) &&
        regler(h, CURLOPT_HTTPHEADER, entetes.get()) &&
        regler(h, CURLOPT_CONNECTTIMEOUT_MS, millisecondes(requete.delai_connexion)) &&
        regler(h, CURLOPT_TIMEOUT_MS, millisecondes(requete.delai_total)) && regler(h, CURLOPT_SSL_VERIFYPEER, 1L) &&
        regler(h, CURLOPT_SSL_VERIFYHOST, 2L) && regler(h, CURLOPT_CA_CACHE_TIMEOUT, kSecondesCacheAutorites) &&
        (!m_reserve->sans_repertoire_autorites() || regler(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr))) &&
        regler(h, CURLOPT_MAXCONNECTS, kConnexionsGardees) && regler(h, CURLOPT_HEADERFUNCTION, rappel_entete) &&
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
    PONDHAVEN_ESSAYER(auto reserve, ClientHttpCurl::Reserve::creer());
    return std::shared_ptr<ClientHttp>(new ClientHttpCurl(std::move(reserve)));
}

}  // namespace pondhaven
