// A page tray icon (plugin:tray|...): a StatusNotifierItem of its own on the
// session bus, with its menu exported through com.canonical.dbusmenu, both
// written here over GDBus. The app-indicator library behind the shell's own
// icon is not used for these: it has no tooltip, reports no primary click,
// and an item it exports cannot be taken off the tray host's list.
//
// Each icon opens its own connection to the session bus, so that closing it
// takes the item off the host's list (hosts forget an item when its bus name
// goes); it registers with the tray host when the connection is up, and
// again each time a host appears (a panel started later or restarted).
//
// The icon image is sent as pixels (IconPixmap) and also written as a PNG
// file into the icon's directory (IconThemePath + IconName), under a new
// name at each change since hosts cache icons by name; the file goes with the
// next change or with the icon.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "core/menu_tray.hpp"
#include "core/ressources.hpp"
#include "platform/gobject.hpp"

namespace pondhaven::plateforme {

class VueMenu;

// An icon: pixels, or a theme icon name, or neither (no icon).
struct ImageIconeTray {
    GObjectPtr<GdkPixbuf> pixbuf;
    std::string nom_theme;
};

class IconeTrayPage final : public Ressource {
public:
    // Main thread: sends an event to the window that made the icon.
    using Emettre = std::function<void(std::string_view evenement, const Json& charge)>;

    struct Reglages {
        std::string id;
        std::filesystem::path dossier;               // where icon files go (already checked)
        std::vector<std::filesystem::path> racines;  // the roots `dossier` is checked against
        Emettre emettre;
    };

    // Main thread. Starts connecting to the session bus; the item appears
    // once connected and a tray host is there.
    static Resultat<std::shared_ptr<IconeTrayPage>> creer(Reglages reglages);
    ~IconeTrayPage() override;
    IconeTrayPage(const IconeTrayPage&) = delete;
    IconeTrayPage& operator=(const IconeTrayPage&) = delete;

    GenreRessource genre() const override { return GenreRessource::IconeTray; }

    // The number the resource table gave it, carried by its events.
    void attribuer_rid(Rid rid);
    const std::string& id() const;

    // Each of these keeps the previous state when it fails.
    Vide definir_icone(ImageIconeTray image);
    // The list form: its own GtkMenu, whose choices reach the page as
    // "tray:menu". Null: no menu.
    Vide definir_menu(const std::optional<std::vector<EntreeMenu>>& entrees);
    // A menu the page made (plugin:menu), shown through this view and held
    // with it; its choices reach the page as "menu:action", and the tray
    // host is told of every change made to it.
    void definir_menu(std::shared_ptr<VueMenu> vue);
    void definir_infobulle(std::string texte);
    void definir_titre(std::string texte);
    void definir_visible(bool visible);
    void definir_menu_au_clic_gauche(bool oui);
    // `dossier` must have passed verifier_dossier_temporaire with the
    // icon's roots; the current image file moves there.
    Vide definir_dossier(const std::filesystem::path& dossier);

    struct Noyau;

private:
    explicit IconeTrayPage(std::shared_ptr<Noyau> noyau);
    std::shared_ptr<Noyau> m_noyau;
};

}  // namespace pondhaven::plateforme
