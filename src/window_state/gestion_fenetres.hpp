// The main window's two layouts, its geometry tracking and saving, the
// launch window's choreography and the one operation that brings the main
// window forward. Every method runs on the main thread; delayed steps go
// through the Minuteur, which runs them there too.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/horloge.hpp"
#include "common/reglages_fenetre.hpp"
#include "window_state/fenetre_handle.hpp"
#include "window_state/tenue.hpp"

namespace pondhaven {

inline constexpr std::string_view label_lancement = "lancement";
inline constexpr std::string_view script_fin_du_lancement = "document.documentElement.classList.add('fin')";

inline constexpr Duree pause_apres_entree_principale{1000};
inline constexpr Duree delai_secours_lancement{9000};
inline constexpr Duree delai_fermeture_lancement{200};
inline constexpr Duree intervalle_sondage_plein_ecran{100};
inline constexpr int sondages_plein_ecran_max = 40;
inline constexpr Duree attente_apres_plein_ecran{1200};

// The window events the listener cares about; the platform maps the rest
// to Autre.
enum class EvenementFenetre { Deplacement, Redimensionnement, DemandeFermeture, FocusPerdu, Autre };
enum class SuiteFermeture { Fermer, Empecher };
enum class Demarrage { Normal, Cache };

class GestionFenetres {
public:
    // All references must outlive this object (in the shell they all live
    // until the process ends).
    GestionFenetres(Tenue& tenue, Fenetres& fenetres, Minuteur& minuteur, Horloge& horloge,
                    std::filesystem::path dossier_config);

    // Shows, un-minimizes and focuses "main"; each error is ignored.
    void afficher_principale();

    // The first thing the user sees: nothing on a hidden restart, else the
    // launch window, or the main window when the launch window cannot be made.
    void premiere_fenetre(Demarrage demarrage);
    // Creates the launch window and arms the 9-second safety net.
    bool ouvrir_lancement();
    // Ends the launch exactly once per process (page command or the timer).
    void fin_du_lancement();
    bool lancement_fini() const { return m_lancement_fini.load(); }

    // The page commands "fenetre_principale" and "fenetre_entree".
    void fenetre_principale();
    void fenetre_entree();

    // The window-event listener, for every window. On Empecher the platform
    // must cancel the close (the window has already been hidden).
    SuiteFermeture sur_evenement(std::string_view label, EvenementFenetre evenement);

    // Writes the main window's geometry while the main layout is active.
    // Also called by the run-event handler when the application ends.
    void sauver_geometrie();

private:
    std::uint64_t maintenant_ms() const;
    bool pause_finie() const;
    void suivre_geometrie(FenetreHandle& fenetre);
    void centrer(FenetreHandle& fenetre, TailleLogique taille);
    void appliquer_entree(FenetreHandle& fenetre);
    void sonder_plein_ecran(int deja_faits, std::uint64_t generation);

    Tenue& m_tenue;
    Fenetres& m_fenetres;
    Minuteur& m_minuteur;
    Horloge& m_horloge;
    std::filesystem::path m_dossier_config;

    std::atomic<bool> m_lancement_fini{false};
    // Counts entries into the main layout, so that a shrink that was waiting
    // for fullscreen to end knows the main layout came back meanwhile.
    std::atomic<std::uint64_t> m_entrees_principales{0};
};

}  // namespace pondhaven
