// The scope of the page's HTTP requests on any text. Properties: an address
// passes exactly when it is "https://" + the domain + "/" followed by
// printable ASCII without space or backslash, within the length bound; what
// is requested is the address less its fragment; and libcurl's own URL
// parser, which reads it for the transfer, finds the scheme https, the
// domain as host, and no port, user or password in it.
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "config/configuration.hpp"
#include "http_page/portee.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

const Configuration& configuration() {
    static const Configuration c = *construire_configuration(reglages_de_construction());
    return c;
}

bool lisible(char c) {
    const auto o = static_cast<unsigned char>(c);
    return o > 0x20 && o < 0x7f && c != '\\';
}

struct LibererUrl {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct LibererTexte {
    void operator()(char* t) const { curl_free(t); }
};

// A part of `url` as libcurl reads it; empty when it has none.
std::string partie(CURLU* url, CURLUPart quoi) {
    char* brut = nullptr;
    if (curl_url_get(url, quoi, &brut, 0) != CURLUE_OK) return {};
    std::unique_ptr<char, LibererTexte> texte(brut);
    return texte.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string adresse(fuzz::vue(donnees, taille));
    const auto& c = configuration();
    const std::string debut = "https://" + c.domaine + "/";
    const auto envoyee = adresse_dans_la_portee(c, adresse);

    const bool attendue = adresse.size() <= kLongueurAdresseMax && adresse.starts_with(debut) &&
                          std::all_of(adresse.begin(), adresse.end(), lisible);
    EXIGER_DETAIL(envoyee.ok() == attendue, adresse);
    if (!envoyee) {
        EXIGER(envoyee.erreur().starts_with("requete refusee, "));
        return 0;
    }
    EXIGER_DETAIL(*envoyee == adresse.substr(0, adresse.find('#')), adresse);

    std::unique_ptr<CURLU, LibererUrl> url(curl_url());
    EXIGER(url != nullptr);
    EXIGER_DETAIL(curl_url_set(url.get(), CURLUPART_URL, envoyee->c_str(), 0) == CURLUE_OK, *envoyee);
    EXIGER_DETAIL(partie(url.get(), CURLUPART_SCHEME) == "https", *envoyee);
    EXIGER_DETAIL(partie(url.get(), CURLUPART_HOST) == c.domaine, *envoyee);
    EXIGER_DETAIL(partie(url.get(), CURLUPART_PORT).empty(), *envoyee);
    EXIGER_DETAIL(partie(url.get(), CURLUPART_USER).empty(), *envoyee);
    EXIGER_DETAIL(partie(url.get(), CURLUPART_PASSWORD).empty(), *envoyee);
    return 0;
}
