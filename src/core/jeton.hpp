// The page's session token: kept in the user's keyring, or in a private file
// of the data directory when the keyring cannot be used. The token is opaque:
// it is never parsed, checked, logged or sent anywhere by the shell.
//
// The keyring is reached through the Trousseau interface; each keyring call
// runs on a detached worker thread of its own and the command waits for it at
// most eight seconds on the injected clock, so a hung keyring never holds a
// command longer than that per step.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/environnement.hpp"
#include "common/horloge.hpp"
#include "common/journal.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

inline constexpr std::string_view kUtilisateurTrousseau = "default";
inline constexpr std::string_view kFichierJeton = "token.dat";
inline constexpr Duree kLimiteTrousseau{8000};
inline constexpr std::string_view kTrousseauMuet = "le trousseau ne repond pas";
// A "token.dat" larger than this is not read (the keyring is asked instead).
inline constexpr std::size_t kTailleMaxFichierJeton = 16 * 1024 * 1024;

// The data directory of the token and the onboarding marker:
// dossier_donnees_application (common/dossiers.hpp) for the application
// identifier. Fails with "HOME indéfini" or "mkdir: {}".
Resultat<std::filesystem::path> dossier_donnees(const LireVariable& variables);

enum class Effacement { efface, absent };

// One keyring entry, for a fixed (service, user). Implementations may block
// for any time and may be called from any thread; each call owns nothing but
// the entry, which workers keep alive through shared ownership.
class Trousseau {
public:
    virtual ~Trousseau() = default;
    // The stored secret, or nullopt when the keyring holds no such item.
    virtual Resultat<std::optional<std::string>> lire() = 0;
    // Stores the secret, replacing any earlier one.
    virtual Vide ecrire(const std::string& secret) = 0;
    virtual Resultat<Effacement> effacer() = 0;
};

// Creates the entry handle for (service, user); does not talk to the keyring.
using OuvrirTrousseau =
    std::function<Resultat<std::shared_ptr<Trousseau>>(const std::string& service, const std::string& utilisateur)>;

// The keyring service is the application identifier (identifiant_de_construction).

// The three token commands. Each call blocks for up to eight seconds per
// keyring step, so the command table runs them as asynchronous tasks. The
// object may be destroyed while abandoned workers still run: they hold
// neither it nor the clock.
class StockageJeton {
public:
    StockageJeton(OuvrirTrousseau ouvrir, LireVariable variables, Horloge& horloge, Journal journal);

    // "token_get": the token, or nullopt when none is stored or it cannot be read.
    std::optional<std::string> token_get() const;
    // "token_set": errors "HOME indéfini", "mkdir: {}" or "token file: {}".
    Vide token_set(const std::string& token) const;
    // "token_clear": errors are the keyring's own texts.
    Vide token_clear() const;

private:
    void journaliser(const std::string& texte) const;

    OuvrirTrousseau m_ouvrir;
    LireVariable m_variables;
    Horloge& m_horloge;
    Journal m_journal;
};

}  // namespace pondhaven
