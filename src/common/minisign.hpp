// Verification of minisign signatures: Ed25519 over the message (legacy
// "Ed") or over its BLAKE2b-512 digest (prehashed "ED"), plus the global
// signature that binds the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

struct CleMinisign {
    std::array<std::uint8_t, 8> identifiant{};
    std::array<std::uint8_t, 32> cle{};
};

struct SignatureMinisign {
    bool prehachee = false;
    std::array<std::uint8_t, 8> identifiant_cle{};
    std::array<std::uint8_t, 64> signature{};
    std::string commentaire_de_confiance;
    std::array<std::uint8_t, 64> signature_globale{};
};

// The text of a public-key file: an "untrusted comment: " line, then the
// Base64 key line.
Resultat<CleMinisign> lire_cle_minisign(std::string_view texte);
// The text of a signature file: untrusted comment, signature line,
// "trusted comment: " line, global signature line.
Resultat<SignatureMinisign> lire_signature_minisign(std::string_view texte);
using CondenseBlake2b = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 digest that a prehashed signature signs, fed piece by
// piece while a message arrives, so that checking it needs no second pass
// over the message.
class CondenseMinisign {
public:
    CondenseMinisign();
    ~CondenseMinisign();
    CondenseMinisign(const CondenseMinisign&) = delete;
    CondenseMinisign& operator=(const CondenseMinisign&) = delete;
    void ajouter(std::string_view morceau);
    // The digest of everything added; nothing more may be added after.
    CondenseBlake2b finir();

private:
    struct Etat;
    std::unique_ptr<Etat> m_etat;
};

// Checks the key id, the signature of the message and the global signature.
// `condense`, when given, is the BLAKE2b-512 digest of `message`, used by a
// prehashed signature instead of hashing the message again.
bool verifier_minisign(std::string_view message, const SignatureMinisign& signature, const CleMinisign& cle,
                       const std::optional<CondenseBlake2b>& condense = std::nullopt);

// The "version:" field of a trusted comment (tab-separated fields), leading
// "v" characters removed; nothing when the comment has no such field.
std::optional<std::string> version_signee(std::string_view commentaire_de_confiance);

// What a verified signature vouches for beyond the bytes: the version its
// trusted comment names, when it names one. Only that field ties a package
// to the version a feed or a manifest announces; without it, an older
// package signed with the same key passes for any version.
struct SignatureVerifiee {
    std::optional<std::string> version;
};

// The shell's check of a package: key text and signature text are each the
// Base64 of the file minisign writes. Errors: the Base64 or UTF-8 decoder's
// message, "cle illisible : ...", "signature illisible : ...",
// "signature refusee".
Resultat<SignatureVerifiee> verifier_signature(std::string_view archive, std::string_view texte_signature,
                                               std::string_view texte_cle,
                                               const std::optional<CondenseBlake2b>& condense = std::nullopt);

}  // namespace pondhaven
