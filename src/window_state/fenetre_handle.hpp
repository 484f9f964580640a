// The window seam. The platform layer implements these interfaces with GTK;
// the rules of this module see windows only through them, so they run in
// unit tests against a fake. Every method is called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/horloge.hpp"
#include "common/reglages_fenetre.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

struct PositionPhysique {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PositionPhysique&) const = default;
};

struct TaillePhysique {
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
    bool operator==(const TaillePhysique&) const = default;
};

struct TailleLogique {
    double largeur = 0;
    double hauteur = 0;
    bool operator==(const TailleLogique&) const = default;
};

// A monitor in physical pixels, with its scale factor.
struct Moniteur {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
    double echelle = 1.0;
};

// One top-level window. Each operation reports its own failure; the rules
// ignore those failures and carry on with the next step.
class FenetreHandle {
public:
    virtual ~FenetreHandle() = default;

    virtual Vide montrer() = 0;
    virtual Vide cacher() = 0;
    virtual Vide fermer() = 0;
    virtual Vide deminimiser() = 0;  // un-minimize
    virtual Vide focaliser() = 0;
    virtual Vide maximiser() = 0;
    virtual Vide demaximiser() = 0;
    virtual Vide quitter_plein_ecran() = 0;

    virtual Resultat<bool> minimisee() = 0;
    virtual Resultat<bool> maximisee() = 0;
    virtual Resultat<bool> plein_ecran() = 0;

    // Outer position and inner size, in physical pixels.
    virtual Resultat<PositionPhysique> position() = 0;
    virtual Resultat<TaillePhysique> taille() = 0;
    virtual Resultat<double> echelle() = 0;

    virtual Resultat<std::vector<Moniteur>> moniteurs() = 0;
    // The monitor the window is on, and the primary monitor; absent when the
    // desktop has none to offer.
    virtual Resultat<std::optional<Moniteur>> moniteur_courant() = 0;
    virtual Resultat<std::optional<Moniteur>> moniteur_principal() = 0;

    virtual Vide definir_position(PositionPhysique p) = 0;
    virtual Vide definir_taille(TaillePhysique t) = 0;
    virtual Vide definir_taille(TailleLogique t) = 0;
    // Absent removes the bound.
    virtual Vide definir_taille_min(std::optional<TailleLogique> t) = 0;
    virtual Vide definir_taille_max(std::optional<TailleLogique> t) = 0;

    // Runs a script in the window's page; the result is not wanted.
    virtual Vide executer_script(std::string_view script) = 0;
};

// The application's windows, by label ("main", "lancement").
class Fenetres {
public:
    virtual ~Fenetres() = default;

    // The window with this label, or null when it does not exist (never
    // created, or already closed). The pointer is valid until control
    // returns to the main loop.
    virtual FenetreHandle* trouver(std::string_view label) = 0;

    // Builds the launch window as reglages_fenetre_lancement() describes,
    // hidden. `page_chargee` is called on the main thread each time the
    // window's page has finished loading. Returns whether it was created.
    virtual bool creer_lancement(std::function<void()> page_chargee) = 0;
};

// Runs work on the main thread after a delay of the injected clock. The
// platform can back it with a main-loop timeout; MinuteurPrincipal backs it
// with the shared timer thread and a post to the main thread.
class Minuteur {
public:
    virtual ~Minuteur() = default;
    virtual void apres(Duree delai, std::function<void()> travail) = 0;
};

// The launch window, as the platform builds it.
inline ReglagesFenetre reglages_fenetre_lancement() {
    ReglagesFenetre r;
    r.label = "lancement";
    r.page = "lancement.html";
    r.titre = "Pondhaven";
    r.largeur = 240;
    r.hauteur = 240;
    r.centree = true;
    r.decorations = false;
    r.transparente = true;
    r.toujours_devant = true;
    r.dans_la_barre_des_taches = false;
    r.redimensionnable = false;
    r.minimisable = false;
    r.maximisable = false;
    r.fermable = true;
    r.focus = false;
    r.visible = false;
    // Both pages come from the shell's own bundle: one web process serves
    // them, instead of a second one started for 240 x 240 pixels.
    r.processus_de = std::string(label_principale);
    // A still picture shown for a second: composited in software, so the
    // shared web process does not set up GPU compositing for it before it
    // runs the main page's scripts (they ran ~50 ms sooner after the main
    // page's load, see bench/socle/README.md).
    r.acceleration_materielle = false;
    return r;
}

}  // namespace pondhaven
