// What the shell asks of the platform: the application and its tray, the
// services that talk to the desktop and the network, the process's own
// environment and the compiled-in resources. The program passes the real
// ones (GTK, WebKitGTK, libcurl, libsecret, D-Bus); a test passes its own,
// so that the composition root runs without a display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/environnement.hpp"
#include "common/fournisseur_pages.hpp"
#include "common/horloge.hpp"
#include "common/http.hpp"
#include "common/journal.hpp"
#include "common/resultat.hpp"
#include "core/hote_tray.hpp"
#include "core/jeton.hpp"
#include "core/lien_profond.hpp"
#include "core/preferences.hpp"
#include "discord_presence/ipc.hpp"
#include "maj/processus.hpp"
#include "platform/application.hpp"
#include "platform/tray.hpp"

namespace pondhaven {

struct PlateformeShell {
    std::function<Resultat<std::unique_ptr<plateforme::ApplicationWeb>>(plateforme::OptionsApplication)> application;
    // Main thread: the watch of the desktop's tray service, one per process
    // and shared by every icon; fails with the reason when the session bus
    // cannot be reached.
    std::function<Resultat<std::unique_ptr<HoteTray>>()> hote_tray;
    // Main thread; fails with the reason when no tray service is there.
    std::function<Resultat<std::unique_ptr<plateforme::TrayPlateforme>>(plateforme::OptionsTray, const HoteTray&)> tray;
    // The HTTP client of the updates and of the page's requests; the error
    // says why there is none.
    std::function<Resultat<std::shared_ptr<ClientHttp>>()> http;
    std::function<std::shared_ptr<Notificateur>(const std::string& nom_produit, const std::string& identifiant)>
        notificateur;
    OuvrirTrousseau trousseau;
    // Runs the installers of an update.
    std::function<std::unique_ptr<ExecuteurProcessus>()> processus;
    // Where the Discord client listens.
    ContexteIpc ipc;
    // Runs the desktop tools of the link scheme's registration.
    ExecuterCommande commande_bureau;
    CheminProgramme chemin_programme;
    LireVariable variables;
    Horloge* horloge = nullptr;
    Journal journal;
    // The compiled-in page bundle and window icon (PNG bytes that outlive
    // the shell).
    std::function<std::unique_ptr<FournisseurPages>()> pages_integrees;
    std::string_view icone;
    // A start-up milestone, for the start-up benchmark.
    std::function<void(std::string_view)> jalon = [](std::string_view) {};
    // Test builds: the program accepts --automation for WebDriver.
    bool automatisation = false;
};

}  // namespace pondhaven
