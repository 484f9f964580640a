/*
 * Builds GTK menu bars and popup menus from trees of ElementMenu and carries the user's choices
 * back to the page that owns the item. A VueMenu is one widget tree for one root; it registers
 * itself with MenusGtk, which then passes on model changes: a change of structure rebuilds the
 * views holding the element, a change of state updates their widgets in place. A choice goes from
 * GTK's "activate" signal through sur_activation to MenusGtk::activer, which either performs a
 * predefined action or emits an event. Views call back into MenusGtk as they are destroyed, so
 * they must go before it does.
 */
#include "platform/menus_gtk.hpp"

#include <algorithm>
#include <utility>

#include "platform/application_gtk.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/image_page.hpp"
#include "platform/jalons.hpp"

namespace pondhaven::plateforme {
namespace {

// Side in pixels of a page's image in a menu. The scaling ignores proportions: a 64x32 image
// becomes 16x16.
constexpr int kTailleIcone = 16;

// What an item's "activate" handler needs; freed with the handler.
struct Activation {
    // Borrowed, so no item may outlive the MenusGtk.
    MenusGtk* menus;
    // Weak, so that a widget does not keep its model element alive; once the element is gone,
    // choosing the item does nothing.
    std::weak_ptr<ElementMenu> element;
    // The label given to the view, which can differ from the element's own: an application menu
    // set by one page is shown in the bars of other windows too.
    std::string label;
};

// The locked pointer holds the element for the whole call, even if handling the choice drops the
// menu it came from.
void sur_activation(GtkMenuItem* item, gpointer donnees) {
    garde_rappel("menu", [&] {
        auto* activation = static_cast<Activation*>(donnees);
        auto element = activation->element.lock();
        if (!element) return;
        // A check item has already changed its mark when "activate" runs.
        const bool coche = GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
        activation->menus->activer(element, activation->label, coche);
    });
}

// The toolkit's reading of a shortcut the rules accepted; 0 when the X
// keysym is unknown to it.
std::pair<guint, GdkModifierType> accelerateur(const Raccourci& raccourci) {
    // The shortcut goes through its text form because GTK parses strings; a failed parse leaves 0
    // in both outputs, hence the test on the key alone in the callers.
    guint cle = 0;
    GdkModifierType modificateurs = GdkModifierType(0);
    gtk_accelerator_parse(texte_accelerateur(raccourci).c_str(), &cle, &modificateurs);
    return {cle, modificateurs};
}

// The page's own image wins over a named icon, which also serves when scaling fails. Null means
// that the item shows text only. The result is a new widget for the caller to put in a container.
GtkWidget* image_de(const ElementMenu& element) {
    if (auto image = std::dynamic_pointer_cast<const ImagePage>(element.image())) {
        GObjectPtr<GdkPixbuf> petite(
            gdk_pixbuf_scale_simple(image->pixbuf(), kTailleIcone, kTailleIcone, GDK_INTERP_BILINEAR));
        // The image widget takes its own reference to the pixbuf, so the scaled copy can be
        // released on return.
        if (petite) return gtk_image_new_from_pixbuf(petite.get());
    }
    if (!element.nom_icone().empty())
        return gtk_image_new_from_icon_name(element.nom_icone().c_str(), GTK_ICON_SIZE_MENU);
    return nullptr;
}

}  // namespace

// Walks the tree depth first and stops at the first shortcut GTK cannot read. construire() skips
// such a shortcut silently, so this check is what turns it into an error.
Vide verifier_raccourcis(const ElementMenu& element) {
    if (element.raccourci() && accelerateur(*element.raccourci()).first == 0)
        return erreur("raccourci inconnu du toolkit : " + element.texte_raccourci().value_or(""));
    for (const auto& enfant : element.enfants()) PONDHAVEN_VERIFIER(verifier_raccourcis(*enfant));
    return {};
}

// ---- VueMenu ----------------------------------------------------------------

VueMenu::VueMenu(MenusGtk& menus, std::shared_ptr<ElementMenu> racine, Forme forme, std::string label)
    : m_menus(menus), m_racine(std::move(racine)), m_forme(forme), m_label(std::move(label)) {
    GtkWidget* coquille = forme == Forme::Barre ? gtk_menu_bar_new() : gtk_menu_new();
    // The view needs a reference of its own: a window can then take in or let go of the bar
    // without freeing it.
    m_coquille = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(coquille)));
    // Only a bar gets an accelerator group. A null group is how attacher_raccourcis() and
    // construire() recognise a menu whose shortcuts are just displayed.
    if (forme == Forme::Barre) m_raccourcis = GObjectPtr<GtkAccelGroup>(gtk_accel_group_new());
    m_menus.enregistrer(this);
    reconstruire();
}

