/*
 * Puts a page's tray icon and its menu on the session bus itself, as a StatusNotifierItem object
 * and a dbusmenu object, without the app-indicator library. IconeTrayPage::creer starts an
 * asynchronous private connection; once it is up, connecte registers the two objects and announces
 * the item to whatever tray host appears. The setters store their value in the shared Noyau first
 * and then emit a signal, after which the host reads the state back through lire_propriete and
 * appel_methode. Clicks and menu choices travel the other way and leave as JSON payloads through
 * the emettre callback. Bus and idle callbacks hold weak links to the Noyau, so one that arrives
 * after the icon is gone does nothing to it.
 */
#include "platform/tray_page.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "common/fichiers.hpp"
#include "core/tray_page.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/menus_gtk.hpp"

namespace pondhaven::plateforme {
namespace {

constexpr const char* kNomHote = "org.kde.StatusNotifierWatcher";
constexpr const char* kCheminHote = "/StatusNotifierWatcher";
constexpr const char* kInterfaceItem = "org.kde.StatusNotifierItem";
// Fixed paths do not collide between icons, because each icon has a bus connection, and so a bus
// name, of its own.
constexpr const char* kCheminItem = "/StatusNotifierItem";
constexpr const char* kInterfaceMenu = "com.canonical.dbusmenu";
constexpr const char* kCheminMenu = "/MenuBar";
// Longest wait, in milliseconds, for the host's answer to the registration call.
constexpr int kDelaiBusMs = 5000;
constexpr int kCoteMaxPixmap = 256;
// Object data key under which definir_menu leaves an entry's identifiant on its GtkMenuItem; the
// activate handler reads it back.
constexpr const char* kCleElement = "pondhaven-element";

// The order of the two interfaces counts: connecte takes index 0 as the item and index 1 as the
// menu. The types must agree with the variants built in propriete_item, propriete_menu and
// appel_menu, and with the format strings that unpack the arguments, since GDBus checks a call
// against this description before passing it on.
constexpr const char* kXml = R"XML(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
    <arg name="propertyNames" type="as" direction="in"/>
    <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
    <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
    <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
    <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
    <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
    <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemsPropertiesUpdated">
    <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
</interface>
</node>)XML";

using InfoNoeudPtr = Possession<GDBusNodeInfo, g_dbus_node_info_unref>;

// A GtkMenu's entries as dbusmenu numbers them: 0 is the menu itself, the
// others are given on the first walk and kept by the widget.
struct NumerosMenu {
    // Holds a reference to each numbered widget, so a number found here points to a live object.
    // The widget carries the same number as object data, which serves the opposite lookup.
    std::map<int, GObjectPtr<GtkWidget>> elements;
    // Starts at 1 because 0 is the menu itself, and because missing object data also reads as 0.
    // It is not reset when the map is cleared, so a number is not given out twice.
    int suivant = 1;
};

// The first widget of type `type` inside an item (its label, its image),
// depth first; submenus are not inside it.
GtkWidget* descendant(GtkWidget* widget, GType type) {
    // The widget itself is tested before its children, so a direct hit such as a bare label child
    // needs no descent.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    // GTK hands out a new list that must be freed here; the widgets in it still belong to the
    // container.
    GListePtr enfants(gtk_container_get_children(GTK_CONTAINER(widget)));
    for (GList* l = enfants.get(); l; l = l->next)
        if (GtkWidget* trouve = descendant(GTK_WIDGET(l->data), type)) return trouve;
    return nullptr;
}

// Null for an item without a child or without a label in it; the callers treat that as "no text"
// and "no shortcut".
GtkLabel* etiquette_de(GtkWidget* element) {
    GtkWidget* enfant = gtk_bin_get_child(GTK_BIN(element));
    return enfant ? GTK_LABEL(descendant(enfant, GTK_TYPE_LABEL)) : nullptr;
}

std::string libelle_dbusmenu(GtkWidget* element) {
    GtkLabel* etiquette = etiquette_de(element);
    if (!etiquette) return "";
    // The text as it was set, mnemonic underscores included; gtk_label_get_text would have removed
    // them.
    const gchar* texte = gtk_label_get_label(etiquette);
    std::string libelle = texte ? texte : "";
    // With mnemonics on, GTK and dbusmenu write the mark the same way, so "_Open" goes out
    // unchanged. Without them "a_b" becomes "a__b" below, which the host shows as "a_b".
    if (gtk_label_get_use_underline(etiquette)) return libelle;
    // dbusmenu reads "_" as a mnemonic mark; a plain label doubles it.
    std::string double_;
    for (char c : libelle) {
        double_ += c;
        if (c == '_') double_ += '_';
    }
    return double_;
}

// The item's icon as dbusmenu carries it: "icon-data" (a PNG) for pixels,
// "icon-name" for a theme icon.
void ajouter_icone(GVariantBuilder& p, GtkWidget* element) {
    GtkWidget* enfant = gtk_bin_get_child(GTK_BIN(element));
    auto* image = enfant ? GTK_IMAGE(descendant(enfant, GTK_TYPE_IMAGE)) : nullptr;
    if (!image) return;
    // Other storage types, an empty image for instance, add no property, and neither does a pixbuf
    // that cannot be encoded: the item then appears without an icon. On success the variant takes
    // over the PNG buffer and releases it with g_free, so it must not be freed here.
    if (gtk_image_get_storage_type(image) == GTK_IMAGE_PIXBUF) {
        gchar* tampon = nullptr;
        gsize taille = 0;
        if (GdkPixbuf* pixbuf = gtk_image_get_pixbuf(image);
            pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &tampon, &taille, "png", nullptr, nullptr))
            g_variant_builder_add(&p, "{sv}", "icon-data",
                                  g_variant_new_from_data(G_VARIANT_TYPE("ay"), tampon, taille, TRUE, g_free, tampon));
    } else if (gtk_image_get_storage_type(image) == GTK_IMAGE_ICON_NAME) {
        // The name belongs to the image; g_variant_new_string makes the copy that is sent.
        const gchar* nom = nullptr;
        gtk_image_get_icon_name(image, &nom, nullptr);
        if (nom) g_variant_builder_add(&p, "{sv}", "icon-name", g_variant_new_string(nom));
    }
}

