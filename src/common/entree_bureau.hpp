// Desktop entry files (".desktop") that the shell writes: the autostart entry
// and the link-scheme launcher; and what it reads back of launchers others
// wrote. Both name the program on an "Exec=" line,
// which desktops read in three steps: the key file undoes its string escapes
// ("\\", "\n", "\t", "\r", "\s"), the launcher expands field codes ("%%" is a
// literal "%"), then the line is split into arguments by shell-like quoting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pondhaven {

// One argument of an "Exec=" value, written so that those three steps give
// it back exactly, as one argument. Plain paths stay as they are (apart
// from "%", doubled); anything holding a character that the format reserves
// (space, quotes, "\", "$", "`", "#", ...), a control character, or nothing
// at all is put in double quotes, with '"', '`', '$' and '\' escaped inside;
// then backslashes, line feeds, tabs and carriage returns take the key-file
// escapes, so the value stays on its line. The argument must be UTF-8: key
// files hold text only (see exec_representable).
std::string argument_exec(std::string_view argument);

// Whether `argument` can be written on an "Exec=" line at all: key files
// hold UTF-8 text without NUL characters.
bool exec_representable(std::string_view argument);

// The value of `cle` in the "[Desktop Entry]" group of an entry's text, as
// written (escapes not undone); the first one when the key repeats. Blanks
// around "=" are allowed, localised keys ("Name[fr]") are other keys.
std::optional<std::string> valeur_entree(std::string_view contenu, std::string_view cle);

// A key file's string value with its escapes undone (\s, \n, \t, \r and
// a doubled backslash); nullopt on an escape the format does not have or a lone
// backslash at the end.
std::optional<std::string> defaire_echappements(std::string_view valeur);

// The items of a list value ("a;b;"), empty items left out.
std::vector<std::string> elements_liste(std::string_view valeur);

// The program an "Exec=" value starts: its first argument after the three
// steps above (key-file escapes, "%%", quoting). nullopt when the value is
// empty or its first argument is broken (an unknown escape, an unclosed
// quote).
std::optional<std::string> programme_exec(std::string_view valeur);

}  // namespace pondhaven
