// Unpacking of an interface package, in memory only.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "interface/etat.hpp"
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

constexpr std::string_view kTropGrosse = "archive trop grosse une fois depliee";

// The one gzip layer of a package, inflated here rather than by the archive
// reader so that every byte the tar reader is handed, skipped entries
// included, is counted against a bound, and so that a second compression
// layer is not unwrapped: the tar reader, which knows no filter, refuses it.
// Concatenated gzip members are one stream, as gzip reads them; bytes after
// the last member that do not start another one are ignored.
class Inflateur {
public:
    Inflateur(std::string_view entree, std::uint64_t maximum) : m_reste(entree), m_maximum(maximum) {}
    ~Inflateur() {
        if (m_pret) inflateEnd(&m_flux);
    }
    Inflateur(const Inflateur&) = delete;
    Inflateur& operator=(const Inflateur&) = delete;

    // The failure that refuses the archive before reading, if any.
    std::optional<std::string> ouvrir() {
        if (m_reste.size() < 2 || static_cast<unsigned char>(m_reste[0]) != 0x1f ||
            static_cast<unsigned char>(m_reste[1]) != 0x8b)
            return "archive : pas compressee avec gzip";
        // 16 + window bits: a gzip header and trailer, nothing else.
        if (inflateInit2(&m_flux, 16 + MAX_WBITS) != Z_OK) return "archive : memoire insuffisante";
        m_pret = true;
        m_tampon = std::make_unique<unsigned char[]>(kTailleTampon);
        return std::nullopt;
    }

    bool depasse() const { return m_depasse; }

    // libarchive's read callback: the next inflated block, 0 at the end,
    // -1 with the archive's error set on a failure.
    static la_ssize_t lire(archive* a, void* moi, const void** bloc) {
        return static_cast<Inflateur*>(moi)->lire(a, bloc);
    }

private:
    static constexpr std::size_t kTailleTampon = std::size_t{1} << 20;

    la_ssize_t lire(archive* a, const void** bloc) {
        if (m_fini) return 0;
        m_flux.next_out = m_tampon.get();
        m_flux.avail_out = kTailleTampon;
        while (m_flux.avail_out > 0) {
            if (m_flux.avail_in == 0 && !m_reste.empty()) {
                const std::size_t n = std::min<std::size_t>(m_reste.size(), UINT_MAX);
                m_flux.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_reste.data()));
                m_flux.avail_in = static_cast<uInt>(n);
                m_reste.remove_prefix(n);
            }
            const int r = inflate(&m_flux, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                const std::string_view apres = suite();
                if (apres.size() >= 2 && static_cast<unsigned char>(apres[0]) == 0x1f &&
                    static_cast<unsigned char>(apres[1]) == 0x8b && inflateReset(&m_flux) == Z_OK)
                    continue;
                m_fini = true;
                break;
            }
            if (r == Z_BUF_ERROR && m_flux.avail_in == 0 && m_reste.empty()) {
                // What was inflated is handed over first; the failure comes
                // with the next call.
                if (m_flux.avail_out < kTailleTampon) break;
                archive_set_error(a, EINVAL, "flux gzip tronque");
                return -1;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) {
                archive_set_error(a, EINVAL, "gzip : %s", m_flux.msg != nullptr ? m_flux.msg : "donnees invalides");
                return -1;
            }
        }
        const std::size_t produit = kTailleTampon - m_flux.avail_out;
        m_total += produit;
        if (m_total > m_maximum) {
            m_depasse = true;
            archive_set_error(a, EFBIG, "%s", kTropGrosse.data());
            return -1;
        }
        *bloc = m_tampon.get();
        return static_cast<la_ssize_t>(produit);
    }

    // The input not yet inflated.
    std::string_view suite() const {
        if (m_flux.avail_in == 0) return m_reste;
        // The pending input is always the part just before m_reste.
        return std::string_view(reinterpret_cast<const char*>(m_flux.next_in), m_flux.avail_in + m_reste.size());
    }

    z_stream m_flux{};
    bool m_pret = false;
    bool m_fini = false;
    bool m_depasse = false;
    std::string_view m_reste;
    std::unique_ptr<unsigned char[]> m_tampon;
    std::uint64_t m_total = 0;
    std::uint64_t m_maximum;
};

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

}  // namespace

Resultat<PaquetDeplie> deplier_paquet(std::string_view octets) {
    return deplier_paquet(octets, kOctetsDecompressesMax);
}

Resultat<PaquetDeplie> deplier_paquet(std::string_view octets, std::uint64_t octets_decompresses_max) {
    Inflateur inflateur(octets, octets_decompresses_max);
    if (auto echec = inflateur.ouvrir()) return erreur(*echec);
    Archive a(archive_read_new());
    if (!a) return erreur("archive : memoire insuffisante");
    // The tar formats only, and no decompression filter: the gzip layer is
    // the inflater's.
    archive_read_support_format_tar(a.get());
    // Every failure of the reader passes through here: one over the bound
    // has its own text wherever it happens.
    const auto echec = [&](const std::string& prefixe) {
        return erreur(inflateur.depasse() ? std::string(kTropGrosse) : prefixe + message_archive(a.get()));
    };
    if (archive_read_open(a.get(), &inflateur, nullptr, &Inflateur::lire, nullptr) != ARCHIVE_OK)
        return echec("archive : ");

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
        // A header whose checksum fails gives ARCHIVE_RETRY; going on would
        // read the next 512 bytes, possibly inside a file, as a header.
        // Warnings (a name the locale cannot show) leave the entry whole.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return echec("archive : ");
        // Links (a hard link is a regular file with a target), directories
        // and special files are not part of the interface.
        if (archive_entry_filetype(entree) != AE_IFREG || archive_entry_hardlink(entree) != nullptr) continue;
        const char* chemin = archive_entry_pathname(entree);
        if (chemin == nullptr) return erreur("chemin illisible");
        PONDHAVEN_ESSAYER(std::string cle, cle_entree(chemin));
        if (cle.empty()) continue;
        const std::size_t barre = cle.rfind('/');
        if (std::string_view(cle).substr(barre + 1).starts_with("._")) continue;

        // Refused from the header, before anything is read or allocated.
        const la_int64_t taille_entete = archive_entry_size(entree);
        const std::uint64_t taille = taille_entete > 0 ? static_cast<std::uint64_t>(taille_entete) : 0;
        if (taille > kTailleDeplieeMax || total + taille > kTailleDeplieeMax) return erreur(std::string(kTropGrosse));
        total += taille;

        char* contenu = paquet.m_contenus->allouer(taille);
        if (contenu == nullptr) return erreur(std::string(kTropGrosse));
        std::size_t lu = 0;
        while (lu < taille) {
            const la_ssize_t n = archive_read_data(a.get(), contenu + lu, taille - lu);
            if (n < 0) return echec(cle.substr(1) + " : ");
            if (n == 0) return erreur(cle.substr(1) + " : contenu tronque");
            lu += static_cast<std::size_t>(n);
        }
        paquet.fichiers.insert_or_assign(std::move(cle), std::string_view(contenu, taille));
    }

    const std::string fichier = "paquet.json";
    const auto fiche_brute = paquet.fichiers.find("/" + fichier);
    if (fiche_brute == paquet.fichiers.end()) return erreur(fichier + " absente");
    // Only white space may stand around the value; the JSON reader would
    // skip a byte-order mark.
    if (fiche_brute->second.starts_with(kMarqueOrdreOctets))
        return erreur(fichier + " illisible : marque d'ordre des octets (BOM) avant la valeur");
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
