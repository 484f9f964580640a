/*
 * Checks a minisign signature over a message, starting from the Base64 text of the key file and of
 * the signature file. Each text is decoded, split into lines and cut into fixed-size fields, then
 * libsodium verifies two signatures with the same key: one over the message or its BLAKE2b digest,
 * one over the first signature plus the trusted comment. The version is read from that comment
 * only after both have passed. A digest can also be built piece by piece beforehand and handed in,
 * which spares hashing the message again.
 */
#include "common/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base64.hpp"
#include "common/texte.hpp"

namespace pondhaven {
namespace {

constexpr std::string_view kCommentaireNonFiable = "untrusted comment: ";
constexpr std::string_view kCommentaireDeConfiance = "trusted comment: ";

// The local static runs sodium_init on the first call only; later calls reuse its result. Both the
// digest constructor and verifier_minisign come through here, so either may be used first.
void initialiser_sodium() {
    // sodium_init is thread-safe and idempotent; it fails only when no
    // source of randomness exists, which verification does not need.
    static const int etat = sodium_init();
    (void)etat;
}

// Lines separated by "\n", each without a trailing "\r".
std::vector<std::string_view> lignes(std::string_view texte) {
    // A final newline adds no extra line, but blank lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b". Callers rely on this because they address lines by position. The views
    // point into `texte`, which must outlive them.
    std::vector<std::string_view> resultat;
    while (!texte.empty()) {
        const std::size_t fin = texte.find('\n');
        std::string_view ligne = texte.substr(0, fin);
        if (ligne.ends_with('\r')) ligne.remove_suffix(1);
        resultat.push_back(ligne);
        if (fin == std::string_view::npos) break;
        texte.remove_prefix(fin + 1);
    }
    return resultat;
}

Resultat<std::string> decoder_texte(std::string_view texte) {
    auto octets = decoder_base64(sans_blancs(texte));
    if (!octets) return octets;
    // The decoded bytes are handled as text from here on, and parts of them can reach the caller
    // as the signed version, so invalid UTF-8 is refused first.
    PONDHAVEN_VERIFIER(verifier_utf8(*octets));
    return octets;
}

template <std::size_t N>
void copier(std::array<std::uint8_t, N>& cible, std::string_view source) {
    // Reads exactly N bytes with no check of its own; callers must have verified the length of
    // `source` beforehand.
    std::memcpy(cible.data(), source.data(), N);
}

}  // namespace

Resultat<CleMinisign> lire_cle_minisign(std::string_view texte) {
    const auto l = lignes(texte);
    if (l.size() < 2) return erreur("il faut une ligne de commentaire puis la ligne de la cle");
    if (!l[0].starts_with(kCommentaireNonFiable))
        return erreur("la premiere ligne doit commencer par \"untrusted comment: \"");
    // Blank lines after the key are tolerated, any other text is refused.
    for (std::size_t i = 2; i < l.size(); ++i)
        if (!sans_blancs(l[i]).empty()) return erreur("texte en trop apres la cle");
    PONDHAVEN_ESSAYER(const std::string octets, decoder_base64(l[1]));
    // The 42 bytes are 2 of algorithm, 8 of key identifier and 32 of Ed25519 public key, hence the
    // offsets 0, 2 and 10 below. Checking the size first keeps those copies within bounds.
    if (octets.size() != 42) return erreur("cle de " + std::to_string(octets.size()) + " octets au lieu de 42");
    if (octets.compare(0, 2, "Ed") != 0) return erreur("algorithme de cle inconnu");
    CleMinisign cle;
    copier(cle.identifiant, std::string_view(octets).substr(2, 8));
    copier(cle.cle, std::string_view(octets).substr(10, 32));
    return cle;
}

Resultat<SignatureMinisign> lire_signature_minisign(std::string_view texte) {
    const auto l = lignes(texte);
    if (l.size() < 4) return erreur("il faut quatre lignes");
    if (!l[0].starts_with(kCommentaireNonFiable))
        return erreur("la premiere ligne doit commencer par \"untrusted comment: \"");
    for (std::size_t i = 4; i < l.size(); ++i)
        if (!sans_blancs(l[i]).empty()) return erreur("texte en trop apres la signature globale");
    PONDHAVEN_ESSAYER(const std::string octets, decoder_base64(l[1]));
    // The 74 bytes are 2 of algorithm, 8 of key identifier and 64 of signature.
    if (octets.size() != 74) return erreur("signature de " + std::to_string(octets.size()) + " octets au lieu de 74");
    SignatureMinisign signature;
    // Only the case of the second letter differs: "ED" signs the digest, "Ed" the message itself.
    // A key, by contrast, is marked "Ed" for both kinds.
    if (octets.compare(0, 2, "ED") == 0)
        signature.prehachee = true;
    else if (octets.compare(0, 2, "Ed") != 0)
        return erreur("algorithme de signature inconnu");
    copier(signature.identifiant_cle, std::string_view(octets).substr(2, 8));
    copier(signature.signature, std::string_view(octets).substr(10, 64));
    if (!l[2].starts_with(kCommentaireDeConfiance))
        return erreur("la troisieme ligne doit commencer par \"trusted comment: \"");
    // Kept exactly as written after the prefix, since the global signature covers these bytes;
    // trimming or normalising them would make verification fail.
    signature.commentaire_de_confiance = std::string(l[2].substr(kCommentaireDeConfiance.size()));
    PONDHAVEN_ESSAYER(const std::string globale, decoder_base64(l[3]));
    if (globale.size() != 64)
        return erreur("signature globale de " + std::to_string(globale.size()) + " octets au lieu de 64");
    copier(signature.signature_globale, globale);
    return signature;
}

// Defined here so that the header does not need sodium.h.
struct CondenseMinisign::Etat {
    crypto_generichash_state etat;
};

CondenseMinisign::CondenseMinisign() : m_etat(std::make_unique<Etat>()) {
    initialiser_sodium();
    // The digest array and libsodium's largest output must both be 64 bytes, because the init call
    // below and finir each take their length from a different one of the two.
    static_assert(std::tuple_size_v<CondenseBlake2b> == crypto_generichash_BYTES_MAX);
    crypto_generichash_init(&m_etat->etat, nullptr, 0, crypto_generichash_BYTES_MAX);
}

CondenseMinisign::~CondenseMinisign() = default;

void CondenseMinisign::ajouter(std::string_view morceau) {
    crypto_generichash_update(&m_etat->etat, reinterpret_cast<const unsigned char*>(morceau.data()), morceau.size());
}

CondenseBlake2b CondenseMinisign::finir() {
    CondenseBlake2b condense{};
    // Finalising consumes the state, so finir can be called only once per object.
    crypto_generichash_final(&m_etat->etat, condense.data(), condense.size());
    return condense;
}

bool verifier_minisign(std::string_view message, const SignatureMinisign& signature, const CleMinisign& cle,
                       const std::optional<CondenseBlake2b>& condense_donne) {
    initialiser_sodium();
    // A differing identifier means the signature was made with another key, so no cryptographic
    // work is done.
    if (signature.identifiant_cle != cle.identifiant) return false;
    const auto* octets = reinterpret_cast<const unsigned char*>(message.data());
    if (signature.prehachee) {
        CondenseBlake2b condense{};
        // With a digest supplied, `message` is not read in this branch, so the result is only
        // about the bytes that were digested. The legacy branch ignores the digest and needs the
        // whole message.
        if (condense_donne)
            condense = *condense_donne;
        else if (crypto_generichash(condense.data(), condense.size(), octets, message.size(), nullptr, 0) != 0)
            return false;
        if (crypto_sign_verify_detached(signature.signature.data(), condense.data(), condense.size(), cle.cle.data()) !=
            0)
            return false;
    } else if (crypto_sign_verify_detached(signature.signature.data(), octets, message.size(), cle.cle.data()) != 0) {
        return false;
    }
    // The global signature covers the signature followed by the trusted comment.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    // The signed text is the 64 raw signature bytes followed directly by the comment without its
    // "trusted comment: " prefix. Changing either one breaks this check.
    global += signature.commentaire_de_confiance;
    return crypto_sign_verify_detached(signature.signature_globale.data(),
                                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                       cle.cle.data()) == 0;
}

std::optional<std::string> version_signee(std::string_view commentaire) {
    constexpr std::string_view kVersion = "version:";
    while (true) {
        // Walks the tab-separated fields and stops at the first one that starts with "version:".
        // For example, "file:a.tar\tversion:v1.2.0" skips the first field and returns "1.2.0". A
        // field with nothing after the colon gives an empty string, not nullopt.
        const std::size_t tab = commentaire.find('\t');
        std::string_view champ = commentaire.substr(0, tab);
        if (champ.starts_with(kVersion)) {
            champ.remove_prefix(kVersion.size());
            while (champ.starts_with('v')) champ.remove_prefix(1);
            return std::string(champ);
        }
        if (tab == std::string_view::npos) return std::nullopt;
        commentaire.remove_prefix(tab + 1);
    }
}

Resultat<SignatureVerifiee> verifier_signature(std::string_view archive, std::string_view texte_signature,
                                               std::string_view texte_cle,
                                               const std::optional<CondenseBlake2b>& condense) {
    // The key is decoded and parsed before the signature, so when both are bad the error is about
    // the key. Base64 and UTF-8 errors are returned unprefixed; only parsing errors get the
    // "illisible" prefix.
    PONDHAVEN_ESSAYER(const auto texte_cle_decode, decoder_texte(texte_cle));
    auto cle = lire_cle_minisign(texte_cle_decode);
    if (!cle) return erreur("cle illisible : " + cle.erreur());
    PONDHAVEN_ESSAYER(const auto texte_sig_decode, decoder_texte(texte_signature));
    auto signature = lire_signature_minisign(texte_sig_decode);
    if (!signature) return erreur("signature illisible : " + signature.erreur());
    if (!verifier_minisign(archive, *signature, *cle, condense)) return erreur("signature refusee");
    // Reached only after the global signature has passed, so the version comes from a comment that
    // the key holder signed.
    return SignatureVerifiee{version_signee(signature->commentaire_de_confiance)};
}

}  // namespace pondhaven
