/*
 * Keeps one POSIX descriptor in a single integer, where a negative value means empty. Moving,
 * releasing and closing put -1 in the source as they take the number out, so two owners never hold
 * the same one. Failed system calls become text from errno, read right after the call. The read
 * and write loops work from the descriptor's current offset, so a second read continues where the
 * first stopped.
 */
#include "common/descripteur.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pondhaven {
namespace {

std::string texte_systeme(int numero) { return std::strerror(numero); }

}  // namespace

Descripteur::~Descripteur() {
    if (m_fd >= 0) ::close(m_fd);
}

Descripteur::Descripteur(Descripteur&& autre) noexcept : m_fd(std::exchange(autre.m_fd, -1)) {}

Descripteur& Descripteur::operator=(Descripteur&& autre) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &autre) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(autre.m_fd, -1);
    }
    return *this;
}

Resultat<Descripteur> Descripteur::ouvrir(const std::filesystem::path& chemin, int drapeaux, mode_t mode) {
    const int fd = ::open(chemin.c_str(), drapeaux, mode);
    if (fd < 0) return erreur(texte_systeme(errno));
    return Descripteur(fd);
}

int Descripteur::liberer() { return std::exchange(m_fd, -1); }

Vide Descripteur::fermer() {
    // close(2) releases the descriptor even when it fails: never retried.
    if (m_fd >= 0 && ::close(std::exchange(m_fd, -1)) != 0) return erreur(texte_systeme(errno));
    return {};
}

Resultat<struct stat> Descripteur::infos() const {
    struct stat infos {};
    if (::fstat(m_fd, &infos) != 0) return erreur(texte_systeme(errno));
    return infos;
}

Vide Descripteur::ecrire_tout(std::string_view octets) const { return pondhaven::ecrire_tout(m_fd, octets); }

Vide ecrire_tout(int fd, std::string_view octets) {
    while (!octets.empty()) {
        const ssize_t n = ::write(fd, octets.data(), octets.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return erreur(texte_systeme(errno));
        // The request is never empty here, so a zero return would make the loop spin forever.
        if (n == 0) return erreur("ecriture sans progression");
        octets.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Resultat<std::string> Descripteur::lire_tout(std::size_t taille_max, std::string_view trop_grand) const {
    std::string contenu;
    char tampon[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, tampon, sizeof tampon);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return erreur(texte_systeme(errno));
        if (n == 0) return contenu;
        // contenu never exceeds taille_max, so the subtraction cannot wrap. With a limit of 20000,
        // a first read of 16384 leaves 3616: a second read of 3616 is kept, one of 3617 is
        // refused.
        if (static_cast<std::size_t>(n) > taille_max - contenu.size()) return erreur(std::string(trop_grand));
        contenu.append(tampon, static_cast<std::size_t>(n));
    }
}

}  // namespace pondhaven
