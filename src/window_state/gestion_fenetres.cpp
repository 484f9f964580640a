/*
 * Switches the main window between a restored, maximized main layout and a fixed-size entry
 * layout, and runs the launch window until it closes. Entering the main layout loads the saved
 * place once and applies it; from then on window events refresh the place held in the shared
 * Tenue, and a close request or focus loss writes it to disk. Leaving it stops the tracking before
 * the window shrinks. Delayed steps look their window up again by label, since it may be gone by
 * then, and they capture this object, which must outlive them.
 */
#include "window_state/gestion_fenetres.hpp"

#include <optional>
#include <utility>

#include "window_state/fichier_fenetre.hpp"
#include "window_state/geometrie.hpp"

namespace pondhaven {
namespace {

// Recordable: not minimized, not maximized, not fullscreen. A query that
// fails makes the window not recordable, so no doubtful geometry is kept.
bool enregistrable(FenetreHandle& fenetre) {
    const auto non = [](const Resultat<bool>& r) { return r.ok() && !*r; };
    return non(fenetre.minimisee()) && non(fenetre.maximisee()) && non(fenetre.plein_ecran());
}

// Gives nothing when a query fails or a side is zero. The maximized flag is plainly false because
// callers check `enregistrable` first.
std::optional<Place> geometrie_courante(FenetreHandle& fenetre) {
    const auto position = fenetre.position();
    const auto taille = fenetre.taille();
    if (!position || !taille || taille->largeur == 0 || taille->hauteur == 0) return std::nullopt;
    return Place{position->x, position->y, taille->largeur, taille->hauteur, false};
}

}  // namespace

GestionFenetres::GestionFenetres(Tenue& tenue, Fenetres& fenetres, Minuteur& minuteur, Horloge& horloge,
                                 std::filesystem::path dossier_config)
    : m_tenue(tenue),
      m_fenetres(fenetres),
      m_minuteur(minuteur),
      m_horloge(horloge),
      m_dossier_config(std::move(dossier_config)) {}

std::uint64_t GestionFenetres::maintenant_ms() const {
    const std::int64_t ms = m_horloge.epoque_ms();
    // A clock before the epoch counts as 0; casting the negative value would give a huge time and
    // end the pause at once.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool GestionFenetres::pause_finie() const { return maintenant_ms() >= m_tenue.pause_jusqu_a.load(); }

void GestionFenetres::afficher_principale() {
    FenetreHandle* fenetre = m_fenetres.trouver(label_principale);
    if (fenetre == nullptr) return;
    (void)fenetre->montrer();
    (void)fenetre->deminimiser();
    (void)fenetre->focaliser();
}

void GestionFenetres::premiere_fenetre(Demarrage demarrage) {
    if (demarrage == Demarrage::Cache) return;
    if (!ouvrir_lancement()) afficher_principale();
}

bool GestionFenetres::ouvrir_lancement() {
    const bool creee = m_fenetres.creer_lancement([this] {
        // If the launch has ended before this callback runs, the window must not be shown again
        // while it is waiting to be closed.
        if (m_lancement_fini.load()) return;
        if (FenetreHandle* lancement = m_fenetres.trouver(label_lancement)) (void)lancement->montrer();
    });
    // This timer is not cancelled when the page ends the launch first; `fin_du_lancement` then
    // returns early.
    if (creee) m_minuteur.apres(delai_secours_lancement, [this] { fin_du_lancement(); });
    return creee;
}

void GestionFenetres::fin_du_lancement() {
    // Tested before the flag is set, so a call made while there is no launch window does not use
    // up the single ending.
    if (m_fenetres.trouver(label_lancement) == nullptr) return;
    if (m_lancement_fini.exchange(true)) return;
    if (FenetreHandle* principale = m_fenetres.trouver(label_principale)) {
        (void)principale->montrer();
        (void)principale->focaliser();
    }
    if (FenetreHandle* lancement = m_fenetres.trouver(label_lancement))
        (void)lancement->executer_script(script_fin_du_lancement);
    // The page keeps the "fin" class for 200 ms before its window closes.
    m_minuteur.apres(delai_fermeture_lancement, [this] {
        if (FenetreHandle* lancement = m_fenetres.trouver(label_lancement)) (void)lancement->fermer();
    });
}

void GestionFenetres::fenetre_principale() {
    // Repeated calls do nothing until `fenetre_entree` has cleared the flag, so a page that asks
    // twice does not reset the window.
    if (m_tenue.active.exchange(true)) return;
    ++m_entrees_principales;
    const std::int64_t ms = m_horloge.epoque_ms();
    // Set before the window calls below, whose own move and resize events would otherwise replace
    // the saved place. At clock 50000, recording resumes at 51000.
    m_tenue.pause_jusqu_a.store(ms < 0 ? pause_apres_entree_principale.count()
                                       : static_cast<std::uint64_t>(ms) + pause_apres_entree_principale.count());
    // The flag is set even when no place is found, so later entries rely on memory alone.
    if (!m_tenue.chargee.exchange(true)) {
        auto lue = lire_place_sauvee(m_dossier_config);
        std::lock_guard verrou(m_tenue.verrou);
        m_tenue.place = lue;
    }

    FenetreHandle* fenetre = m_fenetres.trouver(label_principale);
    if (fenetre == nullptr) return;
    (void)fenetre->definir_taille_max(std::nullopt);
    (void)fenetre->definir_taille_min(taille_min_principale);

    std::optional<Place> place;
    {
        // Copied under the lock and used after it, so that no window call runs with the mutex
        // held; an event handled during such a call would need the same mutex.
        std::lock_guard verrou(m_tenue.verrou);
        place = m_tenue.place;
    }
    if (!place) {
        (void)fenetre->definir_taille(taille_par_defaut_principale);
        centrer(*fenetre, taille_par_defaut_principale);
    } else {
        const auto lue = fenetre->echelle();
        const double echelle = lue ? *lue : 1.0;
        const TaillePhysique taille = taille_a_appliquer(*place, echelle);
        const auto moniteurs = fenetre->moniteurs();
        // A failed monitor query is treated like a place that is off screen.
        if (moniteurs && place_visible(*place, *moniteurs)) {
            (void)fenetre->definir_position({place->x, place->y});
            (void)fenetre->definir_taille(taille);
        } else {
            (void)fenetre->definir_taille(taille);
            // `centrer` expects a logical size, so the physical one is divided back: 2200x1520 at
            // scale 2 gives 1100x760.
            centrer(*fenetre, {taille.largeur / echelle, taille.hauteur / echelle});
            // The stale position is forgotten; later moves record a new one.
            std::lock_guard verrou(m_tenue.verrou);
            m_tenue.place.reset();
        }
    }
    (void)fenetre->maximiser();
}

void GestionFenetres::fenetre_entree() {
    if (!m_tenue.active.load()) return;
    // Must come before `active` is cleared, because `sauver_geometrie` does nothing once it is
    // false.
    sauver_geometrie();
    m_tenue.active.store(false);

    FenetreHandle* fenetre = m_fenetres.trouver(label_principale);
    if (fenetre == nullptr) return;
    const auto plein_ecran = fenetre->plein_ecran();
    if (plein_ecran && *plein_ecran) {
        (void)fenetre->quitter_plein_ecran();
        // The window manager leaves fullscreen asynchronously; shrinking
        // before it has done so would be undone by it.
        sonder_plein_ecran(0, m_entrees_principales.load());
        return;
    }
    appliquer_entree(*fenetre);
}

// Polls with a chain of one-shot timers, so the main thread is free between checks. `deja_faits`
// starts at 0 and the chain stops after 40 checks, about 4 seconds, going on to the shrink even if
// fullscreen is still reported. A missing window or a failed query also ends the polling.
void GestionFenetres::sonder_plein_ecran(int deja_faits, std::uint64_t generation) {
    m_minuteur.apres(intervalle_sondage_plein_ecran, [this, deja_faits, generation] {
        bool encore = false;
        if (FenetreHandle* fenetre = m_fenetres.trouver(label_principale)) {
            const auto plein_ecran = fenetre->plein_ecran();
            encore = plein_ecran && *plein_ecran;
        }
        if (encore && deja_faits + 1 < sondages_plein_ecran_max) {
            sonder_plein_ecran(deja_faits + 1, generation);
            return;
        }
        m_minuteur.apres(attente_apres_plein_ecran, [this, generation] {
            // The generation catches what `active` cannot: if the main layout came back and was
            // left again, `active` is false but the counter went from 1 to 2, so this older shrink
            // gives up.
            if (m_tenue.active.load() || m_entrees_principales.load() != generation) return;
            if (FenetreHandle* fenetre = m_fenetres.trouver(label_principale)) appliquer_entree(*fenetre);
        });
    });
}

// Equal minimum and maximum sizes pin the window at 860x640 until `fenetre_principale` lifts them.
// Callers have `active` false by now, so the resulting events are not recorded as the main
// layout's place.
void GestionFenetres::appliquer_entree(FenetreHandle& fenetre) {
    const auto maximisee = fenetre.maximisee();
    if (maximisee && *maximisee) (void)fenetre.demaximiser();
    (void)fenetre.definir_taille_min(taille_entree);
    (void)fenetre.definir_taille_max(taille_entree);
    (void)fenetre.definir_taille(taille_entree);
    centrer(fenetre, taille_entree);
}

void GestionFenetres::centrer(FenetreHandle& fenetre, TailleLogique taille) {
    std::optional<Moniteur> moniteur;
    // The outer test is for a failed query, the inner one for an answer without a monitor; both
    // lead to the primary monitor. With neither, the window stays where it is.
    if (auto courant = fenetre.moniteur_courant(); courant && *courant) moniteur = **courant;
    if (!moniteur) {
        if (auto principal = fenetre.moniteur_principal(); principal && *principal) moniteur = **principal;
    }
    if (!moniteur) return;
    (void)fenetre.definir_position(position_centree(*moniteur, taille));
}

SuiteFermeture GestionFenetres::sur_evenement(std::string_view label, EvenementFenetre evenement) {
    if (label != label_principale) return SuiteFermeture::Fermer;
    FenetreHandle* fenetre = m_fenetres.trouver(label_principale);
    if (m_tenue.active.load() && fenetre != nullptr) {
        switch (evenement) {
            case EvenementFenetre::Deplacement:
            case EvenementFenetre::Redimensionnement:
                suivre_geometrie(*fenetre);
                break;
            case EvenementFenetre::DemandeFermeture:
            case EvenementFenetre::FocusPerdu:
                // Runs before the window is hidden below, so the geometry is queried while it is
                // still in its normal state.
                sauver_geometrie();
                break;
            case EvenementFenetre::Autre:
                break;
        }
    }
    // A close request on the main window is refused in both layouts, even when its handle is not
    // found.
    if (evenement != EvenementFenetre::DemandeFermeture) return SuiteFermeture::Fermer;
    if (fenetre != nullptr) (void)fenetre->cacher();
    return SuiteFermeture::Empecher;
}

void GestionFenetres::suivre_geometrie(FenetreHandle& fenetre) {
    // When this returns early, the last normal place is kept, so maximizing does not overwrite it.
    // Updates stay in memory until `sauver_geometrie`.
    if (!pause_finie() || !enregistrable(fenetre)) return;
    if (auto place = geometrie_courante(fenetre)) {
        std::lock_guard verrou(m_tenue.verrou);
        m_tenue.place = place;
    }
}

void GestionFenetres::sauver_geometrie() {
    if (!m_tenue.active.load()) return;
    FenetreHandle* fenetre = m_fenetres.trouver(label_principale);
    if (fenetre == nullptr) return;

    bool agrandie = false;
    if (const auto plein_ecran = fenetre->plein_ecran(); !(plein_ecran && *plein_ecran)) {
        const auto maximisee = fenetre->maximisee();
        agrandie = maximisee && *maximisee;
    }
    std::optional<Place> a_ecrire;
    {
        std::lock_guard verrou(m_tenue.verrou);
        if (m_tenue.place) {
            // Only the flag changes: a place recorded at (100, 80), 1200x800, is written with
            // those numbers and `agrandie` true after the window is maximized.
            m_tenue.place->agrandie = agrandie;
        } else if (enregistrable(*fenetre) && pause_finie()) {
            m_tenue.place = geometrie_courante(*fenetre);
        }
        // Copied so that the disk write happens outside the lock.
        a_ecrire = m_tenue.place;
    }
    // A failed write is silent: the place stays in memory for the next save.
    if (a_ecrire) (void)ecrire_place(m_dossier_config, *a_ecrire);
}

}  // namespace pondhaven