// Leaves the list of views first, so that no model change reaches a view being taken down. A popup
// is then closed and detached from its widget before the shell is destroyed; m_coquille's
// reference keeps the pointer valid through these steps.
VueMenu::~VueMenu() {
    m_menus.oublier(this);
    // The reference taken in attacher_raccourcis() keeps this window object valid here even if GTK
    // has already destroyed the window.
    if (m_fenetre_raccourcis) gtk_window_remove_accel_group(m_fenetre_raccourcis.get(), m_raccourcis.get());
    if (GTK_IS_MENU(m_coquille.get())) {
        GtkMenu* menu = GTK_MENU(m_coquille.get());
        if (gtk_widget_get_visible(m_coquille.get())) gtk_menu_popdown(menu);
        if (gtk_menu_get_attach_widget(menu)) gtk_menu_detach(menu);
    }
    gtk_widget_destroy(m_coquille.get());
}

GtkMenu* VueMenu::gtk_menu() const { return GTK_IS_MENU(m_coquille.get()) ? GTK_MENU(m_coquille.get()) : nullptr; }

// Does nothing for a popup, or when a window is already attached: a view serves one window for its
// whole life.
void VueMenu::attacher_raccourcis(GtkWindow* fenetre) {
    if (!m_raccourcis || m_fenetre_raccourcis) return;
    m_fenetre_raccourcis = GObjectPtr<GtkWindow>::ajouter_ref(fenetre);
    gtk_window_add_accel_group(fenetre, m_raccourcis.get());
}

void VueMenu::reconstruire() {
    exiger_fil_principal();
    // The map holds raw widget pointers, so it is emptied before the widgets they point to are
    // destroyed.
    m_widgets.clear();
    // GTK returns a fresh list, so children can be destroyed while it is walked; only its cells
    // are freed afterwards.
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(m_coquille.get()));
    for (GList* e = enfants; e; e = e->next) gtk_widget_destroy(GTK_WIDGET(e->data));
    g_list_free(enfants);
    remplir(GTK_MENU_SHELL(m_coquille.get()), *m_racine);
    // For a GtkMenu this shows the items without popping up the menu itself.
    gtk_widget_show_all(m_coquille.get());
    // The observer hears of it last, once the new widgets are in place; pointers it kept to the
    // old items are no longer valid.
    if (m_observateur.reconstruit) m_observateur.reconstruit();
}

void VueMenu::remplir(GtkMenuShell* coquille, const ElementMenu& menu) {
    for (const auto& enfant : menu.enfants()) gtk_menu_shell_append(coquille, construire(enfant));
}