// The shortcut an item shows, as dbusmenu writes it: [["Control", "s"]].
void ajouter_raccourci(GVariantBuilder& p, GtkWidget* element) {
    GtkLabel* etiquette = etiquette_de(element);
    // A plain GtkLabel has no accelerator to show; that type check also protects the cast below.
    if (!etiquette || !GTK_IS_ACCEL_LABEL(etiquette)) return;
    guint cle = 0;
    GdkModifierType modificateurs = GdkModifierType(0);
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(etiquette), &cle, &modificateurs);
    // A key value of 0 means that no accelerator was set on the label, in which case the property
    // is left out.
    const gchar* nom_cle = cle ? gdk_keyval_name(cle) : nullptr;
    if (!nom_cle) return;
    GVariantBuilder touches;
    g_variant_builder_init(&touches, G_VARIANT_TYPE("as"));
    // Modifiers are written in this fixed order and the key comes last: Ctrl+Shift+S with the key
    // value "s" gives ["Control", "Shift", "s"]. Modifiers outside this table are not sent.
    const std::pair<GdkModifierType, const char*> noms[] = {
        {GDK_CONTROL_MASK, "Control"}, {GDK_MOD1_MASK, "Alt"}, {GDK_SHIFT_MASK, "Shift"}, {GDK_SUPER_MASK, "Super"}};
    for (const auto& [masque, nom] : noms)
        if (modificateurs & masque) g_variant_builder_add(&touches, "s", nom);
    g_variant_builder_add(&touches, "s", nom_cle);
    // The outer array is a sequence of key presses; a menu shortcut is a single press, so it has
    // one element.
    GVariantBuilder raccourci;
    g_variant_builder_init(&raccourci, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&raccourci, g_variant_builder_end(&touches));
    g_variant_builder_add(&p, "{sv}", "shortcut", g_variant_builder_end(&raccourci));
}

}  // namespace

// The state behind an IconeTrayPage, which owns it. It is a separate shared object so that the
// pending connection, the bus registrations and the idle tasks can hold weak links to it. A
// callback that locks its link keeps the state alive until it returns.
struct IconeTrayPage::Noyau {
    std::string id;
    Rid rid = 0;
    Emettre emettre;
    std::vector<std::filesystem::path> racines;
    // Where the next icon file will be written. The current file, if there is one, lies in
    // chemin_theme, and retirer_fichier goes by that.
    std::filesystem::path dossier;

    // What the item shows.
    std::string titre;
    std::string infobulle;
    bool visible = true;
    // Published as ItemIsMenu: tells the host to open the menu on a primary click instead of
    // calling Activate.
    bool menu_au_clic_gauche = true;
    std::string nom_icone;     // a theme name, or the file's name without ".png"
    std::string chemin_theme;  // the file's directory, when the icon is a file
    std::string png;           // the file's bytes (to move it to another directory)
    std::string argb;          // the pixels, ARGB32 in network order
    int largeur = 0, hauteur = 0;
    // Last part of the icon's file name, raised before each write, even one that then fails, so
    // that a name is not used again.
    unsigned version_icone = 0;

    // The menu: a list's own GtkMenu, or the view of a menu the page made.
    GObjectPtr<GtkWidget> menu;
    // At most one of menu and vue is set, since remplacer_menu assigns both together; with
    // neither, the icon has no menu and GetLayout describes an empty root.
    std::shared_ptr<VueMenu> vue;
    NumerosMenu numeros;
    // Raised with each change of the menu's structure and sent both in LayoutUpdated and in
    // GetLayout's answer, so a host can tell whether the layout it holds is current.
    guint32 revision = 1;

    // The bus.
    InfoNoeudPtr info;
    // Cancelled by the destructor; covers the connection attempt and the registration call to the
    // host.
    GObjectPtr<GCancellable> annulation{g_cancellable_new()};
    // Null until the connection is up. Setters called before that just store their value, which
    // the host reads once the item is registered.
    GObjectPtr<GDBusConnection> bus;
    // The three identifiers below are 0 while nothing is registered or watched; signaler and the
    // destructor rely on that.
    guint enregistrement_item = 0;
    guint enregistrement_menu = 0;
    guint veille_hote = 0;

    ~Noyau();
    void connecte(GObjectPtr<GDBusConnection> connexion, const std::weak_ptr<Noyau>& moi);
    void enregistrer_aupres_de_l_hote();
    void signaler(const char* signal, GVariant* parametres = nullptr);
    void retirer_fichier();
    int numero(GtkWidget* element);
    GVariant* disposition(GtkWidget* element, int id, int profondeur);
    GVariant* proprietes_element(GtkWidget* element);
    GtkWidget* element(int id) const;
    GtkWidget* racine_menu() const;
    void remplacer_menu(GObjectPtr<GtkWidget> liste, std::shared_ptr<VueMenu> nouvelle);
    void menu_reconstruit();
    void elements_modifies(const std::vector<GtkWidget*>& elements);
};

namespace {

// Callbacks hold a weak reference of their own, freed with them.
gpointer lien_faible(const std::shared_ptr<IconeTrayPage::Noyau>& noyau) {
    return new std::weak_ptr<IconeTrayPage::Noyau>(noyau);
}
// Given to GLib as the destroy function next to the link, so the link is freed when its
// registration, name watch or signal handler goes away.
void liberer_lien(gpointer donnees) { delete static_cast<std::weak_ptr<IconeTrayPage::Noyau>*>(donnees); }
// Null once the icon is gone. Otherwise the caller holds a strong reference for the length of its
// work, so an icon dropped by the page's handler during a callback is destroyed when that callback
// lets go, not under its feet.
std::shared_ptr<IconeTrayPage::Noyau> verrouiller(gpointer donnees) {
    return static_cast<std::weak_ptr<IconeTrayPage::Noyau>*>(donnees)->lock();
}

GVariant* pixmaps(const IconeTrayPage::Noyau& n) {
    GVariantBuilder liste;
    g_variant_builder_init(&liste, G_VARIANT_TYPE("a(iiay)"));
    // A theme icon has no pixels and gives an empty array. Otherwise there is one entry, in a
    // single size, with the bytes copied into the variant.
    if (!n.argb.empty()) {
        GVariant* octets = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, n.argb.data(), n.argb.size(), 1);
        g_variant_builder_add(&liste, "(ii@ay)", n.largeur, n.hauteur, octets);
    }
    return g_variant_builder_end(&liste);
}

