/*
 * Checks what a page sends for a tray icon and turns it into typed options, picks and creates the
 * directory for its image files, and builds the JSON of its events. lire_options_tray is the entry
 * point for arguments: it hands each key to its reader and puts the key's name before any error.
 * In the readers, an error means bad input while an empty optional means null or absent. For
 * directories, verifier_dossier_temporaire judges the text first and preparer_dossier_temporaire
 * then works on the disk, both with the same roots.
 */
#include "core/tray_page.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "common/descripteur.hpp"

namespace pondhaven {
namespace {

// Plain range tests do not depend on the locale, and the bytes of a non-ASCII UTF-8 character fall
// outside all three ranges.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

Resultat<std::string> texte_borne(const Json& valeur, std::string_view quoi) {
    if (!valeur.is_string()) return erreur(std::string(quoi) + " : une chaine attendue");
    std::string texte = valeur.get<std::string>();
    if (texte.size() > kLongueurTexteTray)
        return erreur(std::string(quoi) + " trop long (" + std::to_string(texte.size()) + " octets, au plus " +
                      std::to_string(kLongueurTexteTray) + ")");
    if (texte.find('\0') != std::string::npos) return erreur(std::string(quoi) + " : caractere nul");
    return texte;
}

}  // namespace

Vide verifier_id_tray(std::string_view id) {
    if (id.empty()) return erreur("identifiant d'icone vide");
    if (id.size() > kLongueurIdTray)
        return erreur("identifiant d'icone trop long (au plus " + std::to_string(kLongueurIdTray) + " caracteres)");
    // Since only ASCII passes this loop, the byte length tested above equals the number of
    // characters for every accepted id.
    for (char c : id)
        if (!ascii_alnum(c) && c != '-' && c != '_' && c != '.')
            return erreur("identifiant d'icone invalide : lettres, chiffres, \"-\", \"_\" et \".\" seulement");
    if (id == identifiant_tray) return erreur("identifiant d'icone reserve a l'icone du programme : main");
    return {};
}

// An empty string is a text and comes back as a value; only null or an absent key gives the empty
// optional.
Resultat<std::optional<std::string>> lire_texte_tray(const Json* valeur) {
    if (!valeur || valeur->is_null()) return std::optional<std::string>{};
    PONDHAVEN_ESSAYER(std::string texte, texte_borne(*valeur, "texte"));
    return std::optional<std::string>(std::move(texte));
}

Resultat<std::optional<SourceIcone>> lire_source_icone(const Json* valeur) {
    if (!valeur || valeur->is_null()) return std::optional<SourceIcone>{};
    // `rid` points at the number in both accepted forms, the bare value or the "image" member, so
    // one branch reads them; `valeur` stays on what the page sent.
    const Json* rid = valeur;
    if (valeur->is_object()) {
        if (valeur->size() != 1 || !valeur->contains("image"))
            return erreur("icone : {\"image\": numero}, un numero d'image ou un nom d'icone attendu");
        rid = &valeur->at("image");
    }
    if (rid->is_number()) {
        PONDHAVEN_ESSAYER(Rid numero, lire_rid(rid));
        return std::optional<SourceIcone>(IconeImage{numero});
    }
    // Tests `valeur` and not `rid`: for {"image": "nom"} the inner value is a string, but the
    // whole is an object and must not pass as a theme name.
    if (!valeur->is_string()) return erreur("icone : {\"image\": numero}, un numero d'image ou un nom d'icone attendu");
    const std::string nom = valeur->get<std::string>();
    // The empty test comes first because front() needs at least one character. With the leading
    // dot refused here and "/" refused by the loop below, a name can be neither a path nor "..".
    if (nom.empty() || nom.size() > kLongueurNomIconeTray || nom.front() == '.') return erreur("nom d'icone invalide");
    for (char c : nom)
        if (!ascii_alnum(c) && c != '-' && c != '_' && c != '.' && c != '+') return erreur("nom d'icone invalide");
    return std::optional<SourceIcone>(IconeTheme{nom});
}

// Stops at the first bad entry and returns no partial menu. Separators count toward the entry
// limit, and positions in messages start at 0, so the second entry is "menu, entree 1". An empty
// array gives a menu without entries, which differs from no menu.
Resultat<std::optional<std::vector<EntreeMenu>>> lire_menu_tray(const Json* valeur) {
    if (!valeur || valeur->is_null()) return std::optional<std::vector<EntreeMenu>>{};
    if (!valeur->is_array()) return erreur("menu : une liste d'entrees attendue");
    if (valeur->size() > kEntreesMenuTray)
        return erreur("menu : au plus " + std::to_string(kEntreesMenuTray) + " entrees");
    std::vector<EntreeMenu> entrees;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < valeur->size(); ++i) {
        const Json& e = (*valeur)[i];
        const std::string ou = "menu, entree " + std::to_string(i);
        if (!e.is_object()) return erreur(ou + " : un objet attendu");
        if (auto s = e.find("separator"); s != e.end()) {
            // {"separator": false} is refused like a separator with other keys, so an entry is
            // plainly one kind or the other.
            if (*s != Json(true) || e.size() != 1) return erreur(ou + " : {\"separator\": true} seul attendu");
            entrees.push_back({GenreEntree::Separateur, {}, {}, true});
            continue;
        }
        // An unknown key is an error rather than ignored, so a misspelt "enabled" cannot silently
        // leave the entry active.
        for (const auto& [cle, _] : e.items())
            if (cle != "id" && cle != "text" && cle != "enabled") return erreur(ou + " : cle inconnue " + cle);
        if (!e.contains("id") || !e.contains("text")) return erreur(ou + " : \"id\" et \"text\" requis");
        PONDHAVEN_ESSAYER(std::string id, texte_borne(e.at("id"), ou + ", id"));
        if (id.empty()) return erreur(ou + " : id vide");
        // The set takes a copy of the id, which leaves the original intact for the move at the end
        // of the loop.
        if (!ids.insert(id).second) return erreur(ou + " : id en double : " + id);
        PONDHAVEN_ESSAYER(std::string texte, texte_borne(e.at("text"), ou + ", text"));
        bool actif = true;
        if (auto a = e.find("enabled"); a != e.end()) {
            // A null "enabled" is refused here; only leaving the key out gives the default, true.
            if (!a->is_boolean()) return erreur(ou + ", enabled : un booleen attendu");
            actif = a->get<bool>();
        }
        entrees.push_back({GenreEntree::Element, std::move(id), std::move(texte), actif});
    }
    return std::optional<std::vector<EntreeMenu>>(std::move(entrees));
}

