/*
 * Packs a set of files and their script hashes into one gzip-compressed string, unpacks it again,
 * and answers lookups on the unpacked set. Writer and reader share one layout: a four-byte mark,
 * the files, the common hashes, then the hashes of each page, with a count before each list and a
 * length before each text. Nothing in the data names its fields, so both functions have to change
 * together. Decoding gives the whole content or one error, never a partial result.
 */
#include "core/bundle.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace pondhaven {
namespace {

constexpr std::string_view kMagie = "PHB1";

// Low byte first whatever the machine's byte order, and always eight bytes: 258 (0x0102) becomes
// 02 01 followed by six zero bytes. Lecteur::u64 rebuilds the number with the same shifts.
void ecrire_u64(std::string& sortie, std::uint64_t n) {
    for (int i = 0; i < 8; ++i) sortie.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}
void ecrire_texte(std::string& sortie, std::string_view texte) {
    ecrire_u64(sortie, texte.size());
    sortie.append(texte);
}

// Reads back what ecrire_u64 and ecrire_texte wrote. m_position never passes the end, so size
// minus m_position cannot wrap. The data is only viewed and must outlive the reader.
class Lecteur {
public:
    explicit Lecteur(std::string_view donnees) : m_donnees(donnees) {}
    bool u64(std::uint64_t& n) {
        if (m_donnees.size() - m_position < 8) return false;
        n = 0;
        for (int i = 0; i < 8; ++i)
            n |= std::uint64_t(static_cast<unsigned char>(m_donnees[m_position + i])) << (8 * i);
        m_position += 8;
        return true;
    }
    bool texte(std::string& t) {
        std::uint64_t n = 0;
        // The length is compared with what is left, not added to the position, because a huge n
        // would overflow that sum. With 10 bytes left and n = 11 the read fails and t keeps its
        // value.
        if (!u64(n) || n > m_donnees.size() - m_position) return false;
        t.assign(m_donnees.substr(m_position, n));
        m_position += n;
        return true;
    }
    bool fini() const { return m_position == m_donnees.size(); }

private:
    std::string_view m_donnees;
    std::size_t m_position = 0;
};

}  // namespace

Resultat<std::string> encoder_bundle(const ContenuBundle& contenu) {
    std::string brut(kMagie);
    ecrire_u64(brut, contenu.fichiers.size());
    for (const auto& [cle, octets] : contenu.fichiers) {
        ecrire_texte(brut, cle);
        ecrire_texte(brut, octets);
    }
    ecrire_u64(brut, contenu.empreintes_scripts.size());
    for (const auto& e : contenu.empreintes_scripts) ecrire_texte(brut, e);
    ecrire_u64(brut, contenu.empreintes_pages.size());
    for (const auto& [cle, liste] : contenu.empreintes_pages) {
        ecrire_texte(brut, cle);
        ecrire_u64(brut, liste.size());
        for (const auto& e : liste) ecrire_texte(brut, e);
    }

    z_stream flux{};
    // 15 is the largest window and the added 16 selects the gzip wrapper; decoder_bundle must pass
    // the same sum to accept the result.
    if (deflateInit2(&flux, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return erreur("compression du bundle impossible");
    // deflateBound gives room for the whole result, so a single deflate call with Z_FINISH
    // suffices and any code but Z_STREAM_END is a failure.
    std::string sortie(deflateBound(&flux, brut.size()), '\0');
    flux.next_in = reinterpret_cast<Bytef*>(brut.data());
    flux.avail_in = static_cast<uInt>(brut.size());
    flux.next_out = reinterpret_cast<Bytef*>(sortie.data());
    flux.avail_out = static_cast<uInt>(sortie.size());
    const int code = deflate(&flux, Z_FINISH);
    sortie.resize(flux.total_out);
    deflateEnd(&flux);
    if (code != Z_STREAM_END) return erreur("compression du bundle impossible");
    return sortie;
}

Resultat<ContenuBundle> decoder_bundle(std::string_view compresse) {
    z_stream flux{};
    if (inflateInit2(&flux, 15 + 16) != Z_OK) return erreur("bundle illisible");
    std::string brut;
    char tampon[1 << 16];
    flux.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compresse.data()));
    flux.avail_in = static_cast<uInt>(compresse.size());
    int code = Z_OK;
    // Each turn moves at most 64 KiB into brut. Truncated input ends the loop too: once inflate
    // can make no progress it returns Z_BUF_ERROR, refused like damaged data.
    while (code != Z_STREAM_END) {
        flux.next_out = reinterpret_cast<Bytef*>(tampon);
        flux.avail_out = sizeof tampon;
        code = inflate(&flux, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END) {
            inflateEnd(&flux);
            return erreur("bundle illisible");
        }
        brut.append(tampon, sizeof tampon - flux.avail_out);
    }
    inflateEnd(&flux);

    // A text shorter than the mark compares unequal and stops here, before substr could throw for
    // a start past the end.
    if (brut.compare(0, kMagie.size(), kMagie) != 0) return erreur("bundle illisible");
    Lecteur lecteur(std::string_view(brut).substr(kMagie.size()));
    ContenuBundle contenu;
    std::uint64_t n = 0;
    if (!lecteur.u64(n)) return erreur("bundle illisible");
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string cle, octets;
        if (!lecteur.texte(cle) || !lecteur.texte(octets)) return erreur("bundle illisible");
        contenu.fichiers.emplace(std::move(cle), std::move(octets));
    }
    if (!lecteur.u64(n)) return erreur("bundle illisible");
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string e;
        if (!lecteur.texte(e)) return erreur("bundle illisible");
        contenu.empreintes_scripts.push_back(std::move(e));
    }
    if (!lecteur.u64(n)) return erreur("bundle illisible");
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string cle;
        std::uint64_t m = 0;
        if (!lecteur.texte(cle) || !lecteur.u64(m)) return erreur("bundle illisible");
        // Created before its hashes are read, so a page with a count of 0 still gets an empty
        // entry.
        auto& liste = contenu.empreintes_pages[cle];
        for (std::uint64_t j = 0; j < m; ++j) {
            std::string e;
            if (!lecteur.texte(e)) return erreur("bundle illisible");
            liste.push_back(std::move(e));
        }
    }
    // Bytes left over after the last list refuse the bundle as well.
    if (!lecteur.fini()) return erreur("bundle illisible");
    return contenu;
}

// The view points into m_contenu, so it must not outlive this object.
std::optional<std::string_view> BundleEmbarque::chercher(std::string_view cle) const {
    auto it = m_contenu.fichiers.find(std::string(cle));
    if (it == m_contenu.fichiers.end()) return std::nullopt;
    return std::string_view(it->second);
}

// The common hashes come first, then the page's own; a page without an entry gets the common ones
// alone.
std::vector<std::string> BundleEmbarque::empreintes_pour(std::string_view cle_page) const {
    std::vector<std::string> liste = m_contenu.empreintes_scripts;
    auto it = m_contenu.empreintes_pages.find(std::string(cle_page));
    if (it != m_contenu.empreintes_pages.end()) liste.insert(liste.end(), it->second.begin(), it->second.end());
    return liste;
}

std::vector<std::string> BundleEmbarque::cles() const {
    std::vector<std::string> cles;
    for (const auto& [cle, octets] : m_contenu.fichiers) cles.push_back(cle);
    return cles;
}

}  // namespace pondhaven
