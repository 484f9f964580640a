// The desktop's tray host (the service that shows status icons) as the
// platform watches it, and the rule every icon follows to be created: now
// when it can be, else as soon as a host appears.
//
// One watch serves the whole process: the shell's own icon and any other
// icon subscribe to the same HoteTray.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "common/resultat.hpp"

namespace pondhaven {

// A subscription to the host's appearances; destroying it (or assigning
// another one) ends it. Move-only.
class AbonnementHote {
public:
    AbonnementHote() = default;
    explicit AbonnementHote(std::function<void()> terminer) : m_terminer(std::move(terminer)) {}
    AbonnementHote(AbonnementHote&& autre) noexcept : m_terminer(std::exchange(autre.m_terminer, nullptr)) {}
    AbonnementHote& operator=(AbonnementHote&& autre) noexcept {
        if (this != &autre) {
            terminer();
            m_terminer = std::exchange(autre.m_terminer, nullptr);
        }
        return *this;
    }
    AbonnementHote(const AbonnementHote&) = delete;
    AbonnementHote& operator=(const AbonnementHote&) = delete;
    ~AbonnementHote() { terminer(); }

    explicit operator bool() const { return static_cast<bool>(m_terminer); }

private:
    void terminer() {
        if (auto f = std::exchange(m_terminer, nullptr)) f();
    }

    std::function<void()> m_terminer;
};

class HoteTray {
public:
    virtual ~HoteTray() = default;
    // Main thread: whether a host is there now.
    virtual bool present() const = 0;
    // Main thread: `sur_apparition` runs on the main thread each time a host
    // appears (the first one, or one that replaces a host that went away),
    // until the subscription ends. It may end the subscription itself.
    virtual AbonnementHote abonner(std::function<void()> sur_apparition) = 0;
};

// One icon's creation. `demarrer` tries once; when that fails while no host
// is there, each later appearance of a host tries again, until one attempt
// succeeds or fails for another reason than the host's absence. Every
// failure goes to `signaler` with its cause. Main thread only; the object
// outlives no icon it waits for and must outlive `hote`'s callbacks (it
// ends its subscription when destroyed).
class CreationIcone {
public:
    CreationIcone(HoteTray& hote, std::function<Vide()> creer, std::function<void(const std::string&)> signaler);

    void demarrer();
    // Whether it waits for a host.
    bool en_attente() const { return static_cast<bool>(m_abonnement); }

private:
    void essayer();

    HoteTray& m_hote;
    std::function<Vide()> m_creer;
    std::function<void(const std::string&)> m_signaler;
    AbonnementHote m_abonnement;
};

}  // namespace pondhaven
