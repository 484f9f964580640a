// The menus pages build (core/menus.hpp), shown as GTK widgets: a popup, the
// menu bar of one window, the menu bar of every window (the application
// menu), and for a page tray icon a GtkMenu it shows. Each place gets
// widgets of its own, built from the tree and kept in step with it; a
// chosen item reaches the page of the window that made it as the event
// "menu:action", and predefined items act by themselves.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/menus.hpp"
#include "platform/gobject.hpp"

namespace pondhaven::plateforme {

class ApplicationGtk;
class FenetreGtk;
class MenusGtk;

// Refused when a shortcut of the element or below it, accepted by the
// rules, names a key the toolkit does not know.
Vide verifier_raccourcis(const ElementMenu& element);

// One place a menu is shown: its widgets and the items each stands for.
class VueMenu {
public:
    enum class Forme { Barre, Menu };
    // `label` is the window the predefined items act on; the widgets are
    // built at once.
    VueMenu(MenusGtk& menus, std::shared_ptr<ElementMenu> racine, Forme forme, std::string label);
    ~VueMenu();
    VueMenu(const VueMenu&) = delete;
    VueMenu& operator=(const VueMenu&) = delete;

    // The GtkMenuBar or GtkMenu; it lives as long as this view.
    GtkWidget* widget() const { return m_coquille.get(); }
    // The same as a GtkMenu (null for a bar): what a tray icon shows.
    GtkMenu* gtk_menu() const;
    const std::shared_ptr<ElementMenu>& racine() const { return m_racine; }
    const std::string& label() const { return m_label; }

    // Builds every widget again (elements added, taken out, moved, a new
    // shortcut or icon).
    void reconstruire();
    // Shows the element's text, state and check mark as they are now.
    void mettre_a_jour(const ElementMenu& element);
    // For a bar: the window whose shortcuts it answers.
    void attacher_raccourcis(GtkWindow* fenetre);

    // Told after the widgets were built again (every widget is new), and
    // after items changed in place (their text, state or check mark): what
    // a tray icon exporting this menu tells its tray host. Called on the
    // main thread while the view lives.
    struct Observateur {
        std::function<void()> reconstruit;
        std::function<void(const std::vector<GtkWidget*>& elements)> modifies;
    };
    void observer(Observateur observateur) { m_observateur = std::move(observateur); }

private:
    struct Widgets {
        GtkWidget* element = nullptr;    // owned by its menu shell
        GtkWidget* etiquette = nullptr;  // the label inside it, when it has one
    };
    GtkWidget* construire(const std::shared_ptr<ElementMenu>& element);
    void remplir(GtkMenuShell* coquille, const ElementMenu& menu);

    MenusGtk& m_menus;
    std::shared_ptr<ElementMenu> m_racine;
    Forme m_forme;
    std::string m_label;
    GObjectPtr<GtkWidget> m_coquille;
    GObjectPtr<GtkAccelGroup> m_raccourcis;
    GObjectPtr<GtkWindow> m_fenetre_raccourcis;  // where m_raccourcis is attached, if anywhere
    std::multimap<const ElementMenu*, Widgets> m_widgets;
    Observateur m_observateur;
};

class MenusGtk {
public:
    explicit MenusGtk(ApplicationGtk& app);
    ~MenusGtk();

    // The tree changed: every place showing `element` is rebuilt, or, for a
    // change of text, state or check mark only, brought up to date.
    void structure_changee(const ElementMenu& element);
    void etat_change(const ElementMenu& element);

    // The menu bar of one window (null takes it away); it comes before the
    // application menu in that window.
    void definir_menu_fenetre(FenetreGtk& fenetre, std::shared_ptr<ElementMenu> menu);
    // The menu bar of every window, now and later; `label` is the window
    // whose page set it: it goes with that page.
    void definir_menu_application(const std::string& label, std::shared_ptr<ElementMenu> menu);
    // Pops the menu up at the pointer, or at a place of the window's page.
    Vide montrer_popup(FenetreGtk& fenetre, std::shared_ptr<ElementMenu> menu, std::optional<PositionMenu> position);
    // A GtkMenu showing `menu` for as long as the caller keeps the view, in
    // step with the tree (page tray icons); `label` is the window whose
    // page made it.
    std::shared_ptr<VueMenu> vue_menu(std::shared_ptr<ElementMenu> menu, const std::string& label);

    // A window was created: it gets the application menu's bar.
    void fenetre_creee(FenetreGtk& fenetre);
    // The window's page has gone (reload, navigation) or the window itself:
    // its bar, its popup and the application menu it set go with it.
    void page_partie(const std::string& label);

    // An item was chosen in a place shown in the window `label`: the page
    // that made it gets "menu:action", or the predefined item acts there.
    // Nothing happens once that page has gone.
    void activer(const std::shared_ptr<ElementMenu>& element, const std::string& label, bool coche);

    // What the elements of the window's current page are counted in: a new
    // one after each page (page_partie).
    std::shared_ptr<CompteElements> compte(const std::string& label);
    // The element's number in the resource table, given now if it has none
    // (elements made inside another are numbered when the page asks).
    Resultat<Rid> numero(const std::shared_ptr<ElementMenu>& element);

    ApplicationGtk& application() const { return m_app; }
    // The view a widget belongs to, while it exists.
    void enregistrer(VueMenu* vue) { m_vues.push_back(vue); }
    void oublier(VueMenu* vue);

private:
    void montrer_barre(const std::string& label);
    void agir(Predefini predefini, const std::string& label);
    void finir_popup();
    static void sur_fin_popup(GtkMenuShell*, gpointer donnees);

    ApplicationGtk& m_app;
    std::vector<VueMenu*> m_vues;  // not owned: each view registers itself while it lives
    std::map<std::string, std::shared_ptr<CompteElements>> m_comptes;
    std::map<std::string, std::shared_ptr<ElementMenu>> m_menus_fenetres;
    std::shared_ptr<ElementMenu> m_menu_application;
    std::string m_label_application;
    std::map<std::string, std::shared_ptr<VueMenu>> m_barres;
    std::shared_ptr<VueMenu> m_popup;
    std::vector<std::shared_ptr<VueMenu>> m_popups_finis;  // let go from an idle source
    guint m_source_fin = 0;
};

}  // namespace pondhaven::plateforme
