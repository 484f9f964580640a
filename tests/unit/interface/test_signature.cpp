/*
 * Checks Minisign signature verification and strict Base64 decoding against signatures made during
 * the run. The fixture signs a short binary archive, and the tests pass archive, signature text
 * and key text to verifier_signature, then compare the outcome and the error message. Refusal
 * cases mostly start from a valid raw signature, which alterer splits into lines, damages in one
 * place and wraps in Base64 again, so that a single defect reaches the verifier. The two signers
 * are created once for the suite and shared by its tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/base64.hpp"
#include "common/minisign.hpp"
#include "outils.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace test;

class SignatureMinisignReelle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The second signer gives a key that is well formed but unrelated, so a mismatch between
        // keys can be told apart from an unreadable key.
        s_signataire = new Signataire;
        s_autre = new Signataire;
    }
    static void TearDownTestSuite() {
        delete s_autre;
        delete s_signataire;
    }
    static inline Signataire* s_signataire = nullptr;
    static inline Signataire* s_autre = nullptr;
    // The explicit length keeps the embedded zero byte, where a plain C string would stop. The 24
    // bytes are the 23 written in the literal plus its terminating zero.
    const std::string m_archive = std::string("\x1f\x8b contenu d'archive \x00\xff", 24);
};

// Splits the signature file into its four lines, lets `changer` alter them
// and returns the Base64 text of the result.
std::string alterer(const std::string& fichier_sig, const std::function<void(std::vector<std::string>&)>& changer) {
    std::vector<std::string> lignes;
    std::istringstream flux(fichier_sig);
    // getline drops the newline, and the loop below puts one back after each line. A final newline
    // therefore gives no extra empty line, and the callbacks can index the four lines as 0 to 3.
    for (std::string l; std::getline(flux, l);) lignes.push_back(l);
    changer(lignes);
    std::string texte;
    for (const auto& l : lignes) texte += l + "\n";
    return encoder_base64(texte);
}

// Flips one bit of the decoded line at `position` and re-encodes it, so the
// line stays well-formed Base64.
void inverser_octet(std::string& ligne_base64, std::size_t position, char masque = 0x01) {
    // The position is not checked against the decoded length, so the caller must pick one inside
    // the line.
    auto octets = decoder_base64(ligne_base64);
    // ASSERT_TRUE needs a function returning void and leaves this helper alone: on failure the
    // line stays unchanged and the calling test goes on.
    ASSERT_TRUE(octets.ok());
    (*octets)[position] = static_cast<char>((*octets)[position] ^ masque);
    ligne_base64 = encoder_base64(*octets);
}

TEST_F(SignatureMinisignReelle, LesSignaturesPrehacheeEtHistoriqueSontAcceptees) {
    for (const auto algorithme : {Algorithme::Prehache, Algorithme::Historique}) {
        // signer_brut gives the plain text of the signature file, the form lire_signature_minisign
        // reads. verifier_signature expects the Base64 text of that file, hence the encoding
        // before the call below.
        const std::string brut = s_signataire->signer_brut(m_archive, "archive", algorithme);
        // The algorithm really differs: "ED" is prehashed, "Ed" legacy.
        auto sig = lire_signature_minisign(brut);
        ASSERT_TRUE(sig.ok()) << sig.erreur();
        EXPECT_EQ(sig->prehachee, algorithme == Algorithme::Prehache);
        const auto r = verifier_signature(m_archive, encoder_base64(brut), s_signataire->texte_cle());
        EXPECT_TRUE(r.ok()) << r.erreur();
    }
}

TEST_F(SignatureMinisignReelle, LeCondensePrisEnRouteVautCeluiDuMessageEntier) {
    // Fed in uneven pieces, as a download delivers them.
    CondenseMinisign morceaux;
    // The 24 bytes go in as 7, 7, 7 and 3: substr shortens the last piece at the end of the
    // string.
    for (std::size_t debut = 0; debut < m_archive.size(); debut += 7) morceaux.ajouter(m_archive.substr(debut, 7));
    const CondenseBlake2b condense = morceaux.finir();
    CondenseMinisign autre;
    autre.ajouter("un autre message");
    const CondenseBlake2b faux = autre.finir();

    const std::string prehachee = encoder_base64(s_signataire->signer_brut(m_archive, "archive", Algorithme::Prehache));
    EXPECT_TRUE(verifier_signature(m_archive, prehachee, s_signataire->texte_cle(), condense).ok());
    // The digest given is the one checked: another one is refused.
    const auto refus = verifier_signature(m_archive, prehachee, s_signataire->texte_cle(), faux);
    ASSERT_FALSE(refus.ok());
    EXPECT_EQ(refus.erreur(), "signature refusee");
    // A legacy signature signs the message itself, whatever digest is given.
    const std::string historique =
        encoder_base64(s_signataire->signer_brut(m_archive, "archive", Algorithme::Historique));
    EXPECT_TRUE(verifier_signature(m_archive, historique, s_signataire->texte_cle(), faux).ok());
    // The digest passed here matches the unaltered archive, yet the longer message is refused,
    // which shows that the legacy path reads the message and not the digest.
    EXPECT_FALSE(verifier_signature(m_archive + "x", historique, s_signataire->texte_cle(), condense).ok());
}

TEST_F(SignatureMinisignReelle, DesBlancsEtDesFinsDeLigneAutourDesTextesSontAcceptes) {
    const std::string sig = s_signataire->signer(m_archive);
    const auto r = verifier_signature(m_archive, " \t\r\n" + sig + "\r\n ", "\n" + s_signataire->texte_cle() + "\n");
    EXPECT_TRUE(r.ok()) << r.erreur();
}

TEST_F(SignatureMinisignReelle, ChaqueAlterationDonneLErreurAttendue) {
    const std::string brut = s_signataire->signer_brut(m_archive);
    const std::string cle = s_signataire->texte_cle();
    std::string archive_alteree = m_archive;
    // Byte 5 is the 'n' of "contenu"; the mask turns 0x6e into 0x4e, an 'N', and leaves the length
    // as it was.
    archive_alteree[5] = static_cast<char>(archive_alteree[5] ^ 0x20);
    struct Cas {
        const char* nom;
        std::string archive;
        std::string signature;
        std::string cle;
        std::string attendu;
    };
    const std::vector<Cas> cas = {
        {"autre cle", m_archive, encoder_base64(brut), s_autre->texte_cle(), "signature refusee"},
        {"signature d'une autre cle", m_archive, s_autre->signer(m_archive), cle, "signature refusee"},
        {"octet de l'archive inverse", archive_alteree, encoder_base64(brut), cle, "signature refusee"},
        {"octet de la signature inverse", m_archive, alterer(brut, [](auto& l) { inverser_octet(l[1], 40); }), cle,
         "signature refusee"},
        {"identifiant de cle faux", m_archive, alterer(brut, [](auto& l) { inverser_octet(l[1], 3); }), cle,
         "signature refusee"},
        {"algorithme historique annonce pour une signature prehachee", m_archive,
         alterer(brut, [](auto& l) { inverser_octet(l[1], 1, 0x20); }), cle, "signature refusee"},
        {"commentaire de confiance change", m_archive, alterer(brut, [](auto& l) { l[2] += "x"; }), cle,
         "signature refusee"},
        {"signature globale inversee", m_archive, alterer(brut, [](auto& l) { inverser_octet(l[3], 10); }), cle,
         "signature refusee"},
    };
    for (const auto& c : cas) {
        const auto r = verifier_signature(c.archive, c.signature, c.cle);
        ASSERT_FALSE(r.ok()) << c.nom;
        EXPECT_EQ(r.erreur(), c.attendu) << c.nom;
    }
}

TEST_F(SignatureMinisignReelle, UnTexteIllisibleDonneLErreurDuDecodeurOuDuFormat) {
    // A trusted comment whose length leaves the signature file's length off
    // a multiple of 3: its Base64 text ends in padding, which one case drops.
    const std::string brut = s_signataire->signer_brut(m_archive, "paquet d'interface");
    const std::string sig = encoder_base64(brut);
    // Without padding, find would return npos and substr(0, npos) would keep the whole signature,
    // turning the case with dropped padding into a valid one.
    ASSERT_NE(sig.find('='), std::string::npos);
    const std::string cle = s_signataire->texte_cle();
    struct Cas {
        const char* nom;
        std::string signature;
        std::string cle;
        std::string debut_attendu;
    };
    // Each row spoils either the signature or the key and leaves the other valid, so the expected
    // prefix names the text at fault. "AAAA" is valid Base64 but decodes to 3 bytes, far from the
    // 64 of a global signature.
    const std::vector<Cas> cas = {
        {"signature hors Base64", "pas du base64 !", cle, "Base64 invalide"},
        {"signature sans le bourrage", sig.substr(0, sig.find('=')), cle, "Base64 invalide"},
        {"cle hors Base64", sig, "****", "Base64 invalide"},
        {"signature non UTF-8", encoder_base64("\xff\xfe"), cle, "texte non UTF-8"},
        {"cle qui n'est pas une cle minisign", sig, encoder_base64("bonjour\n"), "cle illisible : "},
        {"cle dont la ligne n'est pas du Base64", sig, encoder_base64("untrusted comment: x\nRW!!\n"),
         "cle illisible : "},
        {"signature tronquee a deux lignes", alterer(brut, [](auto& l) { l.resize(2); }), cle,
         "signature illisible : "},
        {"ligne de signature hors Base64", alterer(brut, [](auto& l) { l[1][5] = '!'; }), cle,
         "signature illisible : "},
        {"commentaire de confiance sans son prefixe", alterer(brut, [](auto& l) { l[2] = "comment: x"; }), cle,
         "signature illisible : "},
        {"signature globale trop courte", alterer(brut, [](auto& l) { l[3] = "AAAA"; }), cle, "signature illisible : "},
    };
    for (const auto& c : cas) {
        const auto r = verifier_signature(m_archive, c.signature, c.cle);
        ASSERT_FALSE(r.ok()) << c.nom;
        EXPECT_TRUE(r.erreur().starts_with(c.debut_attendu)) << c.nom << " : " << r.erreur();
        EXPECT_GT(r.erreur().size(), c.debut_attendu.size()) << c.nom << " : the cause must be given";
    }
}

TEST(Base64, LeDecodageStrictRefuseCeQueLEncodageNeProduitPas) {
    EXPECT_EQ(encoder_base64(""), "");
    EXPECT_EQ(encoder_base64("f"), "Zg==");
    EXPECT_EQ(encoder_base64("fo"), "Zm8=");
    EXPECT_EQ(encoder_base64("foobar"), "Zm9vYmFy");
    // Lengths 0 to 6 meet each remainder modulo 3 at least twice, so the endings with no, one and
    // two padding signs are all decoded.
    for (const std::string texte : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto d = decoder_base64(encoder_base64(texte));
        ASSERT_TRUE(d.ok()) << texte;
        EXPECT_EQ(*d, texte);
    }
    // "Zh==" would give the same byte as "Zg==", but 'h' is 33 (100001) and leaves a set bit among
    // the four unused ones. Blanks and newlines are refused here too, so the tolerance around
    // signature and key texts does not come from this decoder.
    for (const std::string mauvais : {"Zg", "Zg=", "Zh==", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "=Zm9"}) {
        EXPECT_FALSE(decoder_base64(mauvais).ok()) << mauvais;
    }
}

}  // namespace
}  // namespace pondhaven
