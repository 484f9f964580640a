/*
 * Plays a scripted answer back through the caller's callbacks, on the caller's own thread.
 * repondre stores an immutable answer under its address; obtenir records the request, takes a
 * shared hold on the answer, then goes through refusals, head, body pieces and ending in that
 * order. The builders return new answers, so they can be chained, as in
 * ok("abc").en_morceaux(2).coupee("coupure"). One mutex guards the answers and the recorded
 * requests, and it is released before a callback runs.
 */
#include "faux_client_http.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace pondhaven::test {

ReponseFaite::ReponseFaite(int statut_, std::string raison_, std::string corps_)
    : statut(statut_), raison(std::move(raison_)), corps(std::move(corps_)) {}

ReponseFaite ReponseFaite::ok(std::string corps) { return ReponseFaite(200, "OK", std::move(corps)); }

ReponseFaite ReponseFaite::echec(std::string texte) {
    ReponseFaite reponse;
    reponse.echec_transport = std::move(texte);
    return reponse;
}

ReponseFaite ReponseFaite::sans_fin(std::string motif) {
    ReponseFaite reponse = ok(std::move(motif));
    reponse.longueur_annoncee = false;
    reponse.corps_sans_fin = true;
    return reponse;
}

ReponseFaite ReponseFaite::coupee(std::string texte) const {
    ReponseFaite reponse = *this;
    reponse.echec_apres_corps = std::move(texte);
    return reponse;
}

ReponseFaite ReponseFaite::en_morceaux(std::size_t taille) const {
    ReponseFaite reponse = *this;
    reponse.taille_morceau = taille;
    return reponse;
}

ReponseFaite ReponseFaite::sans_longueur() const {
    ReponseFaite reponse = *this;
    reponse.longueur_annoncee = false;
    return reponse;
}

void FauxClientHttp::repondre(const std::string& url, ReponseFaite reponse) {
    std::lock_guard verrou(m_mutex);
    // Swapping the pointer, not the answer behind it, lets a transfer already under way finish
    // with the answer it started with.
    m_reponses[url] = std::make_shared<const ReponseFaite>(std::move(reponse));
}

std::vector<RequeteHttp> FauxClientHttp::requetes() const {
    std::lock_guard verrou(m_mutex);
    std::vector<RequeteHttp> requetes;
    for (const auto& vue : m_requetes) requetes.push_back(vue.requete);
    return requetes;
}

std::vector<std::string> FauxClientHttp::adresses() const {
    std::lock_guard verrou(m_mutex);
    std::vector<std::string> adresses;
    for (const auto& vue : m_requetes) adresses.push_back(vue.requete.url);
    return adresses;
}

std::vector<Instant> FauxClientHttp::instants(const std::string& url) const {
    std::lock_guard verrou(m_mutex);
    std::vector<Instant> instants;
    for (const auto& vue : m_requetes)
        if (vue.requete.url == url) instants.push_back(vue.instant);
    return instants;
}

Resultat<TeteHttp> FauxClientHttp::obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                                           const AnnulationHttp* annulation) {
    std::shared_ptr<const ReponseFaite> reponse;
    {
        // The lock covers only the record and the lookup, so a callback may call repondre or
        // requetes without a deadlock. Recording comes before any refusal, so cancelled and
        // unanswered requests are listed too.
        std::lock_guard verrou(m_mutex);
        m_requetes.push_back({requete, m_horloge.maintenant()});
        const auto trouvee = m_reponses.find(requete.url);
        if (trouvee != m_reponses.end()) reponse = trouvee->second;
    }
    const auto annulee = [annulation] { return annulation != nullptr && annulation->annulee(); };
    if (annulee()) return erreur("transfert annule");
    if (!reponse) return erreur("connexion impossible : " + requete.url);
    if (reponse->echec_transport) return erreur(*reponse->echec_transport);
    const bool plafond = requete.octets_max.has_value() && !ignorer_plafond;
    // A body that never ends must have something to end its transfer, or
    // the test would never finish.
    if (reponse->corps_sans_fin && (reponse->corps.empty() || (!plafond && annulation == nullptr)))
        return erreur("corps sans fin, sans plafond ni annulation");

    const TeteHttp tete{
        reponse->statut,
        reponse->raison,
        {},
        reponse->longueur_annoncee ? std::optional<std::uint64_t>(reponse->corps.size()) : std::nullopt};
    if (rappels.sur_tete) rappels.sur_tete(tete);
    std::string_view reste = reponse->corps;
    std::uint64_t recus = 0;
    while (!reste.empty()) {
        if (annulee()) return erreur("transfert annule");
        // A body of 10 bytes in pieces of 4 gives 4, 4, then 2. A piece size of 0 is raised to 1,
        // as an n of 0 would never shorten reste.
        const std::size_t n = reponse->corps_sans_fin
                                  ? reste.size()
                                  : std::min(reste.size(), std::max<std::size_t>(reponse->taille_morceau, 1));
        // Tested before the piece is handed over, and the piece is dropped whole: with a limit of
        // 10 and pieces of 4, a body of 12 gives the caller 8 bytes, then the failure. A body of
        // exactly the limit passes.
        if (plafond && recus + n > *requete.octets_max) {
            if (rappels.sur_depassement) rappels.sur_depassement();
            return erreur("reponse trop grande (plus de " + std::to_string(*requete.octets_max) + " octets)");
        }
        recus += n;
        if (rappels.sur_morceau) rappels.sur_morceau(reste.substr(0, n));
        // An endless body keeps reste whole, so the same text is handed over again on the next
        // turn.
        if (!reponse->corps_sans_fin) reste.remove_prefix(n);
    }
    // Runs for an empty body too, which skips the loop, and before the scripted failure below.
    if (reponse->apres_corps) reponse->apres_corps();
    if (reponse->echec_apres_corps) return erreur(*reponse->echec_apres_corps);
    return tete;
}

}  // namespace pondhaven::test
