// The tray icon's settings, its menu texts in French and English, and what
// its menu and icon handlers do. The platform builds the real tray from
// these and calls the handlers on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/resultat.hpp"

namespace pondhaven {

inline constexpr std::string_view identifiant_tray = "main";
inline constexpr std::string_view infobulle_tray = "Pondhaven";
inline constexpr std::string_view id_menu_afficher = "afficher";
inline constexpr std::string_view id_menu_quitter = "quitter";

enum class LangueMenus { Francais, Anglais };

// One table of menu texts per language, selected as a whole.
struct TextesMenus {
    std::string_view afficher;
    std::string_view quitter;
};

const TextesMenus& textes_menus(LangueMenus langue);

// "en" exactly gives English; anything else ("fr", "", "EN", "de") French.
LangueMenus langue_demandee(std::string_view langue);

enum class GenreEntree { Element, Separateur };

struct EntreeMenu {
    GenreEntree genre = GenreEntree::Element;
    std::string identifiant;  // empty for the separator
    std::string texte;        // empty for the separator
    bool actif = true;        // items are enabled and have no shortcut

    bool operator==(const EntreeMenu&) const = default;
};

// "afficher", a separator, "quitter", in that order.
std::vector<EntreeMenu> menu_tray(const TextesMenus& textes);

// The tray as the platform holds it.
class Tray {
public:
    virtual ~Tray() = default;
    // Builds a menu from the entries and attaches it in place of the old
    // one; on failure returns the toolkit's error text and keeps the old menu.
    virtual Vide remplacer_menu(const std::vector<EntreeMenu>& entrees) = 0;
};

// The page command "langue_des_menus". `tray` is null when no tray could be
// created; the command then succeeds without effect.
Vide langue_des_menus(std::string_view langue, Tray* tray);

struct ActionsTray {
    std::function<void()> afficher_principale;
    std::function<void()> demande_quitter;
};

// Menu handler: "quitter" asks to quit, "afficher" shows the main window,
// anything else does nothing.
void sur_menu_tray(std::string_view identifiant, const ActionsTray& actions);

enum class BoutonSouris { Gauche, Droit, Milieu };
enum class EtatBouton { Presse, Relache };
enum class GenreEvenementTray { Clic, DoubleClic, Entree, Survol, Sortie };

struct EvenementTray {
    GenreEvenementTray genre = GenreEvenementTray::Clic;
    BoutonSouris bouton = BoutonSouris::Gauche;
    EtatBouton etat = EtatBouton::Relache;
};

// Icon handler: a left click, on release, shows the main window; every
// other event is ignored.
void sur_evenement_tray(const EvenementTray& evenement, const ActionsTray& actions);

// The start-up line when the tray cannot be built (newline included).
std::string ligne_tray_indisponible(std::string_view cause);

}  // namespace pondhaven
