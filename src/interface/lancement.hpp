// The launch selection: which interface this launch shows, the trial of a
// version that was never confirmed, its confirmation by the page and its
// refusal when the page does not start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/contexte_shell.hpp"
#include "common/horloge.hpp"
#include "common/journal.hpp"
#include "common/reglages_fenetre.hpp"
#include "common/semver.hpp"
#include "common/taches.hpp"
#include "interface/etat.hpp"
#include "interface/paquet.hpp"

namespace pondhaven {

// Launches that may show a version on trial; the next one refuses it.
inline constexpr std::uint32_t kLancementsEssaiMax = 3;
// Seconds of visible, non-minimized main window the page has to confirm.
inline constexpr int kSecondesEssai = 30;
// Set to any value, the empty one included, it turns the downloaded interface off.
inline constexpr const char* kVariableSansInterface = "PONDHAVEN_SANS_INTERFACE_TELECHARGEE";

// What the selection needs from the configuration and the process.
struct ParametresChoix {
    // The configuration's "version".
    VersionSemantique version_coquille;
    // The update plugin's "pubkey" when its settings are an object holding a
    // string there; nothing otherwise.
    std::optional<std::string> cle;
    // The application identifier, "fr.pondhavn.dashboard".
    std::string identifiant;
    LireVariable environnement = variables_du_processus();
    std::function<std::optional<std::string>()> dossier_personnel = [] {
        return ::pondhaven::dossier_personnel(variables_du_processus());
    };
    Journal journal = journal_stderr();
};

struct ChoixInterface {
    std::shared_ptr<InterfaceDuLancement> lancement;
    // The chosen version's package, to be installed as the page source in
    // place of the compiled-in bundle; null when the bundle stays.
    std::unique_ptr<PaquetDeplie> paquet;
};

// Runs once at start-up, before the framework builds the application:
// verifies and unpacks the newest acceptable installed version, counts its
// trial launches, deletes what can never be shown and writes "etat.json"
// when the state changed.
ChoixInterface choisir_interface(const ParametresChoix& parametres);

struct DependancesEssai {
    // The clock, the journal, the stop request (the task then ends at its
    // next tick, so that a pool joining its workers at exit is not held up
    // by a trial whose window stays hidden), the main window (whether it is
    // seen; the restart, as an ordinary start: no hidden-restart marker).
    ContexteShell contexte;
    Executeur& executeur;
};

// Starts the trial timeout when this launch shows a version on trial: after
// 30 seconds of visible, non-minimized main window without confirmation the
// version is refused for good and the shell restarts.
void surveiller_essai(std::shared_ptr<InterfaceDuLancement> lancement, DependancesEssai dependances);

// The body of the page command "interface_prete" (it answers null): confirms
// the version on trial when called from the main window.
void interface_prete(const std::string& label_fenetre, InterfaceDuLancement& lancement,
                     const Journal& journal = journal_stderr());

// The body of the page command "version_interface": the downloaded version
// shown, or nothing (null) for the compiled-in interface.
std::optional<std::string> version_interface(const InterfaceDuLancement& lancement);

}  // namespace pondhaven
