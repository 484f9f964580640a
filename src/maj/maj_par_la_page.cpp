/*
 * Runs the page's check, download and install as steps that hand state on through two members
 * under one mutex: a check stores the offer, a download copies it and stores the verified bytes
 * with their version, an install takes those bytes out. The component's slow calls run with the
 * mutex released, while the slot taken at admission keeps two operations from overlapping. A
 * download without a stored offer, or an install without a stored package, ends in an error.
 */
#include "maj/maj_par_la_page.hpp"

#include <cstdint>
#include <utility>

#include "maj/genre_paquet.hpp"
#include "maj/verification.hpp"

namespace pondhaven {

namespace {

constexpr const char* kDejaEnCours = "une operation de mise a jour est deja en cours";

Json json_total(std::optional<std::uint64_t> total) { return total ? Json(*total) : Json(nullptr); }

}  // namespace

// The exchange tests and takes the slot in one step, so of two simultaneous callers one gets it.
// The token points to nothing: a shared_ptr runs its deleter even on a null pointer, and that
// frees the slot when the last copy goes.
Resultat<std::shared_ptr<void>> MajParLaPage::reserver() {
    if (m_occupee.exchange(true)) return erreur(kDejaEnCours);
    // The flag outlives no MajParLaPage: the commands that hold tokens hold
    // the object too.
    return std::shared_ptr<void>(nullptr, [this](void*) { m_occupee.store(false); });
}

Resultat<Json> MajParLaPage::verifier() {
    auto composant = m_d.composant();
    // A factory failure is folded into the same result, so it too clears the old offer below.
    auto lue =
        composant ? (*composant)->verifier() : Resultat<std::optional<MiseAJourOfferte>>(erreur(composant.erreur()));
    std::lock_guard verrou(m_mutex);
    // "download" takes the release of the last check, and a failed check
    // offers none.
    m_offre.reset();
    if (!lue) return erreur(lue.erreur());
    const std::optional<MiseAJourOfferte>& offre = *lue;
    m_offre = offre;
    if (!offre) return Json(nullptr);
    // A package verified for another release is of no use any more.
    if (m_paquet && m_paquet->second != offre->version) m_paquet.reset();
    Json reponse = Json::object();
    reponse["version"] = offre->version;
    reponse["currentVersion"] = offre->version_courante;
    reponse["notes"] = offre->notes ? Json(*offre->notes) : Json(nullptr);
    reponse["date"] = offre->date ? Json(*offre->date) : Json(nullptr);
    return reponse;
}

Vide MajParLaPage::telecharger(const std::string& label) {
    std::optional<MiseAJourOfferte> offre;
    {
        std::lock_guard verrou(m_mutex);
        offre = m_offre;
    }
    if (!offre) return erreur("aucune mise a jour a telecharger : la derniere recherche n'en a pas trouve");
    PONDHAVEN_ESSAYER(auto composant, m_d.composant());

    const auto emettre = [&](Json charge) {
        m_d.contexte.fenetre->emettre(kEvenementTelechargementPage, charge, label);
    };
    std::uint64_t recu = 0;
    std::uint64_t non_annonce = 0;
    std::optional<std::uint64_t> total;
    bool debut_annonce = false;
    Instant derniere_annonce{};
    const auto annoncer_debut = [&] {
        if (debut_annonce) return;
        debut_annonce = true;
        emettre(Json{{"etape", "debut"}, {"total", json_total(total)}});
    };
    const auto annoncer_morceaux = [&] {
        if (non_annonce == 0) return;
        emettre(Json{{"etape", "morceau"}, {"taille", non_annonce}, {"recu", recu}, {"total", json_total(total)}});
        non_annonce = 0;
        derniere_annonce = m_d.contexte.horloge.maintenant();
    };
    // The size announced with the first chunk is kept for the whole download. Chunks of 1000 bytes
    // at 0, 40 and 110 ms give "debut" at 0, then one "morceau" at 110 with taille 3000 and recu
    // 3000.
    const auto sur_morceau = [&](std::size_t taille, std::optional<std::uint64_t> annonce) {
        if (!debut_annonce) {
            total = annonce;
            annoncer_debut();
            derniere_annonce = m_d.contexte.horloge.maintenant();
        }
        recu += taille;
        non_annonce += taille;
        if (m_d.contexte.horloge.maintenant() - derniere_annonce >= kIntervalleProgressionPage) annoncer_morceaux();
    };
    // A failure returns here: no "fin" is sent and a package stored earlier stays.
    PONDHAVEN_ESSAYER(std::string octets,
                      telecharger_surveille(m_d.contexte.horloge, m_d.contexte.arret, *composant, *offre, sur_morceau));
    // Sends "debut" even if no chunk was ever reported, then flushes the bytes still held back by
    // the interval.
    annoncer_debut();
    annoncer_morceaux();
    emettre(Json{{"etape", "fin"}, {"recu", recu}});
    std::lock_guard verrou(m_mutex);
    m_paquet.emplace(std::move(octets), offre->version);
    return {};
}

Vide MajParLaPage::installer() {
    std::optional<std::pair<std::string, std::string>> paquet;
    {
        std::lock_guard verrou(m_mutex);
        paquet = std::move(m_paquet);
        // A moved-from optional still holds a value, so without this reset an emptied package
        // would look installable.
        m_paquet.reset();
    }
    if (!paquet) return erreur("aucune mise a jour telechargee a installer");
    auto composant = m_d.composant();
    Vide installe = composant ? (*composant)->installer(paquet->first) : Vide(erreur(composant.erreur()));
    if (!installe) {
        // The page may try again without downloading again.
        std::lock_guard verrou(m_mutex);
        // A package stored in the meantime is kept over the one being put back.
        if (!m_paquet) m_paquet = std::move(paquet);
        return installe;
    }
    return {};
}

// Both steps run under the caller's single token; calling reserver() here would be refused by that
// very token.
Vide MajParLaPage::telecharger_et_installer(const std::string& label) {
    PONDHAVEN_VERIFIER(telecharger(label));
    return installer();
}

std::vector<Commande> commandes_maj_page(std::shared_ptr<MajParLaPage> maj) {
    const auto async = ModeCommande::Async;
    Executeur* executeur = maj->executeur();
    std::vector<Commande> c;
    c.push_back(lier(
        "plugin:updater|check", async, etats(), arguments(), [maj](const ContexteAppel&) { return maj->verifier(); },
        executeur));
    c.push_back(lier(
        "plugin:updater|download", async, etats(), arguments(),
        [maj](const ContexteAppel& contexte) { return maj->telecharger(contexte.label); }, executeur));
    c.push_back(lier(
        "plugin:updater|install", async, etats(), arguments(), [maj](const ContexteAppel&) { return maj->installer(); },
        executeur));
    c.push_back(lier(
        "plugin:updater|download_and_install", async, etats(), arguments(),
        [maj](const ContexteAppel& contexte) { return maj->telecharger_et_installer(contexte.label); }, executeur));
    // Every update command but the package kind takes the one slot when it
    // is dispatched.
    for (auto& commande : c) commande.admission = [maj] { return maj->reserver(); };
    // Added after the loop so that it gets no admission and can answer during a download.
    c.push_back(lier("plugin:app|bundle_type", ModeCommande::Sync, etats(), arguments(),
                     [](const ContexteAppel&) { return Json(genre_paquet()); }));
    return c;
}

}  // namespace pondhaven
