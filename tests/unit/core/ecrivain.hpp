// The kill test's writer: rewrites one of the shell's files through the
// shell's own code, over and over, alternating between two versions, until
// it is killed; and what those two versions hold, for the test to compare.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/configuration.hpp"
#include "core/jeton.hpp"
#include "core/lien_profond.hpp"
#include "core/preferences.hpp"

namespace pondhaven::test {

enum class Cible { jeton, demarrage, lanceur };

// Large tokens, so that a kill often lands in the middle of writing one.
inline std::string jeton_version(int version) {
    return version == 0 ? std::string(700 * 1024, 'a') + "-premier" : std::string(300 * 1024, 'b') + "-second";
}

inline std::string programme_version(int version) {
    return version == 0 ? "/opt/pondhaven/pondhaven" : "/home/u/Mes Applications/Pondhaven-0.1.174.AppImage";
}

inline LireVariable variables_de(const std::filesystem::path& racine) {
    return [racine](std::string_view nom) -> std::optional<std::string> {
        if (nom == "HOME") return (racine / "home").string();
        return std::nullopt;
    };
}

inline LireVariable environnement_de(const std::filesystem::path& racine) {
    return [racine](std::string_view nom) -> std::optional<std::string> {
        if (nom == "XDG_DATA_HOME") return (racine / "donnees").string();
        return std::nullopt;
    };
}

inline Lanceur lanceur_version(int version) {
    return Lanceur{"Pondhaven", programme_version(version), "fr.pondhavn.dashboard-handler.desktop"};
}

inline DemarrageAuto demarrage_version(const std::filesystem::path& racine, int version) {
    return DemarrageAuto("Pondhaven", {}, variables_de(racine),
                         [version]() -> Resultat<std::string> { return programme_version(version); });
}

// Where the file of each target lives under the test's root directory.
inline std::filesystem::path chemin_cible(Cible cible, const std::filesystem::path& racine) {
    switch (cible) {
        case Cible::jeton:
            return racine / "home/.local/share" / identifiant_de_construction() / kFichierJeton;
        case Cible::demarrage:
            return racine / "home/.config/autostart/Pondhaven.desktop";
        case Cible::lanceur:
            return racine / "donnees/applications/fr.pondhavn.dashboard-handler.desktop";
    }
    return {};
}

// The whole content of a version, as the shell writes it.
inline std::string contenu_version(Cible cible, const std::filesystem::path& racine, int version) {
    switch (cible) {
        case Cible::jeton:
            return jeton_version(version);
        case Cible::demarrage:
            return *demarrage_version(racine, version).contenu_entree();
        case Cible::lanceur:
            return contenu_lanceur(lanceur_version(version), schema_liens);
    }
    return {};
}

// One write of the version, as the shell does it.
inline Vide ecrire_version(Cible cible, const std::filesystem::path& racine, int version) {
    switch (cible) {
        case Cible::jeton: {
            // No keyring: token_set goes to the private file.
            StockageJeton stockage(
                [](const std::string&, const std::string&) -> Resultat<std::shared_ptr<Trousseau>> {
                    return erreur("pas de trousseau");
                },
                variables_de(racine), horloge_reelle(), Journal{});
            return stockage.token_set(jeton_version(version));
        }
        case Cible::demarrage:
            return demarrage_version(racine, version).activer();
        case Cible::lanceur:
            // The desktop tools are not what this test is about.
            return declarer_schema(schema_liens, lanceur_version(version), environnement_de(racine),
                                   [](const std::string&, const std::vector<std::string>&) -> Resultat<StatutSortie> {
                                       return StatutSortie{true, "exit status: 0"};
                                   });
    }
    return erreur("cible inconnue");
}

// Runs in the writer process: writes version 0, says so with one byte on
// `signal`, then alternates between the versions until killed. Returns only
// when a write fails.
inline void ecrire_en_boucle(Cible cible, const std::filesystem::path& racine, int signal) {
    for (long n = 0;; ++n) {
        if (!ecrire_version(cible, racine, static_cast<int>(n % 2))) return;
        if (n == 0 && ::write(signal, "!", 1) != 1) return;
    }
}

}  // namespace pondhaven::test
