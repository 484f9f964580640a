// The quit guard: the page may hold back a quit while settings are unsaved,
// and a user who insists quits anyway. The same guard, with two page-set
// flags of the update status, decides whether an update may restart the
// shell now.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/horloge.hpp"

namespace pondhaven {

inline constexpr std::string_view evenement_bureau_quitter = "bureau:quitter";

inline constexpr std::int64_t delai_double_clic_ms = 500;
inline constexpr std::int64_t delai_nouvelle_demande_ms = 10'000;

struct GardeQuitter {
    // Milliseconds since the Unix epoch of the last quit request (also an
    // ignored one); 0 when no request is pending.
    std::atomic<std::uint64_t> heure_demande{0};
    // The page has unsaved settings and wants to be asked first.
    std::atomic<bool> armee{false};
};

// What a quit request needs from the platform.
struct ActionsQuitter {
    // Shows, un-minimizes and focuses the main window.
    std::function<void()> afficher_principale;
    // Emits "bureau:quitter" with a null payload to the target "main";
    // returns whether the framework took the event.
    std::function<bool()> emettre_bureau_quitter;
    // Ends the application with exit status 0 through the normal path (so
    // the geometry is saved); when the loop cannot take the request, the
    // platform releases its resources and ends the process with status 0.
    std::function<void()> quitter;
};

enum class IssueDemande { Ignoree, PageAvertie, Quitte };

// The quit request, from the tray item "quitter" and the page command
// "quitter".
IssueDemande demande_quitter(GardeQuitter& garde, const Horloge& horloge, const ActionsQuitter& actions);

// The page commands "garde_armer" and "quitter_entendu".
void garde_armer(GardeQuitter& garde, bool armee);
void quitter_entendu(GardeQuitter& garde);

// The page-set flags of the launch update status that stand in the way of
// a restart.
struct DrapeauxPage {
    bool connexion_en_cours = false;
    bool installation_page_en_cours = false;
};

// The first reason why an update must not restart the shell now, or
// nothing. Reads only atomics; safe from any thread.
std::optional<std::string> obstacle_redemarrage(bool garde_armee, const DrapeauxPage& drapeaux);

}  // namespace pondhaven
