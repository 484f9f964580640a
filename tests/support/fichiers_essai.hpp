// File helpers for tests: whole reads and writes, permission bits, FIFOs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pondhaven::test {

// The whole content of the file at `chemin`; none when it cannot be opened.
std::optional<std::string> lire(const std::filesystem::path& chemin);

// Writes `contenu` to `chemin`, replacing what was there, after creating the
// missing parent directories, and gives the file `droits`. Throws when the
// file cannot be written.
void ecrire(const std::filesystem::path& chemin, const std::string& contenu,
            std::filesystem::perms droits = std::filesystem::perms(0644));

// The permission bits of `chemin` itself (a link is not followed); 0 when
// nothing is there.
unsigned droits(const std::filesystem::path& chemin);

// Makes a FIFO (mode 0600) at `chemin`; throws when it cannot.
void creer_fifo(const std::filesystem::path& chemin);

// Runs `action` on a thread and says whether it returned within `limite`.
// When it did not, it is stuck opening or reading one of `fifos`: each is
// then opened for reading and writing now and then, which releases an open
// waiting for the other side and, once closed again, ends a read, so that
// the test fails instead of hanging.
bool finit_a_temps(const std::function<void()>& action, const std::vector<std::filesystem::path>& fifos,
                   std::chrono::seconds limite = std::chrono::seconds(5));

}  // namespace pondhaven::test
