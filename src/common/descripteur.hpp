// One owner for a file descriptor: closed exactly once, whatever path the
// caller takes out, with the two loops every user of a descriptor needs: a
// write that survives short writes and signals, and a bounded read of the
// whole file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

class Descripteur {
public:
    Descripteur() = default;
    // Takes ownership of `fd` (nothing when negative).
    explicit Descripteur(int fd) : m_fd(fd) {}
    ~Descripteur();
    Descripteur(Descripteur&& autre) noexcept;
    Descripteur& operator=(Descripteur&& autre) noexcept;
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;

    // open(2); the error is the system's description.
    static Resultat<Descripteur> ouvrir(const std::filesystem::path& chemin, int drapeaux, mode_t mode = 0);

    int fd() const { return m_fd; }
    bool ouvert() const { return m_fd >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int liberer();
    // Closes now and reports what close(2) said; the owner is then empty.
    Vide fermer();

    Resultat<struct stat> infos() const;

    // Writes every byte, going on after a short write or an interrupted
    // call. Errors: the system's description, "ecriture sans progression".
    Vide ecrire_tout(std::string_view octets) const;

    // Reads up to the end of the file, refused with `trop_grand` as soon as
    // more than `taille_max` bytes came (the file may grow while it is read:
    // the bound holds anyway). Other errors: the system's description.
    Resultat<std::string> lire_tout(std::size_t taille_max, std::string_view trop_grand) const;

private:
    int m_fd = -1;
};

// The same write loop on a descriptor the caller keeps (standard error).
Vide ecrire_tout(int fd, std::string_view octets);

}  // namespace pondhaven
