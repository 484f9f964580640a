#include "window_state/minuteur.hpp"

#include <thread>
#include <utility>

namespace pondhaven {

MinuteurParFils::MinuteurParFils(Horloge& horloge, PosterAuFilPrincipal poster)
    : m_horloge(horloge), m_poster(std::move(poster)) {}

void MinuteurParFils::apres(Duree delai, std::function<void()> travail) {
    std::thread([&horloge = m_horloge, poster = m_poster, delai, travail = std::move(travail)]() mutable {
        horloge.dormir(delai);
        poster(std::move(travail));
    }).detach();
}

}  // namespace pondhaven
