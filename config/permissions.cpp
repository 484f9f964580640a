// The page permission set: the framework commands a page of the shell's own
// origin may call, in the windows the configuration names.
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.hpp"

namespace pondhaven {

// The set is expanded from a table grouped by prefix, and construire_configuration stores it in
// the configuration's permissions. Configuration::permis then looks up the whole name by exact
// match, so a command missing from the table is denied for each label, and a misspelt entry
// permits only the misspelling. A label listed in labels_autorises gets the full set, since no
// entry is tied to one window.
std::set<std::string> ensemble_permissions() {
    // Entries carry neither the "plugin:" prefix nor the "|" separator, because the loop below
    // adds both. A new command belongs in the list of its group.
    const std::pair<const char*, std::vector<const char*>> groupes[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "framework_version", "version"}},
        {"deep-link", {"get_current"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "hide",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "set_focus",
          "show",
          "start_dragging",
          "theme",
          "title",
          "toggle_maximize",
          "unminimize"}},
    };
    // A set makes the order of the table irrelevant and folds a repeated entry into one.
    std::set<std::string> ensemble;
    // For the group "deep-link" and the command "get_current" this inserts
    // "plugin:deep-link|get_current". The explicit std::string is needed because both "plugin:"
    // and groupe are C strings, which + cannot join.
    for (const auto& [groupe, commandes] : groupes)
        for (const char* commande : commandes) ensemble.insert(std::string("plugin:") + groupe + "|" + commande);
    return ensemble;
}

}  // namespace pondhaven
