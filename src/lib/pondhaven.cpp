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

extern "C" const char pondhaven_bundle_debut[];
extern "C" const char pondhaven_bundle_fin[];
extern "C" const char pondhaven_icone_debut[];
extern "C" const char pondhaven_icone_fin[];

namespace pondhaven {
namespace {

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
    auto configuration = construire_configuration();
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
