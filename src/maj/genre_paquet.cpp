#include "maj/genre_paquet.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/fichiers.hpp"

namespace pondhaven {
namespace {

// The mark itself: the prefix, then the field, whose placeholder is the
// byte 0x01 repeated (a rewritten field holds the kind followed by zero
// bytes). It is writable data with external linkage and is read through a
// volatile pointer, so the compiler can neither drop it, nor fold its value,
// nor merge it with a constant string; the reading function refers to it, so
// the linker keeps it wherever genre_paquet() is linked. The prefix is
// spelled only here, in the initializer of writable data, so that it appears
// once in the program (a named constant would also leave its value in the
// debugging information).
struct Marque {
    std::array<char, kLongueurPrefixeMarque> prefixe;
    std::array<char, kLongueurChampMarque> champ;
};

constexpr std::array<char, kLongueurChampMarque> champ_initial() {
    std::array<char, kLongueurChampMarque> champ{};
    for (auto& c : champ) c = '\x01';
    return champ;
}

constexpr std::array<std::string_view, 3> kGenres = {"deb", "rpm", "appimage"};

// Upper bound on the size of an executable that the marking tool rewrites.
constexpr std::size_t kTailleExecutableMax = std::size_t{1} << 30;

}  // namespace
}  // namespace pondhaven

// Outside any namespace, with C linkage: one plain symbol.
extern "C" {
[[gnu::used]] pondhaven::Marque pondhaven_marque_genre_paquet = {
    {'\x7f', 'P', 'O', 'N', 'D', 'H', 'A', 'V', 'E', 'N', '-', 'G', 'E', 'N', 'R',    'E',
     '-',    'P', 'A', 'Q', 'U', 'E', 'T', '-', 'M', 'A', 'R', 'Q', 'U', 'E', '\x02', '\x03'},
    pondhaven::champ_initial()};
}

namespace pondhaven {
namespace {

std::array<char, sizeof(Marque)> lire_marque() {
    std::array<char, sizeof(Marque)> copie{};
    const volatile char* octets = reinterpret_cast<const volatile char*>(&pondhaven_marque_genre_paquet);
    for (std::size_t i = 0; i < copie.size(); ++i) copie[i] = octets[i];
    return copie;
}

}  // namespace

bool genre_marquable(std::string_view genre) {
    for (const auto g : kGenres)
        if (g == genre) return true;
    return false;
}

std::string genre_paquet() {
    const auto marque = lire_marque();
    const std::string_view champ(marque.data() + kLongueurPrefixeMarque, kLongueurChampMarque);
    const std::size_t fin = champ.find('\0');
    const std::string_view genre = champ.substr(0, fin);
    // The rest of a rewritten field is zero bytes; anything else, the
    // placeholder included, is no kind.
    if (fin != std::string_view::npos && champ.find_first_not_of('\0', fin) != std::string_view::npos)
        return std::string(kGenreInconnu);
    return genre_marquable(genre) ? std::string(genre) : std::string(kGenreInconnu);
}

std::string prefixe_marque() {
    const auto marque = lire_marque();
    return std::string(marque.data(), kLongueurPrefixeMarque);
}

Vide marquer_genre(const std::filesystem::path& chemin, std::string_view genre) {
    if (!genre_marquable(genre))
        return erreur("genre inconnu : \"" + std::string(genre) + "\" (attendu : deb, rpm ou appimage)");
    struct stat etat {};
    if (::lstat(chemin.c_str(), &etat) != 0) return erreur(chemin.string() + " : " + std::strerror(errno));
    auto lu = lire_fichier_ordinaire(chemin, kTailleExecutableMax, Liens::refuser);
    if (!lu) return erreur(chemin.string() + " : " + lu.erreur());
    std::string octets = std::move(lu).valeur();

    const std::string prefixe = prefixe_marque();
    const std::size_t position = octets.find(prefixe);
    if (position == std::string::npos) return erreur(chemin.string() + " : aucune marque de genre");
    if (octets.find(prefixe, position + 1) != std::string::npos)
        return erreur(chemin.string() + " : plusieurs marques de genre");
    const std::size_t champ = position + kLongueurPrefixeMarque;
    if (octets.size() - champ < kLongueurChampMarque) return erreur(chemin.string() + " : marque tronquee");

    std::memset(octets.data() + champ, 0, kLongueurChampMarque);
    std::memcpy(octets.data() + champ, genre.data(), genre.size());
    const mode_t mode = etat.st_mode & 07777;
    if (auto ecrit = ecrire_fichier_atomique(chemin, octets, mode); !ecrit)
        return erreur(chemin.string() + " : " + ecrit.erreur());
    // The umask may have narrowed the mode of the new file.
    if (::chmod(chemin.c_str(), mode) != 0) return erreur(chemin.string() + " : " + std::strerror(errno));
    return {};
}

}  // namespace pondhaven
