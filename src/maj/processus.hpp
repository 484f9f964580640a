// Running the installers and the password dialogs of an update: a program
// and its arguments (no shell), a text on its standard input, its exit
// status and what it wrote on its standard output. Tests give the update
// component a stand-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/horloge.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

struct FinProcessus {
    // The exit status; no value when a signal ended the program.
    std::optional<int> statut;
    std::string sortie;  // standard output, at most kSortieProcessusMax bytes
    bool reussi() const { return statut == 0; }
};

inline constexpr std::size_t kSortieProcessusMax = 64 * 1024;

class ExecuteurProcessus {
public:
    virtual ~ExecuteurProcessus() = default;
    // Runs argv[0], which must be an absolute path (PATH is never
    // searched), with `argv`. Fails when the program
    // cannot be started (the error then begins with "introuvable : " when
    // no such program exists) or when it is still running after `delai`, in
    // which case it and the processes of its group are killed.
    virtual Resultat<FinProcessus> executer(const std::vector<std::string>& argv, std::string_view entree,
                                            Duree delai) = 0;
};

// posix_spawn in a process group of its own, with default signal handling,
// standard input and output through descriptors of ours, standard error
// shared and no other descriptor inherited.
class ExecuteurPosix final : public ExecuteurProcessus {
public:
    Resultat<FinProcessus> executer(const std::vector<std::string>& argv, std::string_view entree,
                                    Duree delai) override;
};

}  // namespace pondhaven