// The result is a floating variant that GDBus takes over. Null stands for a name not handled here,
// which lire_propriete turns into a D-Bus error.
GVariant* propriete_item(const IconeTrayPage::Noyau& n, const gchar* nom) {
    const std::string_view p = nom;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(n.id.c_str());
    if (p == "Title") return g_variant_new_string(n.titre.c_str());
    if (p == "Status") return g_variant_new_string(n.visible ? "Active" : "Passive");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(n.nom_icone.c_str());
    if (p == "IconThemePath") return g_variant_new_string(n.chemin_theme.c_str());
    if (p == "IconPixmap") return pixmaps(n);
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
        return g_variant_new_string("");
    // A null builder is GVariant's way to write an empty array, here and for the tooltip's icon.
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_new("a(iiay)", nullptr);
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new("a(iiay)", nullptr), n.infobulle.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(n.menu_au_clic_gauche);
    // Given even when there is no menu: the menu object is registered independently of it and
    // answers with an empty root.
    if (p == "Menu") return g_variant_new_object_path(kCheminMenu);
    return nullptr;
}

GVariant* propriete_menu(const gchar* nom) {
    const std::string_view p = nom;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection")
        return g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

GVariant* lire_propriete(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* nom,
                         GError** e, gpointer donnees) {
    return garde_rappel("propriete d'une icone de page", [&]() -> GVariant* {
        auto n = verrouiller(donnees);
        GVariant* v = nullptr;
        if (n) v = g_strcmp0(interface, kInterfaceItem) == 0 ? propriete_item(*n, nom) : propriete_menu(nom);
        // GDBus requires a null result to come with an error, so a vanished icon is reported this
        // way as well.
        if (!v) g_set_error(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "propriete inconnue : %s", nom);
        return v;
    });
}

// A null value is sent as the empty tuple, the reply of a method without results. Like the other
// return functions it uses up the invocation, so a call gets one reply.
void repondre_vide(GDBusMethodInvocation* appel) { g_dbus_method_invocation_return_value(appel, nullptr); }

// Turns a click or a scroll into a tray event for the page. The caller's strong reference keeps n
// valid even if the page drops the icon from inside emettre.
void appel_item(IconeTrayPage::Noyau& n, const gchar* methode, GVariant* parametres, GDBusMethodInvocation* appel) {
    const std::string_view m = methode;
    Json charge;
    if (m == "Activate" || m == "SecondaryActivate") {
        gint32 x = 0, y = 0;
        g_variant_get(parametres, "(ii)", &x, &y);
        charge = charge_activation_tray(n.id, n.rid, m == "Activate" ? "activation" : "activation_secondaire", x, y);
    } else if (m == "Scroll") {
        gint32 delta = 0;
        const gchar* orientation = nullptr;
        // "&s" borrows the string from the parameters instead of copying it, so there is nothing
        // to free.
        g_variant_get(parametres, "(i&s)", &delta, &orientation);
        // The case is ignored, so "Horizontal" is horizontal; whatever else the host sends counts
        // as vertical.
        charge = charge_defilement_tray(n.id, n.rid, delta,
                                        g_ascii_strcasecmp(orientation, "horizontal") == 0 ? "horizontal" : "vertical");
    } else {
        g_dbus_method_invocation_return_dbus_error(appel, "org.freedesktop.DBus.Error.UnknownMethod", methode);
        return;
    }
    // The host gets its reply before the page is told, so it does not wait for the page's handler.
    repondre_vide(appel);
    if (n.emettre) n.emettre(kEvenementTray, charge);
}

void activer_plus_tard(const std::shared_ptr<IconeTrayPage::Noyau>& n, int id) {
    // The page's handler may replace this very menu: the item is activated
    // after the bus call, in a later iteration.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer donnees) -> gboolean {
            // The pair carries the number, not the widget: if the menu is replaced before this
            // task runs, element() finds nothing and the click is dropped.
            auto* paire = static_cast<std::pair<std::weak_ptr<IconeTrayPage::Noyau>, int>*>(donnees);
            garde_rappel("entree du menu d'une icone de page", [&] {
                // A greyed out item is not chosen, whatever the host says.
                if (auto n = paire->first.lock())
                    if (GtkWidget* e = n->element(paire->second); e && gtk_widget_is_sensitive(e))
                        gtk_menu_item_activate(GTK_MENU_ITEM(e));
            });
            // Runs once; removing the source also calls the destroy function that deletes the
            // pair.
            return G_SOURCE_REMOVE;
        },
        new std::pair<std::weak_ptr<IconeTrayPage::Noyau>, int>(n, id),
        [](gpointer donnees) { delete static_cast<std::pair<std::weak_ptr<IconeTrayPage::Noyau>, int>*>(donnees); });
}

std::vector<int> lire_entiers(GVariant* tableau) {
    std::vector<int> ids;
    GVariantIter it;
    g_variant_iter_init(&it, tableau);
    gint32 id = 0;
    while (g_variant_iter_next(&it, "i", &id)) ids.push_back(id);
    return ids;
}

