/*
 * Connects the shell to the real platform and runs it. executer() builds the configuration first,
 * then fills a PlateformeShell and hands both to a Shell, which runs with this process's own
 * arguments. The application, the tray and the HTTP client go in as callables, so each is created
 * only when its callable is invoked, whereas the IPC context, the program path and the variable
 * reader are obtained at once. The page bundle and the icon come from bytes linked into the
 * program.
 */
#include "lib/pondhaven.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/journal.hpp"
#include "config/configuration.hpp"
#include "core/bundle.hpp"
#include "core/commandes.hpp"
#include "lib/assemblage.hpp"
#include "platform/application.hpp"
#include "platform/jalons.hpp"
#include "platform/services/http_curl.hpp"
#include "platform/services/notificateur_dbus.hpp"
#include "platform/services/trousseau_secret.hpp"
#include "platform/tray.hpp"
#include "platform/veilleur_hote_tray.hpp"

// Only the addresses of these symbols matter: the end symbol lies one past the last byte, so end
// minus start is the length and no closing NUL is needed.
extern "C" const char pondhaven_bundle_debut[];
extern "C" const char pondhaven_bundle_fin[];
extern "C" const char pondhaven_icone_debut[];
extern "C" const char pondhaven_icone_fin[];

namespace pondhaven {
namespace {

// Reads the arguments back from the kernel, so executer() needs no argc or argv. Each argument
// ends with a NUL: "a\0--b\0" gives {"a", "--b"}, and two NULs in a row keep an empty argument.
std::vector<std::string> ligne_de_commande() {
    std::ifstream fichier("/proc/self/cmdline", std::ios::binary);
    const std::string brut((std::istreambuf_iterator<char>(fichier)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string courant;
    for (char c : brut) {
        if (c == '\0') {
            arguments.push_back(std::move(courant));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // argument is gathered.
            courant.clear();
        } else {
            courant += c;
        }
    }
    // Keeps a last argument that no NUL follows.
    if (!courant.empty()) arguments.push_back(std::move(courant));
    // An unreadable or empty file yields no argument; this keeps element 0, the program name,
    // present.
    if (arguments.empty()) arguments.emplace_back("pondhaven");
    return arguments;
}

std::unique_ptr<FournisseurPages> bundle_integre() {
    auto contenu =
        decoder_bundle(std::string_view(pondhaven_bundle_debut, pondhaven_bundle_fin - pondhaven_bundle_debut));
    // The factory's return type carries no error, so an undecodable bundle is logged and ends the
    // process.
    if (!contenu) {
        journal_stderr()("bundle integre illisible : " + contenu.erreur());
        std::abort();
    }
    return std::make_unique<BundleEmbarque>(std::move(contenu).valeur());
}

std::string_view icone_integree() {
    return std::string_view(pondhaven_icone_debut, pondhaven_icone_fin - pondhaven_icone_debut);
}

// GTK and WebKitGTK, libcurl, libsecret, D-Bus notifications, real
// processes and sockets, this process's environment and resources.
PlateformeShell plateforme_reelle(Journal journal) {
    PlateformeShell p;
    p.application = [](plateforme::OptionsApplication options) {
        return plateforme::ApplicationWeb::creer(std::move(options));
    };
    p.hote_tray = [] { return plateforme::veiller_hote_tray(); };
    p.tray = [](plateforme::OptionsTray options, const HoteTray& hote) {
        return plateforme::creer_tray(std::move(options), hote);
    };
    p.http = [] { return creer_client_http_curl(); };
    p.notificateur = [](const std::string& nom, const std::string& identifiant) -> std::shared_ptr<Notificateur> {
        return std::make_shared<NotificateurDbus>(nom, identifiant);
    };
    p.trousseau = ouvrir_trousseau_secret;
    p.processus = [] { return std::unique_ptr<ExecuteurProcessus>(std::make_unique<ExecuteurPosix>()); };
    p.ipc = contexte_ipc_systeme();
    p.commande_bureau = executer_commande;
    p.chemin_programme = chemin_programme_du_processus();
    p.variables = variables_du_processus();
    // A plain pointer with no ownership: the clock has to outlive the shell.
    p.horloge = &horloge_reelle();
    p.journal = std::move(journal);
    p.pages_integrees = bundle_integre;
    p.icone = icone_integree();
    p.jalon = [](std::string_view nom) { plateforme::jalon(nom); };
#ifdef PONDHAVEN_AUTOMATISATION
    p.automatisation = true;
#endif
    return p;
}

}  // namespace

int executer() {
    plateforme::jalon("main");
    // 1. The configuration.
    const Journal journal = journal_stderr();
    auto configuration = construire_configuration();
    // Stops with status 101 before any platform object is built.
    if (!configuration) {
        journal(configuration.erreur());
        return 101;
    }
    // The shell stops and joins its threads and timers before it releases
    // anything, so it can end here like any object.
    Shell shell(std::move(*configuration), plateforme_reelle(journal));
    return shell.executer(ligne_de_commande());
}

}  // namespace pondhaven
