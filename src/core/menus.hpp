// Menus a page builds (plugin:menu|...): the tree of menus and items as
// data, the keyboard shortcuts, and the rules of what may go where. The
// platform shows a tree as GTK widgets, built again for every place the
// menu is shown (a popup, the menu bar of each window, a tray icon), so the
// same menu may be shown in several places at once; an element itself sits
// in one menu at a time.
//
// Everything here runs on the main thread, as the widgets do.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/resultat.hpp"
#include "core/ressources.hpp"

namespace pondhaven {

// The event a page receives when one of its items is chosen (a click, a
// check item toggled, a keyboard shortcut): {"id", "rid", "checked"?}.
inline constexpr std::string_view evenement_menu_action = "menu:action";

// Bounds of what a page may build: nesting levels below a menu, elements in
// one menu, elements alive per window, text lengths.
inline constexpr std::size_t kProfondeurMenus = 8;
inline constexpr std::size_t kElementsParMenu = 500;
inline constexpr std::size_t kElementsParFenetre = 20000;
inline constexpr std::size_t kLongueurTexteMenu = 256;
inline constexpr std::size_t kLongueurIdMenu = 128;
inline constexpr std::size_t kLongueurRaccourci = 64;
inline constexpr std::size_t kLongueurNomIcone = 128;

// ---- Keyboard shortcuts ---------------------------------------------------

// A shortcut as the page writes it ("CmdOrCtrl+Shift+S", "Ctrl+Alt+Delete",
// "F5"): modifiers, then one key. `touche` is the key's X keysym name
// ("s", "Delete", "F5", "comma"), which is what the toolkit reads.
struct Raccourci {
    bool controle = false;
    bool majuscule = false;
    bool alt = false;
    bool super = false;
    std::string touche;
};

// The shortcut, or why the text is not one.
Resultat<Raccourci> lire_raccourci(std::string_view texte);
// The toolkit's accelerator text: "<Control><Shift>s".
std::string texte_accelerateur(const Raccourci& raccourci);

// ---- Elements ---------------------------------------------------------------

enum class GenreElement { Menu, SousMenu, Element, Coche, Icone, Predefini };

// The items that act by themselves, without the page.
enum class Predefini {
    Separateur,
    Copier,
    Couper,
    Coller,
    ToutSelectionner,
    Annuler,
    Retablir,
    Reduire,
    Agrandir,
    FermerFenetre,
    Quitter,
    APropos
};

// "menu", "submenu", "item", "check", "icon", "predefined".
std::string_view nom_genre_element(GenreElement genre);
std::optional<GenreElement> genre_element(std::string_view nom);
// "separator", "copy", "cut", "paste", "select_all", "undo", "redo",
// "minimize", "maximize", "close_window", "quit", "about".
std::string_view nom_predefini(Predefini predefini);
std::optional<Predefini> predefini(std::string_view nom);
// Its French text, and its usual shortcut ("" for none).
std::string_view texte_predefini(Predefini predefini);
std::string_view raccourci_predefini(Predefini predefini);

// A theme icon name ("document-save"): letters, digits, '.', '_' and '-'
// only, so that nothing in it is read as a path.
Resultat<std::string> lire_nom_icone(std::string_view nom);

// How many elements a window's page has alive; each element counts itself
// while it exists, wherever it is held.
struct CompteElements {
    std::size_t vivants = 0;
};

class ElementMenu final : public Ressource {
public:
    ElementMenu(GenreElement genre, std::string label, std::shared_ptr<CompteElements> compte);
    ~ElementMenu() override;
    ElementMenu(const ElementMenu&) = delete;
    ElementMenu& operator=(const ElementMenu&) = delete;

    // A menu is of the kind "menu"; everything else, submenus included, is a
    // menu element.
    GenreRessource genre() const override {
        return m_genre == GenreElement::Menu ? GenreRessource::Menu : GenreRessource::ElementMenu;
    }
    GenreElement genre_element() const { return m_genre; }
    // The window whose page made it: its events go there.
    const std::string& label() const { return m_label; }
    // What it is counted in (its page's count).
    const CompteElements* compte() const { return m_compte.get(); }

    const std::optional<std::string>& id() const { return m_id; }
    void definir_id(std::optional<std::string> id) { m_id = std::move(id); }
    const std::string& texte() const { return m_texte; }
    bool a_un_texte() const;
    Vide definir_texte(std::string texte);
    bool actif() const { return m_actif; }
    void definir_actif(bool actif) { m_actif = actif; }
    bool coche() const { return m_coche; }
    Vide definir_coche(bool coche);
    // The shortcut as the page wrote it, and as read.
    const std::optional<std::string>& texte_raccourci() const { return m_texte_raccourci; }
    const std::optional<Raccourci>& raccourci() const { return m_raccourci; }
    Vide definir_raccourci(std::optional<std::string> texte);
    // An icon item shows either a theme icon or an image the page made.
    const std::string& nom_icone() const { return m_nom_icone; }
    const std::shared_ptr<const Ressource>& image() const { return m_image; }
    Vide definir_icone(std::string nom, std::shared_ptr<const Ressource> image);
    std::optional<Predefini> predefini() const { return m_predefini; }
    void definir_predefini(Predefini predefini) { m_predefini = predefini; }

