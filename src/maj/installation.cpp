// Installing a verified update package by package kind: deb and rpm through
// the system's package manager with administrator rights, an AppImage (or a
// gzip-compressed tar archive holding one) in place of the running one.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/descripteur.hpp"
#include "common/fichiers.hpp"
#include "common/sha256.hpp"
#include "common/texte.hpp"
#include "maj/composant_linux.hpp"
#include "maj/genre_paquet.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagieDeb = "!<arch>\ndebian-binary";
constexpr std::string_view kMagieRpm = "\xED\xAB\xEE\xDB";
constexpr std::string_view kMagieElf =
    "\x7F"
    "ELF";
constexpr std::string_view kMagieGzip = "\x1F\x8B\x08";

constexpr std::string_view kAuthentification = "Authentication failed or was cancelled";
constexpr std::string_view kPasAppImage = "the update is neither an AppImage nor a compressed AppImage";
constexpr std::string_view kAbsenteDeLArchive = "binary for the current target not found in the archive";
constexpr std::string_view kDossierTemporaire = "failed to create temporary directory";
constexpr std::string_view kTexteMotDePasse = "Enter your password to install the update:";
constexpr std::string_view kPaquetChange =
    "le paquet a change sur le disque avant son installation, rien n'est installe";

// The user may take a while in front of a password dialog; an installer
// that runs longer than this is stuck.
constexpr Duree kDelaiDialogue{10 * 60 * 1000};
constexpr Duree kDelaiInstalleur{30 * 60 * 1000};

// Bounds on a compressed AppImage: the entries' sizes together (every byte
// of a skipped entry is still inflated) and their number.
constexpr std::uint64_t kTailleDeplieeMax = std::uint64_t{4} << 30;
constexpr std::uint64_t kEntreesMax = 100'000;

// pkexec's own exit statuses: the user dismissed the dialog; no
// authorisation could be obtained (no authentication agent, or the policy
// says no), in which case sudo is tried instead.
constexpr int kPkexecAnnule = 126;
constexpr int kPkexecImpossible = 127;

// What runs as root. The unprivileged shell cannot keep another process of
// the same user from replacing the package file it wrote while the password
// dialog is up, so the privileged step copies the file into a directory
// only root can reach, checks the copy's SHA-256 against the digest of the
// verified bytes, and installs the copy. Every program is named by absolute
// path; the values come in as positional parameters, never as script text:
// $1 digest, $2 the package file, $3 the installer, $4 its option, $5 the
// extension.
constexpr std::string_view kEtapePrivilegiee =
    "umask 077\n"
    "dossier=$(/usr/bin/mktemp -d /tmp/pondhaven-paquet.XXXXXXXXXX) || exit 70\n"
    "trap '/usr/bin/rm -rf -- \"$dossier\"' EXIT\n"
    "copie=\"$dossier/package.$5\"\n"
    "/usr/bin/cp -- \"$2\" \"$copie\" || exit 71\n"
    "lu=$(/usr/bin/sha256sum -- \"$copie\") || exit 71\n"
    "[ \"${lu%% *}\" = \"$1\" ] || exit 72\n"
    "\"$3\" \"$4\" \"$copie\" || exit 73\n";
// The privileged step's own exit status when the copy is not what was
// verified.
constexpr int kStatutPaquetChange = 72;

std::string texte_systeme(int numero) { return std::strerror(numero); }

fs::path dossier_temporaire_systeme(const LireVariable& environnement) {
    if (environnement) {
        if (auto tmpdir = environnement("TMPDIR"); tmpdir && fs::path(*tmpdir).is_absolute()) return *tmpdir;
    }
    return "/tmp";
}

// A fresh directory of our own (mode 0700) under `base`.
std::optional<fs::path> creer_dossier(const fs::path& base) {
    std::string modele = (base / ".pondhaven-maj-XXXXXX").string();
    if (::mkdtemp(modele.data()) == nullptr) return std::nullopt;
    return fs::path(modele);
}

void effacer_dossier(const fs::path& dossier) {
    std::error_code ec;
    fs::remove_all(dossier, ec);
}

// ---- deb and rpm ----

std::string premiere_ligne(std::string texte) {
    if (const std::size_t fin = texte.find('\n'); fin != std::string::npos) texte.resize(fin);
    return texte;
}