// Makes the widget for one element, records it in m_widgets for mettre_a_jour(), and recurses
// through remplir() for a submenu. The caller must put the returned item in a menu shell, which
// takes ownership.
GtkWidget* VueMenu::construire(const std::shared_ptr<ElementMenu>& element) {
    const ElementMenu& e = *element;
    if (e.predefini() == Predefini::Separateur) {
        GtkWidget* separateur = gtk_separator_menu_item_new();
        m_widgets.emplace(&e, Widgets{separateur, nullptr});
        return separateur;
    }
    GtkWidget* item = nullptr;
    GtkWidget* etiquette = nullptr;
    switch (e.genre_element()) {
        case GenreElement::Coche:
            item = gtk_check_menu_item_new_with_label(e.texte().c_str());
            // Setting the mark emits "activate". The handler is connected at the end of this
            // method, so the initial state is not taken for a user's choice.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.coche());
            break;
        case GenreElement::Icone: {
            item = gtk_menu_item_new();
            GtkWidget* boite = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            if (GtkWidget* image = image_de(e)) gtk_box_pack_start(GTK_BOX(boite), image, FALSE, FALSE, 0);
            etiquette = gtk_accel_label_new(e.texte().c_str());
            gtk_label_set_xalign(GTK_LABEL(etiquette), 0);
            // An item built by hand has no label tied to it; this link lets the label display the
            // accelerator registered on the item.
            gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(etiquette), item);
            gtk_box_pack_start(GTK_BOX(boite), etiquette, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(item), boite);
            break;
        }
        default:
            item = gtk_menu_item_new_with_label(e.texte().c_str());
            break;
    }
    // The items made "with_label" carry their label as their single child.
    if (!etiquette) etiquette = gtk_bin_get_child(GTK_BIN(item));
    gtk_widget_set_sensitive(item, e.actif());
    m_widgets.emplace(&e, Widgets{item, etiquette});

    // A submenu's parent returns before the shortcut and the handler are set up: opening it is not
    // a choice and sends nothing.
    if (e.genre_element() == GenreElement::SousMenu) {
        GtkWidget* sous_menu = gtk_menu_new();
        remplir(GTK_MENU_SHELL(sous_menu), e);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sous_menu);
        return item;
    }
    if (e.raccourci()) {
        const auto [cle, modificateurs] = accelerateur(*e.raccourci());
        if (cle != 0) {
            // In a window's bar the shortcut works from the keyboard; in a
            // popup or a tray menu it is only shown.
            if (m_raccourcis)
                gtk_widget_add_accelerator(item, "activate", m_raccourcis.get(), cle, modificateurs, GTK_ACCEL_VISIBLE);
            else if (etiquette && GTK_IS_ACCEL_LABEL(etiquette))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(etiquette), cle, modificateurs);
        }
    }
    // Each item owns its Activation, deleted by GLib when the handler goes away with the widget.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(sur_activation), new Activation{&m_menus, element, m_label},
        [](gpointer donnees, GClosure*) { delete static_cast<Activation*>(donnees); }, GConnectFlags(0));
    return item;
}

// Updates each widget this view has for the element. A view that doesn't show it finds an empty
// range and does nothing, so etat_change() can call every view without checking.
void VueMenu::mettre_a_jour(const ElementMenu& element) {
    auto [debut, fin] = m_widgets.equal_range(&element);
    std::vector<GtkWidget*> modifies;
    for (auto it = debut; it != fin; ++it) {
        const Widgets& w = it->second;
        if (element.a_un_texte() && w.etiquette && GTK_IS_LABEL(w.etiquette))
            gtk_label_set_text(GTK_LABEL(w.etiquette), element.texte().c_str());
        gtk_widget_set_sensitive(w.element, element.actif());
        if (GTK_IS_CHECK_MENU_ITEM(w.element) &&
            bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w.element))) != element.coche()) {
            // Setting the mark activates the item: the page's own change
            // is not a choice of the user and sends no event.
            g_signal_handlers_block_matched(w.element, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                            reinterpret_cast<gpointer>(sur_activation), nullptr);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w.element), element.coche());
            g_signal_handlers_unblock_matched(w.element, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                              reinterpret_cast<gpointer>(sur_activation), nullptr);
        }
        modifies.push_back(w.element);
    }
    // One call covers all the widgets touched, and none is made when the element is not in this
    // view.
    if (!modifies.empty() && m_observateur.modifies) m_observateur.modifies(modifies);
}

// ---- MenusGtk ---------------------------------------------------------------

MenusGtk::MenusGtk(ApplicationGtk& app) : m_app(app) {}

// The idle source goes first because its callback uses this object. The views are dropped here in
// the body, while m_vues still exists, since each one calls oublier() from its destructor.
MenusGtk::~MenusGtk() {
    if (m_source_fin != 0) g_source_remove(m_source_fin);
    m_popup.reset();
    m_popups_finis.clear();
    m_barres.clear();
}

