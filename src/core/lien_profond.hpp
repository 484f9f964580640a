// Links of the shell's URL scheme: which argument of a later launch is a
// link, the current link the page can ask for, and the declaration of the
// scheme to the desktop with its repair path. Arguments of a later launch
// are untrusted: a chosen link is only handed to the page as text.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dossiers.hpp"
#include "common/journal.hpp"
#include "common/json.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

inline constexpr std::string_view schema_liens = "pondhavn";
inline constexpr std::string_view type_mime_liens = "x-scheme-handler/pondhavn";
inline constexpr std::string_view evenement_nouveau_lien = "deep-link://new-url";
inline constexpr std::string_view suffixe_lanceur = "-handler.desktop";

// The scheme of `texte` parsed as a URL, in lower case as URL parsers
// normalise it; nothing when `texte` is not a URL. The platform may supply
// a toolkit parser with the same contract.
using SchemaUrl = std::function<std::optional<std::string>(std::string_view texte)>;

// RFC 3986: a scheme (a letter, then letters, digits, "+", "-", ".")
// followed by ":", and no control character or space anywhere.
std::optional<std::string> schema_rfc3986(std::string_view texte);

// The link of an argument list (program path first): only when the list
// holds exactly one argument, its scheme is "pondhavn" and it is valid
// UTF-8 (the page receives links as text). The link is returned as it was
// given.
std::optional<std::string> lien_des_arguments(const std::vector<std::string>& arguments,
                                              const SchemaUrl& schema = schema_rfc3986);

// The diagnostic line (without its newline) for a lone argument of the
// scheme that is refused because it is not valid UTF-8; nothing otherwise.
std::optional<std::string> refus_lien_non_utf8(const std::vector<std::string>& arguments,
                                               const SchemaUrl& schema = schema_rfc3986);

// The last accepted link, for the deep-link command get_current.
class LienCourant {
public:
    void remplacer(std::string lien);
    std::optional<std::string> lien() const;
    // null, or an array holding the link.
    Json reponse_get_current() const;

private:
    mutable std::mutex m_verrou;
    std::optional<std::string> m_lien;
};

// The payload of "deep-link://new-url": [link].
Json charge_nouveau_lien(const std::string& lien);

// At start-up: the process's own command line may carry the first link.
// A refused link of the scheme is reported on `journal`.
void lien_au_demarrage(const std::vector<std::string>& arguments, LienCourant& courant, const Journal& journal,
                       const SchemaUrl& schema = schema_rfc3986);

struct ActionsSecondeInstance {
    // Emits an event to the page; the result is not needed.
    std::function<void(std::string_view evenement, const Json& charge)> emettre;
    std::function<void()> afficher_principale;
};

// The second-instance callback. `courant` is null when the deep-link
// facility is absent. The working directory of the later launch is not used.
// A refused link of the scheme is reported on `journal`; the main window is
// shown all the same.
void sur_seconde_instance(const std::vector<std::string>& arguments, LienCourant* courant,
                          const ActionsSecondeInstance& actions, const Journal& journal,
                          const SchemaUrl& schema = schema_rfc3986);

// Declaring the scheme to the desktop.

struct StatutSortie {
    bool reussi = false;
    std::string texte;  // "exit status: 1", "signal: 9"
};

// Runs a program (looked up on PATH, no shell) with these arguments and
// waits for it; fails with the cause when it cannot be started.
using ExecuterCommande =
    std::function<Resultat<StatutSortie>(const std::string& programme, const std::vector<std::string>& arguments)>;
Resultat<StatutSortie> executer_commande(const std::string& programme, const std::vector<std::string>& arguments);

// The launchers go to dossier_donnees_base (common/dossiers.hpp) + "/applications".

struct Lanceur {
    std::string nom = "Pondhaven";
    std::filesystem::path executable;  // the installed program (or its AppImage)
    std::string nom_fichier;           // ends with "-handler.desktop"
};

// The Exec value: the program, quoted as the desktop-entry format wants,
// then "%u" so that the link is its only argument.
std::string ligne_exec(const std::filesystem::path& executable);

// The launcher's lines, each followed by a newline.
std::string contenu_lanceur(const Lanceur& lanceur, std::string_view schema);

// What the deep-link facility does for one scheme: writes the launcher in
// "<data>/applications", refreshes the launcher database and makes the
// launcher the default handler of the scheme.
Vide declarer_schema(std::string_view schema, const Lanceur& lanceur, const LireVariable& env,
                     const ExecuterCommande& executer);

// Registers every configured scheme in order, stopping at the first
// failure, then explains and repairs. Returns the diagnostic line
// (newline included) to print on standard error, or nothing when every
// scheme was registered.
std::optional<std::string> enregistrer_schemas(const std::vector<std::string>& schemas, const Lanceur& lanceur,
                                               const LireVariable& env, const ExecuterCommande& executer);

// The launcher of the running program: the product's name, the executable
// `chemin_programme` gives and "<identifiant>-handler.desktop".
Resultat<Lanceur> lanceur_du_programme(std::string nom_produit, const std::string& identifiant,
                                       const std::function<Resultat<std::string>()>& chemin_programme);

// What the shell does at start-up, off the main thread: builds the
// program's launcher, takes away the handlers that lead nowhere (and, for a
// copy installed by a package, the per-user ones: core/gestionnaires_schema.hpp),
// then, unless the copy relies on its package's launcher, registers every
// configured scheme with its own. A launcher that cannot be built is
// reported as "[lien] <cause>" and nothing is registered; a failed
// registration by its diagnostic line. `genre` is the copy's package kind.
void enregistrer_schemas_du_programme(const std::vector<std::string>& schemas, std::string nom_produit,
                                      const std::string& identifiant, const std::string& genre,
                                      const std::function<Resultat<std::string>()>& chemin_programme,
                                      const LireVariable& env, const ExecuterCommande& executer,
                                      const Journal& journal);

// The repair after a failed registration whose error text is `erreur`:
// finds an installed launcher of the scheme and makes it the default
// handler. Returns the diagnostic line.
std::string reparer_schema(std::string_view erreur, const LireVariable& env, const ExecuterCommande& executer);

}  // namespace pondhaven
