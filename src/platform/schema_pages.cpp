// The shell's page scheme: every request is served from the launch's one
// page source, with the configuration's policy, the page's script hashes and
// a fresh nonce per response.
#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "core/pages_servies.hpp"
#include "platform/application_gtk.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/jalons.hpp"

namespace pondhaven::plateforme {
namespace {

std::string aleatoire_base64(std::size_t octets) {
    std::vector<unsigned char> tampon(octets);
    if (RAND_bytes(tampon.data(), static_cast<int>(tampon.size())) != 1) {
        // Without a random source the nonces and channel keys would be guessable.
        journal_stderr()("generateur aleatoire indisponible");
        std::abort();
    }
    GChaine texte(g_base64_encode(tampon.data(), tampon.size()));
    return texte.str();
}

}  // namespace

void ApplicationGtk::sur_requete_schema(WebKitURISchemeRequest* requete, gpointer donnees) {
    auto* self = static_cast<ApplicationGtk*>(donnees);
    // servir() finishes the request last, after everything that may fail.
    bool finie = false;
    garde_rappel(
        "requete de page",
        [&] {
            self->servir(requete);
            finie = true;
        },
        [&] {
            if (finie) return;
            auto e = GErreur::prendre(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "erreur interne"));
            webkit_uri_scheme_request_finish_error(requete, e.get());
        });
}

void ApplicationGtk::servir(WebKitURISchemeRequest* requete) {
    const char* uri = webkit_uri_scheme_request_get_uri(requete);
    GUriPtr analyse(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
    const char* hote = analyse ? g_uri_get_host(analyse.get()) : nullptr;
    const bool hote_ok = hote && std::string_view(hote) == kHote;
    const std::string cle = cle_de_chemin(analyse ? g_uri_get_path(analyse.get()) : "");

    const auto octets = hote_ok ? m_options.pages->chercher(cle) : std::nullopt;
    const std::string nonce = aleatoire_base64(16);
    EntetesSoupPtr entetes(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    const std::string politique = politique_de_reponse(configuration(), m_options.pages->empreintes_pour(cle), nonce);
    soup_message_headers_append(entetes.get(), "Content-Security-Policy", politique.c_str());
    soup_message_headers_append(entetes.get(), "Cache-Control", "no-store");

    GObjectPtr<GInputStream> flux;
    gint64 taille = 0;
    std::string type = "text/plain";
    int statut = 200;
    if (!octets) {
        static const char introuvable[] = "introuvable";
        flux =
            GObjectPtr<GInputStream>(g_memory_input_stream_new_from_data(introuvable, sizeof introuvable - 1, nullptr));
        taille = sizeof introuvable - 1;
        statut = 404;
    } else if (est_page_html(cle)) {
        auto* page = new std::string(remplacer_placeholders(*octets, nonce, aleatoire_base64(16)));
        taille = static_cast<gint64>(page->size());
        flux = GObjectPtr<GInputStream>(g_memory_input_stream_new_from_data(page->data(), taille, nullptr));
        g_object_set_data_full(G_OBJECT(flux.get()), "page", page,
                               [](gpointer p) { delete static_cast<std::string*>(p); });
        type = "text/html";
    } else {
        // The provider lives until the process ends: hand out its bytes uncopied.
        taille = static_cast<gint64>(octets->size());
        flux = GObjectPtr<GInputStream>(g_memory_input_stream_new_from_data(octets->data(), taille, nullptr));
        type = type_de_contenu(cle);
    }
    // The headers given to the response replace its own, content type included.
    soup_message_headers_set_content_type(entetes.get(), type.c_str(), nullptr);
    GObjectPtr<WebKitURISchemeResponse> reponse(webkit_uri_scheme_response_new(flux.get(), taille));
    webkit_uri_scheme_response_set_status(reponse.get(), statut, statut == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(reponse.get(), type.c_str());
    webkit_uri_scheme_response_set_http_headers(reponse.get(), entetes.liberer());  // takes the headers
    webkit_uri_scheme_request_finish_with_response(requete, reponse.get());
    jalon("servie_" + cle.substr(1));  // the key starts with "/"
}

}  // namespace pondhaven::plateforme