void MenusGtk::oublier(VueMenu* vue) { m_vues.erase(std::remove(m_vues.begin(), m_vues.end(), vue), m_vues.end()); }

// Gives the label's counter, created on first use. After page_partie() the same label gets a new
// object, and activer() compares addresses to tell the elements of the former page from those of
// the present one.
std::shared_ptr<CompteElements> MenusGtk::compte(const std::string& label) {
    auto& compte = m_comptes[label];
    if (!compte) compte = std::make_shared<CompteElements>();
    return compte;
}

void MenusGtk::structure_changee(const ElementMenu& element) {
    exiger_fil_principal();
    // A copy: rebuilding does not add or remove views, but stays safe if it did.
    const auto vues = m_vues;
    for (VueMenu* vue : vues)
        if (vue->racine()->contient(&element)) vue->reconstruire();
}

void MenusGtk::etat_change(const ElementMenu& element) {
    exiger_fil_principal();
    for (VueMenu* vue : m_vues) vue->mettre_a_jour(element);
}

// A null menu removes the window's own entry, so the window falls back to the application menu if
// there is one, not necessarily to an empty bar.
void MenusGtk::definir_menu_fenetre(FenetreGtk& fenetre, std::shared_ptr<ElementMenu> menu) {
    if (menu)
        m_menus_fenetres[fenetre.label()] = std::move(menu);
    else
        m_menus_fenetres.erase(fenetre.label());
    montrer_barre(fenetre.label());
}

void MenusGtk::definir_menu_application(const std::string& label, std::shared_ptr<ElementMenu> menu) {
    m_menu_application = std::move(menu);
    // Remembers which page set the menu, so that page_partie() can withdraw it when that page
    // goes.
    m_label_application = m_menu_application ? label : "";
    for (const auto& autre : m_app.labels()) montrer_barre(autre);
}

void MenusGtk::fenetre_creee(FenetreGtk& fenetre) { montrer_barre(fenetre.label()); }

// Brings a window's bar in line with the stored menus; it can be called after any change, since it
// works out the wanted menu afresh.
void MenusGtk::montrer_barre(const std::string& label) {
    FenetreGtk* fenetre = m_app.fenetre_gtk(label);
    // A window being destroyed has no GTK window any more: its bar goes with it.
    if (!fenetre || !fenetre->gtk()) {
        m_barres.erase(label);
        return;
    }
    std::shared_ptr<ElementMenu> voulu = m_menu_application;
    // A window's own menu takes precedence over the application's.
    if (auto it = m_menus_fenetres.find(label); it != m_menus_fenetres.end()) voulu = it->second;
    auto actuelle = m_barres.find(label);
    // The same root is already shown: changes inside it arrive through structure_changee() and
    // etat_change(), so the bar is kept.
    if (actuelle != m_barres.end() && voulu && actuelle->second->racine() == voulu) return;
    std::shared_ptr<VueMenu> ancienne;
    // Keeps the old view alive until this method returns, so its widget is destroyed only after
    // the window has been given the new bar.
    if (actuelle != m_barres.end()) ancienne = std::move(actuelle->second);
    if (voulu) {
        auto vue = std::make_shared<VueMenu>(*this, voulu, VueMenu::Forme::Barre, label);
        fenetre->definir_barre_menu(vue->widget());
        vue->attacher_raccourcis(fenetre->gtk());
        m_barres[label] = std::move(vue);
    } else {
        fenetre->definir_barre_menu(nullptr);
        m_barres.erase(label);
    }
    jalon("barre_menu_" + label);
}

