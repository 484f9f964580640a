#include "common/tete_http.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/texte.hpp"

namespace pondhaven {
namespace {

bool est_espace(char c) { return c == ' ' || c == '\t'; }

std::string_view rogner(std::string_view texte) {
    while (!texte.empty() && est_espace(texte.front())) texte.remove_prefix(1);
    while (!texte.empty() && est_espace(texte.back())) texte.remove_suffix(1);
    return texte;
}

std::string en_minuscules(std::string_view texte) {
    std::string r(texte);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// A server's text as the head keeps it: without control characters, then
// without the blanks around it.
std::string nettoyer(std::string_view texte) { return std::string(rogner(sans_controles(texte))); }

// A decimal Content-Length that fits 64 bits, leading zeros allowed; none
// otherwise.
std::optional<std::uint64_t> lire_longueur(std::string_view texte) {
    if (texte.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
    if (ec != std::errc() || fin != texte.data() + texte.size()) return std::nullopt;
    return n;
}

}  // namespace

bool LecteurTeteHttp::lire_ligne(std::string_view ligne) {
    if (!m_erreur.empty()) return false;
    m_octets += ligne.size();
    if (m_octets > kOctetsEntetesMax) {
        m_erreur = "en-tetes de reponse trop longs (plus de " + std::to_string(kOctetsEntetesMax) + " octets)";
        return false;
    }
    if (ligne.ends_with('\n')) ligne.remove_suffix(1);
    if (ligne.ends_with('\r')) ligne.remove_suffix(1);

    if (ligne.starts_with("HTTP/")) return lire_ligne_statut(ligne);
    if (ligne.empty()) {
        // An interim answer (100 Continue, 103 Early Hints) is not the
        // head: the final one follows.
        if (m_tete.statut >= 200) m_finie = true;
        return true;
    }
    if (m_finie || m_tete.statut == 0) return true;
    if (est_espace(ligne.front())) {
        // The continuation of the previous header's value.
        if (!m_tete.entetes.empty()) {
            auto& valeur = m_tete.entetes.back().second;
            const std::string suite = nettoyer(ligne);
            if (!suite.empty()) valeur += (valeur.empty() ? "" : " ") + suite;
        }
        return true;
    }
    const std::size_t deux_points = ligne.find(':');
    // A line that is no header is skipped, as libcurl itself does.
    if (deux_points == std::string_view::npos || deux_points == 0) return true;
    const std::string_view nom = ligne.substr(0, deux_points);
    if (std::any_of(nom.begin(), nom.end(), [](char c) {
            const auto o = static_cast<unsigned char>(c);
            return o <= 0x20 || o >= 0x7f;
        }))
        return true;
    m_tete.entetes.emplace_back(en_minuscules(nom), nettoyer(ligne.substr(deux_points + 1)));
    return true;
}

// "HTTP/1.1 404 Not Found", "HTTP/2 200 ": a new head begins (the previous
// one was interim, or a proxy's answer to CONNECT).
bool LecteurTeteHttp::lire_ligne_statut(std::string_view ligne) {
    m_tete = TeteHttp{};
    m_finie = false;
    const std::size_t espace = ligne.find(' ');
    const std::string_view reste = espace == std::string_view::npos ? std::string_view() : ligne.substr(espace + 1);
    int statut = 0;
    const auto [fin, ec] = std::from_chars(reste.data(), reste.data() + std::min<std::size_t>(reste.size(), 3), statut);
    if (ec != std::errc() || fin != reste.data() + 3 || statut < 100 || (reste.size() > 3 && reste[3] != ' ')) {
        m_erreur = "ligne de statut illisible : " + sans_controles(ligne.substr(0, 200));
        return false;
    }
    m_tete.statut = statut;
    m_tete.raison = reste.size() > 3 ? nettoyer(reste.substr(4)) : std::string();
    return true;
}

TeteHttp LecteurTeteHttp::tete() const {
    TeteHttp tete = m_tete;
    std::optional<std::uint64_t> longueur;
    bool valide = true;
    for (const auto& [nom, valeur] : tete.entetes) {
        if (nom == "transfer-encoding") valide = false;
        if (nom != "content-length") continue;
        const auto lue = lire_longueur(valeur);
        if (!lue || (longueur && *longueur != *lue)) valide = false;
        longueur = lue;
    }
    tete.longueur = valide ? longueur : std::nullopt;
    return tete;
}

}  // namespace pondhaven
