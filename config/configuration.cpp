#include "config/configuration.hpp"

#include <regex>

namespace pondhaven {
namespace {

std::string echapper_points(const std::string& hote) {
    std::string resultat;
    for (char c : hote) {
        if (c == '.') resultat += "\\.";
        else resultat += c;
    }
    return resultat;
}

// A host name: lower-case labels of letters, digits and hyphens. Anything
// else would change what the security policy or the link pattern means.
bool domaine_valide(const std::string& domaine) {
    if (domaine.empty() || domaine.front() == '.' || domaine.back() == '.' || domaine.find("..") != std::string::npos)
        return false;
    return domaine.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos;
}

}  // namespace

std::string Configuration::politique_texte() const {
    std::string texte;
    for (const auto& directive : politique) {
        if (!texte.empty()) texte += "; ";
        texte += directive.nom;
        for (const auto& source : directive.sources) texte += " " + source;
    }
    return texte;
}

bool Configuration::permis(const std::string& label, const std::string& commande_framework) const {
    return labels_autorises.count(label) > 0 && permissions.count(commande_framework) > 0;
}

ReglagesConstruction reglages_de_construction() {
    return {PONDHAVEN_DOMAINE, PONDHAVEN_CLE_MAJ, PONDHAVEN_DISCORD_APP_ID};
}

Resultat<Configuration> construire_configuration(const ReglagesConstruction& reglages) {
    Configuration c;
    c.nom_produit = "Pondhaven";
    c.version = "0.1.174";
    c.identifiant = "fr.pondhavn.dashboard";
    c.description = "Pondhaven desktop app for macOS, Windows and Linux";
    c.nom_paquet = "pondhaven-desktop";

    c.domaine = reglages.domaine;
    c.domaine_discord = "discord.com";
    c.domaine_paiement = "stripe.com";
    c.discord_app_id = reglages.discord_app_id;

    ConfigFenetre principale{};
    principale.label = "main";
    principale.page = "index.html";
    principale.titre = "Pondhaven";
    principale.largeur = principale.largeur_min = principale.largeur_max = 860;
    principale.hauteur = principale.hauteur_min = principale.hauteur_max = 640;
    principale.redimensionnable = true;
    principale.maximisable = false;
    principale.minimisable = true;
    principale.fermable = true;
    principale.visible = false;
    principale.decorations = true;
    principale.focus = true;
    principale.ombre = true;
    principale.creer_au_demarrage = true;
    principale.fond = {0x09, 0x09, 0x0B, 0xFF};
    c.fenetres.push_back(principale);

    const std::string origine = "https://" + c.domaine;
    c.politique = {
        {"default-src", {"'self'"}},
        {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", origine}},
        {"img-src", {"'self'", "data:", "blob:", "https:"}},
        {"media-src", {"'self'", origine}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
        {"script-src", {"'self'"}},
        {"frame-src", {"https://hooks." + c.domaine_paiement}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'self'"}},
    };

    c.icones = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
    c.schemas_liens = {"pondhavn"};
    c.motif_liens_externes = "^https://(" + std::string("(www\\.)?") + echapper_points(c.domaine) + "|[a-z0-9-]+\\." +
                             echapper_points(c.domaine) + "|" + echapper_points(c.domaine_discord) +
                             "|(checkout|billing)\\." + echapper_points(c.domaine_paiement) + ")(/\\S*)?$";
    c.points_maj = {origine + "/updates/latest.json"};
    c.cle_maj = reglages.cle_maj;
    c.mode_installation_windows = "passive";
    c.url_http_autorisee = origine + "/*";
    c.permissions = ensemble_permissions();
    c.labels_autorises = {"main", "tray-panel"};

    // The values above are compiled in; refuse a build whose settings are
    // malformed rather than run with a policy or pattern that means something else.
    if (!domaine_valide(c.domaine)) return erreur("configuration invalide : domaine \"" + c.domaine + "\"");
    if (c.cle_maj.size() != 152) return erreur("configuration invalide : cle de mise a jour");
    if (c.discord_app_id.empty() ||
        c.discord_app_id.find_first_not_of("0123456789") != std::string::npos)
        return erreur("configuration invalide : application Discord");
    try {
        std::regex essai(c.motif_liens_externes);
    } catch (const std::regex_error& e) {
        return erreur(std::string("configuration invalide : motif des liens externes : ") + e.what());
    }
    return c;
}

}  // namespace pondhaven
