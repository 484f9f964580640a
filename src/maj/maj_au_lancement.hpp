// The launch update status and the flags the page and the update watch share.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"

namespace pondhaven {

struct StatutMajLancement {
    std::string etape;
    std::string version;
    std::optional<double> part;
    std::optional<std::string> erreur;
};

// {"etape", "version", "part", "erreur"}, or null for no status: the payload
// of "maj:lancement" and the answer of "maj_au_lancement".
Json json_statut(const std::optional<StatutMajLancement>& statut);

class MajAuLancement {
public:
    std::optional<StatutMajLancement> statut() const;
    void definir_statut(StatutMajLancement statut);
    // No value: the status goes back to absent.
    void definir_statut(std::optional<StatutMajLancement> statut);
    // {"etape", "version", "part", "erreur"} or null when there is no outcome yet.
    Json statut_json() const;

    std::atomic<bool> connexion_en_attente{false};
    std::atomic<bool> installation_page{false};
    std::atomic<bool> verification_en_cours{false};
    std::atomic<bool> redemarrage_cache{false};

private:
    mutable std::mutex m_mutex;
    std::optional<StatutMajLancement> m_statut;
};

}  // namespace pondhaven