// The JSON type picks the form: a number is a menu resource, an array goes to lire_menu_tray, null
// or absent is no menu. Only the number's form is checked; whether such a menu exists is not
// looked up here.
Resultat<std::optional<SourceMenuTray>> lire_source_menu_tray(const Json* valeur) {
    if (valeur && valeur->is_number()) {
        auto rid = lire_rid(valeur);
        if (!rid) return erreur("menu : un numero de menu (plugin:menu|new) attendu");
        return std::optional<SourceMenuTray>(MenuRessourceTray{*rid});
    }
    if (valeur && !valeur->is_null() && !valeur->is_array())
        return erreur("menu : une liste d'entrees ou un numero de menu (plugin:menu|new) attendu");
    // Only null, absent or an array gets this far, so lire_menu_tray's own test for an array does
    // not fail from here.
    PONDHAVEN_ESSAYER(auto entrees, lire_menu_tray(valeur));
    if (!entrees) return std::optional<SourceMenuTray>{};
    return std::optional<SourceMenuTray>(std::move(*entrees));
}

// Keys are read in a fixed order and the first bad one ends the reading, so a page with several
// mistakes sees only one at a time.
Resultat<OptionsIconeTrayPage> lire_options_tray(const Json& arguments) {
    OptionsIconeTrayPage options;
    if (!arguments.is_object()) return erreur("arguments : un objet attendu");
    // Gives a pointer into `arguments`, without a copy, or null for an absent key, which is the
    // form the readers expect.
    const auto cle = [&](const char* nom) -> const Json* {
        auto it = arguments.find(nom);
        return it == arguments.end() ? nullptr : &*it;
    };
    const auto refus = [](const char* nom, const std::string& cause) {
        return erreur(std::string(nom) + " : " + cause);
    };
    // A null id counts as absent and leaves options.id empty.
    if (const Json* id = cle("id"); id && !id->is_null()) {
        if (!id->is_string()) return refus("id", "une chaine attendue");
        PONDHAVEN_VERIFIER(verifier_id_tray(id->get<std::string>()));
        options.id = id->get<std::string>();
    }
    if (auto icone = lire_source_icone(cle("icon")); !icone)
        return refus("icon", icone.erreur());
    else
        options.icone = std::move(*icone);
    if (auto menu = lire_source_menu_tray(cle("menu")); !menu)
        return refus("menu", menu.erreur());
    else
        options.menu = std::move(*menu);
    if (auto texte = lire_texte_tray(cle("tooltip")); !texte)
        return refus("tooltip", texte.erreur());
    else
        options.infobulle = std::move(*texte);
    if (auto texte = lire_texte_tray(cle("title")); !texte)
        return refus("title", texte.erreur());
    else
        options.titre = std::move(*texte);
    // Null or absent keeps the default of the struct, true.
    if (const Json* clic = cle("showMenuOnLeftClick"); clic && !clic->is_null()) {
        if (!clic->is_boolean()) return refus("showMenuOnLeftClick", "un booleen attendu");
        options.menu_au_clic_gauche = clic->get<bool>();
    }
    return options;
}