// Takes the shared pointer rather than a reference because a click needs a weak link that can
// outlast this call.
void appel_menu(const std::shared_ptr<IconeTrayPage::Noyau>& n, const gchar* methode, GVariant* parametres,
                GDBusMethodInvocation* appel) {
    const std::string_view m = methode;
    if (m == "GetLayout") {
        gint32 parent = 0, profondeur = -1;
        // The null skips propertyNames: the requested filter is not applied and the full set of
        // properties is sent, as in GetGroupProperties.
        g_variant_get(parametres, "(ii@as)", &parent, &profondeur, nullptr);
        GtkWidget* racine = parent == 0 ? n->racine_menu() : n->element(parent);
        // Parent 0 with a null root is valid and means "no menu"; for another parent, null means
        // the number is unknown or belongs to a replaced menu.
        if (parent != 0 && !racine) {
            g_dbus_method_invocation_return_dbus_error(appel, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "element inconnu");
            return;
        }
        // Building the layout has a side effect: disposition numbers the items it meets, and those
        // numbers are what the host later sends back in Event.
        g_dbus_method_invocation_return_value(
            appel, g_variant_new("(u@(ia{sv}av))", n->revision, n->disposition(racine, parent, profondeur)));
    } else if (m == "GetGroupProperties") {
        GVariant* ids_v = nullptr;
        g_variant_get(parametres, "(@ai@as)", &ids_v, nullptr);
        // "@ai" returns a reference of its own, which this holder releases.
        GVariantPtr garde(ids_v);
        GVariantBuilder liste;
        g_variant_builder_init(&liste, G_VARIANT_TYPE("a(ia{sv})"));
        for (int id : lire_entiers(ids_v)) {
            // Number 0 has properties but no entry in the map, so it is handled apart. Unknown
            // numbers are left out of the answer rather than failing the whole group.
            if (id == 0) {
                g_variant_builder_add(&liste, "(i@a{sv})", 0, n->proprietes_element(nullptr));
            } else if (GtkWidget* e = n->element(id)) {
                g_variant_builder_add(&liste, "(i@a{sv})", id, n->proprietes_element(e));
            }
        }
        g_dbus_method_invocation_return_value(appel, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&liste)));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* nom = nullptr;
        g_variant_get(parametres, "(i&s)", &id, &nom);
        GtkWidget* e = id == 0 ? nullptr : n->element(id);
        // The new variant is floating; sinking it gives the holder a reference it can release.
        GVariantPtr props(g_variant_ref_sink(n->proprietes_element(e)));
        // e is null both for the root and for an unknown number. Without the test on id, an
        // unknown number would be answered with the root's properties.
        GVariant* valeur = (id == 0 || e) ? g_variant_lookup_value(props.get(), nom, nullptr) : nullptr;
        if (!valeur) {
            g_dbus_method_invocation_return_dbus_error(appel, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "propriete inconnue");
            return;
        }
        g_dbus_method_invocation_return_value(appel, g_variant_new("(v)", valeur));
        // The lookup returned its own reference and the reply took another, so this one has to be
        // given back.
        g_variant_unref(valeur);
    } else if (m == "Event") {
        gint32 id = 0;
        const gchar* genre = nullptr;
        g_variant_get(parametres, "(i&svu)", &id, &genre, nullptr, nullptr);
        repondre_vide(appel);
        // Only "clicked" on a known number has an effect; notices such as "opened" or "hovered"
        // are ignored.
        if (g_strcmp0(genre, "clicked") == 0 && n->element(id)) activer_plus_tard(n, id);
    } else if (m == "EventGroup") {
        GVariant* evenements = nullptr;
        g_variant_get(parametres, "(@a(isvu))", &evenements);
        GVariantPtr garde(evenements);
        GVariantBuilder erreurs;
        g_variant_builder_init(&erreurs, G_VARIANT_TYPE("ai"));
        GVariantIter it;
        g_variant_iter_init(&it, evenements);
        gint32 id = 0;
        const gchar* genre = nullptr;
        while (g_variant_iter_next(&it, "(i&svu)", &id, &genre, nullptr, nullptr)) {
            // Unknown numbers are collected and returned in idErrors, while the other events of
            // the group still take effect. For clicks on 3 and 99, with 99 unknown, 3 is activated
            // and the answer is [99].
            if (!n->element(id))
                g_variant_builder_add(&erreurs, "i", id);
            else if (g_strcmp0(genre, "clicked") == 0)
                activer_plus_tard(n, id);
        }
        g_dbus_method_invocation_return_value(appel, g_variant_new("(@ai)", g_variant_builder_end(&erreurs)));
    } else if (m == "AboutToShow") {
        // No update is needed at opening time, because changes are announced when they happen,
        // through LayoutUpdated and ItemsPropertiesUpdated.
        g_dbus_method_invocation_return_value(appel, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            appel, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), g_variant_new("ai", nullptr)));
    } else {
        g_dbus_method_invocation_return_dbus_error(appel, "org.freedesktop.DBus.Error.UnknownMethod", methode);
    }
}

void appel_methode(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* methode,
                   GVariant* parametres, GDBusMethodInvocation* appel, gpointer donnees) {
    bool repondu = false;
    garde_rappel(
        "appel d'une icone de page",
        [&] {
            auto n = verrouiller(donnees);
            repondu = true;
            if (!n) {
                g_dbus_method_invocation_return_dbus_error(appel, "org.freedesktop.DBus.Error.UnknownObject",
                                                           "icone retiree");
                return;
            }
            // The item and the menu share these callbacks, so the interface name decides which of
            // the two is addressed.
            if (g_strcmp0(interface, kInterfaceItem) == 0)
                appel_item(*n, methode, parametres, appel);
            else
                appel_menu(n, methode, parametres, appel);
        },
        [&] {
            if (!repondu)
                g_dbus_method_invocation_return_dbus_error(appel, "org.freedesktop.DBus.Error.Failed", "erreur");
        });
}

// Serves both objects. There is no setter because the properties in kXml are declared read-only.
const GDBusInterfaceVTable kTableAppels = {appel_methode, lire_propriete, nullptr, {nullptr}};

