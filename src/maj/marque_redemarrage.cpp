#include "maj/marque_redemarrage.hpp"

#include <limits>
#include <string>
#include <system_error>

#include "common/fichiers.hpp"
#include "common/texte.hpp"

namespace fs = std::filesystem;

namespace pondhaven {

namespace {

// The marker holds at most twenty digits; anything much larger is not one
// and is not read at all.
constexpr std::size_t kTailleMarqueMax = 4096;

}  // namespace

std::optional<fs::path> chemin_marque_redemarrage(const fs::path& dossier_config) {
    if (dossier_config.empty()) return std::nullopt;
    return dossier_config / kNomMarqueRedemarrage;
}

bool ecrire_marque_redemarrage(const fs::path& dossier_config, const Horloge& horloge, const Journal& journal) {
    const auto echec = [&](const std::string& message) {
        journal("[maj] marque du redemarrage cache non posee : " + message);
        return false;
    };
    const auto chemin = chemin_marque_redemarrage(dossier_config);
    if (!chemin) return echec("dossier de configuration inconnu");
    std::error_code ec;
    fs::create_directories(dossier_config, ec);
    if (ec) return echec(ec.message());
    const std::int64_t maintenant = horloge.epoque_ms();
    const auto ecrit = ecrire_fichier_atomique(*chemin, std::to_string(maintenant < 0 ? 0 : maintenant), 0644);
    if (!ecrit) return echec(ecrit.erreur());
    return true;
}

void effacer_marque_redemarrage(const fs::path& dossier_config) {
    const auto chemin = chemin_marque_redemarrage(dossier_config);
    if (!chemin) return;
    std::error_code ignoree;
    fs::remove(*chemin, ignoree);
}

bool lire_marque_redemarrage(const fs::path& dossier_config, const Horloge& horloge) {
    const auto chemin = chemin_marque_redemarrage(dossier_config);
    if (!chemin) return false;
    const auto texte = lire_fichier_ordinaire(*chemin, kTailleMarqueMax, Liens::refuser);
    if (!texte || !est_utf8_valide(*texte)) return false;
    effacer_marque_redemarrage(dossier_config);
    const std::uint64_t ecrite = lire_entier_decimal(*texte).value_or(0);
    const std::int64_t maintenant = horloge.epoque_ms();
    // A clock before the epoch cannot tell the marker's age: the restart
    // stays hidden rather than showing a window the user did not ask for.
    if (maintenant < 0) return true;
    const auto maintenant_ms = static_cast<std::uint64_t>(maintenant);
    const std::uint64_t age = ecrite > maintenant_ms ? 0 : maintenant_ms - ecrite;
    return age <= kFraicheurMarqueMs;
}

}  // namespace pondhaven
