#include "discord_presence/statut.hpp"

#include <utility>

#include "common/reglages_fenetre.hpp"
#include "common/taches.hpp"
#include "discord_presence/texte.hpp"

namespace pondhaven {

void Statut::remplacer(InstantaneStatut valeur) {
    {
        std::lock_guard verrou(m_mutex);
        m_valeur = std::move(valeur);
    }
    m_cv.notify_one();
}

InstantaneStatut Statut::lire() const {
    std::lock_guard verrou(m_mutex);
    return m_valeur;
}

InstantaneStatut Statut::attendre_changement(const InstantaneStatut& dernier, Horloge& horloge, Duree duree,
                                             const std::atomic<bool>& arret) {
    std::unique_lock verrou(m_mutex);
    horloge.attendre(m_cv, verrou, duree, [&] { return arret.load() || !(m_valeur == dernier); });
    return m_valeur;
}

void Statut::patienter(Horloge& horloge, Duree duree, const std::atomic<bool>& arret) {
    std::unique_lock verrou(m_mutex);
    horloge.attendre(m_cv, verrou, duree, [&] { return arret.load(); });
}

void Statut::reveiller_tous() {
    // Taking the lock orders the waker after a waiter's predicate check, so
    // the wake-up cannot fall between the check and the wait.
    { std::lock_guard verrou(m_mutex); }
    m_cv.notify_all();
}

Resultat<Json> statut_discord(Statut& statut, bool actif, const std::optional<std::string>& details,
                              const std::optional<std::string>& etat, std::vector<Bouton> boutons) {
    statut.remplacer(
        InstantaneStatut{actif, normaliser_texte_statut(details), normaliser_texte_statut(etat), std::move(boutons)});
    return Json(nullptr);
}

bool fenetre_ouverte(FenetrePrincipale* fenetre) {
    if (fenetre == nullptr) return false;
    const std::optional<bool> visible = fenetre->visible();
    // Each question is a round trip to the main thread: a visible window
    // needs no second one.
    if (visible == true) return true;
    return etat_fenetre(visible, fenetre->minimisee()) == EtatFenetre::Ouverte;
}

PresenceStatut::PresenceStatut(ContexteIpc contexte, Horloge& horloge, Journal journal, std::string app_id,
                               std::string origine)
    : m_contexte(std::move(contexte)),
      m_horloge(horloge),
      m_journal(std::move(journal)),
      m_app_id(std::move(app_id)),
      m_origine(std::move(origine)) {}

void PresenceStatut::journaliser(const std::string& ligne) const {
    if (m_journal) m_journal(ligne);
}

void PresenceStatut::mettre_a_jour(bool visible, const InstantaneStatut& statut) {
    if (!visible || !statut.actif) {
        if (m_connexion) {
            (void)m_connexion->fermer();
            m_connexion.reset();
            journaliser("[presence] statut retire");
        }
        return;
    }
    if (!m_connexion) {
        ConnexionIpc connexion(m_app_id, m_contexte);
        // Discord may simply not be running; the next pass tries again.
        if (!connexion.connecter()) return;
        m_debut_s = m_horloge.epoque_ms() / 1000;
        m_connexion.emplace(std::move(connexion));
        journaliser("[presence] connecte a Discord");
    }

    Activite activite;
    activite.details = statut.details;
    activite.state = statut.etat;
    activite.debut = m_debut_s;
    activite.large_image = m_origine + "/logo.png";
    activite.large_text = "Pondhaven";
    for (std::size_t i = 0; i < statut.boutons.size() && i < 2; ++i) activite.boutons.push_back(statut.boutons[i]);
    activite.type = 0;

    std::optional<std::string> echec;
    if (Vide envoi = m_connexion->definir_activite(activite_json(activite)); !envoi) {
        echec = envoi.erreur();
    } else if (Resultat<MessageIpc> reponse = m_connexion->lire(); !reponse) {
        echec = reponse.erreur();
    } else {
        const Json& charge = reponse->charge;
        const bool evenement_erreur = charge.is_object() && charge.contains("evt") && charge["evt"] == "ERROR";
        if (reponse->opcode == static_cast<std::uint32_t>(Opcode::Close) || evenement_erreur) {
            echec = texte_json(charge);
        }
    }
    if (echec) {
        journaliser("[presence] " + *echec);
        // No close message: the socket is in doubt. The next pass reconnects.
        m_connexion.reset();
    }
}

FilStatut::FilStatut(Parametres p)
    : m_statut(std::move(p.statut)),
      m_horloge(p.contexte.horloge),
      m_fenetre(p.contexte.fenetre),
      m_presence(std::move(p.ipc), p.contexte.horloge, p.contexte.journal, std::move(p.app_id), p.contexte.origine) {}

std::unique_ptr<FilStatut> FilStatut::demarrer(Parametres parametres) {
    std::unique_ptr<FilStatut> fil(new FilStatut(std::move(parametres)));
    fil->m_thread = std::thread([brut = fil.get()] {
        nommer_fil("ph-statut");
        brut->boucle();
    });
    return fil;
}

FilStatut::~FilStatut() {
    arreter();
    if (m_thread.joinable()) m_thread.join();
}

void FilStatut::arreter() {
    m_arret = true;
    m_statut->reveiller_tous();
}

void FilStatut::boucle() {
    InstantaneStatut dernier;
    while (!m_arret) {
        // Inactive and withdrawn, a pass neither publishes nor withdraws
        // anything: only a change can give it work.
        const Duree attente = dernier.actif || m_presence.connectee() ? kAttenteChangementStatut : kAttenteSansStatut;
        dernier = m_statut->attendre_changement(dernier, m_horloge, attente, m_arret);
        if (m_arret) break;
        // Without a status to publish the answer changes nothing (the update
        // only withdraws), and the question would wake the main thread at
        // every pass of a shell idling in the tray.
        const bool visible = dernier.actif && fenetre_ouverte(m_fenetre.get());
        m_presence.mettre_a_jour(visible, dernier);
        m_statut->patienter(m_horloge, kPauseStatut, m_arret);
    }
}

}  // namespace pondhaven
