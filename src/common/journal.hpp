// Where the interface module writes its diagnostic lines. Tests pass their
// own sink to read them; the shell passes journal_stderr().
#pragma once

#include <functional>
#include <string>

namespace pondhaven {

// Receives one line, without its trailing newline.
using Journal = std::function<void(const std::string&)>;

// Writes each line followed by a newline on standard error, in one write.
Journal journal_stderr();

}  // namespace pondhaven
