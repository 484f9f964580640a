// Helpers of the update component's tests: a scripted HTTP client, shell
// commands, files, and real minisign signatures.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/http.hpp"

namespace pondhaven::test {

namespace fs = std::filesystem;

// One answer of the scripted client.
struct ReponseFaite {
    ReponseFaite(int statut_ = 200, std::string raison_ = {}, std::string corps_ = {},
                 std::optional<std::uint64_t> longueur_ = {}, std::size_t taille_morceau_ = 0)
        : statut(statut_),
          raison(std::move(raison_)),
          corps(std::move(corps_)),
          longueur(longueur_),
          taille_morceau(taille_morceau_) {}
    // No answer: the transport fails with `texte`.
    static ReponseFaite echec(std::string texte) {
        ReponseFaite r;
        r.echec_transport = std::move(texte);
        return r;
    }

    int statut = 200;
    std::string raison;
    std::string corps;
    std::optional<std::uint64_t> longueur;
    std::size_t taille_morceau = 0;  // 0: the body in one piece
    std::optional<std::string> echec_transport;
};

// Answers requests from a queue and records them. Like the real client, it
// stops a body at the request's byte limit.
class FauxClientHttp final : public ClientHttp {
public:
    std::deque<ReponseFaite> reponses;
    std::vector<RequeteHttp> requetes;

    Resultat<TeteHttp> obtenir(const RequeteHttp& requete, const RappelsHttp& rappels,
                               const AnnulationHttp* = nullptr) override {
        requetes.push_back(requete);
        if (reponses.empty()) return erreur("aucune reponse prevue");
        const ReponseFaite reponse = reponses.front();
        reponses.pop_front();
        if (reponse.echec_transport) return erreur(*reponse.echec_transport);
        TeteHttp tete{reponse.statut, reponse.raison, {}, reponse.longueur};
        if (rappels.sur_tete) rappels.sur_tete(tete);
        std::string_view reste = reponse.corps;
        std::uint64_t recus = 0;
        while (!reste.empty()) {
            const std::size_t n =
                reponse.taille_morceau == 0 ? reste.size() : std::min(reste.size(), reponse.taille_morceau);
            recus += n;
            if (requete.octets_max && recus > *requete.octets_max) {
                if (rappels.sur_depassement) rappels.sur_depassement();
                return erreur("corps trop long");
            }
            if (rappels.sur_morceau) rappels.sur_morceau(reste.substr(0, n));
            reste.remove_prefix(n);
        }
        return tete;
    }
};

inline std::string guillemets(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

inline void executer_commande(const std::string& commande) {
    const int r = std::system(commande.c_str());
    if (r != 0) throw std::runtime_error("commande en echec (" + std::to_string(r) + ") : " + commande);
}

inline std::string lire_fichier(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void ecrire_fichier(const fs::path& chemin, const std::string& octets, fs::perms mode = fs::perms(0644)) {
    {
        std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
        f << octets;
    }
    fs::permissions(chemin, mode);
}

inline mode_t mode_de(const fs::path& chemin) {
    struct stat etat {};
    if (::lstat(chemin.c_str(), &etat) != 0) return 0;
    return etat.st_mode & 07777;
}

// A minisign key pair made by the real tool, without a password.
class Signataire {
public:
    explicit Signataire(const fs::path& dossier) : m_dossier(dossier) {
        fs::create_directories(m_dossier);
        executer_commande("minisign -G -W -f -p " + guillemets((m_dossier / "cle.pub").string()) + " -s " +
                          guillemets((m_dossier / "cle.sec").string()) + " > /dev/null");
    }
    // Base64 of the public-key file, as the configuration carries it.
    std::string texte_cle() const { return encoder_base64(lire_fichier(m_dossier / "cle.pub")); }
    // Base64 of the signature file for `octets` with `commentaire` as its
    // trusted comment, as the feed carries it.
    std::string signer(const std::string& octets, const std::string& commentaire, bool historique = false) const {
        const fs::path message = m_dossier / "message.bin";
        ecrire_fichier(message, octets);
        executer_commande("minisign -S " + std::string(historique ? "-l " : "") + "-s " +
                          guillemets((m_dossier / "cle.sec").string()) + " -t " + guillemets(commentaire) + " -m " +
                          guillemets(message.string()) + " -x " + guillemets((m_dossier / "message.sig").string()) +
                          " > /dev/null");
        std::string signature = lire_fichier(m_dossier / "message.sig");
        fs::remove(message);
        fs::remove(m_dossier / "message.sig");
        return encoder_base64(signature);
    }

private:
    fs::path m_dossier;
};

}  // namespace pondhaven::test
