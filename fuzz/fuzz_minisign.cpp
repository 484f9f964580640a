// Minisign key and signature texts and the package signature check. The
// input is three parts separated by a line "=====": the public-key file,
// the signature file and the signed message.
//
// The parts are taken both as the files themselves (Base64-encoded here, as
// the configuration and the manifest carry them) and as the Base64 texts
// directly. Properties: the check accepts exactly when the files parse and
// the signature verifies; a parsed key or signature prints back to a text
// that parses equal; an accepted signature no longer verifies once the
// message or the trusted comment changes.
#include <cstdint>
#include <string>

#include "common/base64.hpp"
#include "common/minisign.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

template <std::size_t N>
std::string_view octets(const std::array<std::uint8_t, N>& tableau) {
    return {reinterpret_cast<const char*>(tableau.data()), N};
}

std::string texte_cle(const CleMinisign& cle) {
    return "untrusted comment: cle\n" +
           encoder_base64("Ed" + std::string(octets(cle.identifiant)) + std::string(octets(cle.cle))) + "\n";
}

std::string texte_signature(const SignatureMinisign& s) {
    const std::string algorithme = s.prehachee ? "ED" : "Ed";
    return "untrusted comment: signature\n" +
           encoder_base64(algorithme + std::string(octets(s.identifiant_cle)) + std::string(octets(s.signature))) +
           "\ntrusted comment: " + s.commentaire_de_confiance + "\n" + encoder_base64(octets(s.signature_globale)) +
           "\n";
}

bool operator==(const SignatureMinisign& a, const SignatureMinisign& b) {
    return a.prehachee == b.prehachee && a.identifiant_cle == b.identifiant_cle && a.signature == b.signature &&
           a.commentaire_de_confiance == b.commentaire_de_confiance && a.signature_globale == b.signature_globale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto parties = fuzz::decouper(fuzz::vue(donnees, taille), "\n=====\n", 3);
    const std::string_view fichier_cle = parties[0];
    const std::string_view fichier_signature = parties.size() > 1 ? parties[1] : std::string_view{};
    const std::string_view message = parties.size() > 2 ? parties[2] : std::string_view{};

    // The parts as Base64 texts: the decoder and the trimming of blanks.
    const auto direct = verifier_signature(message, fichier_signature, fichier_cle);
    if (!direct) EXIGER(!direct.erreur().empty());

    const auto cle = lire_cle_minisign(fichier_cle);
    const auto signature = lire_signature_minisign(fichier_signature);
    if (cle) {
        const auto relue = lire_cle_minisign(texte_cle(*cle));
        EXIGER(relue.ok() && relue->identifiant == cle->identifiant && relue->cle == cle->cle);
    }
    if (signature) {
        const auto relue = lire_signature_minisign(texte_signature(*signature));
        EXIGER(relue.ok() && *relue == *signature);
    }

    const bool verifiee = cle && signature && verifier_minisign(message, *signature, *cle);
    const bool utf8 = verifier_utf8(fichier_cle).ok() && verifier_utf8(fichier_signature).ok();
    const auto encodee = verifier_signature(message, encoder_base64(fichier_signature), encoder_base64(fichier_cle));
    EXIGER_DETAIL(encodee.ok() == (utf8 && verifiee), encodee.ok() ? "acceptee" : encodee.erreur());
    // What a verified signature says of its version is its trusted
    // comment's field, nothing else.
    if (encodee.ok()) EXIGER(encodee->version == version_signee(signature->commentaire_de_confiance));

    if (verifiee) {
        std::string autre_message(message);
        if (autre_message.empty())
            autre_message = "x";
        else
            autre_message[autre_message.size() / 2] = static_cast<char>(autre_message[autre_message.size() / 2] ^ 0x01);
        EXIGER(!verifier_minisign(autre_message, *signature, *cle));
        SignatureMinisign autre_commentaire = *signature;
        autre_commentaire.commentaire_de_confiance += " ";
        EXIGER(!verifier_minisign(message, autre_commentaire, *cle));
    }
    return 0;
}
