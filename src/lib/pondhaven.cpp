#include "lib/pondhaven.hpp"

#include <pthread.h>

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

extern "C" const char pondhaven_bundle_debut[];
extern "C" const char pondhaven_bundle_fin[];
extern "C" const char pondhaven_icone_debut[];
extern "C" const char pondhaven_icone_fin[];

namespace pondhaven {
namespace {

struct TravailConfiguration {
    std::optional<Resultat<Configuration>> resultat;
};

// The configuration is materialised on a short-lived thread with a large
// stack; the main thread waits for it.
Resultat<Configuration> construire_sur_fil_dedie() {
    TravailConfiguration travail;
    pthread_attr_t attributs;
    pthread_attr_init(&attributs);
    pthread_attr_setstacksize(&attributs, 8u << 20);
    pthread_t fil;
    const int code = pthread_create(
        &fil, &attributs,
        [](void* donnees) -> void* {
            static_cast<TravailConfiguration*>(donnees)->resultat = construire_configuration();
            return nullptr;
        },
        &travail);
    pthread_attr_destroy(&attributs);
    if (code != 0) {
        journal_stderr()("impossible de creer le fil de configuration (code " + std::to_string(code) + ")");
        std::abort();
    }
    pthread_join(fil, nullptr);
    return std::move(*travail.resultat);
}

std::vector<std::string> ligne_de_commande() {
    std::ifstream fichier("/proc/self/cmdline", std::ios::binary);
    const std::string brut((std::istreambuf_iterator<char>(fichier)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string courant;
    for (char c : brut) {
        if (c == '\0') {
            arguments.push_back(std::move(courant));
            courant.clear();
        } else {
            courant += c;
        }
    }
    if (!courant.empty()) arguments.push_back(std::move(courant));
    if (arguments.empty()) arguments.emplace_back("pondhaven");
    return arguments;
}

}  // namespace

std::unique_ptr<FournisseurPages> bundle_integre() {
    auto contenu =
        decoder_bundle(std::string_view(pondhaven_bundle_debut, pondhaven_bundle_fin - pondhaven_bundle_debut));
    if (!contenu) {
        journal_stderr()("bundle integre illisible : " + contenu.erreur());
        std::abort();
    }
    return std::make_unique<BundleEmbarque>(std::move(contenu).valeur());
}

std::string_view icone_integree() {
    return std::string_view(pondhaven_icone_debut, pondhaven_icone_fin - pondhaven_icone_debut);
}

int executer() {
    plateforme::jalon("main");
    // 1. The configuration.
    const Journal journal = journal_stderr();
    auto configuration = construire_sur_fil_dedie();
    if (!configuration) {
        journal(configuration.erreur());
        return 101;
    }
    // The shell stops and joins its threads and timers before it releases
    // anything, so it can end here like any object.
    Shell shell(std::move(*configuration), journal);
    return shell.executer(ligne_de_commande());
}

}  // namespace pondhaven