    // The number the page knows it by, once it has been given one.
    std::optional<Rid> rid() const { return m_rid; }
    void definir_rid(std::optional<Rid> rid) { m_rid = rid; }

    bool contient_des_elements() const { return m_genre == GenreElement::Menu || m_genre == GenreElement::SousMenu; }
    const std::vector<std::shared_ptr<ElementMenu>>& enfants() const { return m_enfants; }
    const ElementMenu* parent() const { return m_parent; }
    // Levels above it (0 for an element in no menu) and below it (0 for one
    // holding nothing).
    std::size_t niveaux_au_dessus() const;
    std::size_t niveaux_en_dessous() const;

    // Puts `enfant` at `position` (0 to the number of elements). Refused
    // for an element already in a menu, a menu of the kind "menu" (only
    // submenus go inside others), an element that holds this one, a full
    // menu, a tree deeper than the bound, a position past the end.
    Vide inserer(std::shared_ptr<ElementMenu> enfant, std::size_t position);
    // Takes the element at `position` out of this menu and hands it back.
    Resultat<std::shared_ptr<ElementMenu>> retirer_a(std::size_t position);
    Vide retirer(const ElementMenu& enfant);

    // The first element below this one (depth first) with this id.
    std::shared_ptr<ElementMenu> chercher(std::string_view id) const;
    // Whether `autre` is this element or below it.
    bool contient(const ElementMenu* autre) const;

private:
    GenreElement m_genre;
    std::string m_label;
    std::shared_ptr<CompteElements> m_compte;
    std::optional<std::string> m_id;
    std::string m_texte;
    bool m_actif = true;
    bool m_coche = false;
    std::optional<std::string> m_texte_raccourci;
    std::optional<Raccourci> m_raccourci;
    std::string m_nom_icone;
    std::shared_ptr<const Ressource> m_image;
    std::optional<Predefini> m_predefini;
    std::optional<Rid> m_rid;
    std::vector<std::shared_ptr<ElementMenu>> m_enfants;
    ElementMenu* m_parent = nullptr;  // not owned: the parent clears it when it lets go
};

// ---- What the page sends ----------------------------------------------------

// What building elements from the page's descriptions needs: the window,
// its element count and limit, and the page's numbers for existing
// elements and images.
struct ContexteCreation {
    std::string label;
    std::shared_ptr<CompteElements> compte;
    std::size_t limite = kElementsParFenetre;
    std::function<Resultat<std::shared_ptr<ElementMenu>>(Rid)> element;
    std::function<Resultat<std::shared_ptr<const Ressource>>(Rid)> image;
};

// One element from its description:
//   {"kind": "menu" | "submenu" | "item" | "check" | "icon" | "predefined",
//    "id": string, "text": string, "enabled": bool, "checked": bool (check),
//    "accelerator": string, "icon": theme name or image number (icon),
//    "item": predefined name (predefined), "items": [descriptions or
//    element numbers] (menu, submenu)}
// "kind" defaults to "item"; any other key is refused, as is a key that
// does not belong to the kind.
Resultat<std::shared_ptr<ElementMenu>> creer_element(const Json& description, const ContexteCreation& contexte);
// A list of elements to put in a menu: one description or number, or an
// array of them.
Resultat<std::vector<std::shared_ptr<ElementMenu>>> creer_elements(const Json& elements,
                                                                   const ContexteCreation& contexte);

// The menu "create_default" builds: File (close window, quit), Edit (undo,
// redo, cut, copy, paste, select all), Window (minimize, maximize), Help
// (about), each a submenu.
Json description_menu_par_defaut();

// Where to pop a menu up in the window, in the page's pixels; nothing for
// the pointer. `valeur` is null, absent, or {"x": number, "y": number}.
struct PositionMenu {
    double x = 0;
    double y = 0;
};
Resultat<std::optional<PositionMenu>> lire_position_menu(const Json* valeur);

// A position in a menu: a non-negative integer.
Resultat<std::size_t> lire_position_element(const Json* valeur);

// The element as the page reads it back ("items", "get"): its kind, id,
// text, state, shortcut and icon; `rid` is the number it has now.
Json decrire_element(const ElementMenu& element, Rid rid);

}  // namespace pondhaven
