// The interface watch: while the shell runs, it asks the product's web
// server for the interface manifest, downloads a newer signed package into
// memory, checks its signature and unpacks it in memory, and only then
// stores the archive and its signature in the interface directory. The
// launch selection shows it at the next start; when the user cannot notice,
// the watch restarts the shell hidden at once. Everything from outside comes
// in through DependancesVeille, so the unit tests run it in virtual time
// against a scripted HTTP client.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/contexte_shell.hpp"
#include "common/resultat.hpp"
#include "common/taches.hpp"
#include "interface/etat.hpp"
#include "maj/maj_au_lancement.hpp"

namespace pondhaven {

// Set (to anything valid as UTF-8, the empty text included), it replaces
// the manifest's address; read afresh by every check.
inline constexpr const char* kVariableManifeste = "PONDHAVEN_INTERFACE_MANIFESTE";

inline constexpr Duree kDelaiConnexionReleve{15'000};
// The whole manifest exchange, answer included.
inline constexpr Duree kDelaiManifeste{15'000};
// The whole package exchange, body included.
inline constexpr Duree kDelaiPaquet{300'000};
// The pause after the first check of a launch when it ended with a message.
inline constexpr Duree kPauseApresPremierMessage{60'000};
// A manifest holds a version, an address and a signature text of a few
// hundred bytes; a longer answer is refused. It also keeps the signature
// file within what the launch selection reads back.
inline constexpr std::size_t kTailleManifesteMax = 65'536;

// The interface manifest: the version on offer, the package's address and
// its signature text, as the server wrote them.
struct Manifeste {
    std::string version;
    std::string url;
    std::string signature;
};

// One JSON object holding the strings "version", "url" and "signature";
// other keys are ignored, a key given twice refuses the whole manifest.
Resultat<Manifeste> lire_manifeste(std::string_view texte);

// PONDHAVEN_INTERFACE_MANIFESTE when it is set and valid UTF-8, unchanged
// (even empty); otherwise the product's origin + "/updates/interface.json".
std::string adresse_manifeste(const LireVariable& variables, std::string_view origine);

struct DependancesVeille {
    // Clock, journal, environment, the product's domain (the manifest's
    // default address), the configuration directory (the hidden-restart
    // marker), the stop request (a sleeping watch ends at once), the
    // cancellation of transfers, the main window (the window-closed test,
    // the restart request).
    ContexteShell contexte;
    // The launch record: the directory, the key, the versions of this launch,
    // and the running-check flag and put-aside version the watch keeps there.
    std::shared_ptr<InterfaceDuLancement> lancement;
    // The update flags: hidden restart, check running, page installing,
    // connection pending.
    std::shared_ptr<MajAuLancement> maj;
    // The HTTP client, asked at each check; the error says why there is none.
    std::function<Resultat<std::shared_ptr<ClientHttp>>()> client;
    // Runs the watch, which holds one of its workers for the life of the program.
    Executeur& executeur;
    // The pool for blocking work: a downloaded package is unpacked there
    // while the check waits for it.
    Executeur& executeur_bloquant;
    // Whether the page has armed the quit guard.
    std::function<bool()> garde_armee;
};

// Whether a check may restart the shell onto a ready version: not the first
// check of an ordinary launch, whose user may be looking at the window
// that is about to open.
enum class PermissionRedemarrage { Refusee, Accordee };

// One check, on the calling thread, until it ends: manifest, download,
// signature, unpacking, installation, then the search for a ready version
// and the hidden restart onto it. Skipped at once when another check is
// marked running. Returns whether it ended with a message (written to the
// journal as "[interface] " + message).
bool releve_interface(const DependancesVeille& d, PermissionRedemarrage permission);

// Start-up: the watch, on the executor, when the launch record has an
// interface directory; nothing otherwise. A first check at once (allowed to
// restart only in a hidden restart), then one check per pause
// ("PONDHAVEN_VEILLE_MAJ_S", read once here, default 900 s), 60 s after a
// first check that ended with a message. Returns at once.
void veille_interface(std::shared_ptr<const DependancesVeille> d);

}  // namespace pondhaven
