#include "common/horloge.hpp"

#include <algorithm>
#include <iterator>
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

std::multiset<Instant>::iterator HorlogeVirtuelle::entrer(Instant echeance) {
    ++m_entrees;
    const auto place = m_echeances.insert(echeance);
    m_cv.notify_all();
    return place;
}

void HorlogeVirtuelle::sortir(std::multiset<Instant>::iterator place) {
    std::lock_guard verrou(m_mutex);
    m_echeances.erase(place);
    m_cv.notify_all();
}

void HorlogeVirtuelle::dormir(Duree d) {
    std::unique_lock verrou(m_mutex);
    const Instant echeance = m_maintenant + d;
    const auto place = entrer(echeance);
    m_cv.wait(verrou, [&] { return m_maintenant >= echeance; });
    verrou.unlock();
    sortir(place);
}

bool HorlogeVirtuelle::attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                                const std::function<bool()>& pret) {
    if (pret()) return true;
    Instant echeance;
    std::multiset<Instant>::iterator place;
    {
        std::lock_guard v(m_mutex);
        echeance = m_maintenant + d;
        place = entrer(echeance);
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
    sortir(place);
    return resultat;
}

void HorlogeVirtuelle::avancer(Duree d) {
    std::lock_guard verrou(m_mutex);
    m_maintenant += d;
    m_cv.notify_all();
}

bool HorlogeVirtuelle::avancer_jusqua(Instant cible) {
    std::unique_lock verrou(m_mutex);
    while (!m_echeances.empty() && *m_echeances.begin() <= cible) {
        m_maintenant = std::max(m_maintenant, *m_echeances.begin());
        // Every thread due now leaves its wait; as many new waits must begin,
        // and none may still be due.
        const auto dus = std::distance(m_echeances.begin(), m_echeances.upper_bound(m_maintenant));
        const std::uint64_t attendues = m_entrees + static_cast<std::uint64_t>(dus);
        m_cv.notify_all();
        const bool repris = m_cv.wait_for(verrou, std::chrono::seconds(10), [&] {
            return m_entrees >= attendues && (m_echeances.empty() || *m_echeances.begin() > m_maintenant);
        });
        if (!repris) return false;
    }
    m_maintenant = std::max(m_maintenant, cible);
    m_cv.notify_all();
    return true;
}

bool HorlogeVirtuelle::attendre_dormeurs(int n) const {
    std::unique_lock verrou(m_mutex);
    return m_cv.wait_for(verrou, std::chrono::seconds(5), [&] { return static_cast<int>(m_echeances.size()) >= n; });
}

bool HorlogeVirtuelle::attendre_entree(std::uint64_t n) const {
    std::unique_lock verrou(m_mutex);
    return m_cv.wait_for(verrou, std::chrono::seconds(10), [&] { return !m_echeances.empty() && m_entrees >= n; });
}

int HorlogeVirtuelle::dormeurs() const {
    std::lock_guard verrou(m_mutex);
    return static_cast<int>(m_echeances.size());
}

std::uint64_t HorlogeVirtuelle::entrees() const {
    std::lock_guard verrou(m_mutex);
    return m_entrees;
}

}  // namespace pondhaven
