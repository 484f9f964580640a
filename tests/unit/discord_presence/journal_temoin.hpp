// A journal sink for presence tests: collects the lines written from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/journal.hpp"

namespace pondhaven::test {

class JournalTemoin {
public:
    Journal puits() {
        return [this](const std::string& ligne) {
            std::lock_guard verrou(m_mutex);
            m_lignes.push_back(ligne);
        };
    }
    std::vector<std::string> lignes() const {
        std::lock_guard verrou(m_mutex);
        return m_lignes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lignes;
};

}  // namespace pondhaven::test
