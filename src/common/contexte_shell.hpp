// What every module of the shell receives from the composition root, in one
// value: time, the journal, the environment, the directories, the stop
// request, the configuration's derived values and the main window. A module
// keeps a copy; every copy names the same clock, stop request and window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/environnement.hpp"
#include "common/horloge.hpp"
#include "common/http.hpp"
#include "common/journal.hpp"
#include "common/json.hpp"
#include "common/reglages_fenetre.hpp"
#include "common/taches.hpp"

namespace pondhaven {

// The main window and the application as a module sees them, from any
// thread. Questions go to the main thread and are waited for with a limit;
// actions are posted there and return at once. Once the application is
// gone, questions get no answer and actions do nothing.
class FenetrePrincipale {
public:
    virtual ~FenetrePrincipale() = default;
    // Nothing when the window is missing or does not answer in time.
    virtual std::optional<bool> visible() = 0;
    virtual std::optional<bool> minimisee() = 0;
    // The main-window-closed test: the window labelled "main" exists, is not
    // visible and is not minimized. A window that cannot be found or does not
    // answer in time is not closed.
    virtual bool fermee() = 0;
    // Emits an event with its payload to the window with this label.
    virtual void emettre(std::string_view evenement, const Json& charge, std::string_view label = label_principale) = 0;
    // The restart request: the program exits with the restart code and is
    // executed again (at once when the exit is refused). Returns at once.
    virtual void redemarrer() = 0;
};

// Where no application runs (a benchmark, a tool, the time before the
// application exists): no window answers, nothing is emitted or restarted.
class SansFenetre final : public FenetrePrincipale {
public:
    std::optional<bool> visible() override { return std::nullopt; }
    std::optional<bool> minimisee() override { return std::nullopt; }
    bool fermee() override { return false; }
    void emettre(std::string_view, const Json&, std::string_view) override {}
    void redemarrer() override {}
};

struct ContexteShell {
    Horloge& horloge;
    Journal journal = journal_stderr();
    // Reads one environment variable; nothing when it is unset.
    LireVariable variables = variables_du_processus();
    // The application's configuration directory; empty when it is unknown.
    std::filesystem::path dossier_config{};
    // Asked once the process is shutting down: sleeping loops end at once.
    SignalArret arret{};
    // Cancelled when the process stops: a transfer in flight ends within
    // about a second.
    std::shared_ptr<AnnulationHttp> annulation = std::make_shared<AnnulationHttp>();
    // The configuration's derived values.
    std::string domaine{};      // the product's web domain
    std::string origine{};      // "https://" + domaine
    std::string identifiant{};  // the application identifier
    std::string version{};      // the shell's version
    // Never null.
    std::shared_ptr<FenetrePrincipale> fenetre = std::make_shared<SansFenetre>();
};

}  // namespace pondhaven
