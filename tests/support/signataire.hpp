// A minisign key pair made by the real tool, without a password, in a
// temporary directory of its own: signatures made as releases are made.
#pragma once

#include <string>

#include "dossier_temporaire.hpp"

namespace pondhaven::test {

// Prehashed (minisign's default) or the legacy algorithm (-l).
enum class Algorithme { Prehache, Historique };

class Signataire {
public:
    // Makes the key pair; throws when minisign fails.
    Signataire();

    // Base64 of the public-key file, as the configuration carries it.
    std::string texte_cle() const;
    // The signature file minisign writes for `octets`, with `commentaire`
    // as its trusted comment.
    std::string signer_brut(const std::string& octets, const std::string& commentaire = "paquet d'essai",
                            Algorithme algorithme = Algorithme::Prehache) const;
    // Base64 of that file, as the feeds and ".tar.gz.sig" files carry it.
    std::string signer(const std::string& octets, const std::string& commentaire = "paquet d'essai",
                       Algorithme algorithme = Algorithme::Prehache) const;

private:
    DossierTemporaire m_dossier;
};

}  // namespace pondhaven::test
