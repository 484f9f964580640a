// The status presence: what the page reports with "statut_discord", kept in
// `Statut` and published by a background thread under the shell's own Discord
// application while the main window is open (visible or minimised).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/contexte_shell.hpp"
#include "common/horloge.hpp"
#include "common/journal.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"
#include "discord_presence/ipc.hpp"

namespace pondhaven {

// Receives one diagnostic line, without its newline.

struct InstantaneStatut {
    bool actif = false;
    std::optional<std::string> details;
    std::optional<std::string> etat;
    std::vector<Bouton> boutons;
    bool operator==(const InstantaneStatut&) const = default;
};

// The page's status, shared between the main thread and the status thread.
class Statut {
public:
    // Replaces all four fields and wakes the status thread.
    void remplacer(InstantaneStatut valeur);
    InstantaneStatut lire() const;

    // Waits until the record differs from `dernier`, `duree` has passed or
    // `arret` is set; returns a copy of the record.
    InstantaneStatut attendre_changement(const InstantaneStatut& dernier, Horloge& horloge, Duree duree,
                                         const std::atomic<bool>& arret);
    // Sleeps `duree`, cut short only by `arret`.
    void patienter(Horloge& horloge, Duree duree, const std::atomic<bool>& arret);
    // Wakes every waiter, so that a stop request is seen at once.
    void reveiller_tous();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    InstantaneStatut m_valeur;
};

// Body of "statut_discord": normalises the texts, stores the status and wakes
// the status thread. Replies null.
Resultat<Json> statut_discord(Statut& statut, bool actif, const std::optional<std::string>& details,
                              const std::optional<std::string>& etat, std::vector<Bouton> boutons);

// Whether the status should show: no window (nullptr) gives false; a visible
// window gives true; otherwise, or when that question gets no answer, the
// answer to "minimised?" (false when that one gets none either).
bool fenetre_ouverte(FenetrePrincipale* fenetre);

// The status thread's own connection and the publication rules of one pass.
class PresenceStatut {
public:
    PresenceStatut(ContexteIpc contexte, Horloge& horloge, Journal journal, std::string app_id, std::string origine);

    // Withdraws the status when hidden or inactive; otherwise connects if
    // needed and publishes the status, dropping the connection on failure.
    void mettre_a_jour(bool visible, const InstantaneStatut& statut);
    bool connectee() const { return m_connexion.has_value(); }

private:
    void journaliser(const std::string& ligne) const;

    ContexteIpc m_contexte;
    Horloge& m_horloge;
    Journal m_journal;
    std::string m_app_id;
    std::string m_origine;
    std::optional<ConnexionIpc> m_connexion;
    std::int64_t m_debut_s = 0;
};

inline constexpr Duree kAttenteChangementStatut{11'000};
inline constexpr Duree kPauseStatut{4'000};
// The wait for a change when there is neither a status to publish nor a
// connection to withdraw: a pass would do nothing, so the thread sleeps
// until the next change (one pass an hour at most).
inline constexpr Duree kAttenteSansStatut{std::chrono::hours(1)};

// The status thread: waits for a change (at most 11 seconds), asks whether the
// main window is open, updates the presence, pauses 4 seconds, and again.
// Without an active status nor a connection it waits for the change alone.
class FilStatut {
public:
    struct Parametres {
        // Shared with the command bodies; the thread keeps it while it runs.
        std::shared_ptr<Statut> statut;
        // The clock, the journal, the product's origin (for the logo) and
        // the main window, asked on the status thread whether it is open.
        ContexteShell contexte;
        ContexteIpc ipc;
        std::string app_id;  // the shell's own Discord application
    };

    // Starts the thread; destroying the object stops and joins it.
    static std::unique_ptr<FilStatut> demarrer(Parametres parametres);

    ~FilStatut();
    FilStatut(const FilStatut&) = delete;
    FilStatut& operator=(const FilStatut&) = delete;

    // Asks the loop to stop at its next wait.
    void arreter();

private:
    explicit FilStatut(Parametres parametres);
    void boucle();

    std::shared_ptr<Statut> m_statut;
    Horloge& m_horloge;
    std::shared_ptr<FenetrePrincipale> m_fenetre;
    PresenceStatut m_presence;
    std::atomic<bool> m_arret{false};
    std::thread m_thread;
};

}  // namespace pondhaven