// The password the user types in a graphical dialog; no value when the
// dialog was refused, cancelled or is missing.
std::optional<std::string> demander_mot_de_passe(const OutilsInstallation& outils, ExecuteurProcessus& executeur) {
    auto zenity = executeur.executer(
        {outils.zenity, "--password", "--title=Authentication Required", "--text=" + std::string(kTexteMotDePasse)}, "",
        kDelaiDialogue);
    if (zenity) return zenity->reussi() ? std::optional(premiere_ligne(std::move(zenity->sortie))) : std::nullopt;
    if (!zenity.erreur().starts_with("introuvable : ")) return std::nullopt;
    auto kdialog =
        executeur.executer({outils.kdialog, "--password", std::string(kTexteMotDePasse)}, "", kDelaiDialogue);
    if (kdialog && kdialog->reussi()) return premiere_ligne(std::move(kdialog->sortie));
    return std::nullopt;
}

// The failure of a privileged step that ran and ended with `fin`.
Vide issue_etape(const Resultat<FinProcessus>& fin, std::string_view echec_installeur) {
    if (fin && fin->reussi()) return {};
    if (fin && fin->statut == kStatutPaquetChange) return erreur(std::string(kPaquetChange));
    return erreur(std::string(echec_installeur));
}

// Runs the privileged step as the administrator: through pkexec; through
// "sudo -S" with a password asked graphically only when pkexec cannot be
// used at all (not installed, no authentication agent). A cancelled dialog
// or a failed installer is the end of it: the user is not asked twice.
Vide executer_avec_droits(const std::vector<std::string>& etape, std::string_view echec_installeur,
                          const OutilsInstallation& outils, ExecuteurProcessus& executeur) {
    std::vector<std::string> argv = {outils.pkexec};
    argv.insert(argv.end(), etape.begin(), etape.end());
    auto pkexec = executeur.executer(argv, "", kDelaiInstalleur);
    const bool pkexec_inutilisable =
        pkexec ? pkexec->statut == kPkexecImpossible : pkexec.erreur().starts_with("introuvable : ");
    if (!pkexec_inutilisable) {
        if (pkexec && pkexec->statut == kPkexecAnnule) return erreur(std::string(kAuthentification));
        return issue_etape(pkexec, echec_installeur);
    }

    auto mot_de_passe = demander_mot_de_passe(outils, executeur);
    if (!mot_de_passe) return erreur(std::string(kAuthentification));
    argv = {outils.sudo, "-S"};
    argv.insert(argv.end(), etape.begin(), etape.end());
    std::string entree = std::move(*mot_de_passe) + "\n";
    auto sudo = executeur.executer(argv, entree, kDelaiInstalleur);
    std::fill(entree.begin(), entree.end(), '\0');
    return issue_etape(sudo, echec_installeur);
}

Vide installer_par_gestionnaire(const std::string& octets, std::string_view extension, const std::string& installeur,
                                const std::string& option, std::string_view echec_installeur,
                                const OutilsInstallation& outils, ExecuteurProcessus& executeur,
                                const LireVariable& environnement) {
    const auto dossier = creer_dossier(dossier_temporaire_systeme(environnement));
    if (!dossier) return erreur(std::string(kDossierTemporaire));
    const fs::path fichier = *dossier / ("package." + std::string(extension));
    Vide resultat = ecrire_fichier_atomique(fichier, octets, 0644);
    if (!resultat) resultat = erreur(fichier.string() + " : " + resultat.erreur());
    if (resultat) {
        const std::vector<std::string> etape = {
            outils.sh,  "-c",   std::string(kEtapePrivilegiee), "sh", hexadecimal(sha256(octets)), fichier.string(),
            installeur, option, std::string(extension)};
        resultat = executer_avec_droits(etape, echec_installeur, outils, executeur);
    }
    effacer_dossier(*dossier);
    return resultat;
}

// ---- AppImage ----

struct LiberationArchive {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string message_archive(archive* a) {
    const char* texte = archive_error_string(a);
    return std::string("archive : ") + (texte != nullptr ? texte : "erreur inconnue");
}

bool est_appimage(const char* chemin) {
    if (chemin == nullptr) return false;
    return fs::path(chemin).extension() == ".AppImage";
}

// Writes on `fd` the first regular file of the gzip-compressed tar archive
// `octets` whose name has the extension "AppImage", in whatever directory of
// the archive it is. `ecriture_en_echec` tells a failed write from an
// archive that is refused.
Vide extraire_appimage(std::string_view octets, const Descripteur& fd, bool& ecriture_en_echec) {
    std::unique_ptr<archive, LiberationArchive> a(archive_read_new());
    if (!a) return erreur("archive : memoire insuffisante");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), octets.data(), octets.size()) != ARCHIVE_OK)
        return erreur(message_archive(a.get()));
    std::uint64_t total = 0;
    for (std::uint64_t n = 0;; ++n) {
        if (n >= kEntreesMax) return erreur("archive : trop d'entrees");
        archive_entry* entree = nullptr;
        const int r = archive_read_next_header(a.get(), &entree);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return erreur(message_archive(a.get()));
        const la_int64_t taille = archive_entry_size(entree);
        total += taille > 0 ? static_cast<std::uint64_t>(taille) : 0;
        if (total > kTailleDeplieeMax) return erreur("archive trop grosse une fois depliee");
        if (archive_entry_filetype(entree) != AE_IFREG || archive_entry_hardlink(entree) != nullptr) continue;
        if (!est_appimage(archive_entry_pathname(entree))) continue;
        auto tampon = std::make_unique<char[]>(std::size_t{1} << 20);
        while (true) {
            const la_ssize_t lu = archive_read_data(a.get(), tampon.get(), std::size_t{1} << 20);
            if (lu < 0) return erreur(message_archive(a.get()));
            if (lu == 0) return {};
            if (auto ecrit = fd.ecrire_tout(std::string_view(tampon.get(), static_cast<std::size_t>(lu))); !ecrit) {
                ecriture_en_echec = true;
                return ecrit;
            }
        }
    }
    return erreur(std::string(kAbsenteDeLArchive));
}

