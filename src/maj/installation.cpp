// Installing a verified update package by package kind: deb and rpm through
// the system's package manager with administrator rights, an AppImage (or a
// gzip-compressed tar archive holding one) in place of the running one.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/descripteur.hpp"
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
constexpr std::string_view kAutreMontage = "temp directory is not on the same mount point as the app";
constexpr std::string_view kPasRestauree =
    "failed to install the update and to restore the previous app, which was left at ";
constexpr std::string_view kTexteMotDePasse = "Enter your password to install the update:";

// The user may take a while in front of a password dialog; an installer
// that runs longer than this is stuck.
constexpr Duree kDelaiDialogue{10 * 60 * 1000};
constexpr Duree kDelaiInstalleur{30 * 60 * 1000};

// Bounds on a compressed AppImage: the entries' sizes together (every byte
// of a skipped entry is still inflated) and their number.
constexpr std::uint64_t kTailleDeplieeMax = std::uint64_t{4} << 30;
constexpr std::uint64_t kEntreesMax = 100'000;

std::string texte_systeme(int numero) { return std::strerror(numero); }

fs::path dossier_temporaire_systeme(const LireEnvironnement& environnement) {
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

// Creates `chemin`, which must not exist (a link planted there is not
// followed), and fills it through `remplir` with the permissions `mode`.
Vide creer_fichier(const fs::path& chemin, mode_t mode, const std::function<Vide(int fd)>& remplir) {
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return erreur(chemin.string() + " : " + texte_systeme(errno));
    Vide ecrit = remplir(fd);
    if (ecrit && ::fchmod(fd, mode) != 0) ecrit = erreur(chemin.string() + " : " + texte_systeme(errno));
    if (ecrit && ::fsync(fd) != 0) ecrit = erreur(chemin.string() + " : " + texte_systeme(errno));
    if (::close(fd) != 0 && ecrit) ecrit = erreur(chemin.string() + " : " + texte_systeme(errno));
    if (!ecrit) ::unlink(chemin.c_str());
    return ecrit;
}

// ---- deb and rpm ----

std::string premiere_ligne(std::string texte) {
    if (const std::size_t fin = texte.find('\n'); fin != std::string::npos) texte.resize(fin);
    return texte;
}

// The password the user types in a graphical dialog; no value when the
// dialog was refused, cancelled or is missing.
std::optional<std::string> demander_mot_de_passe(ExecuteurProcessus& executeur) {
    auto zenity = executeur.executer(
        {"zenity", "--password", "--title=Authentication Required", "--text=" + std::string(kTexteMotDePasse)}, "",
        kDelaiDialogue);
    if (zenity) return zenity->reussi() ? std::optional(premiere_ligne(std::move(zenity->sortie))) : std::nullopt;
    if (!zenity.erreur().starts_with("introuvable : ")) return std::nullopt;
    auto kdialog = executeur.executer({"kdialog", "--password", std::string(kTexteMotDePasse)}, "", kDelaiDialogue);
    if (kdialog && kdialog->reussi()) return premiere_ligne(std::move(kdialog->sortie));
    return std::nullopt;
}

// Runs `commande` as the administrator: through pkexec, else through
// "sudo -S" with a password asked graphically.
Vide executer_avec_droits(const std::vector<std::string>& commande, std::string_view echec_installeur,
                          ExecuteurProcessus& executeur) {
    std::vector<std::string> argv = {"pkexec"};
    argv.insert(argv.end(), commande.begin(), commande.end());
    if (auto pkexec = executeur.executer(argv, "", kDelaiInstalleur); pkexec && pkexec->reussi()) return {};

    auto mot_de_passe = demander_mot_de_passe(executeur);
    if (!mot_de_passe) return erreur(std::string(kAuthentification));
    argv = {"sudo", "-S"};
    argv.insert(argv.end(), commande.begin(), commande.end());
    std::string entree = std::move(*mot_de_passe) + "\n";
    auto sudo = executeur.executer(argv, entree, kDelaiInstalleur);
    std::fill(entree.begin(), entree.end(), '\0');
    if (!sudo || !sudo->reussi()) return erreur(std::string(echec_installeur));
    return {};
}

Vide installer_par_gestionnaire(const std::string& octets, std::string_view extension,
                                const std::vector<std::string>& commande, std::string_view echec_installeur,
                                ExecuteurProcessus& executeur, const LireEnvironnement& environnement) {
    const auto dossier = creer_dossier(dossier_temporaire_systeme(environnement));
    if (!dossier) return erreur(std::string(kDossierTemporaire));
    const fs::path fichier = *dossier / ("package." + std::string(extension));
    Vide resultat = creer_fichier(fichier, 0644, [&](int fd) { return ecrire_tout(fd, octets); });
    if (resultat) {
        std::vector<std::string> argv = commande;
        argv.push_back(fichier.string());
        resultat = executer_avec_droits(argv, echec_installeur, executeur);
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

// Writes at `destination` the first regular file of the gzip-compressed tar
// archive `octets` whose name has the extension "AppImage", in whatever
// directory of the archive it is.
Vide extraire_appimage(std::string_view octets, const fs::path& destination, mode_t mode) {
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
        return creer_fichier(destination, mode, [&](int fd) -> Vide {
            auto tampon = std::make_unique<char[]>(std::size_t{1} << 20);
            while (true) {
                const la_ssize_t lu = archive_read_data(a.get(), tampon.get(), std::size_t{1} << 20);
                if (lu < 0) return erreur(message_archive(a.get()));
                if (lu == 0) return {};
                if (auto ecrit = ecrire_tout(fd, std::string_view(tampon.get(), static_cast<std::size_t>(lu))); !ecrit)
                    return ecrit;
            }
        });
    }
    return erreur(std::string(kAbsenteDeLArchive));
}

Vide installer_appimage(const std::string& octets, const LireEnvironnement& environnement) {
    const std::string_view vue(octets);
    const bool elf = vue.starts_with(kMagieElf);
    if (!elf && !vue.starts_with(kMagieGzip)) return erreur(std::string(kPasAppImage));

    const auto variable = environnement ? environnement("APPIMAGE") : std::nullopt;
    if (!variable || !fs::path(*variable).is_absolute())
        return erreur("AppImage en cours introuvable : APPIMAGE n'est pas un chemin absolu");
    const fs::path appimage = fs::path(*variable).lexically_normal();
    struct stat etat {};
    if (::lstat(appimage.c_str(), &etat) != 0) return erreur(appimage.string() + " : " + texte_systeme(errno));
    // A link is never replaced by a file, nor written through.
    if (!S_ISREG(etat.st_mode)) return erreur(appimage.string() + " : pas un fichier ordinaire");
    const mode_t mode = etat.st_mode & 07777;

    // The old copy is moved aside with one rename, which needs a directory
    // on the same file system: the system's temporary directory when it is
    // one, else the AppImage's own directory.
    std::optional<fs::path> dossier;
    bool cree = false;
    for (const auto& base : {dossier_temporaire_systeme(environnement), appimage.parent_path()}) {
        auto candidat = creer_dossier(base);
        if (!candidat) continue;
        cree = true;
        struct stat etat_dossier {};
        if (::stat(candidat->c_str(), &etat_dossier) == 0 && etat_dossier.st_dev == etat.st_dev) {
            dossier = std::move(candidat);
            break;
        }
        effacer_dossier(*candidat);
    }
    if (!dossier) return erreur(std::string(cree ? kAutreMontage : kDossierTemporaire));

    const fs::path de_cote = *dossier / "current_app.AppImage";
    if (::rename(appimage.c_str(), de_cote.c_str()) != 0) {
        const int numero = errno;
        effacer_dossier(*dossier);
        return erreur(appimage.string() + " : " + texte_systeme(numero));
    }
    Vide ecrit = elf ? creer_fichier(appimage, mode, [&](int fd) { return ecrire_tout(fd, vue); })
                     : extraire_appimage(vue, appimage, mode);
    if (!ecrit) {
        // Whatever stands at the path now (a partial file, something planted)
        // is replaced by the old copy.
        if (::rename(de_cote.c_str(), appimage.c_str()) != 0)
            return erreur(std::string(kPasRestauree) + de_cote.string());
        effacer_dossier(*dossier);
        return ecrit;
    }
    effacer_dossier(*dossier);
    return {};
}

}  // namespace

Vide installer_paquet(const std::string& octets, std::string_view genre, ExecuteurProcessus& executeur,
                      const LireEnvironnement& environnement) {
    if (genre == "deb") {
        if (octets.size() <= 20 || !std::string_view(octets).starts_with(kMagieDeb))
            return erreur("le paquet n'est pas une archive deb");
        return installer_par_gestionnaire(octets, "deb", {"dpkg", "-i"}, "Failed to install .deb package", executeur,
                                          environnement);
    }
    if (genre == "rpm") {
        if (octets.size() <= 96 || !std::string_view(octets).starts_with(kMagieRpm))
            return erreur("le paquet n'est pas un paquet rpm");
        return installer_par_gestionnaire(octets, "rpm", {"rpm", "-U"}, "Failed to install package", executeur,
                                          environnement);
    }
    return installer_appimage(octets, environnement);
}

}  // namespace pondhaven
