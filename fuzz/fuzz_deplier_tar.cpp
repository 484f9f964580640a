// The interface package unpacker behind its gzip and tar layers: the input
// describes the entries of an archive, which the harness writes as a tar
// and compresses with gzip, so that the unpacking rules themselves are
// reached on most inputs.
//
// Input: a sequence of entries, each
//   genre (1 byte)        bits 0-2: 0 file, 1 directory, 2 symbolic link,
//                         3 hard link, 4 FIFO, 5 file (old '\0' type),
//                         6 file (contiguous '7' type), 7 file;
//                         bits 3-4: name in 0 the ustar name/prefix fields,
//                         1 a GNU long-name entry, 2 a pax "path" record,
//                         3 a pax "path" record over a different ustar name;
//                         bit 5: the header announces 1000 bytes more than
//                         follow; bit 6: the archive stops after this entry,
//                         without its end blocks.
//   name length (1 byte), name,
//   content length (2 bytes, little-endian), content (a link's target).
//
// Besides the properties of every accepted package, the result is compared
// with a model of the rules when the archive is well-formed: which entries
// are kept under which key (the last one wins), whether the package is
// refused, and the bytes of every file that is not a page.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "paquet_valide.hpp"

namespace {

using namespace pondhaven;

enum class Genre { Fichier, Dossier, Lien, LienDur, Fifo };
enum class Nom { Ustar, GnuLong, Pax, PaxSurAutreNom };

struct Entree {
    Genre genre = Genre::Fichier;
    char type = '0';
    Nom nom_dans = Nom::Ustar;
    bool taille_exageree = false;
    bool derniere = false;
    std::string nom;
    std::string contenu;
};

std::vector<Entree> lire_entrees(std::string_view octets) {
    std::vector<Entree> entrees;
    while (octets.size() >= 2) {
        const auto genre = static_cast<unsigned char>(octets[0]);
        const std::size_t longueur_nom =
            std::min<std::size_t>(static_cast<unsigned char>(octets[1]), octets.size() - 2);
        Entree e;
        e.nom = std::string(octets.substr(2, longueur_nom));
        octets.remove_prefix(2 + longueur_nom);
        std::size_t longueur = 0;
        if (octets.size() >= 2) {
            longueur = static_cast<unsigned char>(octets[0]) |
                       (static_cast<std::size_t>(static_cast<unsigned char>(octets[1])) << 8);
            octets.remove_prefix(2);
        }
        longueur = std::min(longueur, octets.size());
        e.contenu = std::string(octets.substr(0, longueur));
        octets.remove_prefix(longueur);
        static constexpr std::pair<Genre, char> kTypes[] = {
            {Genre::Fichier, '0'}, {Genre::Dossier, '5'},  {Genre::Lien, '2'},    {Genre::LienDur, '1'},
            {Genre::Fifo, '6'},    {Genre::Fichier, '\0'}, {Genre::Fichier, '7'}, {Genre::Fichier, '0'}};
        std::tie(e.genre, e.type) = kTypes[genre & 7];
        e.nom_dans = static_cast<Nom>((genre >> 3) & 3);
        e.taille_exageree = (genre & 0x20) != 0;
        e.derniere = (genre & 0x40) != 0;
        entrees.push_back(std::move(e));
        if (entrees.back().derniere) break;
    }
    return entrees;
}

// Writing the tar stream.

void champ(std::string& entete, std::size_t position, std::size_t largeur, std::string_view valeur) {
    if (valeur.empty()) return;
    std::memcpy(entete.data() + position, valeur.data(), std::min(largeur, valeur.size()));
}

void octal(std::string& entete, std::size_t position, std::size_t largeur, std::uint64_t valeur) {
    std::string texte(largeur - 1, '0');
    for (std::size_t i = largeur - 1; i-- > 0 && valeur != 0; valeur >>= 3)
        texte[i] = static_cast<char>('0' + (valeur & 7));
    champ(entete, position, largeur, texte);
}

struct Format {
    bool gnu = false;
};

std::string entete(std::string_view nom, std::string_view prefixe, char type, std::uint64_t taille,
                   std::string_view cible, Format format) {
    std::string h(512, '\0');
    champ(h, 0, 100, nom);
    octal(h, 100, 8, type == '5' ? 0755 : 0644);
    octal(h, 108, 8, 0);
    octal(h, 116, 8, 0);
    octal(h, 124, 12, taille);
    octal(h, 136, 12, 0);
    h[156] = type;
    champ(h, 157, 100, cible);
    if (format.gnu) {
        champ(h, 257, 8, std::string_view("ustar  \0", 8));
    } else {
        champ(h, 257, 6, std::string_view("ustar\0", 6));
        champ(h, 263, 2, "00");
        champ(h, 345, 155, prefixe);
    }
    std::memset(h.data() + 148, ' ', 8);
    unsigned somme = 0;
    for (const char c : h) somme += static_cast<unsigned char>(c);
    octal(h, 148, 7, somme);
    return h;
}

void donnees(std::string& tar, std::string_view octets) {
    tar += octets;
    tar.append((512 - octets.size() % 512) % 512, '\0');
}

std::string enregistrement_pax(std::string_view cle, std::string_view valeur) {
    const std::size_t corps = 1 + cle.size() + 1 + valeur.size() + 1;
    std::size_t total = corps + 1;
    while (std::to_string(total).size() + corps != total) total = std::to_string(total).size() + corps;
    return std::to_string(total) + " " + std::string(cle) + "=" + std::string(valeur) + "\n";
}

// The ustar name and prefix fields for `nom`, or nothing when it does not fit.
std::optional<std::pair<std::string_view, std::string_view>> decouper_ustar(std::string_view nom) {
    if (nom.size() <= 100) return std::pair{nom, std::string_view{}};
    for (std::size_t barre = nom.rfind('/'); barre != std::string_view::npos && barre > 0;
         barre = nom.rfind('/', barre - 1)) {
        if (barre <= 155 && nom.size() - barre - 1 <= 100 && barre + 1 < nom.size())
            return std::pair{nom.substr(barre + 1), nom.substr(0, barre)};
        if (barre == 0) break;
    }
    return std::nullopt;
}

// Writes the archive. `propre` tells whether it is well-formed, with every
// name stored whole, so that the model applies.
std::string ecrire_tar(const std::vector<Entree>& entrees, bool& propre) {
    std::string tar;
    for (const Entree& e : entrees) {
        const bool lien = e.genre == Genre::Lien || e.genre == Genre::LienDur;
        const std::uint64_t taille = e.genre == Genre::Fichier ? e.contenu.size() : 0;
        const std::uint64_t annoncee = taille + (e.taille_exageree ? 1000 : 0);
        const std::string_view cible = lien ? std::string_view(e.contenu) : std::string_view{};
        if (e.taille_exageree || e.derniere || e.nom.empty() || e.nom.ends_with('/') ||
            e.nom.find('\0') != std::string::npos || !est_utf8_valide(e.nom) || cible.size() > 100 ||
            cible.find('\0') != std::string_view::npos)
            propre = false;
        switch (e.nom_dans) {
            case Nom::Ustar: {
                const auto decoupe = decouper_ustar(e.nom);
                if (!decoupe) propre = false;
                const auto [nom, prefixe] =
                    decoupe.value_or(std::pair{std::string_view(e.nom).substr(0, 100), std::string_view{}});
                tar += entete(nom, prefixe, e.type, annoncee, cible, {});
                break;
            }
            case Nom::GnuLong: {
                const std::string long_nom = e.nom + '\0';
                tar += entete("././@LongLink", "", 'L', long_nom.size(), "", {.gnu = true});
                donnees(tar, long_nom);
                tar += entete(std::string_view(e.nom).substr(0, 100), "", e.type, annoncee, cible, {.gnu = true});
                break;
            }
            case Nom::Pax:
            case Nom::PaxSurAutreNom: {
                const std::string pax = enregistrement_pax("path", e.nom);
                tar += entete("PaxHeader/entree", "", 'x', pax.size(), "", {});
                donnees(tar, pax);
                const std::string_view nom_ustar =
                    e.nom_dans == Nom::Pax ? std::string_view(e.nom).substr(0, 100) : "leurre";
                tar += entete(nom_ustar, "", e.type, annoncee, cible, {});
                break;
            }
        }
        if (taille > 0) donnees(tar, e.contenu);
        if (e.derniere) return tar;
    }
    tar.append(1024, '\0');
    return tar;
}

std::string gzip(std::string_view octets) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string sortie(deflateBound(&z, octets.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(octets.data()));
    z.avail_in = static_cast<uInt>(octets.size());
    z.next_out = reinterpret_cast<Bytef*>(sortie.data());
    z.avail_out = static_cast<uInt>(sortie.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    sortie.resize(z.total_out);
    deflateEnd(&z);
    return sortie;
}

// The model of the unpacking rules.

struct Attendu {
    bool refuse = false;
    std::map<std::string, std::string> fichiers;
};

// The key of a kept entry, "" for a skipped one, nothing for a refused path.
std::optional<std::string> cle_modele(std::string_view chemin) {
    if (chemin.starts_with('/')) return std::nullopt;
    std::string cle;
    for (const std::string_view composant : fuzz::decouper(chemin, "/")) {
        if (composant.empty() || composant == ".") continue;
        if (composant == "..") return std::nullopt;
        cle += '/';
        cle += composant;
    }
    if (cle.empty()) return cle;
    if (std::string_view(cle).substr(cle.rfind('/') + 1).starts_with("._")) return std::string();
    return cle;
}

bool fiche_valide(const std::string& texte) {
    const auto fiche = lire_json_strict(texte);
    if (!fiche || !fiche->is_object()) return false;
    for (const char* cle : {"version", "logiciel_minimum"}) {
        const auto it = fiche->find(cle);
        if (it == fiche->end() || !it->is_string() || !lire_version(it->get<std::string>())) return false;
    }
    return true;
}

Attendu modele(const std::vector<Entree>& entrees) {
    Attendu attendu;
    for (const Entree& e : entrees) {
        if (e.genre != Genre::Fichier) continue;
        const auto cle = cle_modele(e.nom);
        if (!cle) {
            attendu.refuse = true;
            return attendu;
        }
        if (!cle->empty()) attendu.fichiers[*cle] = e.contenu;
    }
    const auto fiche = attendu.fichiers.find("/paquet.json");
    attendu.refuse =
        fiche == attendu.fichiers.end() || !fiche_valide(fiche->second) || !attendu.fichiers.contains("/index.html");
    return attendu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees_fuzz, std::size_t taille) {
    const std::vector<Entree> entrees = lire_entrees(fuzz::vue(donnees_fuzz, taille));
    bool propre = true;
    const std::string archive = gzip(ecrire_tar(entrees, propre));
    auto paquet = deplier_paquet(archive);
    if (paquet)
        fuzz::verifier_paquet(*paquet);
    else
        EXIGER(!paquet.erreur().empty());
    if (!propre) return 0;

    const Attendu attendu = modele(entrees);
    EXIGER_DETAIL(paquet.ok() == !attendu.refuse, paquet.ok() ? "accepte" : paquet.erreur());
    if (!paquet) return 0;
    EXIGER(paquet->fichiers.size() == attendu.fichiers.size());
    for (const auto& [cle, contenu] : attendu.fichiers) {
        const auto trouve = paquet->fichiers.find(cle);
        EXIGER_DETAIL(trouve != paquet->fichiers.end(), cle);
        if (!cle.ends_with(".html")) EXIGER_DETAIL(trouve->second == contenu, cle);
    }
    return 0;
}
