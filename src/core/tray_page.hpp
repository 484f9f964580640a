// Page tray icons (plugin:tray|...): the rules the platform applies before it
// touches the bus. An icon has an id the page chooses, unique in its window;
// its icon is an image the page made or a theme icon name; its menu is a
// menu the page made (plugin:menu) or a list of entries; its image files go
// to a directory of the shell's own.
//
// The shell's own tray icon is not one of these: a page never reaches it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/environnement.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"
#include "core/menu_tray.hpp"
#include "core/ressources.hpp"

namespace pondhaven {

inline constexpr std::size_t kLongueurIdTray = 64;
inline constexpr std::size_t kLongueurTexteTray = 1024;  // tooltip, title, menu texts (bytes)
inline constexpr std::size_t kLongueurNomIconeTray = 128;
inline constexpr std::size_t kEntreesMenuTray = 64;
inline constexpr std::size_t kIconesTrayParFenetre = 32;
inline constexpr std::size_t kLongueurCheminTray = 1024;

// What a page tray icon sends its window: a click or a scroll, and the
// choice of an entry of its menu.
inline constexpr std::string_view kEvenementTray = "tray:evenement";
inline constexpr std::string_view kEvenementMenuTray = "tray:menu";

// The directory under the shell's runtime or cache directory where page tray
// icons' image files go when the page names none.
inline constexpr std::string_view kSousDossierIconesTray = "icones-tray";

// An id: 1 to 64 characters among ASCII letters, digits, "-", "_" and ".";
// "main" is the shell's own icon's and is refused.
Vide verifier_id_tray(std::string_view id);

// A tooltip, a title: a string of at most kLongueurTexteTray bytes, null or
// absent (nothing).
Resultat<std::optional<std::string>> lire_texte_tray(const Json* valeur);

// The icon: an image the page made, given as `{"image": rid}` or as the rid
// itself, or the name of an icon of the desktop's theme (letters, digits,
// "-", "_", "." and "+", not starting with "."). Null or absent: no icon.
struct IconeImage {
    Rid rid = 0;
};
struct IconeTheme {
    std::string nom;
};
using SourceIcone = std::variant<IconeImage, IconeTheme>;
Resultat<std::optional<SourceIcone>> lire_source_icone(const Json* valeur);

// The menu as a list: an array of at most kEntreesMenuTray entries, each
// `{"id": string, "text": string, "enabled"?: boolean}` or
// `{"separator": true}`; ids unique in the menu. Null or absent: no menu.
Resultat<std::optional<std::vector<EntreeMenu>>> lire_menu_tray(const Json* valeur);

// The menu: a menu the page made with plugin:menu (its number), or the list
// above as a shorthand. Null or absent: no menu.
struct MenuRessourceTray {
    Rid rid = 0;
    bool operator==(const MenuRessourceTray&) const = default;
};
using SourceMenuTray = std::variant<std::vector<EntreeMenu>, MenuRessourceTray>;
Resultat<std::optional<SourceMenuTray>> lire_source_menu_tray(const Json* valeur);

// Everything `new` takes; absent keys keep the defaults.
struct OptionsIconeTrayPage {
    std::optional<std::string> id;  // none: the shell picks one
    std::optional<SourceIcone> icone;
    std::optional<SourceMenuTray> menu;
    std::optional<std::string> infobulle;
    std::optional<std::string> titre;
    bool menu_au_clic_gauche = true;
};
// The arguments object of `new` (keys "id", "icon", "menu", "tooltip",
// "title", "showMenuOnLeftClick"); the error names the key.
Resultat<OptionsIconeTrayPage> lire_options_tray(const Json& arguments);

// The directories a page's icon files may go below: the shell's runtime
// directory (XDG_RUNTIME_DIR when absolute, joined with `identifiant`) and
// its cache directory (XDG_CACHE_HOME when absolute, else HOME/.cache, joined
// with `identifiant`), those that can be known, in that order.
std::vector<std::filesystem::path> racines_temporaires_tray(const LireVariable& variables,
                                                            std::string_view identifiant);

// Where icon files go when the page names no directory: the first root's
// kSousDossierIconesTray; nullopt without a root.
std::optional<std::filesystem::path> dossier_temporaire_tray_defaut(const std::vector<std::filesystem::path>& racines);

// The page's directory, judged on its text: absolute, at most
// kLongueurCheminTray bytes, no "." or ".." component, equal to or below one
// of `racines`. Repeated and trailing slashes are dropped from the result.
Resultat<std::filesystem::path> verifier_dossier_temporaire(std::string_view demande,
                                                            const std::vector<std::filesystem::path>& racines);

// Makes the directory exist, from its root down, without following a link:
// each component below the root's parent is created 0700 when missing, and
// must be a real directory owned by this user. A link planted anywhere from
// the root down is a refusal. `dossier` must have passed
// verifier_dossier_temporaire with the same roots.
Vide preparer_dossier_temporaire(const std::filesystem::path& dossier,
                                 const std::vector<std::filesystem::path>& racines);

// The payloads of kEvenementTray and kEvenementMenuTray.
Json charge_activation_tray(std::string_view id, Rid rid, std::string_view genre, int x, int y);
Json charge_defilement_tray(std::string_view id, Rid rid, int delta, std::string_view orientation);
Json charge_menu_tray(std::string_view id, Rid rid, std::string_view element);

}  // namespace pondhaven
