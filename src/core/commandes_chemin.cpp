/*
 * Turns path operations and named directories into page commands. A fixed table pairs each
 * directory name with a finder, a closure that computes the path from an environment reader and
 * the application's identifier; the name listing and the resolver both walk that table. The
 * command builder binds each operation to argument readers, checks the path texts, and only then
 * runs the path rule. Failures come back as error texts with the command's name in front.
 */
#include "core/commandes_chemin.hpp"

#include <filesystem>
#include <functional>
#include <utility>

#include "common/chemins.hpp"
#include "common/dossiers.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

using Trouver = std::function<std::optional<fs::path>(const LireVariable&, std::string_view identifiant)>;

// One row of the table. `nom` views a string literal, so it stays valid for the whole run; `sans`
// is read only when `trouver` returns nullopt.
struct DossierPage {
    std::string_view nom;
    const char* sans;  // what is missing when there is none
    Trouver trouver;
};

// Makes a finder for a directory shared by all programs; the identifier is ignored. The closure
// keeps the pointers, not the characters, so callers must pass string literals. With
// "XDG_DATA_HOME", ".local/share" and "fonts" it yields the data directory followed by "fonts".
Trouver base(const char* variable, const char* sous_maison, const char* sous_base = "") {
    return [variable, sous_maison, sous_base](const LireVariable& v, std::string_view) -> std::optional<fs::path> {
        auto dossier = dossier_base_xdg(v, variable, sous_maison);
        // Appending an empty path would add a trailing separator, so the first character is tested
        // before appending.
        if (dossier && *sous_base) *dossier /= sous_base;
        return dossier;
    };
}

// Makes a finder for a directory of this application: base, then identifier, then an optional last
// part. "appLog" gives the state directory, the identifier, then "logs". As with base(), the
// pointers must outlive the closure.
Trouver application(const char* variable, const char* sous_maison, const char* sous_application = "") {
    return [variable, sous_maison, sous_application](const LireVariable& v,
                                                     std::string_view identifiant) -> std::optional<fs::path> {
        auto dossier = dossier_base_xdg(v, variable, sous_maison);
        // Without a base there is nothing to append to; the empty result lets
        // resoudre_dossier_page report the row's `sans` text.
        if (!dossier) return std::nullopt;
        *dossier /= identifiant;
        if (*sous_application) *dossier /= sous_application;
        return dossier;
    };
}

Trouver utilisateur(DossierUtilisateur quel) {
    return [quel](const LireVariable& v, std::string_view) { return dossier_utilisateur(v, quel); };
}

const std::vector<DossierPage>& dossiers_page() {
    constexpr const char* kSansMaison = "HOME indefini";
    // Built once, on the first call, and never changed, so pointers and views into it stay valid.
    // Row order is the order noms_dossiers_page() reports. Some names share a directory on purpose
    // of the table: "appData" and "appLocalData" use the same finder arguments, as do "data" and
    // "localData".
    static const std::vector<DossierPage> dossiers = {
        {"appConfig", kSansMaison, application("XDG_CONFIG_HOME", ".config")},
        {"appData", kSansMaison, application("XDG_DATA_HOME", ".local/share")},
        {"appLocalData", kSansMaison, application("XDG_DATA_HOME", ".local/share")},
        {"appCache", kSansMaison, application("XDG_CACHE_HOME", ".cache")},
        {"appLog", kSansMaison, application("XDG_STATE_HOME", ".local/state", "logs")},
        {"home", kSansMaison, [](const LireVariable& v, std::string_view) { return dossier_maison(v); }},
        {"desktop", kSansMaison, utilisateur(DossierUtilisateur::Bureau)},
        {"documents", kSansMaison, utilisateur(DossierUtilisateur::Documents)},
        {"downloads", kSansMaison, utilisateur(DossierUtilisateur::Telechargements)},
        {"pictures", kSansMaison, utilisateur(DossierUtilisateur::Images)},
        {"music", kSansMaison, utilisateur(DossierUtilisateur::Musique)},
        {"videos", kSansMaison, utilisateur(DossierUtilisateur::Videos)},
        {"public", kSansMaison, utilisateur(DossierUtilisateur::Public)},
        {"templates", kSansMaison, utilisateur(DossierUtilisateur::Modeles)},
        {"cache", kSansMaison, base("XDG_CACHE_HOME", ".cache")},
        {"config", kSansMaison, base("XDG_CONFIG_HOME", ".config")},
        {"data", kSansMaison, base("XDG_DATA_HOME", ".local/share")},
        {"localData", kSansMaison, base("XDG_DATA_HOME", ".local/share")},
        {"runtime", "XDG_RUNTIME_DIR indefini",
         [](const LireVariable& v, std::string_view) { return dossier_execution_xdg(v); }},
        {"temp", "",
         [](const LireVariable& v, std::string_view) -> std::optional<fs::path> { return dossier_temporaire(v); }},
        {"fonts", kSansMaison, base("XDG_DATA_HOME", ".local/share", "fonts")},
        {"executables", kSansMaison, base("XDG_BIN_HOME", ".local/bin")},
    };
    return dossiers;
}

