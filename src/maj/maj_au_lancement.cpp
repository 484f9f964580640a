/*
 * Keeps the launch update status under a mutex and hands out copies, so the JSON is built after
 * the lock is released.
 */
#include "maj/maj_au_lancement.hpp"

namespace pondhaven {

std::optional<StatutMajLancement> MajAuLancement::statut() const {
    std::lock_guard verrou(m_mutex);
    return m_statut;
}

void MajAuLancement::definir_statut(StatutMajLancement statut) {
    std::lock_guard verrou(m_mutex);
    m_statut = std::move(statut);
}

void MajAuLancement::definir_statut(std::optional<StatutMajLancement> statut) {
    std::lock_guard verrou(m_mutex);
    m_statut = std::move(statut);
}

Json MajAuLancement::statut_json() const { return json_statut(statut()); }

Json json_statut(const std::optional<StatutMajLancement>& s) {
    if (!s) return Json(nullptr);
    // A missing part or error becomes null, so the four keys are there whenever a status exists.
    return Json{{"etape", s->etape},
                {"version", s->version},
                {"part", s->part ? Json(*s->part) : Json(nullptr)},
                {"erreur", s->erreur ? Json(*s->erreur) : Json(nullptr)}};
}

}  // namespace pondhaven