// The pixels of a pixbuf as StatusNotifierItem wants them: ARGB32 in network
// order, row after row; scaled down when larger than kCoteMaxPixmap.
std::string pixels_argb(GdkPixbuf* source, int& largeur, int& hauteur) {
    GObjectPtr<GdkPixbuf> image = GObjectPtr<GdkPixbuf>::ajouter_ref(source);
    largeur = gdk_pixbuf_get_width(source);
    hauteur = gdk_pixbuf_get_height(source);
    if (largeur > kCoteMaxPixmap || hauteur > kCoteMaxPixmap) {
        // The longer side is brought to the limit and the ratio kept: 512x128 gives a scale of 0.5
        // and 256x64. The lower bound of 1 matters for thin images: 1024x2 gives 0.25, whose
        // height of 0.5 would be cut to 0.
        const double echelle = double(kCoteMaxPixmap) / std::max(largeur, hauteur);
        largeur = std::max(1, int(largeur * echelle));
        hauteur = std::max(1, int(hauteur * echelle));
        image = GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(source, largeur, hauteur, GDK_INTERP_BILINEAR));
        // Scaling returns null when memory runs out; definir_icone reports the empty string as an
        // unreadable image.
        if (!image) return {};
    }
    const int canaux = gdk_pixbuf_get_n_channels(image.get());
    const int pas = gdk_pixbuf_get_rowstride(image.get());
    const bool alpha = gdk_pixbuf_get_has_alpha(image.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
    std::string argb;
    argb.reserve(std::size_t(largeur) * hauteur * 4);
    for (int y = 0; y < hauteur; ++y) {
        // Rows are found by the stride, not by width times channels, since a pixbuf may pad its
        // rows: five RGB pixels take 15 bytes while the next row can start at byte 16.
        const guchar* ligne = pixels + std::size_t(y) * pas;
        for (int x = 0; x < largeur; ++x) {
            const guchar* p = ligne + std::size_t(x) * canaux;
            // GdkPixbuf stores R, G, B and then an optional alpha, while the item wants alpha
            // first. Opaque red without an alpha channel, ff 00 00, becomes ff ff 00 00.
            argb += char(alpha ? p[3] : 0xff);
            argb += char(p[0]);
            argb += char(p[1]);
            argb += char(p[2]);
        }
    }
    return argb;
}

}  // namespace

IconeTrayPage::Noyau::~Noyau() {
    // Stops a connection attempt or a registration call still under way. Their callbacks stay
    // silent: one finds its link empty, the other recognises the cancelled error.
    g_cancellable_cancel(annulation.get());
    if (bus) {
        // The watch and the objects go before the connection is closed, while the connection they
        // belong to is still usable.
        if (veille_hote) g_bus_unwatch_name(veille_hote);
        if (enregistrement_item) g_dbus_connection_unregister_object(bus.get(), enregistrement_item);
        if (enregistrement_menu) g_dbus_connection_unregister_object(bus.get(), enregistrement_menu);
        // Closing the connection takes its bus name away: the tray host
        // drops the item.
        g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
    }
    // Drops the references held by the numbers before the menu itself is destroyed.
    numeros.elements.clear();
    if (menu) gtk_widget_destroy(menu.get());
    // The view is shared and may have other holders, so it is released, not destroyed like the
    // list's own menu.
    vue.reset();
    retirer_fichier();
}

void IconeTrayPage::Noyau::retirer_fichier() {
    // A directory is set only for an icon this code wrote, so a theme icon's name is not taken for
    // a file. Callers that change the icon must call this before they overwrite the two fields,
    // which still name the old file.
    if (!chemin_theme.empty() && !nom_icone.empty())
        unlink((std::filesystem::path(chemin_theme) / (nom_icone + ".png")).c_str());
}

void IconeTrayPage::Noyau::signaler(const char* signal, GVariant* parametres) {
    // Before the item is on the bus nobody can listen, and the stored state is enough. The
    // parameters arrive floating, so they are sunk and released here to avoid a leak; on the
    // normal path the emission takes them.
    if (!bus || !enregistrement_item) {
        if (parametres) g_variant_unref(g_variant_ref_sink(parametres));
        return;
    }
    // The two dbusmenu signals leave from the menu object, the rest from the item object; a new
    // menu signal must be added to this test.
    const bool menu_signal =
        std::string_view(signal) == "LayoutUpdated" || std::string_view(signal) == "ItemsPropertiesUpdated";
    g_dbus_connection_emit_signal(bus.get(), nullptr, menu_signal ? kCheminMenu : kCheminItem,
                                  menu_signal ? kInterfaceMenu : kInterfaceItem, signal, parametres, nullptr);
}

void IconeTrayPage::Noyau::enregistrer_aupres_de_l_hote() {
    if (!bus) return;
    // Only the object path is sent, so the host has to take the bus name from the caller; that
    // works because this connection belongs to this icon alone. With NO_AUTO_START the call does
    // not launch a tray service on a desktop that has none running.
    g_dbus_connection_call(
        bus.get(), kNomHote, kCheminHote, kNomHote, "RegisterStatusNotifierItem", g_variant_new("(s)", kCheminItem),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kDelaiBusMs, annulation.get(),
        [](GObject* source, GAsyncResult* resultat, gpointer donnees) {
            // A copy of the id is enough for the message below, so this callback needs no link to
            // the icon.
            std::unique_ptr<std::string> id(static_cast<std::string*>(donnees));
            garde_rappel("enregistrement d'une icone de page", [&] {
                GErreur e;
                GVariantPtr r(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, e.adresse()));
                // Cancelled means that the icon was destroyed in the meantime, which is not worth
                // a message.
                if (!r && !g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    std::fprintf(stderr, "[icone] icone %s non enregistree : %s\n", id->c_str(), e.message().c_str());
            });
        },
        new std::string(id));
}

