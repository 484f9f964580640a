// Heap growth per call of the page commands that stand on a desktop service,
// against real peers on a private session bus (bench/services/lancer.sh
// starts them): the token commands through StockageJeton and the real
// keyring entry (ouvrir_trousseau_secret) on gnome-keyring, "notifier"
// through NotificateurDbus on python-dbusmock's notification daemon, and a
// GET through the program's HTTP client (ClientHttpCurl) on a loopback
// server. Each family runs a warm-up, then the measured calls; the figure is
// the growth of the bytes malloc has handed out and not taken back (all
// arenas, mmapped blocks included), divided by the number of calls. Never
// fails on a figure.
//
//   bench_services [--appels N] [--echauffement N] [--url URL] [--famille NAME]
// Defaults: 20000 calls, 1000 warm-up calls, no HTTP family without --url,
// every family. Run it through lancer.sh, which sets G_SLICE=always-malloc
// so that GLib's slice allocator does not keep freed blocks of its own.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "boucle_principale.hpp"
#include "common/environnement.hpp"
#include "common/horloge.hpp"
#include "commun/mesure.hpp"
#include "core/jeton.hpp"
#include "core/preferences.hpp"
#include "platform/gobject.hpp"
#include "platform/services/http_curl.hpp"
#include "platform/services/notificateur_dbus.hpp"
#include "platform/services/trousseau_secret.hpp"

namespace {

using namespace pondhaven;
using Horodatage = std::chrono::steady_clock;

// Bytes in use on the heap: small blocks of every arena plus mmapped blocks.
double octets_du_tas() {
    const struct mallinfo2 infos = ::mallinfo2();
    return static_cast<double>(infos.uordblks) + static_cast<double>(infos.hblkhd);
}

struct Famille {
    std::string nom;
    std::string appel;  // what one call is
    // One call; false when it did not do what it should (counted, printed).
    std::function<bool()> faire;
};

struct Releve {
    double echauffement = 0;  // bytes per call over the warm-up
    double mesure = 0;        // bytes per call over the measured calls
    double micro_secondes = 0;
    int echecs = 0;
};

Releve mesurer(const Famille& famille, int echauffement, int appels) {
    Releve r;
    double avant = octets_du_tas();
    for (int i = 0; i < echauffement; ++i)
        if (!famille.faire()) ++r.echecs;
    double apres = octets_du_tas();
    r.echauffement = echauffement > 0 ? (apres - avant) / echauffement : 0;

    avant = octets_du_tas();
    const auto debut = Horodatage::now();
    for (int i = 0; i < appels; ++i)
        if (!famille.faire()) ++r.echecs;
    r.micro_secondes = std::chrono::duration<double, std::micro>(Horodatage::now() - debut).count() / appels;
    apres = octets_du_tas();
    r.mesure = (apres - avant) / appels;
    return r;
}

int banc(std::map<std::string, std::string> options) {
    const int appels = std::stoi(options.count("--appels") ? options["--appels"] : "20000");
    const int echauffement = std::stoi(options.count("--echauffement") ? options["--echauffement"] : "1000");
    if (appels <= 0 || echauffement < 0) throw std::runtime_error("--appels > 0 et --echauffement >= 0");
    const std::string seule = options.count("--famille") ? options["--famille"] : "";

    BouclePrincipale boucle;
    // The token commands exactly as the shell builds them.
    std::vector<std::string> lignes;
    StockageJeton jeton(ouvrir_trousseau_secret, variables_du_processus(), horloge_reelle(),
                        [&lignes](const std::string& ligne) {
                            if (lignes.size() < 5) lignes.push_back(ligne);
                        });
    const std::string valeur = "jeton-du-banc-0123456789abcdef";
    NotificateurDbus notificateur;

    std::vector<Famille> familles;
    familles.push_back(
        {"token_get", "token_get, le jeton present dans le trousseau", [&] { return jeton.token_get() == valeur; }});
    familles.push_back({"token_set", "token_set du meme jeton (l'element est remplace)",
                        [&] { return jeton.token_set(valeur).ok(); }});
    familles.push_back({"token_set+get", "token_set puis token_get",
                        [&] { return jeton.token_set(valeur).ok() && jeton.token_get() == valeur; }});
    familles.push_back({"token_clear", "token_clear, rien a effacer", [&] { return jeton.token_clear().ok(); }});
    familles.push_back({"token_set+clear", "token_set puis token_clear",
                        [&] { return jeton.token_set(valeur).ok() && jeton.token_clear().ok(); }});
    familles.push_back({"notifier", "notifier (GetCapabilities puis Notify)",
                        [&] { return notifier(notificateur, "Serveur pret", "Le bot a redemarre").ok(); }});
    std::shared_ptr<ClientHttp> client;
    if (options.count("--url")) {
        auto cree = creer_client_http_curl();
        if (!cree) throw std::runtime_error(cree.erreur());
        client = *cree;
        RequeteHttp requete;
        requete.url = options["--url"];
        requete.https_seulement = false;
        familles.push_back({"http", "GET de 1 Kio sur le serveur local", [client, requete] {
                                std::size_t octets = 0;
                                RappelsHttp rappels;
                                rappels.sur_morceau = [&octets](std::string_view morceau) { octets += morceau.size(); };
                                auto tete = client->obtenir(requete, rappels);
                                return tete && tete->statut == 200 && octets == 1024;
                            }});
    }

    std::printf("Croissance du tas par appel (octets), %d appels d'echauffement puis %d appels mesures\n", echauffement,
                appels);
    std::printf("%-16s %14s %14s %12s %8s  %s\n", "famille", "echauffement", "apres", "us/appel", "echecs", "un appel");
    for (const auto& famille : familles) {
        if (!seule.empty() && famille.nom != seule) continue;
        // Each token family starts from the same state: the token stored.
        if (famille.nom.starts_with("token_")) {
            if (!jeton.token_set(valeur).ok()) throw std::runtime_error("token_set initial refuse");
            if (famille.nom == "token_clear" && !jeton.token_clear().ok())
                throw std::runtime_error("token_clear initial refuse");
        }
        const Releve r = mesurer(famille, echauffement, appels);
        std::printf("%-16s %14.1f %14.1f %12.0f %8d  %s\n", famille.nom.c_str(), r.echauffement, r.mesure,
                    r.micro_secondes, r.echecs, famille.appel.c_str());
        std::fflush(stdout);
    }
    for (const auto& ligne : lignes) std::printf("journal : %s\n", ligne.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return pondhaven::mesures::executer_banc(argc, argv, "bench_services", banc); }
