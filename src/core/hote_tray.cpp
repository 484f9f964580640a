#include "core/hote_tray.hpp"

#include <utility>

namespace pondhaven {

CreationIcone::CreationIcone(HoteTray& hote, std::function<Vide()> creer,
                             std::function<void(const std::string&)> signaler)
    : m_hote(hote), m_creer(std::move(creer)), m_signaler(std::move(signaler)) {}

void CreationIcone::demarrer() { essayer(); }

void CreationIcone::essayer() {
    auto cree = m_creer();
    if (cree) {
        m_abonnement = {};
        return;
    }
    m_signaler(cree.erreur());
    if (m_hote.present()) {
        // The host is there and the icon still cannot be made: another host
        // would not change that.
        m_abonnement = {};
        return;
    }
    if (!m_abonnement) m_abonnement = m_hote.abonner([this] { essayer(); });
}

}  // namespace pondhaven
