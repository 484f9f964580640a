// Where the shell's files live, from the environment. Each variant below is
// a rule of its own, kept as it is (what an empty, relative or non-UTF-8
// variable does differs between them); they share the reader of the
// environment and are tested side by side.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environnement.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

// The application's data directory, for the token and the onboarding
// marker: XDG_DATA_HOME when it is UTF-8 and absolute, else
// HOME/.local/share, joined with `identifiant`. HOME must be set and UTF-8
// even when XDG_DATA_HOME is used (an empty HOME is accepted). Created with
// its parents when it cannot be examined. Errors: "HOME indéfini",
// "mkdir: {}".
Resultat<std::filesystem::path> dossier_donnees_application(const LireVariable& variables,
                                                            std::string_view identifiant);

// The base data directory, parent of "applications" where launchers go:
// XDG_DATA_HOME when absolute, else HOME/.local/share with HOME set and not
// empty. Nothing is created. Error: "HOME indéfini".
Resultat<std::filesystem::path> dossier_donnees_base(const LireVariable& variables);

// The user's configuration base directory, where "mimeapps.list" keeps the
// default handlers: XDG_CONFIG_HOME when absolute, else HOME/.config with
// HOME set and not empty. Nothing is created. Error: "HOME indéfini".
Resultat<std::filesystem::path> dossier_config_base(const LireVariable& variables);

// The system's data directories, where installed launchers are found under
// "applications", in order: the absolute entries of XDG_DATA_DIRS, or
// "/usr/local/share" and "/usr/share" when it is unset, empty or holds none.
std::vector<std::filesystem::path> dossiers_donnees_systeme(const LireVariable& variables);

// The home directory: HOME when set and not empty, else the password
// database's entry for the user; nullopt when neither gives one.
std::optional<std::string> dossier_personnel(const LireVariable& variables);

// The downloaded interface's directory: XDG_DATA_HOME when it starts with
// "/", else the home directory (asked only then; when not empty) +
// "/.local/share"; then `identifiant`/"interface". nullopt without either.
std::optional<std::filesystem::path> dossier_interface(const LireVariable& variables,
                                                       const std::function<std::optional<std::string>()>& personnel,
                                                       std::string_view identifiant);

// The application's configuration directory (window places): XDG_CONFIG_HOME
// when it starts with "/", else HOME + "/.config" (HOME set, empty or not),
// joined with `identifiant`. nullopt without either.
std::optional<std::filesystem::path> dossier_config_application(const LireVariable& variables,
                                                                std::string_view identifiant);

// The autostart entry directory: HOME/.config/autostart, HOME set and not
// empty. Error: "HOME indéfini".
Resultat<std::filesystem::path> dossier_demarrage_auto(const LireVariable& variables);

// The base of Discord's IPC sockets: the first of XDG_RUNTIME_DIR, TMPDIR,
// TMP and TEMP that is set with a UTF-8 value (empty included), else "".
std::string dossier_execution_discord(const LireVariable& variables);

// Where the tray icon's private directory goes: XDG_RUNTIME_DIR when it
// starts with "/", else the temporary directory as GLib gives it (TMPDIR
// when set and not empty, else "/tmp").
std::string dossier_execution_icone(const LireVariable& variables);

// The home directory (dossier_personnel) when it is absolute and UTF-8.
std::optional<std::filesystem::path> dossier_maison(const LireVariable& variables);

// The desktop's base directories (XDG Base Directory): `variable` when it
// is UTF-8 and absolute (a relative one is ignored, as the standard says),
// else `sous_maison` under the home directory (dossier_personnel); nullopt
// without either. XDG_CONFIG_HOME/".config", XDG_DATA_HOME/".local/share",
// XDG_CACHE_HOME/".cache", XDG_STATE_HOME/".local/state",
// XDG_BIN_HOME/".local/bin".
std::optional<std::filesystem::path> dossier_base_xdg(const LireVariable& variables, const std::string& variable,
                                                      std::string_view sous_maison);

// XDG_RUNTIME_DIR when UTF-8 and absolute; the standard gives no fallback.
std::optional<std::filesystem::path> dossier_execution_xdg(const LireVariable& variables);

// The temporary directory: TMPDIR when UTF-8 and absolute, else "/tmp".
std::filesystem::path dossier_temporaire(const LireVariable& variables);

// The user's own directories, named in "user-dirs.dirs" under the
// configuration base (as the desktop's xdg-user-dirs writes it).
enum class DossierUtilisateur { Bureau, Documents, Telechargements, Images, Musique, Videos, Public, Modeles };

// The largest "user-dirs.dirs" read; a larger one is ignored whole.
inline constexpr std::size_t kTailleMaxDossiersUtilisateur = 64 * 1024;

// The directory `quel` names in the text of a "user-dirs.dirs" file, or
// nullopt when no line names it. A line is XDG_<KEY>_DIR="<value>" with
// KEY one of DESKTOP, DOCUMENTS, DOWNLOAD, PICTURES, MUSIC, VIDEOS,
// PUBLICSHARE, TEMPLATES, blanks allowed around "="; the value is "$HOME"
// or "$HOME/..." (under `maison`) or an absolute path, "\" escaping the
// next character. Lines of another form (a relative value, another
// variable, an unclosed quote, a control character, text that is not
// UTF-8, a value longer than 4096 bytes) are ignored; the last valid line
// for a key counts. The result is normalised, without a trailing slash.
std::optional<std::filesystem::path> lire_dossier_utilisateur(std::string_view texte, DossierUtilisateur quel,
                                                              std::string_view maison);

// The directory `quel` for this user: what "user-dirs.dirs" of the
// configuration base says, else the standard's fallback: HOME/Desktop for
// the desktop, the home directory for the others. nullopt without a home
// directory. Reads the file (a link followed, at most
// kTailleMaxDossiersUtilisateur bytes); an unreadable file is as no file.
std::optional<std::filesystem::path> dossier_utilisateur(const LireVariable& variables, DossierUtilisateur quel);

}  // namespace pondhaven
