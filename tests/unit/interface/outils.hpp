// Helpers shared by the interface tests: temporary directories, real
// archives built by Python's tarfile and real signatures made by minisign.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.hpp"

namespace pondhaven::essais {

namespace fs = std::filesystem;

class DossierTemporaire {
public:
    DossierTemporaire() {
        std::string modele = (fs::temp_directory_path() / "pondhaven-interface-XXXXXX").string();
        if (::mkdtemp(modele.data()) == nullptr) throw std::runtime_error("mkdtemp");
        m_chemin = modele;
    }
    ~DossierTemporaire() {
        std::error_code ec;
        fs::remove_all(m_chemin, ec);
    }
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const fs::path& chemin() const { return m_chemin; }
    fs::path operator/(const std::string& nom) const { return m_chemin / nom; }

private:
    fs::path m_chemin;
};

inline std::string guillemets(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

inline void executer(const std::string& commande) {
    const int r = std::system(commande.c_str());
    if (r != 0) throw std::runtime_error("commande en echec (" + std::to_string(r) + ") : " + commande);
}

inline std::string lire_fichier(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void ecrire_fichier(const fs::path& chemin, const std::string& octets) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f << octets;
}

inline void creer_fifo(const fs::path& chemin) {
    if (::mkfifo(chemin.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + chemin.string());
}

// Runs `action` on a thread and says whether it returned within `limite`.
// When it did not, it is stuck opening or reading one of `fifos`: each is
// then opened for reading and writing now and then, which releases an open
// waiting for the other side and, once closed again, ends a read, so that
// the test fails instead of hanging.
inline bool finit_a_temps(const std::function<void()>& action, const std::vector<fs::path>& fifos,
                          std::chrono::seconds limite = std::chrono::seconds(5)) {
    // A write into a FIFO whose reader has gone fails instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto fin = std::async(std::launch::async, action);
    if (fin.wait_for(limite) == std::future_status::ready) {
        fin.get();
        return true;
    }
    while (fin.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        for (const auto& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fd >= 0) ::close(fd);
        }
    }
    fin.get();
    return false;
}

// Writes the archive described by `description` (see fabriquer_archive.py)
// to `sortie`.
inline void fabriquer_archive(const fs::path& sortie, const nlohmann::json& description) {
    const fs::path desc = sortie.string() + ".json";
    ecrire_fichier(desc, description.dump());
    executer("/usr/bin/python3 " + guillemets(PONDHAVEN_DOSSIER_ESSAIS "/fabriquer_archive.py") + " " +
             guillemets(sortie.string()) + " < " + guillemets(desc.string()));
    fs::remove(desc);
}

inline std::string archive_en_memoire(const DossierTemporaire& dossier, const nlohmann::json& description) {
    const fs::path sortie = dossier / "archive.tar.gz";
    fabriquer_archive(sortie, description);
    std::string octets = lire_fichier(sortie);
    fs::remove(sortie);
    return octets;
}

inline nlohmann::json fichier(const std::string& nom, const std::string& texte) {
    return {{"nom", nom}, {"texte", texte}};
}

inline std::string fiche(const std::string& version, const std::string& minimum = "0.1.0") {
    return nlohmann::json{{"version", version}, {"logiciel_minimum", minimum}}.dump();
}

enum class Algorithme { Prehache, Historique };

// A minisign key pair made by the real tool, without a password.
class Signataire {
public:
    explicit Signataire(const fs::path& dossier) : m_dossier(dossier) {
        executer("minisign -G -W -f -p " + guillemets((m_dossier / "cle.pub").string()) + " -s " +
                 guillemets((m_dossier / "cle.sec").string()) + " > /dev/null");
    }
    // Base64 of the public-key file, as the configuration carries it.
    std::string texte_cle() const { return encoder_base64(lire_fichier(m_dossier / "cle.pub")); }
    // The signature file minisign writes for `octets`.
    std::string signer_brut(const std::string& octets, Algorithme algorithme = Algorithme::Prehache,
                            const std::string& commentaire = "paquet d'interface") const {
        const fs::path message = m_dossier / "message.bin";
        ecrire_fichier(message, octets);
        executer("minisign -S " + std::string(algorithme == Algorithme::Historique ? "-l " : "") + "-s " +
                 guillemets((m_dossier / "cle.sec").string()) + " -t " + guillemets(commentaire) + " -m " +
                 guillemets(message.string()) + " -x " + guillemets((m_dossier / "message.sig").string()) +
                 " > /dev/null");
        std::string signature = lire_fichier(m_dossier / "message.sig");
        fs::remove(message);
        fs::remove(m_dossier / "message.sig");
        return signature;
    }
    // Base64 of the signature file, as the manifest and ".tar.gz.sig" carry it.
    std::string signer(const std::string& octets, Algorithme algorithme = Algorithme::Prehache) const {
        return encoder_base64(signer_brut(octets, algorithme));
    }

private:
    fs::path m_dossier;
};

}  // namespace pondhaven::essais
