/*
 * Finds the desktop launchers that answer for the program's link scheme and clears out stale
 * per-user ones. Lookups go from a launcher id to a file, from the file's Exec to a program, and
 * from the program to an executable on disk; a launcher or default is stale when that chain breaks
 * at a known point. Cleaning first deletes launchers, then refreshes the desktop database, then
 * edits the lists of defaults, in that order because the last step looks launchers up again.
 * Failures become log lines and do not stop the remaining work.
 */
#include "core/gestionnaires_schema.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/dossiers.hpp"
#include "common/entree_bureau.hpp"
#include "common/fichiers.hpp"
#include "common/texte.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

// A desktop entry or a list of defaults larger than this is not read.
constexpr std::size_t kTailleMaxEntree = 1024 * 1024;
// Files looked at in one folder of launchers, and folders deep for an id.
constexpr std::size_t kEntreesMaxDossier = 10000;
// The count starts at 0 in the folder itself, so a file up to eight folders down can still be
// found.
constexpr int kProfondeurMaxId = 8;

// The regular-file test is needed because X_OK on a directory only means it can be entered.
// Symbolic links are followed, so a link to a program counts.
bool executable_ordinaire(const fs::path& chemin) {
    std::error_code ec;
    return fs::is_regular_file(chemin, ec) && ::access(chemin.c_str(), X_OK) == 0;
}

// A dash in an id may stand for a subfolder. For "a-b-c.desktop" it tries that file, then
// "a/b-c.desktop", then "a/b/c.desktop", then "a-b/c.desktop", entering only folders that exist.
std::optional<fs::path> dans_le_dossier(const fs::path& dossier, std::string_view id, int profondeur) {
    std::error_code ec;
    if (fs::is_regular_file(dossier / std::string(id), ec)) return dossier / std::string(id);
    if (profondeur >= kProfondeurMaxId) return std::nullopt;
    for (std::size_t tiret = id.find('-'); tiret != std::string_view::npos; tiret = id.find('-', tiret + 1)) {
        const std::string prefixe(id.substr(0, tiret));
        // An empty prefix or "." would search the same folder again, and ".." would leave the
        // folder of launchers.
        if (prefixe.empty() || prefixe == "." || prefixe == "..") continue;
        if (!fs::is_directory(dossier / prefixe, ec)) continue;
        // A miss in this subfolder does not end the search; the next dash gives a longer prefix to
        // try.
        if (auto trouve = dans_le_dossier(dossier / prefixe, id.substr(tiret + 1), profondeur + 1)) return trouve;
    }
    return std::nullopt;
}

// The program an entry's Exec names, and where it is when it is anywhere.
struct ExecLu {
    std::optional<std::string> programme;  // nullopt: no Exec that can be read
    std::optional<fs::path> trouve;
};
// Three outcomes matter to callers: no program could be read, a program was read but is not on
// disk, or both are known. Only the second one marks a launcher as stale.
ExecLu lire_exec(std::string_view contenu, const LireVariable& env) {
    ExecLu lu;
    const auto exec = valeur_entree(contenu, "Exec");
    if (!exec) return lu;
    lu.programme = programme_exec(*exec);
    if (lu.programme) lu.trouve = programme_trouve(*lu.programme, env);
    return lu;
}

bool declare_le_schema(std::string_view contenu) {
    const auto types = valeur_entree(contenu, "MimeType");
    if (!types) return false;
    // Compares whole list elements, so a type that merely contains the scheme's type does not
    // match.
    for (const auto& type : elements_liste(*types))
        if (type == type_mime_liens) return true;
    return false;
}

// Whether the launcher of a per-user default leads nowhere: it is in no
// folder of launchers, or its program is gone. A launcher that cannot be
// read, or without an Exec to read, is given the benefit of the doubt.
bool defaut_perime(const std::string& id, const LireVariable& env) {
    const auto chemin = chercher_lanceur(id, env);
    if (!chemin) return true;
    const auto contenu = lire_fichier_ordinaire(*chemin, kTailleMaxEntree, Liens::suivre);
    if (!contenu) return false;
    const auto lu = lire_exec(*contenu, env);
    // Stale only when a program was named and could not be found.
    return lu.programme && !lu.trouve;
}

std::string joindre(const std::vector<std::string>& elements, std::string_view separateur) {
    std::string texte;
    for (const auto& e : elements) {
        // The separator depends on the text so far, not on the position, so empty leading elements
        // add none.
        if (!texte.empty()) texte += separateur;
        texte += e;
    }
    return texte;
}

}  // namespace

