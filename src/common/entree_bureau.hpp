// Desktop entry files (".desktop") that the shell writes: the autostart entry
// and the link-scheme launcher. Both name the program on an "Exec=" line,
// which desktops read in three steps: the key file undoes its string escapes
// ("\\", "\n", "\t", "\r", "\s"), the launcher expands field codes ("%%" is a
// literal "%"), then the line is split into arguments by shell-like quoting.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace pondhaven
