// Unpacking of an interface package, in memory only.
#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "interface/paquet.hpp"

namespace pondhaven {
namespace {

struct LiberationArchive {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, LiberationArchive>;

std::string message_archive(archive* a) {
    const char* texte = archive_error_string(a);
    return texte != nullptr ? texte : "erreur inconnue";
}

// The key of an entry, or an error refusing the package; an empty key means
// that nothing is left of the path and the entry is skipped.
Resultat<std::string> cle_entree(std::string_view chemin) {
    if (chemin.starts_with('/')) return erreur("chemin refuse : " + std::string(chemin));
    std::string cle;
    std::size_t debut = 0;
    while (debut <= chemin.size()) {
        const std::size_t fin = std::min(chemin.find('/', debut), chemin.size());
        const std::string_view composant = chemin.substr(debut, fin - debut);
        debut = fin + 1;
        if (composant.empty() || composant == ".") continue;
        if (composant == "..") return erreur("chemin refuse : " + std::string(chemin));
        if (!verifier_utf8(composant).ok()) return erreur("chemin illisible");
        cle += '/';
        cle += composant;
    }
    return cle;
}

Resultat<std::string> lire_champ(const Json& fiche, const char* nom) {
    const auto it = fiche.find(nom);
    if (it == fiche.end()) return erreur(std::string("cle \"") + nom + "\" absente");
    if (!it->is_string()) return erreur(std::string("\"") + nom + "\" n'est pas une chaine");
    return it->get<std::string>();
}

}  // namespace

Resultat<PaquetDeplie> deplier_paquet(std::string_view octets) {
    Archive a(archive_read_new());
    if (!a) return erreur("archive : memoire insuffisante");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), octets.data(), octets.size()) != ARCHIVE_OK)
        return erreur("archive : " + message_archive(a.get()));
    // The "none" filter is always available, so a bare tar would be read too.
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return erreur("archive : pas compressee avec gzip");

    // The kept contents never exceed the limit, so one zone of that size
    // holds them all; only the pages actually written take memory.
    auto zone = ZoneMemoire::reserver(kTailleDeplieeMax);
    if (!zone) return erreur("archive : " + zone.erreur());
    PaquetDeplie paquet;
    paquet.m_contenus = std::make_unique<MemoireContenus>(std::move(zone).valeur());
    std::uint64_t total = 0;
    while (true) {
        archive_entry* entree = nullptr;
        const int r = archive_read_next_header(a.get(), &entree);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return erreur("archive : " + message_archive(a.get()));
        // Links (a hard link is a regular file with a target), directories
        // and special files are not part of the interface.
        if (archive_entry_filetype(entree) != AE_IFREG || archive_entry_hardlink(entree) != nullptr) continue;
        const char* chemin = archive_entry_pathname(entree);
        if (chemin == nullptr) return erreur("chemin illisible");
        auto cle = cle_entree(chemin);
        if (!cle) return erreur(cle.erreur());
        if (cle->empty()) continue;
        const std::size_t barre = cle->rfind('/');
        if (std::string_view(*cle).substr(barre + 1).starts_with("._")) continue;

        // Refused from the header, before anything is read or allocated.
        const la_int64_t taille_entete = archive_entry_size(entree);
        const std::uint64_t taille = taille_entete > 0 ? static_cast<std::uint64_t>(taille_entete) : 0;
        if (taille > kTailleDeplieeMax || total + taille > kTailleDeplieeMax)
            return erreur("archive trop grosse une fois depliee");
        total += taille;

        char* contenu = paquet.m_contenus->allouer(taille);
        if (contenu == nullptr) return erreur("archive trop grosse une fois depliee");
        std::size_t lu = 0;
        while (lu < taille) {
            const la_ssize_t n = archive_read_data(a.get(), contenu + lu, taille - lu);
            if (n < 0) return erreur(cle->substr(1) + " : " + message_archive(a.get()));
            if (n == 0) return erreur(cle->substr(1) + " : contenu tronque");
            lu += static_cast<std::size_t>(n);
        }
        paquet.fichiers.insert_or_assign(std::move(cle).valeur(), std::string_view(contenu, taille));
    }

    const std::string fichier = "paquet.json";
    const auto fiche_brute = paquet.fichiers.find("/" + fichier);
    if (fiche_brute == paquet.fichiers.end()) return erreur(fichier + " absente");
    auto fiche = lire_json_strict(fiche_brute->second);
    if (!fiche) return erreur(fichier + " illisible : " + fiche.erreur());
    if (!fiche->is_object()) return erreur(fichier + " illisible : ce n'est pas un objet");
    auto texte_version = lire_champ(*fiche, "version");
    if (!texte_version) return erreur(fichier + " illisible : " + texte_version.erreur());
    auto texte_minimum = lire_champ(*fiche, "logiciel_minimum");
    if (!texte_minimum) return erreur(fichier + " illisible : " + texte_minimum.erreur());
    auto version = lire_version(*texte_version);
    if (!version) return erreur(fichier + " : version " + version.erreur());
    auto minimum = lire_version(*texte_minimum);
    if (!minimum) return erreur(fichier + " : minimum " + minimum.erreur());
    paquet.version = std::move(version).valeur();
    paquet.logiciel_minimum = std::move(minimum).valeur();

    if (!paquet.fichiers.contains("/index.html")) return erreur("index.html absente");

    paquet.preparer();
    return paquet;
}

}  // namespace pondhaven
