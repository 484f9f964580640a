// An executor that runs each task at once on the calling thread and counts
// them: tells which executor a command's body was handed to.
#pragma once

#include "common/taches.hpp"

namespace pondhaven::test {

struct ExecuteurCompte final : Executeur {
    int lances = 0;
    void lancer(Tache tache) override {
        ++lances;
        tache();
    }
};

}  // namespace pondhaven::test
