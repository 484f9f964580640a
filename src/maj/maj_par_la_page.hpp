// The page's own update commands, on the update component the shell's check
// uses, with the same rules: "plugin:updater|check" answers the offered
// release or null; "download" fetches and verifies the package under the
// stall watch, reporting its progress to the calling window as
// "maj:telechargement" events, and keeps the verified bytes; "install"
// installs them; "download_and_install" does both. Restarting afterwards is
// the page's call ("plugin:process|restart"). Also "plugin:app|bundle_type",
// read from the package-kind mark.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/contexte_shell.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"
#include "common/taches.hpp"
#include "core/commandes.hpp"
#include "maj/composant.hpp"

namespace pondhaven {

inline constexpr std::string_view kEvenementTelechargementPage = "maj:telechargement";

// Progress events of one download are at most this far apart (the last
// one, with every byte counted, comes before "fin" whatever the delay).
inline constexpr Duree kIntervalleProgressionPage{100};

struct DependancesMajPage {
    // The clock, the stop request (a download then stops) and the windows
    // the progress events go to.
    ContexteShell contexte;
    // The same factory as the shell's check: feed, key, 15-second requests.
    std::function<Resultat<std::unique_ptr<ComposantMaj>>()> composant;
    // The worker the commands run on; one operation runs at a time.
    Executeur* executeur = nullptr;
};

// What the page's commands keep between calls: the release the last check
// offered and the verified package of the last download.
class MajParLaPage {
public:
    explicit MajParLaPage(DependancesMajPage dependances) : m_d(std::move(dependances)) {}

    // One operation runs at a time. This takes the slot at once, before the
    // operation is queued for the worker, or refuses with "une operation de
    // mise a jour est deja en cours" while another holds it: a call never
    // waits behind a running download. The slot is free again once the
    // token is dropped. The operations below run under a token.
    Resultat<std::shared_ptr<void>> reserver();

    // {"version", "currentVersion", "notes", "date"} or null.
    Resultat<Json> verifier();
    // Downloads and verifies the release of the last check; events go to
    // the window `label`.
    Vide telecharger(const std::string& label);
    Vide installer();
    Vide telecharger_et_installer(const std::string& label);
    Executeur* executeur() const { return m_d.executeur; }

private:
    DependancesMajPage m_d;
    std::atomic<bool> m_occupee{false};
    // Held only to copy the release or the package in or out.
    std::mutex m_mutex;
    std::optional<MiseAJourOfferte> m_offre;
    // The verified package and the version it was verified for.
    std::optional<std::pair<std::string, std::string>> m_paquet;
};

// "plugin:updater|check", "|download", "|install", "|download_and_install"
// and "plugin:app|bundle_type".
std::vector<Commande> commandes_maj_page(std::shared_ptr<MajParLaPage> maj);

}  // namespace pondhaven
