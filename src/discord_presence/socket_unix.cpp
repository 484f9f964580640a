#include "discord_presence/socket_unix.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pondhaven {

namespace {

std::string erreur_systeme(int numero) {
    return std::string(std::strerror(numero)) + " (os error " + std::to_string(numero) + ")";
}

class FluxUnix final : public Flux {
public:
    explicit FluxUnix(int descripteur) : m_descripteur(descripteur) {}
    ~FluxUnix() override { ::close(m_descripteur); }
    FluxUnix(const FluxUnix&) = delete;
    FluxUnix& operator=(const FluxUnix&) = delete;

    Vide ecrire_tout(std::string_view octets) override {
        while (!octets.empty()) {
            const ssize_t ecrits = ::send(m_descripteur, octets.data(), octets.size(), MSG_NOSIGNAL);
            if (ecrits < 0) {
                if (errno == EINTR) continue;
                return erreur(erreur_systeme(errno));
            }
            if (ecrits == 0) return erreur("failed to write whole buffer");
            octets.remove_prefix(static_cast<std::size_t>(ecrits));
        }
        return {};
    }

    Vide lire_exactement(char* destination, std::size_t taille) override {
        std::size_t lus = 0;
        while (lus < taille) {
            const ssize_t n = ::recv(m_descripteur, destination + lus, taille - lus, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return erreur(erreur_systeme(errno));
            }
            if (n == 0) return erreur("failed to fill whole buffer");
            lus += static_cast<std::size_t>(n);
        }
        return {};
    }

    void arreter() override { ::shutdown(m_descripteur, SHUT_RDWR); }

private:
    int m_descripteur;
};

class ConnecteurUnix final : public Connecteur {
public:
    Resultat<std::unique_ptr<Flux>> connecter(const std::string& chemin) override {
        sockaddr_un adresse{};
        adresse.sun_family = AF_UNIX;
        if (chemin.size() > kCheminSocketMax || chemin.find('\0') != std::string::npos) {
            return erreur("invalid socket path");
        }
        std::memcpy(adresse.sun_path, chemin.data(), chemin.size());
        const int descripteur = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descripteur < 0) return erreur(erreur_systeme(errno));
        auto flux = std::make_unique<FluxUnix>(descripteur);
        if (::connect(descripteur, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) {
            return erreur(erreur_systeme(errno));
        }
        return std::unique_ptr<Flux>(std::move(flux));
    }
};

}  // namespace

std::shared_ptr<Connecteur> connecteur_unix() { return std::make_shared<ConnecteurUnix>(); }

}  // namespace pondhaven