// Both objects are registered before the host is watched, because a host may read the properties
// and the menu as soon as it hears of the item.
void IconeTrayPage::Noyau::connecte(GObjectPtr<GDBusConnection> connexion, const std::weak_ptr<Noyau>& moi) {
    bus = std::move(connexion);
    auto fort = moi.lock();
    GErreur e;
    enregistrement_item = g_dbus_connection_register_object(
        bus.get(), kCheminItem, info.get()->interfaces[0], &kTableAppels, lien_faible(fort), liberer_lien, e.adresse());
    // Without the item object there is nothing to announce: no host is watched, and signaler drops
    // later signals. A failure of the menu object below is only logged, and the icon is still
    // announced.
    if (!enregistrement_item) {
        std::fprintf(stderr, "[icone] icone %s non exportee : %s\n", id.c_str(), e.message().c_str());
        return;
    }
    GErreur e2;
    enregistrement_menu =
        g_dbus_connection_register_object(bus.get(), kCheminMenu, info.get()->interfaces[1], &kTableAppels,
                                          lien_faible(fort), liberer_lien, e2.adresse());
    if (!enregistrement_menu)
        std::fprintf(stderr, "[icone] menu de l'icone %s non exporte : %s\n", id.c_str(), e2.message().c_str());
    // Registered now when a host is there, and again with every host that
    // appears later.
    veille_hote = g_bus_watch_name_on_connection(
        bus.get(), kNomHote, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer donnees) {
            garde_rappel("apparition du service de zone de notification", [&] {
                if (auto n = verrouiller(donnees)) n->enregistrer_aupres_de_l_hote();
            });
        },
        nullptr, lien_faible(fort), liberer_lien);
}

int IconeTrayPage::Noyau::numero(GtkWidget* element) {
    // A widget already numbered keeps its number, so repeated GetLayout calls describe the same
    // item in the same way.
    if (auto* n = g_object_get_data(G_OBJECT(element), "pondhaven-numero")) return GPOINTER_TO_INT(n);
    const int id = numeros.suivant++;
    g_object_set_data(G_OBJECT(element), "pondhaven-numero", GINT_TO_POINTER(id));
    // The map takes its own reference to the widget, dropped when the map is cleared.
    numeros.elements[id] = GObjectPtr<GtkWidget>::ajouter_ref(element);
    return id;
}

// Null for a number that was not given out or whose menu has been replaced; callers must check
// before using it.
GtkWidget* IconeTrayPage::Noyau::element(int id) const {
    auto it = numeros.elements.find(id);
    return it == numeros.elements.end() ? nullptr : it->second.get();
}

GtkWidget* IconeTrayPage::Noyau::racine_menu() const {
    if (vue) return GTK_WIDGET(vue->gtk_menu());
    return menu.get();
}

void IconeTrayPage::Noyau::remplacer_menu(GObjectPtr<GtkWidget> liste, std::shared_ptr<VueMenu> nouvelle) {
    // The numbers of the old widgets go with them; the next ones are new,
    // so that a host's stale number finds nothing.
    numeros.elements.clear();
    // Destroying the old menu also removes its items and their activate handlers. A null liste
    // together with a null nouvelle leaves the icon without a menu.
    if (menu) gtk_widget_destroy(menu.get());
    menu = std::move(liste);
    vue = std::move(nouvelle);
    ++revision;
    // Parent 0 says that the whole layout changed. For a first menu the revision goes from 1 to 2,
    // the signal carries (2, 0), and the host's next GetLayout is answered with 2.
    signaler("LayoutUpdated", g_variant_new("(ui)", revision, 0));
}

void IconeTrayPage::Noyau::menu_reconstruit() {
    // The view stays the same but has rebuilt its widgets, so the old numbers must stop resolving;
    // the next GetLayout gives out new ones.
    numeros.elements.clear();
    ++revision;
    signaler("LayoutUpdated", g_variant_new("(ui)", revision, 0));
}

void IconeTrayPage::Noyau::elements_modifies(const std::vector<GtkWidget*>& modifies) {
    GVariantBuilder proprietes;
    g_variant_builder_init(&proprietes, G_VARIANT_TYPE("a(ia{sv})"));
    bool vu = false;
    for (GtkWidget* e : modifies) {
        // Only those the host has been given a number for.
        const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(e), "pondhaven-numero"));
        // The second test catches a widget that still carries a number from before the map was
        // cleared: the host must not be told about a number that no longer resolves.
        if (id == 0 || element(id) != e) continue;
        g_variant_builder_add(&proprietes, "(i@a{sv})", id, proprietes_element(e));
        vu = true;
    }
    GVariant* mises_a_jour = g_variant_builder_end(&proprietes);
    // None of the items is known to the host, so no signal is sent and the empty floating variant
    // is released.
    if (!vu) {
        g_variant_unref(g_variant_ref_sink(mises_a_jour));
        return;
    }
    signaler("ItemsPropertiesUpdated",
             g_variant_new("(@a(ia{sv})@a(ias))", mises_a_jour, g_variant_new("a(ias)", nullptr)));
}

GVariant* IconeTrayPage::Noyau::proprietes_element(GtkWidget* e) {
    GVariantBuilder p;
    g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
    // Null stands for the root, whose one property says that it has children to show.
    if (!e) {
        g_variant_builder_add(&p, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&p);
    }
    if (GTK_IS_SEPARATOR_MENU_ITEM(e)) {
        g_variant_builder_add(&p, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        g_variant_builder_add(&p, "{sv}", "label", g_variant_new_string(libelle_dbusmenu(e).c_str()));
        if (GTK_IS_CHECK_MENU_ITEM(e)) {
            const bool radio = GTK_IS_RADIO_MENU_ITEM(e);
            g_variant_builder_add(&p, "{sv}", "toggle-type", g_variant_new_string(radio ? "radio" : "checkmark"));
            // 1 for an item that is ticked, 0 for one that is not; plain items do not carry the
            // property.
            g_variant_builder_add(&p, "{sv}", "toggle-state",
                                  g_variant_new_int32(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(e)) ? 1 : 0));
        }
        if (gtk_menu_item_get_submenu(GTK_MENU_ITEM(e)))
            g_variant_builder_add(&p, "{sv}", "children-display", g_variant_new_string("submenu"));
        ajouter_icone(p, e);
        ajouter_raccourci(p, e);
    }
    // These are the item's own flags, whatever the state of its parents. The check at activation
    // uses the effective sensitivity instead.
    g_variant_builder_add(&p, "{sv}", "enabled", g_variant_new_boolean(gtk_widget_get_sensitive(e)));
    g_variant_builder_add(&p, "{sv}", "visible", g_variant_new_boolean(gtk_widget_get_visible(e)));
    return g_variant_builder_end(&p);
}