// Locates a program the way a launcher would name it. With a slash it must be an absolute path to
// an executable, since a relative one would depend on the working directory; without a slash it is
// looked up in PATH, first match first.
std::optional<fs::path> programme_trouve(const std::string& programme, const LireVariable& env) {
    if (programme.empty()) return std::nullopt;
    if (programme.find('/') != std::string::npos) {
        const fs::path chemin(programme);
        if (!chemin.is_absolute() || !executable_ordinaire(chemin)) return std::nullopt;
        return chemin;
    }
    const std::string chemins = env("PATH").value_or("/bin:/usr/bin");
    // A view into `chemins`, which must therefore stay alive and unchanged through the loop.
    std::string_view reste = chemins;
    while (true) {
        const auto fin = reste.find(':');
        const fs::path dossier(std::string(reste.substr(0, fin)));
        // Empty and relative PATH parts are skipped. In "/opt/bin::/usr/bin" the middle part is
        // empty, so only the first and last folders are tried.
        if (dossier.is_absolute() && executable_ordinaire(dossier / programme)) return dossier / programme;
        if (fin == std::string_view::npos) break;
        reste.remove_prefix(fin + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> chercher_lanceur(std::string_view id, const LireVariable& env) {
    // An id names a file in a folder of launchers, never a path.
    if (id.empty() || id.find('/') != std::string_view::npos || id == "." || id == "..") return std::nullopt;
    // The user's folder comes before the system ones, so a per-user launcher hides a system
    // launcher with the same id.
    std::vector<fs::path> dossiers;
    if (auto donnees = dossier_donnees_base(env)) dossiers.push_back(*donnees / "applications");
    for (const auto& systeme : dossiers_donnees_systeme(env)) dossiers.push_back(systeme / "applications");
    for (const auto& dossier : dossiers)
        if (auto trouve = dans_le_dossier(dossier, id, 0)) return trouve;
    return std::nullopt;
}

// Finds the system launcher whose Exec leads to this very executable, or nullopt. The genre
// "appimage" is answered at once, without a scan.
std::optional<fs::path> lanceur_du_paquet(const fs::path& executable, std::string_view genre, const LireVariable& env) {
    if (genre == "appimage") return std::nullopt;
    for (const auto& systeme : dossiers_donnees_systeme(env)) {
        std::error_code ec;
        fs::directory_iterator entrees(systeme / "applications", ec);
        std::size_t vues = 0;
        // The limit counts every entry, not just launchers. An error while opening or advancing
        // ends this folder only, and the next one is still scanned.
        for (; !ec && entrees != fs::directory_iterator() && vues < kEntreesMaxDossier; entrees.increment(ec), ++vues) {
            const auto& chemin = entrees->path();
            if (chemin.extension() != ".desktop") continue;
            const auto contenu = lire_fichier_ordinaire(chemin, kTailleMaxEntree, Liens::suivre);
            if (!contenu || !declare_le_schema(*contenu)) continue;
            const auto lu = lire_exec(*contenu, env);
            std::error_code different;
            // Compares the files themselves rather than their paths, so the same program reached
            // through a linked folder still matches. An error counts as different.
            if (lu.trouve && fs::equivalent(*lu.trouve, executable, different)) return chemin;
        }
    }
    return std::nullopt;
}

// Copies the list line by line, rewriting only the lines of `type_mime` in the defaults section
// that lose an id. If a.desktop is to go, "t=a.desktop;b.desktop;" becomes "t=b.desktop;". Removed
// ids are appended to `retires`; nullopt means nothing changed, so the caller has nothing to
// write.
std::optional<std::string> retirer_defauts(std::string_view contenu, std::string_view type_mime,
                                           const std::function<bool(const std::string& id)>& a_retirer,
                                           std::vector<std::string>& retires) {
    std::string sortie;
    bool change = false;
    bool defauts = false;
    while (!contenu.empty()) {
        const auto fin = contenu.find('\n');
        // The line keeps its newline, so untouched lines are copied byte for byte and a last line
        // without one stays that way.
        const std::string_view ligne = contenu.substr(0, fin == std::string_view::npos ? contenu.size() : fin + 1);
        contenu.remove_prefix(ligne.size());
        const std::string_view texte =
            sans_blancs(ligne.substr(0, ligne.ends_with('\n') ? ligne.size() - 1 : ligne.size()));
        // Any other section header switches the flag off, which leaves the same key in other
        // sections alone.
        if (texte.starts_with('[')) defauts = texte == "[Default Applications]";
        const auto egal = texte.find('=');
        if (!defauts || egal == std::string_view::npos || sans_blancs(texte.substr(0, egal)) != type_mime) {
            sortie += ligne;
            continue;
        }
        const std::string_view valeur = sans_blancs(texte.substr(egal + 1));
        std::vector<std::string> gardes;
        bool retire = false;
        for (auto& id : elements_liste(valeur)) {
            if (a_retirer(id)) {
                retires.push_back(id);
                retire = true;
            } else {
                gardes.push_back(std::move(id));
            }
        }
        if (!retire) {
            sortie += ligne;
            continue;
        }
        change = true;
        // With no handler left the whole line is dropped rather than kept with an empty value.
        if (gardes.empty()) continue;
        // The final semicolon and newline follow the old line; blanks around the equals sign are
        // not kept.
        sortie += std::string(type_mime) + "=" + joindre(gardes, ";") + (valeur.ends_with(';') ? ";" : "") +
                  (ligne.ends_with('\n') ? "\n" : "");
    }
    if (!change) return std::nullopt;
    return sortie;
}

std::vector<fs::path> listes_defauts_utilisateur(const LireVariable& env) {
    std::vector<fs::path> listes;
    if (auto config = dossier_config_base(env)) listes.push_back(*config / "mimeapps.list");
    if (auto donnees = dossier_donnees_base(env)) listes.push_back(*donnees / "applications" / "mimeapps.list");
    return listes;
}

// Returns the log lines of what was removed or failed; empty when there was nothing to do.
// `empaquetee` also retires the launcher named by `copie`, even if its program still exists.
std::vector<std::string> nettoyer_gestionnaires(const CopieDuProgramme& copie, bool empaquetee, const LireVariable& env,
                                                const ExecuterCommande& executer) {
    std::vector<std::string> lignes;
    const auto donnees = dossier_donnees_base(env);
    // Without a data directory the function stops here, so the lists of defaults are not touched
    // either.
    if (!donnees) return lignes;
    const auto applications = *donnees / "applications";

    // The per-user launchers of the scheme ("-handler.desktop", as the
    // copies write them): those whose program is gone, and for a packaged
    // copy the one the copies of the program write.
    std::vector<std::pair<fs::path, std::string>> a_effacer;
    std::error_code ec;
    fs::directory_iterator entrees(applications, ec);
    std::size_t vues = 0;
    for (; !ec && entrees != fs::directory_iterator() && vues < kEntreesMaxDossier; entrees.increment(ec), ++vues) {
        const auto& chemin = entrees->path();
        const std::string nom = chemin.filename().string();
        if (!nom.ends_with(suffixe_lanceur)) continue;
        // Decided by name alone, before the file is read, so this launcher goes whatever its
        // content.
        if (empaquetee && nom == copie.nom_lanceur) {
            a_effacer.emplace_back(chemin, "le programme installe repond par son propre lanceur");
            continue;
        }
        // A launcher whose content cannot be obtained, or that does not declare the scheme, is
        // left in place.
        const auto contenu = lire_fichier_ordinaire(chemin, kTailleMaxEntree, Liens::refuser);
        if (!contenu || !declare_le_schema(*contenu)) continue;
        const auto lu = lire_exec(*contenu, env);
        if (lu.programme && !lu.trouve) a_effacer.emplace_back(chemin, "programme absent : " + *lu.programme);
    }
    bool efface = false;
    // Deletion waits until the scan is over, so the folder is not changed by this code while it is
    // being iterated.
    for (const auto& [chemin, raison] : a_effacer) {
        // ENOENT counts as success because the file is gone, which was the goal. Any other error
        // is logged and the next file is tried.
        if (::unlink(chemin.c_str()) != 0 && errno != ENOENT) {
            lignes.push_back("[lien] " + chemin.string() + " : " + std::strerror(errno));
            continue;
        }
        efface = true;
        lignes.push_back("[lien] lanceur retire : " + chemin.string() + " (" + raison + ")");
    }
    if (efface) {
        auto fait = executer("update-desktop-database", {applications.string()});
        if (!fait)
            lignes.push_back("[lien] update-desktop-database : " + fait.erreur());
        else if (!fait->reussi)
            lignes.push_back("[lien] update-desktop-database a rendu " + fait->texte);
    }

    // The per-user defaults of the scheme.
    const auto a_retirer = [&](const std::string& id) {
        // Runs after the launchers were deleted: a default naming one of them is no longer found
        // in the user's folder and becomes stale, unless a system launcher has the same id. The
        // packaged case is tested by name first, so such a system launcher does not save it.
        return (empaquetee && id == copie.nom_lanceur) || defaut_perime(id, env);
    };
    for (const auto& liste : listes_defauts_utilisateur(env)) {
        struct stat infos {};
        // lstat describes the link itself, which the S_ISLNK test below relies on; stat would
        // describe its target. A missing list is simply skipped.
        if (::lstat(liste.c_str(), &infos) != 0) continue;
        const auto contenu = lire_fichier_ordinaire(liste, kTailleMaxEntree, Liens::suivre);
        if (!contenu) continue;
        std::vector<std::string> retires;
        const auto nouveau = retirer_defauts(*contenu, type_mime_liens, a_retirer, retires);
        if (!nouveau) continue;
        // A list that is a link stays as it is: it is not the shell's to replace.
        if (S_ISLNK(infos.st_mode)) {
            lignes.push_back("[lien] " + liste.string() + " : lien symbolique laisse tel quel, gestionnaire perime " +
                             joindre(retires, ", "));
            continue;
        }
        // The mask drops the file-type bits from the mode and passes on the list's own
        // permissions, so replacing the file does not alter who can read it.
        if (auto ecrit = ecrire_fichier_atomique(liste, *nouveau, infos.st_mode & 07777); !ecrit) {
            lignes.push_back("[lien] " + liste.string() + " : " + ecrit.erreur());
            continue;
        }
        lignes.push_back("[lien] gestionnaire par defaut de pondhavn:// retire : " + joindre(retires, ", ") + " (" +
                         liste.string() + ")");
    }
    return lignes;
}

}  // namespace pondhaven