// Exact, case-sensitive match; null for an unknown name. The pointer aims into the static table
// and is not owned by the caller.
const DossierPage* trouver_dossier(std::string_view nom) {
    for (const auto& d : dossiers_page())
        if (d.nom == nom) return &d;
    return nullptr;
}

// A path text, bounded before any rule sees it.
ArgumentType<std::string> arg_chemin(std::string cle) {
    // Only the JSON type is tested here; the handlers that treat the text as a path pass it to
    // verifier_chemin themselves. A null pointer gets the same error as a value of another type.
    return {std::move(cle), [](const Json* valeur) -> Resultat<std::string> {
                if (valeur && valeur->is_string()) return valeur->get<std::string>();
                return erreur("une chaine");
            }};
}

// An array of path texts.
ArgumentType<std::vector<std::string>> arg_parties(std::string cle) {
    // One element that is not a string fails the whole array, so a rule never gets a partial list.
    // An empty array is accepted and gives an empty vector.
    return {std::move(cle), [](const Json* valeur) -> Resultat<std::vector<std::string>> {
                if (!valeur || !valeur->is_array()) return erreur("un tableau de chaines");
                std::vector<std::string> parties;
                for (const Json& partie : *valeur) {
                    if (!partie.is_string()) return erreur("un tableau de chaines");
                    parties.push_back(partie.get<std::string>());
                }
                return parties;
            }};
}

// The command's name before its own error text, as the page sees it.
Resultat<Json> ou_erreur(std::string_view commande, const Vide& verification, const std::function<Json()>& corps) {
    if (!verification) return erreur(std::string(commande) + " : " + verification.erreur());
    return corps();
}

}  // namespace

std::vector<std::string_view> noms_dossiers_page() {
    std::vector<std::string_view> noms;
    for (const auto& d : dossiers_page()) noms.push_back(d.nom);
    return noms;
}

Resultat<std::string> resoudre_dossier_page(const LireVariable& variables, std::string_view identifiant,
                                            std::string_view nom) {
    const DossierPage* dossier = trouver_dossier(nom);
    // The unknown name comes from the caller and may be long, so the message quotes at most its
    // first 64 bytes. The next error can quote the name whole, since it then equals a table entry.
    if (!dossier) return erreur("dossier inconnu : " + std::string(nom.substr(0, 64)));
    const auto trouve = dossier->trouver(variables, identifiant);
    // For example, "runtime" without its variable gives "pas de dossier runtime : XDG_RUNTIME_DIR
    // indefini".
    if (!trouve) return erreur("pas de dossier " + std::string(nom) + " : " + dossier->sans);
    return trouve->string();
}