std::vector<std::filesystem::path> racines_temporaires_tray(const LireVariable& variables,
                                                            std::string_view identifiant) {
    std::vector<std::filesystem::path> racines;
    // A variable that is unset, empty or relative is passed over, since a relative path would
    // depend on the current directory.
    if (auto runtime = variables("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/')
        racines.push_back(std::filesystem::path(*runtime).lexically_normal() / identifiant);
    // HOME is tried only when XDG_CACHE_HOME cannot be used, so there are at most two roots, the
    // runtime one first.
    if (auto cache = variables("XDG_CACHE_HOME"); cache && !cache->empty() && cache->front() == '/')
        racines.push_back(std::filesystem::path(*cache).lexically_normal() / identifiant);
    else if (auto home = variables("HOME"); home && !home->empty() && home->front() == '/')
        racines.push_back(std::filesystem::path(*home).lexically_normal() / ".cache" / identifiant);
    // An `identifiant` that is empty or ends in a slash leaves a trailing slash on the path. Then
    // parent_path() would only strip that slash instead of going up one level, and
    // preparer_dossier_temporaire relies on it to find the root's parent.
    for (auto& r : racines)
        if (!r.has_filename()) r = r.parent_path();
    return racines;
}

std::optional<std::filesystem::path> dossier_temporaire_tray_defaut(const std::vector<std::filesystem::path>& racines) {
    // front() on an empty vector is undefined, so this test must come first.
    if (racines.empty()) return std::nullopt;
    return racines.front() / kSousDossierIconesTray;
}

namespace {

// The components of an absolute path, without the empty ones that repeated
// or trailing slashes give; nullopt when one is "." or "..".
std::optional<std::vector<std::string>> composants(std::string_view chemin) {
    std::vector<std::string> parties;
    // Starts after the leading slash, which the caller must have ensured. For "/a//b/" the pieces
    // are "a", "", "b" and "", and the result is a, b. The loop may run with debut equal to the
    // size, where substr gives an empty piece.
    std::size_t debut = 1;
    while (debut <= chemin.size()) {
        std::size_t fin = chemin.find('/', debut);
        if (fin == std::string_view::npos) fin = chemin.size();
        std::string_view partie = chemin.substr(debut, fin - debut);
        if (partie == "." || partie == "..") return std::nullopt;
        if (!partie.empty()) parties.emplace_back(partie);
        debut = fin + 1;
    }
    return parties;
}

// The root `dossier` is equal to or below, by components.
const std::filesystem::path* racine_de(const std::filesystem::path& dossier,
                                       const std::vector<std::filesystem::path>& racines) {
    // Comparing whole components keeps /run/app2 from counting as below /run/app, as a plain text
    // prefix would. The result points into `racines` and lasts no longer than that vector.
    auto d = composants(dossier.string());
    if (!d) return nullptr;
    for (const auto& racine : racines) {
        auto r = composants(racine.string());
        // The size test also keeps the index below within `d`.
        if (!r || r->size() > d->size()) continue;
        bool dessous = true;
        for (std::size_t i = 0; i < r->size(); ++i) dessous = dessous && (*r)[i] == (*d)[i];
        if (dessous) return &racine;
    }
    return nullptr;
}

}  // namespace

// Looks only at the text and never at the disk, so the directory need not exist and links are not
// noticed; preparer_dossier_temporaire deals with those.
Resultat<std::filesystem::path> verifier_dossier_temporaire(std::string_view demande,
                                                            const std::vector<std::filesystem::path>& racines) {
    if (demande.empty() || demande.front() != '/') return erreur("dossier temporaire : un chemin absolu attendu");
    if (demande.size() > kLongueurCheminTray) return erreur("dossier temporaire : chemin trop long");
    if (demande.find('\0') != std::string_view::npos) return erreur("dossier temporaire : caractere nul");
    auto parties = composants(demande);
    if (!parties) return erreur("dossier temporaire : \".\" et \"..\" sont refuses");
    // Rebuilt from the components, so "/a//b/" becomes "/a/b".
    std::filesystem::path chemin = "/";
    for (const auto& p : *parties) chemin /= p;
    if (!racine_de(chemin, racines)) {
        std::string permis;
        for (const auto& r : racines) permis += (permis.empty() ? "" : " ou ") + r.string();
        return erreur("dossier temporaire hors des dossiers du programme (" +
                      (permis.empty() ? std::string("aucun") : permis) + ") : " + chemin.string());
    }
    return chemin;
}

// Walks down one component at a time, each opened relative to the descriptor of the one before. A
// directory renamed or replaced higher up during the walk therefore cannot divert the later steps.
// On failure, the directories already created stay.
Vide preparer_dossier_temporaire(const std::filesystem::path& dossier,
                                 const std::vector<std::filesystem::path>& racines) {
    const std::filesystem::path* racine = racine_de(dossier, racines);
    if (!racine) return erreur("dossier temporaire hors des dossiers du programme : " + dossier.string());
    // The root's parent is the system's (XDG_RUNTIME_DIR) or the user's cache
    // base; it is created if missing, and what lies below it is the shell's.
    const std::filesystem::path base = racine->parent_path();
    std::error_code e;
    // The error_code form reports failure as a value instead of throwing. Links are followed in
    // this part, unlike below the base.
    std::filesystem::create_directories(base, e);
    if (e) return erreur("dossier temporaire : " + base.string() + " : " + e.message());
    auto fd = Descripteur::ouvrir(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd) return erreur("dossier temporaire : " + fd.erreur());
    // Both optionals can be read without a test: racine_de returned a root, so neither path has a
    // "." or ".." component, and the base is the start of that root.
    const auto parties_base = composants(base.string())->size();
    const auto parties = *composants(dossier.string());
    // With root /run/user/1000/app and dossier /run/user/1000/app/icones-tray, the base has 3
    // components, so the loop handles index 3, "app", and index 4, "icones-tray".
    for (std::size_t i = parties_base; i < parties.size(); ++i) {
        const std::string& nom = parties[i];
        // EEXIST is accepted because the openat that follows decides whether what is there is a
        // directory.
        if (mkdirat(fd->fd(), nom.c_str(), 0700) != 0 && errno != EEXIST)
            return erreur("dossier temporaire : mkdir " + nom + " : " + std::strerror(errno));
        // O_NOFOLLOW covers only the last component of a path; as `nom` is a single component, no
        // link is followed at this step.
        const int suivant = openat(fd->fd(), nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (suivant < 0)
            return erreur("dossier temporaire : " + nom +
                          " n'est pas un dossier (lien ou fichier) : " + std::strerror(errno));
        Descripteur ouvert(suivant);
        struct stat etat {};
        // Asks the open descriptor and not the name, so the owner checked is that of the very
        // directory the next step works in.
        if (fstat(ouvert.fd(), &etat) != 0 || etat.st_uid != geteuid())
            return erreur("dossier temporaire : " + nom + " n'appartient pas a l'utilisateur");
        *fd = std::move(ouvert);
    }
    return {};
}

// The views are copied into strings, so the payload does not depend on the caller's buffers. The
// caller chooses the "type" text.
Json charge_activation_tray(std::string_view id, Rid rid, std::string_view genre, int x, int y) {
    return Json{{"id", std::string(id)}, {"rid", rid}, {"type", std::string(genre)}, {"x", x}, {"y", y}};
}

// Shares the "type" key with charge_activation_tray, where the fixed value "defilement" marks a
// scroll; "delta" and "orientation" take the place of the position.
Json charge_defilement_tray(std::string_view id, Rid rid, int delta, std::string_view orientation) {
    return Json{{"id", std::string(id)},
                {"rid", rid},
                {"type", "defilement"},
                {"delta", delta},
                {"orientation", std::string(orientation)}};
}

// Carries no "type", as menu choices have an event name of their own, kEvenementMenuTray.
Json charge_menu_tray(std::string_view id, Rid rid, std::string_view element) {
    return Json{{"id", std::string(id)}, {"rid", rid}, {"element", std::string(element)}};
}

}  // namespace pondhaven
