/*
 * Decides whether an address lies under the configured origin and returns the form to request.
 * Cheap checks on length and characters come first, then the parsed parts are compared one by one,
 * and the first mismatch gives the refusal its reason. The accepted address is rebuilt from those
 * parsed parts, not copied from the input.
 */
#include "http_page/portee.hpp"

#include <optional>

#include "core/passerelle.hpp"

namespace pondhaven {
namespace {

char en_minuscule(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The address with its scheme and authority in lower case, the rest as it is.
std::string tete_en_minuscules(std::string_view adresse) {
    std::string copie(adresse);
    const auto schema = copie.find("://");
    const std::size_t debut_autorite = schema == std::string::npos ? 0 : schema + 3;
    const auto fin = copie.find_first_of("/?#", debut_autorite);
    for (std::size_t i = 0; i < (fin == std::string::npos ? copie.size() : fin); ++i) copie[i] = en_minuscule(copie[i]);
    return copie;
}

}  // namespace

Resultat<std::string> adresse_dans_la_portee(const Configuration& configuration, std::string_view adresse) {
    const std::string portee = configuration.origine + "/";
    const auto refus = [&](const std::string& raison) {
        return erreur("requete refusee, " + raison + " : le programme n'envoie de requetes qu'aux adresses " + portee +
                      "...");
    };
    if (adresse.empty()) return refus("adresse vide");
    if (adresse.size() > kLongueurAdresseMax)
        return refus("adresse de plus de " + std::to_string(kLongueurAdresseMax) + " caracteres");
    for (const char c : adresse) {
        const auto o = static_cast<unsigned char>(c);
        // Web URL parsers read "\" as "/"; others keep it in the host.
        if (c == '\\') return refus("barre oblique inverse dans l'adresse");
        if (o <= 0x20 || o >= 0x7f)
            return refus("espace, caractere de controle ou non ASCII dans l'adresse (a encoder en %XX)");
    }
    // The same strict reader as the gate's: a text it cannot read is no origin.
    const std::optional<UriAnalysee> uri = analyser_uri(adresse);
    if (!uri) {
        // This second reading only picks a clearer reason: an address that parses once lowered is
        // still refused.
        if (analyser_uri(tete_en_minuscules(adresse))) return refus("schema ou hote en majuscules");
        return refus("adresse illisible");
    }
    if (uri->schema != "https") return refus("schema " + uri->schema + " au lieu de https");
    if (uri->utilisateur) return refus("informations d'utilisateur devant l'hote");
    if (uri->port) return refus("port explicite");
    // The match is exact, so a subdomain of the domain is refused too.
    if (uri->hote != configuration.domaine) return refus("hote " + uri->hote);
    if (!uri->reste.starts_with('/')) return refus("chemin absent apres l'hote");
    std::string envoyee = "https://" + uri->hote + uri->reste;
    // Cuts from the first "#": "/a?b=1#c" is sent as "/a?b=1".
    if (const auto diese = envoyee.find('#'); diese != std::string::npos) envoyee.resize(diese);
    return envoyee;
}

}  // namespace pondhaven
