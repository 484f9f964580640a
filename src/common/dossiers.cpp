/*
 * Works out directories from environment variables, asked through the reader the caller passes,
 * with the password database and "user-dirs.dirs" as further sources. The functions before the
 * unnamed namespace each apply their own tests to a variable; those after it that read the
 * environment go through variable_absolue and maison_absolue, which require an absolute UTF-8
 * value. The longest path is that of dossier_utilisateur: it finds the home directory, reads the
 * file and passes its text to lire_dossier_utilisateur, which tries valeur_de_ligne on each line.
 * No state is kept between calls, so a changed variable counts as soon as the reader reports it.
 */
#include "common/dossiers.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "common/chemins.hpp"
#include "common/fichiers.hpp"
#include "common/texte.hpp"

namespace pondhaven {

namespace fs = std::filesystem;

Resultat<fs::path> dossier_donnees_application(const LireVariable& variables, std::string_view identifiant) {
    const auto home = variables("HOME");
    if (!home || !est_utf8_valide(*home)) return erreur("HOME indéfini");
    fs::path base;
    const auto xdg = variables("XDG_DATA_HOME");
    if (xdg && est_utf8_valide(*xdg) && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else {
        base = fs::path(*home) / ".local" / "share";
    }
    // `identifiant` must be a relative name: joining an absolute path with "/" would replace
    // `base` altogether.
    const fs::path dossier = base / identifiant;
    struct stat infos {};
    if (::stat(dossier.c_str(), &infos) != 0) {
        std::error_code code;
        // The error_code overload turns a failure into a returned error instead of an exception,
        // and a directory that appeared since the stat is not an error.
        fs::create_directories(dossier, code);
        if (code) return erreur("mkdir: " + code.message());
    }
    return dossier;
}

Resultat<fs::path> dossier_donnees_base(const LireVariable& variables) {
    // An empty value makes an empty path, which is not absolute, so it falls through to HOME just
    // as a relative one does. Unlike dossier_donnees_application, this asks for HOME only when it
    // is needed and does not test for UTF-8.
    if (const auto xdg = variables("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    const auto home = variables("HOME");
    if (!home || home->empty()) return erreur("HOME indéfini");
    return fs::path(*home) / ".local" / "share";
}

Resultat<fs::path> dossier_config_base(const LireVariable& variables) {
    if (const auto xdg = variables("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    const auto home = variables("HOME");
    if (!home || home->empty()) return erreur("HOME indéfini");
    return fs::path(*home) / ".config";
}

std::vector<fs::path> dossiers_donnees_systeme(const LireVariable& variables) {
    std::vector<fs::path> dossiers;
    if (const auto xdg = variables("XDG_DATA_DIRS")) {
        std::string_view reste = *xdg;
        while (true) {
            const auto fin = reste.find(':');
            const fs::path dossier(std::string(reste.substr(0, fin)));
            // Empty and relative entries are both dropped here: "/a::b:/c" keeps "/a" and "/c". An
            // empty variable yields one empty entry, so the list stays empty and the defaults
            // below apply.
            if (dossier.is_absolute()) dossiers.push_back(dossier);
            if (fin == std::string_view::npos) break;
            reste.remove_prefix(fin + 1);
        }
    }
    if (dossiers.empty()) dossiers = {"/usr/local/share", "/usr/share"};
    return dossiers;
}

std::optional<std::string> dossier_personnel(const LireVariable& variables) {
    if (auto home = variables("HOME"); home && !home->empty()) return home;
    // sysconf returns -1 when the system states no size; 16384 bytes are used then.
    const long taille = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> tampon(taille > 0 ? static_cast<std::size_t>(taille) : 16384);
    passwd entree{};
    passwd* trouve = nullptr;
    // getpwuid_r returns 0 even when the user has no entry and tells so only through a null
    // `trouve`, hence the separate test.
    if (::getpwuid_r(::getuid(), &entree, tampon.data(), tampon.size(), &trouve) != 0 || trouve == nullptr ||
        trouve->pw_dir == nullptr || trouve->pw_dir[0] == '\0')
        return std::nullopt;
    // pw_dir points into `tampon`, which dies with this call, so the text is copied out.
    return std::string(trouve->pw_dir);
}

std::optional<fs::path> dossier_interface(const LireVariable& variables,
                                          const std::function<std::optional<std::string>()>& personnel,
                                          std::string_view identifiant) {
    fs::path base;
    if (const auto xdg = variables("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        base = *xdg;
    } else if (const auto maison = personnel(); maison && !maison->empty()) {
        base = fs::path(*maison) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / identifiant / "interface";
}

std::optional<fs::path> dossier_config_application(const LireVariable& variables, std::string_view identifiant) {
    std::string base;
    if (auto xdg = variables("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = variables("HOME")) {
        // This is text concatenation, not a path join: an empty HOME gives "/.config", where a
        // join would give the relative ".config".
        base = *home + "/.config";
    } else {
        return std::nullopt;
    }
    return fs::path(base) / identifiant;
}

Resultat<fs::path> dossier_demarrage_auto(const LireVariable& variables) {
    const auto home = variables("HOME");
    if (!home || home->empty()) return erreur("HOME indéfini");
    return fs::path(*home) / ".config" / "autostart";
}

std::string dossier_execution_discord(const LireVariable& variables) {
    for (const char* nom : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        // A variable set to an empty value ends the search, so the later names are not tried; the
        // caller gets the same "" as when none is set.
        if (const auto valeur = variables(nom); valeur && est_utf8_valide(*valeur)) return *valeur;
    }
    return {};
}

std::string dossier_execution_icone(const LireVariable& variables) {
    if (auto runtime = variables("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/')
        return *runtime;
    // A relative TMPDIR is accepted here, while dossier_temporaire ignores it.
    if (auto tmp = variables("TMPDIR"); tmp && !tmp->empty()) return *tmp;
    return "/tmp";
}

namespace {

// A variable that names an absolute directory, in UTF-8.
std::optional<fs::path> variable_absolue(const LireVariable& variables, const std::string& nom) {
    const auto valeur = variables(nom);
    // est_absolu is false for empty text, so an empty variable counts as unset.
    if (!valeur || !est_absolu(*valeur) || !est_utf8_valide(*valeur)) return std::nullopt;
    return fs::path(*valeur);
}

// The home directory, when it is absolute and UTF-8.
std::optional<std::string> maison_absolue(const LireVariable& variables) {
    // The password database is consulted only when HOME is unset or empty. A HOME that is relative
    // or not UTF-8 ends in nullopt without trying the database.
    auto maison = dossier_personnel(variables);
    if (!maison || !est_absolu(*maison) || !est_utf8_valide(*maison)) return std::nullopt;
    return maison;
}

std::string_view cle_utilisateur(DossierUtilisateur quel) {
    switch (quel) {
        case DossierUtilisateur::Bureau:
            return "DESKTOP";
        case DossierUtilisateur::Documents:
            return "DOCUMENTS";
        case DossierUtilisateur::Telechargements:
            return "DOWNLOAD";
        case DossierUtilisateur::Images:
            return "PICTURES";
        case DossierUtilisateur::Musique:
            return "MUSIC";
        case DossierUtilisateur::Videos:
            return "VIDEOS";
        case DossierUtilisateur::Public:
            return "PUBLICSHARE";
        case DossierUtilisateur::Modeles:
            return "TEMPLATES";
    }
    return {};
}

bool blanc(char c) { return c == ' ' || c == '\t'; }

// The value of one line XDG_<cle>_DIR="...", or nullopt when the line is
// not one or is not of the accepted form.
std::optional<std::string> valeur_de_ligne(std::string_view ligne, std::string_view cle, std::string_view maison) {
    while (!ligne.empty() && blanc(ligne.front())) ligne.remove_prefix(1);
    const std::string nom = "XDG_" + std::string(cle) + "_DIR";
    if (!ligne.starts_with(nom)) return std::nullopt;
    ligne.remove_prefix(nom.size());
    while (!ligne.empty() && blanc(ligne.front())) ligne.remove_prefix(1);
    // Only blanks may stand between the name and "=", which keeps a longer name such as
    // XDG_MUSIC_DIRS from passing for XDG_MUSIC_DIR.
    if (ligne.empty() || ligne.front() != '=') return std::nullopt;
    ligne.remove_prefix(1);
    while (!ligne.empty() && blanc(ligne.front())) ligne.remove_prefix(1);
    if (ligne.empty() || ligne.front() != '"') return std::nullopt;
    ligne.remove_prefix(1);

    std::string valeur;
    bool ferme = false;
    for (std::size_t i = 0; i < ligne.size(); ++i) {
        char c = ligne[i];
        if (c == '"') {
            ferme = true;
            break;
        }
        // The escaped character is taken before the loop can see it as a closing quote, so \" puts
        // a quote in the value. A lone backslash at the end of the line is kept, but the line is
        // then refused as unclosed.
        if (c == '\\' && i + 1 < ligne.size()) c = ligne[++i];
        // Without the cast, the bytes of a non-ASCII character would be negative where char is
        // signed, and would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        valeur += c;
    }
    if (!ferme || !est_utf8_valide(valeur)) return std::nullopt;
    std::string chemin;
    if (valeur == "$HOME" || valeur.starts_with("$HOME/")) {
        // substr(5) drops "$HOME" and keeps the slash: with `maison` "/home/u", "$HOME/Music"
        // becomes "/home/u/Music". A value such as "$HOMEX/a" fails the test above and is refused
        // as relative.
        chemin = std::string(maison) + valeur.substr(5);
    } else if (est_absolu(valeur)) {
        chemin = valeur;
    } else {
        return std::nullopt;  // relative, or another variable
    }
    // The limit applies after `maison` is put in and before normalising, so a long path is refused
    // even if its ".." names would have shortened it.
    if (chemin.size() > kLongueurMaxChemin) return std::nullopt;
    chemin = normaliser(chemin);
    // normaliser keeps a trailing slash, so "$HOME/" needs this to give the home directory itself;
    // the size test preserves "/".
    if (chemin.size() > 1 && chemin.back() == '/') chemin.pop_back();
    return chemin;
}

}  // namespace

std::optional<fs::path> dossier_maison(const LireVariable& variables) {
    const auto maison = maison_absolue(variables);
    if (!maison) return std::nullopt;
    return fs::path(*maison);
}

std::optional<fs::path> dossier_base_xdg(const LireVariable& variables, const std::string& variable,
                                         std::string_view sous_maison) {
    if (auto dossier = variable_absolue(variables, variable)) return dossier;
    const auto maison = maison_absolue(variables);
    if (!maison) return std::nullopt;
    return fs::path(*maison) / sous_maison;
}

std::optional<fs::path> dossier_execution_xdg(const LireVariable& variables) {
    return variable_absolue(variables, "XDG_RUNTIME_DIR");
}

fs::path dossier_temporaire(const LireVariable& variables) {
    return variable_absolue(variables, "TMPDIR").value_or(fs::path("/tmp"));
}

std::optional<fs::path> lire_dossier_utilisateur(std::string_view texte, DossierUtilisateur quel,
                                                 std::string_view maison) {
    std::optional<fs::path> trouve;
    while (!texte.empty()) {
        const auto fin = texte.find('\n');
        const std::string_view ligne = texte.substr(0, fin);
        // valeur_de_ligne stops reading at the closing quote, so a NUL byte after it would go
        // unnoticed there. Only the line that holds one is skipped.
        if (ligne.find('\0') == std::string_view::npos) {
            // The loop goes on after a match so that a later valid line replaces it; a later
            // invalid line leaves the earlier value in place.
            if (auto valeur = valeur_de_ligne(ligne, cle_utilisateur(quel), maison)) trouve = fs::path(*valeur);
        }
        if (fin == std::string_view::npos) break;
        texte.remove_prefix(fin + 1);
    }
    return trouve;
}

std::optional<fs::path> dossier_utilisateur(const LireVariable& variables, DossierUtilisateur quel) {
    // The home directory is required even if the file would name an absolute directory, because
    // "$HOME" values and the fallbacks depend on it.
    const auto maison = maison_absolue(variables);
    if (!maison) return std::nullopt;
    if (const auto config = dossier_base_xdg(variables, "XDG_CONFIG_HOME", ".config")) {
        const auto texte =
            lire_fichier_ordinaire(*config / "user-dirs.dirs", kTailleMaxDossiersUtilisateur, Liens::suivre);
        // A failed read and a file without a valid line for `quel` both lead to the same fallback
        // below.
        if (texte) {
            if (auto dossier = lire_dossier_utilisateur(*texte, quel, *maison)) return dossier;
        }
    }
    if (quel == DossierUtilisateur::Bureau) return fs::path(*maison) / "Desktop";
    return fs::path(*maison);
}

}  // namespace pondhaven