Vide MenusGtk::montrer_popup(FenetreGtk& fenetre, std::shared_ptr<ElementMenu> menu,
                             std::optional<PositionMenu> position) {
    exiger_fil_principal();
    GtkWidget* vue_web = GTK_WIDGET(fenetre.vue());
    GdkWindow* gdk = gtk_widget_get_window(vue_web);
    // Without a mapped web view there is no GDK window on screen to place the menu against.
    if (!gdk || !gtk_widget_get_mapped(vue_web)) return erreur("fenetre non affichee : pas de menu contextuel");
    if (m_popup) {
        // The one before closes first.
        if (GtkMenu* ancien = m_popup->gtk_menu()) gtk_menu_popdown(ancien);
        // Called explicitly so as not to depend on popdown emitting "deactivate"; if it did,
        // m_popup is already empty and this call changes nothing.
        finir_popup();
    }
    auto vue = std::make_shared<VueMenu>(*this, std::move(menu), VueMenu::Forme::Menu, fenetre.label());
    GtkMenu* gtk = vue->gtk_menu();
    gtk_menu_attach_to_widget(gtk, vue_web, nullptr);
    g_signal_connect(gtk, "deactivate", G_CALLBACK(sur_fin_popup), this);
    // Where the page asked, or where the pointer is: a command has no
    // trigger event for the toolkit to read the pointer from.
    GdkRectangle rectangle{0, 0, 1, 1};
    if (position) {
        rectangle.x = static_cast<int>(position->x);
        rectangle.y = static_cast<int>(position->y);
        // Without a GDK window of its own, the view reports its parent's, so its offset there is
        // added: a request at (10, 20) with the view at (0, 30) becomes (10, 50).
        if (!gtk_widget_get_has_window(vue_web)) {
            GtkAllocation zone;
            gtk_widget_get_allocation(vue_web, &zone);
            rectangle.x += zone.x;
            rectangle.y += zone.y;
        }
    } else {
        GdkSeat* siege = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
        // With no pointer device the rectangle stays at (0, 0), the GDK window's corner.
        if (pointeur) gdk_window_get_device_position(gdk, pointeur, &rectangle.x, &rectangle.y, nullptr);
    }
    gtk_menu_popup_at_rect(gtk, gdk, &rectangle, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    m_popup = std::move(vue);
    jalon("popup_" + fenetre.label());
    return {};
}

void MenusGtk::sur_fin_popup(GtkMenuShell* coquille, gpointer donnees) {
    auto* self = static_cast<MenusGtk*>(donnees);
    garde_rappel("fin du menu contextuel", [&] {
        // A late signal from a popup that has since been replaced must not end the current one.
        if (self->m_popup && self->m_popup->widget() == GTK_WIDGET(coquille)) self->finir_popup();
    });
}

void MenusGtk::finir_popup() {
    // The chosen item is activated after its menu has closed: the widgets
    // go later, from an idle source.
    if (m_popup) m_popups_finis.push_back(std::move(m_popup));
    m_popup.reset();
    // One pending source is enough: it releases every popup gathered before it runs.
    if (m_source_fin != 0) return;
    m_source_fin = g_idle_add(
        [](gpointer d) -> gboolean {
            auto* menus = static_cast<MenusGtk*>(d);
            garde_rappel("fin du menu contextuel", [&] {
                // Cleared first, so that a popup finished while these views are destroyed
                // schedules a new source and the destructor does not remove one that has already
                // run.
                menus->m_source_fin = 0;
                // The views are destroyed from a local list, leaving the member free to receive
                // others meanwhile.
                auto finis = std::move(menus->m_popups_finis);
                menus->m_popups_finis.clear();
                finis.clear();
            });
            return G_SOURCE_REMOVE;
        },
        this);
}

// The caller holds the view, which still follows model changes because its constructor registers
// it. It must be released before this object is destroyed.
std::shared_ptr<VueMenu> MenusGtk::vue_menu(std::shared_ptr<ElementMenu> menu, const std::string& label) {
    return std::make_shared<VueMenu>(*this, std::move(menu), VueMenu::Forme::Menu, label);
}

void MenusGtk::page_partie(const std::string& label) {
    exiger_fil_principal();
    // What the page's elements were counted in goes: an item of it still
    // shown somewhere (a tray icon's menu) is then chosen without effect.
    m_comptes.erase(label);
    m_menus_fenetres.erase(label);
    if (m_popup && m_popup->label() == label) {
        // The popup is dropped at once, not from the idle source, and closing it must not call
        // sur_fin_popup() while m_popup is being reset.
        if (GtkMenu* menu = m_popup->gtk_menu()) g_signal_handlers_disconnect_by_data(menu, this);
        m_popup.reset();
    }
    if (m_menu_application && m_label_application == label) {
        m_menu_application.reset();
        m_label_application.clear();
        for (const auto& autre : m_app.labels())
            if (autre != label) montrer_barre(autre);
    }
    // Comes last, when neither the window's menu nor one set by this page can be chosen again. If
    // the window is gone, this erases its bar.
    montrer_barre(label);
}

// Gives the element's resource number, adding it to the table when needed. The stored number is
// reused only if the table still maps it to this very object; if it was removed or now names
// another resource, the element gets a new one.
Resultat<Rid> MenusGtk::numero(const std::shared_ptr<ElementMenu>& element) {
    TableRessources& table = m_app.ressources();
    if (element->rid()) {
        auto trouve = table.trouver(element->label(), *element->rid());
        if (trouve && trouve->get() == element.get()) return *element->rid();
    }
    PONDHAVEN_ESSAYER(Rid rid, table.ajouter(element->label(), element));
    element->definir_rid(rid);
    return rid;
}

// Handles a choice. The element's label names the page that owns it, while the label parameter
// names where it was shown: for a menu set by "a" and used in window "b", Copier acts on "b" but
// an ordinary item's event goes to "a".
void MenusGtk::activer(const std::shared_ptr<ElementMenu>& element, const std::string& label, bool coche) {
    exiger_fil_principal();
    auto compte_actuel = m_comptes.find(element->label());
    // The owner's counter is gone or has been replaced, so the element belongs to a page that has
    // left and the choice is dropped.
    if (compte_actuel == m_comptes.end() || compte_actuel->second.get() != element->compte()) return;
    if (auto predefini = element->predefini()) {
        agir(*predefini, label);
        return;
    }
    Json charge{{"id", element->id() ? Json(*element->id()) : Json(nullptr)}};
    if (element->genre_element() == GenreElement::Coche) {
        (void)element->definir_coche(coche);
        // The clicked widget already has the new mark; this brings the element's other widgets,
        // such as those in other windows' bars, to the same state without further events.
        etat_change(*element);
        charge["checked"] = coche;
    }
    auto rid = numero(element);
    // Failing to number the element does not lose the choice: the event still goes out, with a
    // null rid.
    charge["rid"] = rid ? Json(*rid) : Json(nullptr);
    jalon("menu_action_" + element->label());
    m_app.emettre(std::string(evenement_menu_action), charge, element->label());
}

void MenusGtk::agir(Predefini predefini, const std::string& label) {
    FenetreGtk* fenetre = m_app.fenetre_gtk(label);
    // Handled before the window check, so quitting works from a menu whose label matches no
    // window.
    if (predefini == Predefini::Quitter) {
        if (m_app.options().demande_quitter) m_app.options().demande_quitter();
        return;
    }
    if (!fenetre || !fenetre->gtk()) return;
    auto edition = [&](const char* commande) { webkit_web_view_execute_editing_command(fenetre->vue(), commande); };
    switch (predefini) {
        case Predefini::Copier:
            edition(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case Predefini::Couper:
            edition(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case Predefini::Coller:
            edition(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case Predefini::ToutSelectionner:
            edition(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case Predefini::Annuler:
            edition(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case Predefini::Retablir:
            edition(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case Predefini::Reduire:
            fenetre->minimiser();
            break;
        case Predefini::Agrandir:
            fenetre->basculer_maximisation();
            break;
        case Predefini::FermerFenetre:
            fenetre->fermer();
            break;
        case Predefini::APropos:
            gtk_show_about_dialog(fenetre->gtk(), "program-name", m_app.configuration().nom_produit.c_str(), "version",
                                  m_app.configuration().version.c_str(), nullptr);
            break;
        // Nothing to do: a separator gets no handler, and Quitter has returned above.
        case Predefini::Separateur:
        case Predefini::Quitter:
            break;
    }
}

}  // namespace pondhaven::plateforme
