// The framework's path commands ("plugin:path|..."): path texts with the
// POSIX rules (common/chemins.hpp) and the directories a desktop program
// uses (common/dossiers.hpp). None of them touches the file system but
// resolve_directory, which reads "user-dirs.dirs" for the user's own
// directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/contexte_shell.hpp"
#include "common/resultat.hpp"
#include "core/commandes.hpp"

namespace pondhaven {

// The names resolve_directory takes for "directory", in the order the
// guide lists them.
std::vector<std::string_view> noms_dossiers_page();

// The directory `nom` names for this user and application: "appConfig",
// "appData", "appLocalData", "appCache", "appLog" under the identifier;
// "home", "desktop", "documents", "downloads", "pictures", "music",
// "videos", "public", "templates" from the user's directories; "cache",
// "config", "data", "localData", "runtime", "temp", "fonts",
// "executables". Errors: "dossier inconnu : {}", "pas de dossier {} : {}".
Resultat<std::string> resoudre_dossier_page(const LireVariable& variables, std::string_view identifiant,
                                            std::string_view nom);

std::vector<Commande> commandes_chemin(const ContexteShell& contexte);

}  // namespace pondhaven
