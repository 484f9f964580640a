/*
 * Gives time from the system clocks, or from a virtual clock that moves only when told to. In the
 * virtual clock, each waiting thread registers its deadline in m_echeances and removes it on
 * leaving, while m_entrees and m_sorties count arrivals and departures and never go down. One
 * mutex guards all of this, and one condition variable wakes both the sleepers and the threads
 * that watch them. The advancing methods use the deadlines and counts to move time in steps and
 * let woken threads act before the next step.
 */
#include "common/horloge.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <thread>

namespace pondhaven {

// The steady clock does not jump when the system's date is changed, so deadlines computed from it
// hold; epoque_ms follows the date instead.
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
    // Built at the first call, which the language makes safe between threads, and shared by every
    // later caller.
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

// The caller must hold m_mutex. Several threads may share a deadline, each with its own place, and
// the notification wakes those waiting for a sleeper to arrive.
HorlogeVirtuelle::Places::iterator HorlogeVirtuelle::entrer(Instant echeance) {
    ++m_entrees;
    const auto place = m_echeances.emplace(echeance, std::this_thread::get_id());
    m_cv.notify_all();
    return place;
}

// Takes m_mutex itself, so the caller must have released it: dormir unlocks first for that reason.
void HorlogeVirtuelle::sortir(Places::iterator place) {
    std::lock_guard verrou(m_mutex);
    m_echeances.erase(place);
    ++m_sorties;
    m_cv.notify_all();
}

void HorlogeVirtuelle::dormir(Duree d) {
    std::unique_lock verrou(m_mutex);
    const Instant echeance = m_maintenant + d;
    const auto place = entrer(echeance);
    // The deadline was fixed on entry, so a large advance ends the sleep just as an exact one
    // does.
    m_cv.wait(verrou, [&] { return m_maintenant >= echeance; });
    verrou.unlock();
    sortir(place);
}

bool HorlogeVirtuelle::attendre(std::condition_variable& cv, std::unique_lock<std::mutex>& verrou, Duree d,
                                const std::function<bool()>& pret) {
    // A condition that already holds registers no wait, so m_entrees does not move.
    if (pret()) return true;
    Instant echeance;
    Places::iterator place;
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
        // Tested after pret, so a condition that becomes true exactly at the deadline still counts
        // as success.
        if (maintenant() >= echeance) break;
        // Releases the caller's mutex for the slice, which lets other threads change what pret
        // reads.
        cv.wait_for(verrou, std::chrono::milliseconds(1));
    }
    sortir(place);
    return resultat;
}

// Returns without waiting for the woken threads to run; avancer_jusqua and avancer_pas_a_pas do
// wait for them.
void HorlogeVirtuelle::avancer(Duree d) {
    std::lock_guard verrou(m_mutex);
    m_maintenant += d;
    m_cv.notify_all();
}

// Suits threads that wait again each time they wake: one that ends instead leaves the count short,
// and the call gives false after ten real seconds. For a thread sleeping 10 at a time from 0 and a
// target of 25, time stops at 10, then at 20, where the next deadline is 30, and ends at 25.
bool HorlogeVirtuelle::avancer_jusqua(Instant cible) {
    std::unique_lock verrou(m_mutex);
    while (!m_echeances.empty() && m_echeances.begin()->first <= cible) {
        // A deadline may already lie in the past, after avancer for instance; the maximum keeps
        // time from going back.
        m_maintenant = std::max(m_maintenant, m_echeances.begin()->first);
        // Every thread due now leaves its wait; as many new waits must begin,
        // and none may still be due.
        const auto dus = std::distance(m_echeances.begin(), m_echeances.upper_bound(m_maintenant));
        const std::uint64_t attendues = m_entrees + static_cast<std::uint64_t>(dus);
        m_cv.notify_all();
        // Waiting releases m_mutex, without which no sleeper could leave or register again.
        const bool repris = m_cv.wait_for(verrou, std::chrono::seconds(10), [&] {
            return m_entrees >= attendues && (m_echeances.empty() || m_echeances.begin()->first > m_maintenant);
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

// Needs the nth wait to have begun and at least one thread to be waiting now, so a count reached
// by threads that have all left is not enough.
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

bool HorlogeVirtuelle::endormi(std::thread::id fil) const {
    std::lock_guard verrou(m_mutex);
    return std::any_of(m_echeances.begin(), m_echeances.end(), [&](const auto& place) { return place.second == fil; });
}

// Unlike avancer_jusqua, this accepts threads that do not wait again: each step needs only one
// departure, then calme to hold. Both callbacks run without m_mutex held, so they may query this
// clock. The result is true once fin holds, or once cible is reached and calme follows; false
// means ten real seconds passed in one of the waits.
bool HorlogeVirtuelle::avancer_pas_a_pas(Instant cible, const std::function<bool()>& calme,
                                         const std::function<bool()>& fin) {
    // Real time: the threads woken here run on their own.
    const auto attendre = [](const std::function<bool()>& condition) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limite) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    while (true) {
        if (!attendre(calme)) return false;
        if (fin()) return true;
        std::optional<Instant> prochaine;
        std::uint64_t sorties_avant = 0;
        Instant maintenant_{0};
        {
            std::lock_guard verrou(m_mutex);
            if (!m_echeances.empty()) prochaine = m_echeances.begin()->first;
            // Read under the same lock as the deadline and before time moves, so a thread that
            // leaves immediately after the advance is still counted.
            sorties_avant = m_sorties;
            maintenant_ = m_maintenant;
        }
        // Nothing is due up to cible, so the rest of the way is covered in one advance; fin is not
        // asked again after it.
        if (!prochaine || *prochaine > cible) {
            if (cible > maintenant_) avancer(cible - maintenant_);
            return attendre(calme);
        }
        // When the deadline has already passed, time stays put and the step only waits for the
        // late thread to leave.
        if (*prochaine > maintenant_) avancer(*prochaine - maintenant_);
        if (!attendre([&] {
                std::lock_guard verrou(m_mutex);
                return m_sorties > sorties_avant;
            }))
            return false;
    }
}

}  // namespace pondhaven
