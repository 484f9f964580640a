// What a top-level window is made of: the configuration's main window, the
// launch window of the window rules and every window the platform creates
// are described by this one struct, read as it is by the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pondhaven {

// The main window's label: the window the page lives in, the one events go
// to and the one every "main window" rule asks about.
inline constexpr std::string_view label_principale = "main";

// The main window as the background rules see it: open (visible, or only
// minimised), closed (there, neither visible nor minimised: hidden in the
// tray), or unknown (not found, or a question went unanswered). Presence
// publishes only while it is open; the watches install only while it is
// closed; an unknown window is neither.
enum class EtatFenetre { Ouverte, Fermee, Inconnue };
inline EtatFenetre etat_fenetre(std::optional<bool> visible, std::optional<bool> minimisee) {
    if (visible == true || minimisee == true) return EtatFenetre::Ouverte;
    if (visible == false && minimisee == false) return EtatFenetre::Fermee;
    return EtatFenetre::Inconnue;
}

struct CouleurRgba {
    std::uint8_t r, g, b, a;
};

struct ReglagesFenetre {
    std::string label;
    std::string page;  // relative to the root of the served bundle
    std::string titre;
    int largeur = 800, hauteur = 600;  // logical pixels
    std::optional<int> largeur_min, hauteur_min, largeur_max, hauteur_max;
    bool centree = true;
    bool redimensionnable = true;
    bool maximisable = true;
    bool minimisable = true;
    bool fermable = true;
    bool decorations = true;
    bool transparente = false;  // the window and its web view
    bool toujours_devant = false;
    bool dans_la_barre_des_taches = true;
    bool focus = true;  // the window and its web view accept the focus
    bool visible = false;
    bool ombre = true;
    bool creer_au_demarrage = false;  // created by the platform when the application starts
    // The label of an existing window whose web process this one shares (a
    // page of the shell's own origin beside another one); empty: a process
    // of its own, as WebKit decides.
    std::string processus_de;
    // false: WebKit composites this view in software, never on the GPU.
    bool acceleration_materielle = true;
    std::optional<CouleurRgba> fond;
};

}  // namespace pondhaven
