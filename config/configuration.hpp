// The application configuration: identity, the main window, the security
// policy, plugin settings and the page permission set. One constant, built
// once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/reglages_fenetre.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

struct Directive {
    std::string nom;
    std::vector<std::string> sources;
};

struct Configuration {
    // Identity.
    std::string nom_produit;
    std::string version;
    std::string identifiant;

    // Domains chosen for the product; used everywhere they appear.
    std::string domaine;           // the product's web domain
    std::string domaine_discord;   // Discord's web domain
    std::string domaine_paiement;  // the payment provider's domain
    std::string origine;           // "https://" + domaine: the origin of the feed, the manifest and the page's requests

    std::vector<ReglagesFenetre> fenetres;  // exactly one: "main"
    std::vector<Directive> politique;       // the ten directives, in order

    std::vector<std::string> schemas_liens;  // deep-link schemes
    std::string motif_liens_externes;        // anchored regular expression (see lien_externe_permis)
    std::vector<std::string> points_maj;     // update feed URLs
    std::string cle_maj;                     // Base64 of a minisign public-key file
    std::string discord_app_id;

    // Framework commands a page may call ("plugin:" + group + "|" + command)
    // and the window labels whose pages get them.
    std::set<std::string> permissions;
    std::set<std::string> labels_autorises;

    // "default-src 'self'; connect-src ..." joined with "; ".
    std::string politique_texte() const;
    const ReglagesFenetre& fenetre_principale() const { return fenetres.front(); }
    bool permis(const std::string& label, const std::string& commande_framework) const;
};

// The one assembly of the security policy's text: the directives joined
// with "; ", each name followed by its sources, and `ajouts_script` (a
// response's script hashes and nonce) at the end of "script-src".
std::string texte_politique(const std::vector<Directive>& politique,
                            const std::vector<std::string>& ajouts_script = {});

// Whether `url` matches the external-link pattern of `configuration` as a
// whole, with the verdicts of an ECMAScript regular-expression match of
// motif_liens_externes, in time linear in the URL's length and without
// recursion: a regular-expression engine that backtracks recursively runs out
// of stack on a long path. The pattern stays the configured value; this
// function reads the same domains it is built from.
bool lien_externe_permis(const Configuration& configuration, std::string_view url);

// The shell's version (the build's project version) and its application
// identifier, set once by the build. The configuration holds them, and
// code that has no configuration at hand (the keyring service name, the data
// directory) reads them here.
std::string_view version_de_construction();
std::string_view identifiant_de_construction();

// The build-time settings a packager or a test build chooses.
struct ReglagesConstruction {
    std::string domaine;
    std::string cle_maj;
    std::string discord_app_id;
};
ReglagesConstruction reglages_de_construction();

// Builds the constant. Fails only when a build setting is malformed.
Resultat<Configuration> construire_configuration(const ReglagesConstruction& reglages = reglages_de_construction());

// The page permission set, "plugin:group|command" names.
std::set<std::string> ensemble_permissions();

}  // namespace pondhaven
