// Fixtures of the interface tests: real archives built by Python's tarfile
// and real signatures made by minisign.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "commande_shell.hpp"
#include "common/base64.hpp"
#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"

namespace pondhaven::test {

// Writes the archive described by `description` (see fabriquer_archive.py)
// to `sortie`.
inline void fabriquer_archive(const std::filesystem::path& sortie, const nlohmann::json& description) {
    const std::filesystem::path desc = sortie.string() + ".json";
    ecrire(desc, description.dump());
    executer("/usr/bin/python3 " + guillemets(PONDHAVEN_DOSSIER_ESSAIS "/fabriquer_archive.py") + " " +
             guillemets(sortie.string()) + " < " + guillemets(desc.string()));
    std::filesystem::remove(desc);
}

inline std::string archive_en_memoire(const DossierTemporaire& dossier, const nlohmann::json& description) {
    const std::filesystem::path sortie = dossier / "archive.tar.gz";
    fabriquer_archive(sortie, description);
    std::string octets = lire(sortie).value();
    std::filesystem::remove(sortie);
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
    explicit Signataire(const std::filesystem::path& dossier) : m_dossier(dossier) {
        executer("minisign -G -W -f -p " + guillemets((m_dossier / "cle.pub").string()) + " -s " +
                 guillemets((m_dossier / "cle.sec").string()) + " > /dev/null");
    }
    // Base64 of the public-key file, as the configuration carries it.
    std::string texte_cle() const { return encoder_base64(lire(m_dossier / "cle.pub").value()); }
    // The signature file minisign writes for `octets`.
    std::string signer_brut(const std::string& octets, Algorithme algorithme = Algorithme::Prehache,
                            const std::string& commentaire = "paquet d'interface") const {
        const std::filesystem::path message = m_dossier / "message.bin";
        ecrire(message, octets);
        executer("minisign -S " + std::string(algorithme == Algorithme::Historique ? "-l " : "") + "-s " +
                 guillemets((m_dossier / "cle.sec").string()) + " -t " + guillemets(commentaire) + " -m " +
                 guillemets(message.string()) + " -x " + guillemets((m_dossier / "message.sig").string()) +
                 " > /dev/null");
        std::string signature = lire(m_dossier / "message.sig").value();
        std::filesystem::remove(message);
        std::filesystem::remove(m_dossier / "message.sig");
        return signature;
    }
    // Base64 of the signature file, as the manifest and ".tar.gz.sig" carry it.
    std::string signer(const std::string& octets, Algorithme algorithme = Algorithme::Prehache,
                       const std::string& commentaire = "paquet d'interface") const {
        return encoder_base64(signer_brut(octets, algorithme, commentaire));
    }

private:
    std::filesystem::path m_dossier;
};

}  // namespace pondhaven::test
