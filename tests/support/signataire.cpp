/*
 * Runs the minisign tool through the shell: the constructor makes one key pair in the object's own
 * directory, and signing then uses the secret key found there. The bytes to sign pass through two
 * scratch files with fixed names, so two signatures from one object must not overlap in time. The
 * Base64 forms wrap the same files whole, comment lines included.
 */
#include "signataire.hpp"

#include <filesystem>

#include "commande_shell.hpp"
#include "common/base64.hpp"
#include "fichiers_essai.hpp"

namespace pondhaven::test {

Signataire::Signataire() {
    executer("minisign -G -W -f -p " + guillemets((m_dossier / "cle.pub").string()) + " -s " +
             guillemets((m_dossier / "cle.sec").string()) + " > /dev/null");
}

std::string Signataire::texte_cle() const { return encoder_base64(lire(m_dossier / "cle.pub").value()); }

std::string Signataire::signer_brut(const std::string& octets, const std::string& commentaire,
                                    Algorithme algorithme) const {
    const std::filesystem::path message = m_dossier / "message.bin";
    const std::filesystem::path signature = m_dossier / "message.sig";
    ecrire(message, octets);
    executer("minisign -S " + std::string(algorithme == Algorithme::Historique ? "-l " : "") + "-s " +
             guillemets((m_dossier / "cle.sec").string()) + " -t " + guillemets(commentaire) + " -m " +
             guillemets(message.string()) + " -x " + guillemets(signature.string()) + " > /dev/null");
    // Read before the scratch files go; value() throws if minisign left no signature to read.
    std::string fichier = lire(signature).value();
    std::filesystem::remove(message);
    std::filesystem::remove(signature);
    return fichier;
}

std::string Signataire::signer(const std::string& octets, const std::string& commentaire, Algorithme algorithme) const {
    return encoder_base64(signer_brut(octets, commentaire, algorithme));
}

}  // namespace pondhaven::test
