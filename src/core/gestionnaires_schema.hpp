// Who answers the scheme's links on the desktop, at every start and before
// the declaration of the scheme: a copy installed by a package relies on its
// package's launcher, and a per-user default handler that leads to no
// program any more is taken away, whichever copy starts.
//
// A copy of the program is packaged when it is not an AppImage and a
// launcher in the system's data directories ("applications" under each of
// XDG_DATA_DIRS) declares the scheme in its MimeType and names this very
// program in its Exec (a bare name is looked up on PATH, as the desktop
// does). Such a copy writes no launcher and no default of its own: the
// package's launcher stays in force, and when the package goes, nothing of
// the copy stays behind in the user's files. It also takes away the
// per-user launcher other copies of the program write, and the default that
// names it, so that links come to the installed program rather than to
// whichever copy ran last. Every other copy (an AppImage, a program run from
// its build tree) declares the scheme with a per-user launcher, as before.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environnement.hpp"
#include "core/lien_profond.hpp"

namespace pondhaven {

// The program a launcher's Exec names, found as the desktop would: an
// absolute path when it is an executable regular file; a bare name in the
// absolute folders of PATH ("/bin:/usr/bin" when PATH is unset). nullopt
// when there is no such program (a relative path with "/" included).
std::optional<std::filesystem::path> programme_trouve(const std::string& programme, const LireVariable& env);

// Where a desktop file id is: "applications" under the user's data base
// directory, then under each system data directory; "a-b.desktop" may also
// be "a/b.desktop". nullopt when it is in none.
std::optional<std::filesystem::path> chercher_lanceur(std::string_view id, const LireVariable& env);

// The installed launcher a packaged copy relies on (see above), or nullopt.
// `genre` is the copy's package kind: an "appimage" is never packaged.
std::optional<std::filesystem::path> lanceur_du_paquet(const std::filesystem::path& executable, std::string_view genre,
                                                       const LireVariable& env);

// The text of a "mimeapps.list" without the default handlers of `type_mime`
// for which `a_retirer` holds (in "[Default Applications]" only; a line left
// with no handler goes); the ids taken away are added to `retires`. nullopt
// when nothing changes.
std::optional<std::string> retirer_defauts(std::string_view contenu, std::string_view type_mime,
                                           const std::function<bool(const std::string& id)>& a_retirer,
                                           std::vector<std::string>& retires);

// The per-user files that hold default handlers: the configuration base's
// "mimeapps.list", then the older place under the data base's
// "applications".
std::vector<std::filesystem::path> listes_defauts_utilisateur(const LireVariable& env);

struct CopieDuProgramme {
    std::filesystem::path executable;  // the program as a launcher starts it (the AppImage's file for one)
    std::string genre;                 // "deb", "rpm", "appimage", "unknown"
    std::string nom_lanceur;           // the per-user launcher's file name, "<identifiant>-handler.desktop"
};

// Takes away, for the scheme's MIME type, the per-user defaults whose
// launcher is nowhere or whose program is gone, and the per-user launchers
// of the scheme (named "...-handler.desktop") whose program is gone: the
// desktop's launcher database would still send links to those. For a
// packaged copy (`empaquetee`), also the launcher the copies write
// (`nom_lanceur`) and the defaults naming it, whatever they lead to. The launcher database
// of the user's folder is refreshed when a launcher went. Returns the
// journal lines: one per thing taken away or that could not be.
std::vector<std::string> nettoyer_gestionnaires(const CopieDuProgramme& copie, bool empaquetee, const LireVariable& env,
                                                const ExecuterCommande& executer);

}  // namespace pondhaven
