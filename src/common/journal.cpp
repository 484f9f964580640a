#include "common/journal.hpp"

#include <unistd.h>

#include "common/descripteur.hpp"

namespace pondhaven {

Journal journal_stderr() {
    return [](const std::string& ligne) {
        // Nothing to do about a standard error that refuses the line.
        (void)ecrire_tout(STDERR_FILENO, ligne + "\n");
    };
}

}  // namespace pondhaven
