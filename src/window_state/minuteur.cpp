/*
 * Wraps delayed work so that, on expiry, the timer hands it to the poster instead of running it on
 * its own thread.
 */
#include "window_state/minuteur.hpp"

#include <utility>

namespace pondhaven {

MinuteurPrincipal::MinuteurPrincipal(Horloge& horloge, PosterAuFilPrincipal poster)
    : m_poster(std::move(poster)), m_temporisateur(horloge, m_direct) {}

void MinuteurPrincipal::apres(Duree delai, std::function<void()> travail) {
    m_temporisateur.apres(delai,
                          [poster = m_poster, travail = std::move(travail)]() mutable { poster(std::move(travail)); });
}

}  // namespace pondhaven
