/*
 * Builds the tray menu for a requested language and routes what the user does with it. Each entry
 * carries an identifier constant that the menu handler later compares, so menu and handler must
 * keep using the same constants. No state is kept: a language change builds a fresh list of
 * entries and hands it to the tray.
 */
#include "core/menu_tray.hpp"

namespace pondhaven {
namespace {

constexpr TextesMenus textes_francais{"Afficher Pondhaven", "Quitter Pondhaven"};
constexpr TextesMenus textes_anglais{"Show Pondhaven", "Quit Pondhaven"};

}  // namespace

const TextesMenus& textes_menus(LangueMenus langue) {
    return langue == LangueMenus::Anglais ? textes_anglais : textes_francais;
}

LangueMenus langue_demandee(std::string_view langue) {
    return langue == "en" ? LangueMenus::Anglais : LangueMenus::Francais;
}

std::vector<EntreeMenu> menu_tray(const TextesMenus& textes) {
    return {
        {GenreEntree::Element, std::string(id_menu_afficher), std::string(textes.afficher), true},
        {GenreEntree::Separateur, "", "", true},
        {GenreEntree::Element, std::string(id_menu_quitter), std::string(textes.quitter), true},
    };
}

Vide langue_des_menus(std::string_view langue, Tray* tray) {
    const TextesMenus& textes = textes_menus(langue_demandee(langue));
    if (tray == nullptr) return {};
    // An error from the tray goes back to the caller unchanged.
    return tray->remplacer_menu(menu_tray(textes));
}

void sur_menu_tray(std::string_view identifiant, const ActionsTray& actions) {
    // The matched callback must be set: calling an empty std::function throws
    // std::bad_function_call.
    if (identifiant == id_menu_quitter) {
        actions.demande_quitter();
    } else if (identifiant == id_menu_afficher) {
        actions.afficher_principale();
    }
}

void sur_evenement_tray(const EvenementTray& evenement, const ActionsTray& actions) {
    // Testing for the release keeps one click from acting twice when both its press and its
    // release are reported.
    if (evenement.genre == GenreEvenementTray::Clic && evenement.bouton == BoutonSouris::Gauche &&
        evenement.etat == EtatBouton::Relache)
        actions.afficher_principale();
}

std::string ligne_tray_indisponible(std::string_view cause) {
    return "[icone] zone de notification indisponible : " + std::string(cause) + "\n";
}

}  // namespace pondhaven
