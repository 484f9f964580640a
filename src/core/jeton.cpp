#include "core/jeton.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/dossiers.hpp"
#include "common/fichiers.hpp"
#include "common/texte.hpp"
#include "config/configuration.hpp"

namespace pondhaven {

namespace {

// A one-shot channel from an abandoned-or-awaited worker to its command.
// Shared by both sides so that a late worker writes into memory it co-owns.
template <class T>
struct Canal {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> valeur;
};

// Runs `travail` on a new detached thread and waits for its result for at
// most the keyring time limit; nullopt when no answer came in time. The
// worker's late result then lands in the channel and is dropped with it.
template <class T>
std::optional<T> avec_limite(Horloge& horloge, std::function<T()> travail) {
    auto canal = std::make_shared<Canal<T>>();
    try {
        std::thread([canal, travail = std::move(travail)]() mutable {
            std::optional<T> resultat;
            try {
                resultat.emplace(travail());
            } catch (const std::exception& e) {
                resultat.emplace(erreur(e.what()));
            }
            {
                std::lock_guard verrou(canal->mutex);
                canal->valeur = std::move(resultat);
            }
            canal->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return T(erreur(e.what()));
    }
    std::unique_lock verrou(canal->mutex);
    if (!horloge.attendre(canal->cv, verrou, kLimiteTrousseau, [&] { return canal->valeur.has_value(); })) {
        return std::nullopt;
    }
    return std::move(canal->valeur);
}

// The fallback file is read only when it is a regular file at its own path:
// a link planted there, or a FIFO that would block the read, counts as no
// file, and so does one too large to be a token written by the shell.
std::optional<std::string> lire_fichier_jeton(const std::filesystem::path& dossier) {
    auto contenu = lire_fichier_ordinaire(dossier / kFichierJeton, kTailleMaxFichierJeton);
    if (!contenu) return std::nullopt;
    return std::move(contenu).valeur();
}

void supprimer_fichier_jeton(const LireVariable& variables) {
    auto dossier = dossier_donnees(variables);
    if (!dossier) return;
    const std::filesystem::path chemin = *dossier / kFichierJeton;
    // Errors, a missing file included, change nothing for the caller.
    ::unlink(chemin.c_str());
    // A write of the file cut short by a crash leaves its temporary file,
    // which holds a token too.
    effacer_temporaires(chemin);
}

// The fallback file is replaced whole: a temporary file created exclusively
// with owner-only permissions, never through a link, is renamed over
// whatever sat at the path (an older file with wider permissions, or a link
// planted there). The token therefore never goes into another file, and a
// crash at any moment leaves either the previous file or the new one.
Vide ecrire_fichier_jeton(const std::filesystem::path& dossier, const std::string& jeton) {
    auto ecrit = ecrire_fichier_atomique(dossier / kFichierJeton, jeton, 0600);
    if (!ecrit) return erreur("token file: " + ecrit.erreur());
    return {};
}

}  // namespace

Resultat<std::filesystem::path> dossier_donnees(const LireVariable& variables) {
    return dossier_donnees_application(variables, identifiant_de_construction());
}

StockageJeton::StockageJeton(OuvrirTrousseau ouvrir, LireVariable variables, Horloge& horloge, Journal journal)
    : m_ouvrir(std::move(ouvrir)),
      m_variables(std::move(variables)),
      m_horloge(horloge),
      m_journal(std::move(journal)) {}

void StockageJeton::journaliser(const std::string& texte) const {
    if (m_journal) m_journal("[jeton] " + texte);
}

std::optional<std::string> StockageJeton::token_get() const {
    if (auto dossier = dossier_donnees(m_variables)) {
        if (auto contenu = lire_fichier_jeton(*dossier); contenu && est_utf8_valide(*contenu)) {
            std::string jeton(retirer_espaces(*contenu));
            if (!jeton.empty()) return jeton;
        }
    }

    auto entree = m_ouvrir(std::string(identifiant_de_construction()), std::string(kUtilisateurTrousseau));
    if (!entree) {
        journaliser(entree.erreur());
        return std::nullopt;
    }
    std::shared_ptr<Trousseau> trousseau = *entree;
    auto lu = avec_limite<Resultat<std::optional<std::string>>>(m_horloge, [trousseau] { return trousseau->lire(); });
    if (!lu) {
        journaliser(std::string(kTrousseauMuet));
        return std::nullopt;
    }
    if (*lu) {
        // The page receives text: a secret that is not UTF-8 cannot be replied.
        if (!**lu || est_utf8_valide(***lu)) return **lu;
        journaliser("trousseau illisible : le secret n'est pas du texte UTF-8");
        return std::nullopt;
    }
    journaliser("trousseau illisible : " + lu->erreur());
    return std::nullopt;
}

Vide StockageJeton::token_set(const std::string& token) const {
    std::string echec;
    if (auto entree = m_ouvrir(std::string(identifiant_de_construction()), std::string(kUtilisateurTrousseau))) {
        std::shared_ptr<Trousseau> trousseau = *entree;
        auto ecrit = avec_limite<Vide>(m_horloge, [trousseau, token] { return trousseau->ecrire(token); });
        if (ecrit && *ecrit) {
            supprimer_fichier_jeton(m_variables);
            return {};
        }
        echec = ecrit ? ecrit->erreur() : std::string(kTrousseauMuet);
    } else {
        echec = entree.erreur();
    }

    journaliser("trousseau indisponible (" + echec + ") : fichier prive a la place");
    PONDHAVEN_ESSAYER(const auto dossier, dossier_donnees(m_variables));
    return ecrire_fichier_jeton(dossier, token);
}

Vide StockageJeton::token_clear() const {
    supprimer_fichier_jeton(m_variables);
    auto entree = m_ouvrir(std::string(identifiant_de_construction()), std::string(kUtilisateurTrousseau));
    if (!entree) return {};
    std::shared_ptr<Trousseau> trousseau = *entree;
    auto efface = avec_limite<Resultat<Effacement>>(m_horloge, [trousseau] { return trousseau->effacer(); });
    // Deleted, nothing to delete, or no answer in time: all count as cleared.
    if (!efface || *efface) return {};
    return erreur(efface->erreur());
}

}  // namespace pondhaven
