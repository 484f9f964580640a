#include "common/horloge.hpp"

#include <thread>

namespace pondhaven {

Instant HorlogeReelle::maintenant() const {
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

std::int64_t HorlogeReelle::epoque_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void HorlogeReelle::dormir(Duree d) { std::this_thread::sleep_for(d); }

bool HorlogeReelle::attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                             const std::function<bool()>& pret) {
    return cv.wait_for(verrou, d, pret);
}

Horloge& horloge_reelle() {
    static HorlogeReelle horloge;
    return horloge;
}

HorlogeVirtuelle::HorlogeVirtuelle(std::int64_t epoque_depart_ms) : m_epoque_depart_ms(epoque_depart_ms) {}

Instant HorlogeVirtuelle::maintenant() const {
    std::lock_guard verrou(m_mutex);
    return m_maintenant;
}

std::int64_t HorlogeVirtuelle::epoque_ms() const {
    std::lock_guard verrou(m_mutex);
    return m_epoque_depart_ms + m_maintenant.count();
}

void HorlogeVirtuelle::dormir(Duree d) {
    std::unique_lock verrou(m_mutex);
    const Instant echeance = m_maintenant + d;
    ++m_dormeurs;
    m_cv.notify_all();
    m_cv.wait(verrou, [&] { return m_maintenant >= echeance; });
    --m_dormeurs;
    m_cv.notify_all();
}

bool HorlogeVirtuelle::attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                                const std::function<bool()>& pret) {
    const Instant echeance = maintenant() + d;
    {
        std::lock_guard v(m_mutex);
        ++m_dormeurs;
        m_cv.notify_all();
    }
    bool resultat = false;
    // The caller's condition variable belongs to its own mutex, so virtual
    // deadlines are observed by polling in short real-time slices.
    while (true) {
        if (pret()) {
            resultat = true;
            break;
        }
        if (maintenant() >= echeance) break;
        cv.wait_for(verrou, std::chrono::milliseconds(1));
    }
    {
        std::lock_guard v(m_mutex);
        --m_dormeurs;
        m_cv.notify_all();
    }
    return resultat;
}

void HorlogeVirtuelle::avancer(Duree d) {
    std::lock_guard verrou(m_mutex);
    m_maintenant += d;
    m_cv.notify_all();
}

bool HorlogeVirtuelle::attendre_dormeurs(int n) const {
    std::unique_lock verrou(m_mutex);
    return m_cv.wait_for(verrou, std::chrono::seconds(5), [&] { return m_dormeurs >= n; });
}

int HorlogeVirtuelle::dormeurs() const {
    std::lock_guard verrou(m_mutex);
    return m_dormeurs;
}

}  // namespace pondhaven
