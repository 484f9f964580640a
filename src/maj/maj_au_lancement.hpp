// The launch update status and the flags the page and the update watch share.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace pondhaven {

struct StatutMajLancement {
    std::string etape;
    std::string version;
    std::optional<double> part;
    std::optional<std::string> erreur;
};

class MajAuLancement {
public:
    std::optional<StatutMajLancement> statut() const {
        std::lock_guard verrou(m_mutex);
        return m_statut;
    }
    void definir_statut(StatutMajLancement statut) {
        std::lock_guard verrou(m_mutex);
        m_statut = std::move(statut);
    }
    // {"etape", "version", "part", "erreur"} or null when there is no outcome yet.
    Json statut_json() const {
        auto s = statut();
        if (!s) return Json(nullptr);
        return Json{{"etape", s->etape},
                    {"version", s->version},
                    {"part", s->part ? Json(*s->part) : Json(nullptr)},
                    {"erreur", s->erreur ? Json(*s->erreur) : Json(nullptr)}};
    }

    std::atomic<bool> connexion_en_attente{false};
    std::atomic<bool> installation_page{false};
    std::atomic<bool> verification_en_cours{false};
    std::atomic<bool> redemarrage_cache{false};

private:
    mutable std::mutex m_mutex;
    std::optional<StatutMajLancement> m_statut;
};

}  // namespace pondhaven