// Describes one item and, through recursion, what lies below it. Depth counts the levels still
// wanted: 0 gives the item alone, 1 adds its children without theirs, and a negative value goes
// down to the end.
GVariant* IconeTrayPage::Noyau::disposition(GtkWidget* e, int id, int profondeur) {
    GVariantBuilder enfants;
    g_variant_builder_init(&enfants, G_VARIANT_TYPE("av"));
    GtkWidget* conteneur = nullptr;
    if (id == 0)
        conteneur = e;  // the menu itself (null without a menu)
    else if (e && GTK_IS_MENU_ITEM(e))
        conteneur = gtk_menu_item_get_submenu(GTK_MENU_ITEM(e));
    // With depth 0 the children are neither listed nor numbered, so a host learns their numbers by
    // asking for that submenu later.
    if (conteneur && profondeur != 0) {
        GListePtr liste(gtk_container_get_children(GTK_CONTAINER(conteneur)));
        for (GList* l = liste.get(); l; l = l->next) {
            auto* enfant = GTK_WIDGET(l->data);
            if (!GTK_IS_MENU_ITEM(enfant)) continue;
            // This is the one place that gives out numbers. A depth of 2 is passed on as 1 and
            // then 0, while a negative depth stays at -1 and so does not run out.
            g_variant_builder_add(&enfants, "v",
                                  disposition(enfant, numero(enfant), profondeur < 0 ? -1 : profondeur - 1));
        }
    }
    // For number 0, e is the GtkMenu and not an item, so null is passed to get the root's
    // properties.
    return g_variant_new("(i@a{sv}@av)", id, proprietes_element(id == 0 ? nullptr : e),
                         g_variant_builder_end(&enfants));
}

IconeTrayPage::IconeTrayPage(std::shared_ptr<Noyau> noyau) : m_noyau(std::move(noyau)) {}

IconeTrayPage::~IconeTrayPage() = default;

Resultat<std::shared_ptr<IconeTrayPage>> IconeTrayPage::creer(Reglages reglages) {
    exiger_fil_principal();
    auto noyau = std::make_shared<Noyau>();
    noyau->id = std::move(reglages.id);
    noyau->dossier = std::move(reglages.dossier);
    noyau->racines = std::move(reglages.racines);
    noyau->emettre = std::move(reglages.emettre);
    GErreur e;
    // Kept in the Noyau because connecte, which runs later, takes the interface descriptions from
    // it.
    noyau->info = InfoNoeudPtr(g_dbus_node_info_new_for_xml(kXml, e.adresse()));
    if (!noyau->info) return erreur("interface de l'icone invalide : " + e.message());
    GErreur e_adresse;
    GChaine adresse(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, e_adresse.adresse()));
    if (!adresse.get()) return erreur("bus de session inaccessible : " + e_adresse.message());
    // A private connection instead of the process's shared one: closing it withdraws this icon
    // alone. It is opened asynchronously, so creer returns before the icon is on the bus, and a
    // failure at this stage is logged rather than returned.
    g_dbus_connection_new_for_address(
        adresse.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, noyau->annulation.get(),
        [](GObject*, GAsyncResult* resultat, gpointer donnees) {
            // Takes ownership of the link at once, so it is freed on the early returns too.
            std::unique_ptr<std::weak_ptr<Noyau>> lien(static_cast<std::weak_ptr<Noyau>*>(donnees));
            garde_rappel("connexion d'une icone de page", [&] {
                GErreur e;
                GObjectPtr<GDBusConnection> connexion(g_dbus_connection_new_for_address_finish(resultat, e.adresse()));
                auto n = lien->lock();
                if (!connexion) {
                    if (n)
                        std::fprintf(stderr, "[icone] icone %s : bus de session inaccessible : %s\n", n->id.c_str(),
                                     e.message().c_str());
                    return;
                }
                // The icon was dropped while the connection was being made; nobody else knows of
                // this connection, so it is closed here.
                if (!n) {
                    g_dbus_connection_close(connexion.get(), nullptr, nullptr, nullptr);
                    return;
                }
                n->connecte(std::move(connexion), *lien);
            });
        },
        new std::weak_ptr<Noyau>(noyau));
    return std::shared_ptr<IconeTrayPage>(new IconeTrayPage(std::move(noyau)));
}

// Must come before definir_icone. Until then the rid is 0, and two icons sharing a directory would
// both start with the file name "pondhaven-tray-<pid>-0-1.png".
void IconeTrayPage::attribuer_rid(Rid rid) { m_noyau->rid = rid; }
const std::string& IconeTrayPage::id() const { return m_noyau->id; }

Vide IconeTrayPage::definir_icone(ImageIconeTray image) {
    exiger_fil_principal();
    Noyau& n = *m_noyau;
    // No pixels means a theme icon: the old file is removed while its name is still stored, and
    // the pixel data is emptied so that IconPixmap does not show the previous image.
    if (!image.pixbuf) {
        n.retirer_fichier();
        n.nom_icone = image.nom_theme;
        n.chemin_theme.clear();
        n.png.clear();
        n.argb.clear();
        n.largeur = n.hauteur = 0;
        n.signaler("NewIcon");
        return {};
    }
    // The steps that can fail come first and work on local values, so on an error the current
    // icon, its file and what the host reads stay as they were.
    int largeur = 0, hauteur = 0;
    std::string argb = pixels_argb(image.pixbuf.get(), largeur, hauteur);
    if (argb.empty()) return erreur("icone : image illisible");
    gchar* tampon = nullptr;
    gsize taille = 0;
    GErreur e;
    if (!gdk_pixbuf_save_to_buffer(image.pixbuf.get(), &tampon, &taille, "png", e.adresse(), nullptr))
        return erreur("icone : PNG non produit : " + e.message());
    // Copied, because GLib allocated the buffer and it has to be released with g_free.
    std::string png(tampon, taille);
    g_free(tampon);
    // A fresh name at each change: hosts keep icons by name.
    const std::string nom = "pondhaven-tray-" + std::to_string(getpid()) + "-" + std::to_string(n.rid) + "-" +
                            std::to_string(++n.version_icone);
    PONDHAVEN_VERIFIER(preparer_dossier_temporaire(n.dossier, n.racines));
    // The new file is in place before the old one is removed and before NewIcon is sent, so a host
    // that reacts to the signal finds it. With process 4242 and rid 7, the second image is
    // "pondhaven-tray-4242-7-2.png".
    if (auto ecrit = ecrire_fichier_atomique(n.dossier / (nom + ".png"), png, 0600); !ecrit)
        return erreur("icone non ecrite dans " + n.dossier.string() + " : " + ecrit.erreur());
    n.retirer_fichier();
    n.nom_icone = nom;
    n.chemin_theme = n.dossier.string();
    n.png = std::move(png);
    n.argb = std::move(argb);
    n.largeur = largeur;
    n.hauteur = hauteur;
    n.signaler("NewIcon");
    return {};
}

