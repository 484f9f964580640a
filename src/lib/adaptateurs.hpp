// Adapters between the rules' narrow interfaces and the platform layer.
// Every call on a window happens on the main thread; questions asked from a
// worker go through the main thread and wait for its answer, with a limit so
// that a worker never blocks the shutdown.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/contexte_shell.hpp"
#include "platform/application.hpp"
#include "window_state/fenetre_handle.hpp"

namespace pondhaven {

// Where the application is while it runs; null before and after. Posting
// through it after the loop ended is a no-op.
class AccesApplication {
public:
    void definir(plateforme::ApplicationWeb* app) {
        std::lock_guard verrou(m_mutex);
        m_app.store(app);
    }
    plateforme::ApplicationWeb* app() const { return m_app.load(); }
    // Runs `tache` on the main thread later; dropped when the application is gone.
    void poster(std::function<void()> tache) const;
    // From a worker: runs `question` on the main thread and waits for the
    // answer, at most `limite`; nothing when the application is gone.
    template <class T>
    std::optional<T> demander(std::function<std::optional<T>(plateforme::ApplicationWeb&)> question,
                              Duree limite = Duree(2000)) const;

private:
    // Held while posting, so the application cannot go away in between.
    mutable std::mutex m_mutex;
    std::atomic<plateforme::ApplicationWeb*> m_app{nullptr};
};

class FenetresApplication final : public Fenetres {
public:
    explicit FenetresApplication(const AccesApplication& acces) : m_acces(acces) {}
    FenetreHandle* trouver(std::string_view label) override;
    bool creer_lancement(std::function<void()> page_chargee) override;
    // Called by the window-event listener when a page finished loading.
    void page_chargee(const std::string& label);
    void oublier(const std::string& label);

private:
    const AccesApplication& m_acces;
    std::map<std::string, std::unique_ptr<FenetreHandle>, std::less<>> m_poignees;
    std::map<std::string, std::function<void()>, std::less<>> m_sur_chargement;
};

// The main window and the application as the modules see them, from any
// thread. It keeps the access alive, so a thread that outlives the loop
// asks nothing of a destroyed shell: questions then get no answer and
// actions do nothing.
class FenetrePrincipaleApplication final : public FenetrePrincipale {
public:
    explicit FenetrePrincipaleApplication(std::shared_ptr<const AccesApplication> acces) : m_acces(std::move(acces)) {}
    std::optional<bool> visible() override;
    std::optional<bool> minimisee() override;
    bool fermee() override;
    void emettre(std::string_view evenement, const Json& charge, std::string_view label) override;
    void redemarrer() override;

private:
    std::shared_ptr<const AccesApplication> m_acces;
};

}  // namespace pondhaven