std::vector<Commande> commandes_chemin(const ContexteShell& contexte) {
    const auto sync = ModeCommande::Sync;
    std::vector<Commande> c;
    // Registers a command that takes one path. "dirname" becomes "plugin:path|dirname", and its
    // errors start with "path|dirname : ". The helper refers to `c` and lives only in this
    // function, while the handler it stores outlives it and so holds copies of the name and the
    // rule.
    auto un_chemin = [&c](const char* nom, std::function<Json(const std::string&)> regle) {
        const std::string commande = std::string("path|") + nom;
        c.push_back(lier(std::string("plugin:") + commande, sync, etats(), arguments(arg_chemin("path")),
                         [commande, regle](const ContexteAppel&, std::string chemin) -> Resultat<Json> {
                             return ou_erreur(commande, verifier_chemin(chemin), [&] { return regle(chemin); });
                         }));
    };
    un_chemin("dirname", [](const std::string& p) { return Json(dossier_parent(p)); });
    un_chemin("extname", [](const std::string& p) { return Json(extension(p)); });
    un_chemin("is_absolute", [](const std::string& p) { return Json(est_absolu(p)); });
    un_chemin("normalize", [](const std::string& p) { return Json(normaliser(p)); });
    c.push_back(lier("plugin:path|basename", sync, etats(), arguments(arg_chemin("path"), arg_chaine_ou_null("ext")),
                     [](const ContexteAppel&, std::string chemin, std::optional<std::string> suffixe) {
                         Vide verifie = verifier_chemin(chemin);
                         // The suffix is checked only once the path has passed, so when both are
                         // bad the path's error is the one reported.
                         if (verifie && suffixe) verifie = verifier_chemin(*suffixe);
                         return ou_erreur("path|basename", verifie,
                                          [&] { return Json(nom_de_base(chemin, suffixe.value_or(""))); });
                     }));
    c.push_back(lier("plugin:path|join", sync, etats(), arguments(arg_parties("paths")),
                     [](const ContexteAppel&, std::vector<std::string> parties) {
                         return ou_erreur("path|join", verifier_parties(parties),
                                          [&] { return Json(joindre(parties)); });
                     }));
    c.push_back(lier("plugin:path|resolve", sync, etats(), arguments(arg_parties("paths")),
                     [](const ContexteAppel&, std::vector<std::string> parties) {
                         return ou_erreur("path|resolve", verifier_parties(parties),
                                          [&] { return Json(resoudre(parties)); });
                     }));
    // The handler runs after this function has returned, so it holds its own copies of the
    // environment reader and the identifier instead of a reference to `contexte`.
    c.push_back(lier("plugin:path|resolve_directory", sync, etats(),
                     arguments(arg_chemin("directory"), arg_chaine_ou_null("path")),
                     [variables = contexte.variables, identifiant = contexte.identifiant](
                         const ContexteAppel&, std::string nom, std::optional<std::string> relatif) -> Resultat<Json> {
                         const std::string commande = "path|resolve_directory";
                         if (relatif) {
                             // Checked before the directory is looked up, so a bad relative text
                             // fails without any environment read.
                             if (auto v = verifier_chemin(*relatif); !v) return erreur(commande + " : " + v.erreur());
                         }
                         auto dossier = resoudre_dossier_page(variables, identifiant, nom);
                         if (!dossier) return erreur(commande + " : " + dossier.erreur());
                         if (!relatif) return Json(*dossier);
                         auto sous = sous_dossier(*dossier, *relatif);
                         if (!sous) return erreur(commande + " : " + sous.erreur());
                         // The combined text is checked again: its two parts passing separately
                         // says nothing about the length or content of the whole.
                         if (auto v = verifier_chemin(*sous); !v) return erreur(commande + " : " + v.erreur());
                         return Json(*sous);
                     }));
    return c;
}

}  // namespace pondhaven
