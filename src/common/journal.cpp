#include "common/journal.hpp"

#include <unistd.h>

namespace pondhaven {

Journal journal_stderr() {
    return [](const std::string& ligne) {
        const std::string texte = ligne + "\n";
        std::size_t ecrit = 0;
        while (ecrit < texte.size()) {
            const ssize_t n = ::write(STDERR_FILENO, texte.data() + ecrit, texte.size() - ecrit);
            if (n <= 0) break;
            ecrit += static_cast<std::size_t>(n);
        }
    };
}

}  // namespace pondhaven
