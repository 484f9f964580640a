// A journal sink for tests: collects the lines written to it, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/journal.hpp"

namespace pondhaven::test {

class JournalTemoin {
public:
    // The sink to give to the code under test; it must not outlive this object.
    Journal puits() {
        return [this](const std::string& ligne) {
            std::lock_guard verrou(m_mutex);
            m_lignes.push_back(ligne);
        };
    }
    // Every line received so far.
    std::vector<std::string> lignes() const {
        std::lock_guard verrou(m_mutex);
        return m_lignes;
    }
    // The lines received since the last call, which are forgotten.
    std::vector<std::string> prendre() {
        std::lock_guard verrou(m_mutex);
        return std::exchange(m_lignes, {});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lignes;
};

}  // namespace pondhaven::test
