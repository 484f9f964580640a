#include "config/configuration.hpp"

namespace pondhaven {
namespace {

std::string echapper_points(const std::string& hote) {
    std::string resultat;
    for (char c : hote) {
        if (c == '.')
            resultat += "\\.";
        else
            resultat += c;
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

// "\S" of the pattern: the regular-expression engine's classic locale counts
// these six as white space, and every other byte, bytes of 0x80 and above
// included, as not.
bool espace_du_motif(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool label_du_motif(std::string_view label) {
    if (label.empty()) return false;
    for (const char c : label) {
        const bool permis = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!permis) return false;
    }
    return true;
}

// `hote` equals `prefixe` followed by `domaine`.
bool prefixe_puis(std::string_view hote, std::string_view prefixe, std::string_view domaine) {
    return hote.size() == prefixe.size() + domaine.size() && hote.starts_with(prefixe) && hote.ends_with(domaine);
}

// The four host alternatives of the pattern, in its order.
bool hote_du_motif(const Configuration& c, std::string_view hote) {
    if (hote == c.domaine || prefixe_puis(hote, "www.", c.domaine)) return true;
    if (hote.size() > c.domaine.size() + 1 && hote.ends_with(c.domaine) &&
        hote[hote.size() - c.domaine.size() - 1] == '.' &&
        label_du_motif(hote.substr(0, hote.size() - c.domaine.size() - 1)))
        return true;
    if (hote == c.domaine_discord) return true;
    return prefixe_puis(hote, "checkout.", c.domaine_paiement) || prefixe_puis(hote, "billing.", c.domaine_paiement);
}

}  // namespace

std::string texte_politique(const std::vector<Directive>& politique, const std::vector<std::string>& ajouts_script) {
    std::string texte;
    for (const auto& directive : politique) {
        if (!texte.empty()) texte += "; ";
        texte += directive.nom;
        for (const auto& source : directive.sources) texte += " " + source;
        if (directive.nom == "script-src")
            for (const auto& source : ajouts_script) texte += " " + source;
    }
    return texte;
}

std::string Configuration::politique_texte() const { return texte_politique(politique); }

bool Configuration::permis(const std::string& label, const std::string& commande_framework) const {
    return labels_autorises.count(label) > 0 && permissions.count(commande_framework) > 0;
}

bool lien_externe_permis(const Configuration& configuration, std::string_view url) {
    constexpr std::string_view debut = "https://";
    if (!url.starts_with(debut)) return false;
    const std::string_view reste = url.substr(debut.size());
    // Every host the pattern names is made of [a-z0-9.-] (the domains are
    // checked when the configuration is built), so the host ends at the first
    // "/" or at the end, and what follows it is the optional path.
    const auto barre = reste.find('/');
    if (!hote_du_motif(configuration, reste.substr(0, barre))) return false;
    if (barre == std::string_view::npos) return true;
    for (const char c : reste.substr(barre + 1))
        if (espace_du_motif(c)) return false;
    return true;
}

std::string_view version_de_construction() { return PONDHAVEN_VERSION; }

std::string_view identifiant_de_construction() { return PONDHAVEN_IDENTIFIANT; }

ReglagesConstruction reglages_de_construction() {
    return {PONDHAVEN_DOMAINE, PONDHAVEN_CLE_MAJ, PONDHAVEN_DISCORD_APP_ID};
}

Resultat<Configuration> construire_configuration(const ReglagesConstruction& reglages) {
    Configuration c;
    c.nom_produit = "Pondhaven";
    c.version = std::string(version_de_construction());
    c.identifiant = std::string(identifiant_de_construction());

    c.domaine = reglages.domaine;
    c.domaine_discord = "discord.com";
    c.domaine_paiement = "stripe.com";
    c.discord_app_id = reglages.discord_app_id;

    ReglagesFenetre principale;
    principale.label = std::string(label_principale);
    principale.page = "index.html";
    principale.titre = "Pondhaven";
    principale.largeur = 860;
    principale.largeur_min = principale.largeur_max = 860;
    principale.hauteur = 640;
    principale.hauteur_min = principale.hauteur_max = 640;
    principale.redimensionnable = true;
    principale.maximisable = false;
    principale.minimisable = true;
    principale.fermable = true;
    principale.visible = false;
    principale.decorations = true;
    principale.focus = true;
    principale.ombre = true;
    principale.creer_au_demarrage = true;
    principale.fond = CouleurRgba{0x09, 0x09, 0x0B, 0xFF};
    c.fenetres.push_back(principale);

    c.origine = "https://" + c.domaine;
    const std::string& origine = c.origine;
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

    c.schemas_liens = {"pondhavn"};
    c.motif_liens_externes = "^https://(" + std::string("(www\\.)?") + echapper_points(c.domaine) + "|[a-z0-9-]+\\." +
                             echapper_points(c.domaine) + "|" + echapper_points(c.domaine_discord) +
                             "|(checkout|billing)\\." + echapper_points(c.domaine_paiement) + ")(/\\S*)?$";
    c.points_maj = {origine + "/updates/latest.json"};
    c.cle_maj = reglages.cle_maj;
    c.permissions = ensemble_permissions();
    c.labels_autorises = {"main", "tray-panel"};

    // The values above are compiled in; refuse a build whose settings are
    // malformed rather than run with a policy or pattern that means something else.
    if (!domaine_valide(c.domaine)) return erreur("configuration invalide : domaine \"" + c.domaine + "\"");
    for (const std::string* autre : {&c.domaine_discord, &c.domaine_paiement})
        if (!domaine_valide(*autre)) return erreur("configuration invalide : domaine \"" + *autre + "\"");
    if (c.cle_maj.size() != 152) return erreur("configuration invalide : cle de mise a jour");
    if (c.discord_app_id.empty() || c.discord_app_id.find_first_not_of("0123456789") != std::string::npos)
        return erreur("configuration invalide : application Discord");
    return c;
}

}  // namespace pondhaven
