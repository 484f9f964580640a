// The update check: asks the feed whether a newer shell exists, downloads it
// with a stall watch while reporting progress to the page, then installs it
// and asks for a restart; the check at launch, the background watch that
// repeats it while the main window is closed, and the hidden-restart marker
// read at start-up. Everything from outside comes in through DependancesMaj,
// so all of it runs in virtual time in the unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/contexte_shell.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"
#include "common/taches.hpp"
#include "maj/composant.hpp"
#include "maj/maj_au_lancement.hpp"

namespace pondhaven {

inline constexpr std::string_view kEvenementMajLancement = "maj:lancement";

// Launch mode ("au lancement") or window-closed mode ("fenetre fermee"): a
// window-closed check installs only while the main window stays closed and
// keeps its failures from the page while it does.
enum class ModeVerification { AuLancement, FenetreFermee };

// Default period of the background watch, in seconds.
inline constexpr std::uint64_t kPeriodeVeilleDefautS = 900;

struct DependancesMaj {
    // Clock, journal, environment, configuration directory, stop request
    // (a sleeping check or watch ends at once), the main window (events go
    // to it; the window-closed test; the restart request).
    ContexteShell contexte;
    std::shared_ptr<MajAuLancement> maj;
    // Builds the update component from the application configuration: the
    // feed's endpoint, the update signing key, requests limited to 15 s.
    std::function<Resultat<std::unique_ptr<ComposantMaj>>()> composant;
    // Runs the check at launch and the watch; each holds one of its workers
    // while it runs (the watch for the life of the program).
    Executeur& executeur;
    // Whether the page has armed the quit guard.
    std::function<bool()> garde_armee;
};

// The first reason why an update must not restart the shell now, or
// nothing. Reads only atomics.
std::optional<std::string> obstacle_redemarrage(bool garde_armee, const MajAuLancement& maj);

// The status report: stores the status (or its absence) and emits
// "maj:lancement" to the main window with it.
void rapporter_statut(const DependancesMaj& d, std::optional<StatutMajLancement> statut);

// The failure report: an "echec" status then no status (only no status for a
// window-closed check while the window is still closed). Returns the log
// message "{version} non installee {mode} : {texte}".
std::string rapporter_echec(const DependancesMaj& d, ModeVerification mode, const std::string& version,
                            const std::string& texte);

// Nearest whole percent of `octets` out of `total` (> 0), halves rounded up,
// at most 100.
int pourcentage_telecharge(std::uint64_t octets, std::uint64_t total);

// Downloads the offered package on the calling worker under the stall
// watch: every 5 seconds, a transfer that has received nothing for more than
// 60 seconds is abandoned ("plus rien n'arrive depuis {} s"), as are one that
// received fewer than 120 KiB over the last 120 seconds ("trop lent : ..."),
// one still running after 30 minutes ("trop long : ...") and one still
// running when the process stops.
Resultat<std::string> telecharger_surveille(Horloge& horloge, const std::function<bool()>& arret,
                                            ComposantMaj& composant, const MiseAJourOfferte& offre,
                                            const RappelMorceau& sur_morceau);

// One update check, on the calling worker, until it ends. A second check
// started while one runs returns at once and does nothing.
void verifier_maj(const DependancesMaj& d, ModeVerification mode);

// The installation step that ends a successful check: "installe", the
// marker for a hidden restart, the install, "redemarre", 600 ms, the restart
// request. Returns the failure message when the install failed, nothing
// once the restart was asked for.
std::optional<std::string> installer_et_redemarrer(const DependancesMaj& d, ComposantMaj& composant,
                                                   ModeVerification mode, const std::string& version,
                                                   const std::string& octets);

// Start-up, first update step: reads and deletes the hidden-restart marker
// and keeps the answer in the hidden-restart flag.
bool consommer_marque_redemarrage(const DependancesMaj& d);

// Start-up: the check at launch, on the executor, unless
// "PONDHAVEN_SANS_MAJ_AU_LANCEMENT" is set (to anything, even empty). A
// hidden restart checks in window-closed mode. Returns at once.
void demarrer_verification_au_lancement(std::shared_ptr<const DependancesMaj> d);

// The watch period: "PONDHAVEN_VEILLE_MAJ_S" when it is "+" at most once
// then digits whose value fits in 64 bits and is not 0; 900 otherwise.
std::uint64_t periode_veille_s(const LireVariable& variables);

// Start-up: the background watch. One period after start, and one period
// after the end of each round, it runs a window-closed check when the main
// window is closed.
void demarrer_veille_maj(std::shared_ptr<const DependancesMaj> d);

}  // namespace pondhaven
