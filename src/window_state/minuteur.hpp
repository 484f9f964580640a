#pragma once

#include <functional>

#include "common/horloge.hpp"
#include "window_state/fenetre_handle.hpp"

namespace pondhaven {

using PosterAuFilPrincipal = std::function<void(std::function<void()>)>;

// Each delay is a detached thread that sleeps on the clock and then posts
// the work to the main thread. The clock and the post function must outlive
// every pending delay (in the shell both live for the whole process).
class MinuteurParFils final : public Minuteur {
public:
    MinuteurParFils(Horloge& horloge, PosterAuFilPrincipal poster);
    void apres(Duree delai, std::function<void()> travail) override;

private:
    Horloge& m_horloge;
    PosterAuFilPrincipal m_poster;
};

}  // namespace pondhaven