// The directory the kernel reaches for `chemin`'s parent, links and ".."
// resolved in the kernel's order, with `chemin`'s last name: the file the
// install replaces is the one the user runs, not the one the text names
// once ".." is folded away.
Resultat<fs::path> resoudre_appimage(const fs::path& chemin) {
    const fs::path nom = chemin.filename();
    if (nom.empty() || nom == "." || nom == "..")
        return erreur("AppImage en cours introuvable : " + chemin.string() + " ne nomme pas un fichier");
    const fs::path parent = chemin.parent_path();
    char* reel = ::realpath(parent.c_str(), nullptr);
    if (reel == nullptr) return erreur(parent.string() + " : " + texte_systeme(errno));
    fs::path dossier(reel);
    std::free(reel);
    return dossier / nom;
}

Vide installer_appimage(const std::string& octets, const LireVariable& environnement) {
    const std::string_view vue(octets);
    const bool elf = vue.starts_with(kMagieElf);
    if (!elf && !vue.starts_with(kMagieGzip)) return erreur(std::string(kPasAppImage));

    const auto variable = environnement ? environnement("APPIMAGE") : std::nullopt;
    if (!variable || !fs::path(*variable).is_absolute())
        return erreur("AppImage en cours introuvable : APPIMAGE n'est pas un chemin absolu");
    PONDHAVEN_ESSAYER(const fs::path appimage, resoudre_appimage(*variable));
    struct stat etat {};
    if (::lstat(appimage.c_str(), &etat) != 0) return erreur(appimage.string() + " : " + texte_systeme(errno));
    // A link is never replaced by a file, nor written through.
    if (!S_ISREG(etat.st_mode)) return erreur(appimage.string() + " : pas un fichier ordinaire");
    const mode_t mode = etat.st_mode & 07777;

    // The new program is written whole beside the old one, synced, then
    // renamed over it: until that one rename the old program stays at its
    // path, and after it the new one is there whole, whatever moment a kill,
    // a crash or a power cut strikes. Leftovers of an install killed before
    // its rename are removed first.
    effacer_temporaires(appimage);
    bool archive_refusee = false;
    Vide remplace = remplacer_fichier(appimage, mode, [&](const Descripteur& fd) -> Vide {
        if (elf) return fd.ecrire_tout(vue);
        bool ecriture_en_echec = false;
        Vide extrait = extraire_appimage(vue, fd, ecriture_en_echec);
        archive_refusee = !extrait && !ecriture_en_echec;
        return extrait;
    });
    // The system's own words for what stopped the write (a directory the
    // user cannot write to, a full disk), with the directory it concerns.
    if (!remplace && !archive_refusee)
        return erreur("impossible d'ecrire la nouvelle version dans " + appimage.parent_path().string() + " : " +
                      remplace.erreur());
    return remplace;
}

}  // namespace

Vide installer_paquet(const std::string& octets, std::string_view genre, ExecuteurProcessus& executeur,
                      const LireVariable& environnement, const OutilsInstallation& outils) {
    if (genre == "deb") {
        if (octets.size() <= 20 || !std::string_view(octets).starts_with(kMagieDeb))
            return erreur("le paquet n'est pas une archive deb");
        return installer_par_gestionnaire(octets, "deb", outils.dpkg, "-i", "Failed to install .deb package", outils,
                                          executeur, environnement);
    }
    if (genre == "rpm") {
        if (octets.size() <= 96 || !std::string_view(octets).starts_with(kMagieRpm))
            return erreur("le paquet n'est pas un paquet rpm");
        return installer_par_gestionnaire(octets, "rpm", outils.rpm, "-U", "Failed to install package", outils,
                                          executeur, environnement);
    }
    return installer_appimage(octets, environnement);
}

}  // namespace pondhaven
