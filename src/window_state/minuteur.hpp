#pragma once

#include <functional>

#include "common/horloge.hpp"
#include "common/taches.hpp"
#include "window_state/fenetre_handle.hpp"

namespace pondhaven {

using PosterAuFilPrincipal = std::function<void(std::function<void()>)>;

// Delays measured on the clock by one timer thread; when a delay has passed,
// its work is posted to the main thread. Delays still pending when the
// object goes are dropped (in the shell it lives for the whole process).
class MinuteurPrincipal final : public Minuteur {
public:
    MinuteurPrincipal(Horloge& horloge, PosterAuFilPrincipal poster);
    void apres(Duree delai, std::function<void()> travail) override;

private:
    PosterAuFilPrincipal m_poster;
    ExecuteurDirect m_direct;
    Temporisateur m_temporisateur;
};

}  // namespace pondhaven
