#include "core/passerelle.hpp"

#include <utility>

namespace pondhaven {
namespace {

bool minuscule(char c) { return c >= 'a' && c <= 'z'; }
bool chiffre(char c) { return c >= '0' && c <= '9'; }

// Printable ASCII only: WebKit reports URIs percent-encoded.
bool caractere_uri(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
}

bool hote_nomme(std::string_view hote) {
    for (const char c : hote)
        if (!minuscule(c) && !chiffre(c) && c != '.' && c != '-') return false;
    return true;
}

// RFC 3986 userinfo characters. A backslash, which URL parsers of the web
// read as a "/" in front of the host, makes the whole URI unreadable here.
bool utilisateur_valide(std::string_view utilisateur) {
    for (const char c : utilisateur) {
        const bool permis = minuscule(c) || (c >= 'A' && c <= 'Z') || chiffre(c) ||
                            std::string_view("-._~%!$&'()*+,;=:").find(c) != std::string_view::npos;
        if (!permis) return false;
    }
    return true;
}

bool hote_ipv6(std::string_view hote) {
    if (hote.size() < 3 || hote.front() != '[' || hote.back() != ']') return false;
    for (const char c : hote.substr(1, hote.size() - 2))
        if (!chiffre(c) && !(c >= 'a' && c <= 'f') && c != ':' && c != '.') return false;
    return true;
}

bool sans_port_ni_utilisateur(const UriAnalysee& u) { return !u.utilisateur && !u.port; }

bool est_hote_des_crochets(std::string_view uri, const Configuration& configuration) {
    const auto u = analyser_uri(uri);
    return u && u->schema == "https" && u->hote == "hooks." + configuration.domaine_paiement &&
           sans_port_ni_utilisateur(*u);
}

// Compares every character whatever the first difference, so that the time
// taken says nothing about how much of a guessed key was right.
bool cles_egales(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Far above any command's arguments; bounds the work a page can ask of the parser.
constexpr std::size_t kTailleMessageMax = 16u << 20;

}  // namespace

std::optional<UriAnalysee> analyser_uri(std::string_view uri) {
    for (const char c : uri)
        if (!caractere_uri(c)) return std::nullopt;
    const auto deux_points = uri.find(':');
    if (deux_points == std::string_view::npos || deux_points == 0 || !minuscule(uri[0])) return std::nullopt;
    UriAnalysee resultat;
    for (const char c : uri.substr(0, deux_points)) {
        if (!minuscule(c) && !chiffre(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    resultat.schema = std::string(uri.substr(0, deux_points));
    std::string_view suite = uri.substr(deux_points + 1);
    if (!suite.starts_with("//")) return std::nullopt;  // not hierarchical: about:, data:, blob:...
    suite.remove_prefix(2);
    const auto fin_autorite = suite.find_first_of("/?#");
    std::string_view autorite = suite.substr(0, fin_autorite);
    resultat.reste = fin_autorite == std::string_view::npos ? std::string() : std::string(suite.substr(fin_autorite));
    if (const auto arobase = autorite.rfind('@'); arobase != std::string_view::npos) {
        if (!utilisateur_valide(autorite.substr(0, arobase))) return std::nullopt;
        resultat.utilisateur = true;
        autorite.remove_prefix(arobase + 1);
    }
    std::string_view hote = autorite;
    if (autorite.starts_with('[')) {
        const auto crochet = autorite.find(']');
        if (crochet == std::string_view::npos) return std::nullopt;
        hote = autorite.substr(0, crochet + 1);
        if (!hote_ipv6(hote)) return std::nullopt;
        autorite.remove_prefix(crochet + 1);
        if (!autorite.empty() && autorite.front() != ':') return std::nullopt;
    } else {
        hote = autorite.substr(0, autorite.find(':'));
        if (!hote_nomme(hote)) return std::nullopt;
        autorite.remove_prefix(hote.size());
    }
    resultat.hote = std::string(hote);
    if (!autorite.empty()) {  // ":" then the port
        const std::string_view port = autorite.substr(1);
        for (const char c : port)
            if (!chiffre(c)) return std::nullopt;
        resultat.port = std::string(port);
    }
    return resultat;
}

bool est_origine_des_pages(std::string_view uri) {
    const auto u = analyser_uri(uri);
    return u && u->schema == kSchemaPages && u->hote == kHotePages && sans_port_ni_utilisateur(*u);
}

DecisionNavigation decider_navigation(std::string_view uri, CadreNavigation cadre, const Configuration& configuration) {
    if (cadre != CadreNavigation::NouvelleFenetre) {
        if (est_origine_des_pages(uri) || uri == "about:blank") return DecisionNavigation::Permise;
        // The provider's hosted frames are the only foreign documents a page
        // may hold, and only inside itself.
        if (est_hote_des_crochets(uri, configuration))
            return cadre == CadreNavigation::CadrePrincipal ? DecisionNavigation::Refusee : DecisionNavigation::Permise;
    }
    // Only the question about a navigation opens the browser: a response
    // comes for a navigation that was let through, so a browser is opened at
    // most once, and never for a sub-frame.
    if ((cadre == CadreNavigation::CadreNonPrecise || cadre == CadreNavigation::NouvelleFenetre) &&
        lien_externe_permis(configuration, uri))
        return DecisionNavigation::OuvrirDansNavigateur;
    return DecisionNavigation::Refusee;
}

Resultat<MessageVerifie> verifier_message(std::string_view texte, std::string_view cle_attendue,
                                          std::string_view uri_validee, const std::string& label,
                                          const Configuration& configuration) {
    if (texte.size() > kTailleMessageMax) return erreur("message invalide");
    auto message = lire_json_strict(texte);
    if (!message || !message->is_object()) return erreur("message invalide");
    const auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) return erreur("message invalide");
    MessageVerifie verifie;
    verifie.commande = cmd->get<std::string>();
    // The key proves the message comes from the bridge of this view's top
    // document; the validated URI proves that document is one of the shell's pages.
    const auto cle = message->find("cle");
    if (cle_attendue.empty() || uri_validee.empty() || cle == message->end() || !cle->is_string() ||
        !cles_egales(cle->get_ref<const std::string&>(), cle_attendue))
        return erreur("acces refuse : " + verifie.commande + " (origine non autorisee)");
    if (!configuration.labels_autorises.count(label))
        return erreur("acces refuse : " + verifie.commande + " (fenetre " + label + ")");
    if (verifie.commande.starts_with("plugin:") && !configuration.permis(label, verifie.commande))
        return erreur("acces refuse : " + verifie.commande + " n'est pas permise dans la fenetre " + label);
    const auto arguments = message->find("args");
    verifie.arguments = arguments == message->end() ? Json::object() : std::move(*arguments);
    return verifie;
}

const std::string& ClesDuCanal::preparer() {
    m_prochaine = m_generer();
    return m_prochaine;
}

void ClesDuCanal::valider() {
    if (!m_attendue.empty()) {
        m_remplacees.push_back(m_attendue);
        if (m_remplacees.size() > kClesRemplaceesMax) m_remplacees.pop_front();
    }
    // A commit without a prepared key leaves no key at all: every message is refused.
    m_attendue = std::exchange(m_prochaine, std::string());
}

bool ClesDuCanal::d_un_document_remplace(std::string_view texte) const {
    // The bridge writes '{"cle":"' + key + '","cmd":' and never anything else.
    constexpr std::string_view kDebut = "{\"cle\":\"";
    if (!texte.starts_with(kDebut)) return false;
    texte.remove_prefix(kDebut.size());
    bool trouvee = false;
    for (const std::string& cle : m_remplacees)
        trouvee |=
            texte.size() > cle.size() && texte[cle.size()] == '"' && cles_egales(texte.substr(0, cle.size()), cle);
    return trouvee;
}

}  // namespace pondhaven