Vide IconeTrayPage::definir_dossier(const std::filesystem::path& dossier) {
    exiger_fil_principal();
    Noyau& n = *m_noyau;
    PONDHAVEN_VERIFIER(preparer_dossier_temporaire(dossier, n.racines));
    // Only an icon written from pixels has a file to move. It is rewritten from the kept bytes
    // under a fresh name, and the old copy goes once the new one exists.
    if (!n.png.empty()) {
        const std::string nom = "pondhaven-tray-" + std::to_string(getpid()) + "-" + std::to_string(n.rid) + "-" +
                                std::to_string(++n.version_icone);
        if (auto ecrit = ecrire_fichier_atomique(dossier / (nom + ".png"), n.png, 0600); !ecrit)
            return erreur("icone non ecrite dans " + dossier.string() + " : " + ecrit.erreur());
        n.retirer_fichier();
        n.nom_icone = nom;
        n.chemin_theme = dossier.string();
        n.signaler("NewIcon");
    }
    // Reached only when the steps above succeeded; after an error, later icons still go to the
    // previous directory.
    n.dossier = dossier;
    return {};
}

Vide IconeTrayPage::definir_menu(const std::optional<std::vector<EntreeMenu>>& entrees) {
    exiger_fil_principal();
    Noyau& n = *m_noyau;
    GObjectPtr<GtkWidget> menu;
    // No list means no menu, and the null pointer goes on to remplacer_menu. An empty list is
    // different: it gives a menu without entries.
    if (entrees) {
        GtkWidget* widget = gtk_menu_new();
        // A new widget comes with a floating reference; sinking it makes it one that GObjectPtr
        // can own.
        g_object_ref_sink(widget);
        menu = GObjectPtr<GtkWidget>(widget);
        for (const auto& entree : *entrees) {
            GtkWidget* element = entree.genre == GenreEntree::Separateur
                                     ? gtk_separator_menu_item_new()
                                     : gtk_menu_item_new_with_label(entree.texte.c_str());
            gtk_widget_set_sensitive(element, entree.actif);
            gtk_menu_shell_append(GTK_MENU_SHELL(widget), element);
            // Separators have nothing to report, so they get neither an identifiant nor a handler.
            if (entree.genre != GenreEntree::Element) continue;
            g_object_set_data_full(G_OBJECT(element), kCleElement, g_strdup(entree.identifiant.c_str()), g_free);
            // The handler is reached through gtk_menu_item_activate in activer_plus_tard, after
            // the host's click. Its weak link is freed with the connection, when the item is
            // destroyed.
            g_signal_connect_data(
                element, "activate", G_CALLBACK(+[](GtkMenuItem* element, gpointer donnees) {
                    garde_rappel("entree du menu d'une icone de page", [&] {
                        auto n = verrouiller(donnees);
                        const auto* identifiant =
                            static_cast<const gchar*>(g_object_get_data(G_OBJECT(element), kCleElement));
                        if (n && identifiant && n->emettre)
                            n->emettre(kEvenementMenuTray, charge_menu_tray(n->id, n->rid, identifiant));
                    });
                }),
                lien_faible(m_noyau), [](gpointer donnees, GClosure*) { liberer_lien(donnees); }, GConnectFlags(0));
        }
        // Does not open the menu. New widgets start hidden, and proprietes_element would report
        // these entries to the host as not visible.
        gtk_widget_show_all(widget);
    }
    n.remplacer_menu(std::move(menu), nullptr);
    return {};
}

void IconeTrayPage::definir_menu(std::shared_ptr<VueMenu> vue) {
    exiger_fil_principal();
    if (vue) {
        // Weak on purpose: the Noyau holds the view and the view holds these observers, so a
        // strong pointer would form a cycle that keeps both alive.
        std::weak_ptr<Noyau> lien = m_noyau;
        // A rebuild invalidates the numbers and makes the host fetch the layout again; a mere
        // change of items sends just their new properties.
        vue->observer({[lien] {
                           if (auto n = lien.lock()) n->menu_reconstruit();
                       },
                       [lien](const std::vector<GtkWidget*>& elements) {
                           if (auto n = lien.lock()) n->elements_modifies(elements);
                       }});
    }
    m_noyau->remplacer_menu(GObjectPtr<GtkWidget>(), std::move(vue));
}

void IconeTrayPage::definir_infobulle(std::string texte) {
    // Stored before the signal, which carries no value: the host answers it by reading the
    // property. The title works the same way.
    m_noyau->infobulle = std::move(texte);
    m_noyau->signaler("NewToolTip");
}

void IconeTrayPage::definir_titre(std::string texte) {
    m_noyau->titre = std::move(texte);
    m_noyau->signaler("NewTitle");
}

void IconeTrayPage::definir_visible(bool visible) {
    m_noyau->visible = visible;
    // Unlike the other item signals, this one carries the new value, in the same two words that
    // the Status property uses.
    m_noyau->signaler("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
}

// No signal follows, since the exported interface has none for ItemIsMenu; the host sees the new
// value the next time it reads the property.
void IconeTrayPage::definir_menu_au_clic_gauche(bool oui) { m_noyau->menu_au_clic_gauche = oui; }

}  // namespace pondhaven::plateforme
