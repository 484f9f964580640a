/*
 * Picks a link out of a launch's arguments, keeps the latest one for the page, and makes a
 * launcher the desktop's default handler for the scheme. Start-up and later launches use the same
 * argument filter and store into the same mutex-guarded link; a later launch also emits an event
 * and shows the main window. Registration writes a launcher file, then runs two desktop tools
 * through an injected runner. When a step fails, its error text goes to a repair that looks for an
 * installed launcher and ends in one diagnostic line.
 */
#include "core/lien_profond.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/entree_bureau.hpp"
#include "common/fichiers.hpp"
#include "common/texte.hpp"
#include "core/gestionnaires_schema.hpp"

extern char** environ;

namespace pondhaven {
namespace {

bool lettre(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool chiffre(char c) { return c >= '0' && c <= '9'; }
char minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A desktop entry larger than this is not read.
constexpr std::size_t kTailleMaxLanceur = 1024 * 1024;

Vide ecrire_fichier(const std::filesystem::path& chemin, std::string_view contenu) {
    if (auto ecrit = ecrire_fichier_atomique(chemin, contenu, 0666); !ecrit)
        return erreur(chemin.string() + " : " + ecrit.erreur());
    return {};
}

// Folds two kinds of failure into one error: a program that could not be started gives the
// runner's cause, and one that ran but did not succeed gives its status, such as "xdg-mime a rendu
// exit status: 3".
Vide commande_reussie(const std::string& programme, const std::vector<std::string>& arguments,
                      const ExecuterCommande& executer) {
    auto statut = executer(programme, arguments);
    if (!statut) return erreur(programme + " : " + statut.erreur());
    if (!statut->reussi) return erreur(programme + " a rendu " + statut->texte);
    return {};
}

}  // namespace

std::optional<std::string> schema_rfc3986(std::string_view texte) {
    for (const char c : texte) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character. The cast lets non-ASCII bytes through, so a link that is not UTF-8 still gets
        // a scheme and can be reported by refus_lien_non_utf8.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    const auto deux_points = texte.find(':');
    // The position 0 test also covers ":" alone, and an empty text has no colon, so texte[0] is
    // read only when it exists.
    if (deux_points == std::string_view::npos || deux_points == 0 || !lettre(texte[0])) return std::nullopt;
    std::string schema;
    for (const char c : texte.substr(0, deux_points)) {
        if (!lettre(c) && !chiffre(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        schema.push_back(minuscule(c));
    }
    return schema;
}

namespace {

// The lone argument when it names a link of the scheme, valid UTF-8 or not.
const std::string* argument_du_schema(const std::vector<std::string>& arguments, const SchemaUrl& schema) {
    if (arguments.size() != 2) return nullptr;
    const auto lu = schema(arguments[1]);
    if (!lu || *lu != schema_liens) return nullptr;
    return &arguments[1];
}

void signaler_refus(const std::vector<std::string>& arguments, const Journal& journal, const SchemaUrl& schema) {
    // An empty journal is accepted; the refusal is then dropped without a trace.
    if (auto ligne = refus_lien_non_utf8(arguments, schema); ligne && journal) journal(*ligne);
}

}  // namespace

std::optional<std::string> lien_des_arguments(const std::vector<std::string>& arguments, const SchemaUrl& schema) {
    const std::string* lien = argument_du_schema(arguments, schema);
    if (lien == nullptr || !est_utf8_valide(*lien)) return std::nullopt;
    return *lien;
}

// Shares argument_du_schema with lien_des_arguments, so arguments that are simply not a link of
// the scheme produce no line; only one with the right scheme and invalid bytes does.
std::optional<std::string> refus_lien_non_utf8(const std::vector<std::string>& arguments, const SchemaUrl& schema) {
    const std::string* lien = argument_du_schema(arguments, schema);
    if (lien == nullptr) return std::nullopt;
    const auto position = premier_octet_invalide(*lien);
    if (position == std::string::npos) return std::nullopt;
    return "[lien] lien ignore : pas en UTF-8 (octet " + std::to_string(position) + ")";
}

void LienCourant::remplacer(std::string lien) {
    std::lock_guard verrou(m_verrou);
    m_lien = std::move(lien);
}

// Returns a copy made under the lock, so the caller's value stays valid while another thread
// replaces the link.
std::optional<std::string> LienCourant::lien() const {
    std::lock_guard verrou(m_verrou);
    return m_lien;
}

Json LienCourant::reponse_get_current() const {
    // The lock is taken and released inside lien(). Locking m_verrou here as well would deadlock,
    // since std::mutex is not recursive.
    const auto courant = lien();
    if (!courant) return nullptr;
    return Json::array({*courant});
}

Json charge_nouveau_lien(const std::string& lien) { return Json::array({lien}); }

void lien_au_demarrage(const std::vector<std::string>& arguments, LienCourant& courant, const Journal& journal,
                       const SchemaUrl& schema) {
    signaler_refus(arguments, journal, schema);
    if (auto lien = lien_des_arguments(arguments, schema)) courant.remplacer(std::move(*lien));
}

void sur_seconde_instance(const std::vector<std::string>& arguments, LienCourant* courant,
                          const ActionsSecondeInstance& actions, const Journal& journal, const SchemaUrl& schema) {
    if (courant != nullptr) {
        signaler_refus(arguments, journal, schema);
        if (auto lien = lien_des_arguments(arguments, schema)) {
            // Stored before the event is emitted, so a page that reacts by asking for the current
            // link already gets this one. The link is copied, not moved, because the event's
            // payload still needs it.
            courant->remplacer(*lien);
            actions.emettre(evenement_nouveau_lien, charge_nouveau_lien(*lien));
        }
    }
    // Reached in every case: no facility, no link, a refused link or an accepted one.
    actions.afficher_principale();
}

Resultat<StatutSortie> executer_commande(const std::string& programme, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The argv type wants non-const pointers. They point into the caller's strings, which stay
    // alive until the function returns, after the wait.
    argv.push_back(const_cast<char*>(programme.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, hence
    // strerror(echec). The child gets this process's environment.
    const int echec = ::posix_spawnp(&pid, programme.c_str(), nullptr, nullptr, argv.data(), environ);
    if (echec != 0) return erreur(std::strerror(echec));
    int statut = 0;
    // A signal handler can interrupt the wait with EINTR; the loop resumes so the child is still
    // reaped and its status read.
    while (::waitpid(pid, &statut, 0) < 0) {
        if (errno != EINTR) return erreur(std::strerror(errno));
    }
    // A child that exits with 3 gives {false, "exit status: 3"}; one killed by signal 9 gives
    // {false, "signal: 9"} below. Both are results, not errors: an error means the program could
    // not be started or waited for.
    if (WIFEXITED(statut))
        return StatutSortie{WEXITSTATUS(statut) == 0, "exit status: " + std::to_string(WEXITSTATUS(statut))};
    if (WIFSIGNALED(statut)) return StatutSortie{false, "signal: " + std::to_string(WTERMSIG(statut))};
    return StatutSortie{false, "statut " + std::to_string(statut)};
}

std::string ligne_exec(const std::filesystem::path& executable) { return argument_exec(executable.string()) + " %u"; }

std::string contenu_lanceur(const Lanceur& lanceur, std::string_view schema) {
    std::string contenu;
    contenu += "[Desktop Entry]\n";
    contenu += "Type=Application\n";
    contenu += "Name=" + lanceur.nom + "\n";
    contenu += "Exec=" + ligne_exec(lanceur.executable) + "\n";
    contenu += "Terminal=false\n";
    contenu += "MimeType=x-scheme-handler/" + std::string(schema) + ";\n";
    contenu += "NoDisplay=true\n";
    return contenu;
}

Vide declarer_schema(std::string_view schema, const Lanceur& lanceur, const LireVariable& env,
                     const ExecuterCommande& executer) {
    // A key file holds text only: a launcher naming a path that is not
    // UTF-8 could not be read back, so none is written.
    if (!exec_representable(lanceur.executable.string())) return erreur("chemin du programme non UTF-8");
    PONDHAVEN_ESSAYER(const auto donnees, dossier_donnees_base(env));
    const auto applications = donnees / "applications";
    std::error_code ec;
    std::filesystem::create_directories(applications, ec);
    if (ec) return erreur(applications.string() + " : " + ec.message());
    // The launcher must be on disk before the tools run: the first indexes this directory and the
    // second refers to the launcher by file name, without its directory. A failure at any step
    // returns at once and leaves earlier steps in place.
    if (auto ecrit = ecrire_fichier(applications / lanceur.nom_fichier, contenu_lanceur(lanceur, schema)); !ecrit)
        return ecrit;
    if (auto fait = commande_reussie("update-desktop-database", {applications.string()}, executer); !fait) return fait;
    return commande_reussie("xdg-mime", {"default", lanceur.nom_fichier, "x-scheme-handler/" + std::string(schema)},
                            executer);
}

std::string reparer_schema(std::string_view erreur_e, const LireVariable& env, const ExecuterCommande& executer) {
    const std::string e(erreur_e);
    const auto non_declare = [&](const std::string& constat) {
        return "[lien] pondhavn:// non declare : " + e + " ; " + constat + "\n";
    };

    auto donnees = dossier_donnees_base(env);
    if (!donnees) return non_declare("dossier des donnees introuvable : " + donnees.erreur());
    const auto applications = *donnees / "applications";

    std::error_code ec;
    // With the error_code form a missing or unreadable directory does not throw; it becomes a
    // diagnostic line.
    std::filesystem::directory_iterator entrees(applications, ec);
    if (ec) return non_declare(applications.string() + " : " + ec.message());

    std::optional<std::string> lanceur;
    for (; entrees != std::filesystem::directory_iterator(); entrees.increment(ec)) {
        if (ec) break;
        const std::string nom = entrees->path().filename().string();
        if (nom.size() < suffixe_lanceur.size() || !nom.ends_with(suffixe_lanceur)) continue;
        // Launchers may be links into a package's own folder; a FIFO or a
        // device under a launcher's name is skipped, not waited for.
        const auto contenu = lire_fichier_ordinaire(entrees->path(), kTailleMaxLanceur, Liens::suivre);
        // The first match in directory order wins, and that order is unspecified. It may be the
        // launcher declarer_schema has just written, when only a later step such as
        // update-desktop-database failed.
        if (contenu && contenu->find(type_mime_liens) != std::string::npos) {
            lanceur = nom;
            break;
        }
    }
    if (!lanceur) return non_declare("aucun lanceur de pondhavn:// dans " + applications.string());

    auto statut = executer("xdg-mime", {"default", *lanceur, std::string(type_mime_liens)});
    if (!statut) return non_declare("xdg-mime : " + statut.erreur());
    if (!statut->reussi) return non_declare("xdg-mime a rendu " + statut->texte);
    // Even a successful repair returns a line, which keeps the original error next to the launcher
    // chosen.
    return "[lien] pondhavn:// declare sans le greffon (" + *lanceur + ") : " + e + "\n";
}

Resultat<Lanceur> lanceur_du_programme(std::string nom_produit, const std::string& identifiant,
                                       const std::function<Resultat<std::string>()>& chemin_programme) {
    PONDHAVEN_ESSAYER(std::string chemin, chemin_programme());
    Lanceur lanceur;
    lanceur.nom = std::move(nom_produit);
    lanceur.executable = std::move(chemin);
    // An identifier "org.exemple" gives "org.exemple-handler.desktop"; reparer_schema looks only
    // at files with this suffix.
    lanceur.nom_fichier = identifiant + std::string(suffixe_lanceur);
    return lanceur;
}

void enregistrer_schemas_du_programme(const std::vector<std::string>& schemas, std::string nom_produit,
                                      const std::string& identifiant, const std::string& genre,
                                      const std::function<Resultat<std::string>()>& chemin_programme,
                                      const LireVariable& env, const ExecuterCommande& executer,
                                      const Journal& journal) {
    // With no scheme configured, the cleanup of old handlers is skipped too.
    if (schemas.empty()) return;
    auto lanceur = lanceur_du_programme(std::move(nom_produit), identifiant, chemin_programme);
    if (!lanceur) {
        journal("[lien] " + lanceur.erreur());
        return;
    }
    // Settled before the cleanup because it is used twice: it is passed to nettoyer_gestionnaires,
    // then decides whether this copy registers its own launcher.
    const bool empaquetee = lanceur_du_paquet(lanceur->executable, genre, env).has_value();
    for (const auto& ligne :
         nettoyer_gestionnaires({lanceur->executable, genre, lanceur->nom_fichier}, empaquetee, env, executer))
        journal(ligne);
    // The package's launcher answers the scheme: nothing of the copy's own
    // goes over it.
    if (empaquetee) return;
    if (auto ligne = enregistrer_schemas(schemas, *lanceur, env, executer)) {
        // The journal ends each line itself.
        if (!ligne->empty() && ligne->back() == '\n') ligne->pop_back();
        journal(*ligne);
    }
}

std::optional<std::string> enregistrer_schemas(const std::vector<std::string>& schemas, const Lanceur& lanceur,
                                               const LireVariable& env, const ExecuterCommande& executer) {
    for (const auto& schema : schemas) {
        // With schemes a, b, c and a failure on b, a stays declared, c is not tried, and the
        // repair's line is returned.
        if (auto fait = declarer_schema(schema, lanceur, env, executer); !fait)
            return reparer_schema(fait.erreur(), env, executer);
    }
    return std::nullopt;
}

}  // namespace pondhaven
