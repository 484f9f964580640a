/*
 * Drives the Linux update component through scripted HTTP answers, from the feed check to the
 * signed download and the replacement of the AppImage. Tests build a component from settings, a
 * fake HTTP client and a runner that fails the test if anything launches a program, then compare
 * the result and, where it matters, the requests the client recorded. Check, download and install
 * are separate steps that pass values along: the check yields an offer, the download turns that
 * offer into verified bytes, and the install takes those bytes. The client and the runner are
 * declared before the component so that they outlive it. Table-driven tests name each row with
 * SCOPED_TRACE, and a failed ASSERT ends the whole test, so later rows then do not run.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>

#include "common/json.hpp"
#include "dossier_temporaire.hpp"
#include "faux_client_http.hpp"
#include "fichiers_essai.hpp"
#include "maj/composant_linux.hpp"
#include "maj/rfc3339.hpp"
#include "signataire.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::FauxClientHttp;
using test::ReponseFaite;
using test::Signataire;

// HTTPS is required here: the check refuses http and ftp endpoints before it sends anything.
constexpr const char* kFlux = "https://pondhavn.test/updates/latest.json";
// Plain http on purpose. The download test expects this address to be fetched as it stands, unlike
// the feed's.
constexpr const char* kPaquet = "http://paquets.test/Pondhaven.AppImage";

// Turns any launch into a test failure. ADD_FAILURE records it without leaving the function, and
// the returned error lets the code under test go on along its failure path. Passing this runner is
// therefore itself an assertion that checking, downloading or replacing an AppImage starts no
// program.
class ExecuteurInterdit final : public ExecuteurProcessus {
public:
    Resultat<FinProcessus> executer(const std::vector<std::string>& argv, std::string_view, Duree) override {
        ADD_FAILURE() << "aucun programme ne doit etre lance : " << argv.front();
        return erreur("interdit");
    }
};

// Fills the settings by position: endpoints, key, current version, system, processor, kind of
// copy. A field added in the middle of the structure would shift the values after it. The download
// fixture sets its own key on the result.
ReglagesComposantMaj reglages(std::string genre = "unknown") {
    return {{kFlux}, "", "0.1.174", "linux", "x86_64", std::move(genre)};
}

// One entry of the feed's `platforms` object. The signature is a fixed text because the check only
// hands it on; nothing verifies it until the download.
Json entree(const std::string& url) { return {{"url", url}, {"signature", "c2ln"}}; }

// ---- check ----

struct CasVerification {
    // Shown by SCOPED_TRACE when a row fails.
    const char* nom;
    // The kind of the running copy, which decides the platform keys that are tried and their
    // order.
    std::string genre;
    // What the feed answers; braces with a single number build an answer with only a status.
    ReponseFaite reponse;
    // Either an error text, or the package URL of the update (empty: no update).
    std::optional<std::string> erreur;
    // Looked at only when no error is expected, since the loop moves on to the next row after
    // comparing an error.
    std::string url;
};

// Builds a feed in the form with one entry per platform. The date must be readable, because a bad
// `pub_date` fails the whole check, and the default 0.2.0 is newer than the running 0.1.174, so
// the outcome depends on the platform lookup.
Json document_plateformes(Json plateformes, const std::string& version = "0.2.0") {
    return {{"version", version},
            {"notes", "Nouveautes"},
            {"pub_date", "2026-11-30T08:15:00Z"},
            {"platforms", std::move(plateformes)}};
}

// Versions are ordered as SemVer, not as text: 0.1.9 is older than 0.1.174 because 9 < 174, even
// though "9" sorts after "1". Metadata does not count, so 0.1.174+nuit equals the running version,
// and 0.1.174-rc.1 comes before it. Of the statuses tried, 204 means no update, 200 and 203 have
// their body read, and 302, 404 and 500 give the same error.
TEST(VerificationMaj, AppliqueLesStatutsEtLitLesDeuxFormesDuDocument) {
    // Offers both the specific and the generic key. An "appimage" copy takes
    // linux-x86_64-appimage, an "unknown" one goes straight to linux-x86_64, and a "deb" one finds
    // no linux-x86_64-deb and falls back to linux-x86_64.
    const Json deux_cles = document_plateformes(
        {{"linux-x86_64-appimage", entree("https://a/appimage")}, {"linux-x86_64", entree("https://a/generique")}});
    // No key fits here. The error text depends on the copy: an unmarked one names its single key,
    // a marked one lists the keys it tried in order, the specific one first.
    const Json autre_plateforme = document_plateformes({{"windows-x86_64", entree("https://a/win")}});
    const std::string statut_refuse = "update endpoint did not respond with a successful status code";
    // Each row gives a name, the kind of copy, the answer, the expected error and the expected
    // URL. Rows with neither error nor URL expect success without an offer.
    const std::vector<CasVerification> cas = {
        {"204 : pas de mise a jour", "unknown", {204}, std::nullopt, ""},
        {"404 : echec de statut", "unknown", {404, "Not Found", "{}"}, statut_refuse, ""},
        {"500 : echec de statut", "unknown", {500, "", ""}, statut_refuse, ""},
        {"302 : echec de statut", "unknown", {302, "", ""}, statut_refuse, ""},
        {"meme version : pas de mise a jour",
         "unknown",
         {200, "", Json{{"version", "0.1.174"}, {"url", "https://a/p"}, {"signature", "c2ln"}}.dump()},
         std::nullopt,
         ""},
        {"version plus ancienne : pas de mise a jour",
         "unknown",
         {200, "", Json{{"version", "0.1.9"}, {"url", "https://a/p"}, {"signature", "c2ln"}}.dump()},
         std::nullopt,
         ""},
        {"meme version avec metadonnees : pas de mise a jour",
         "unknown",
         {200, "", Json{{"version", "0.1.174+nuit"}, {"url", "https://a/p"}, {"signature", "c2ln"}}.dump()},
         std::nullopt,
         ""},
        {"pre-version plus ancienne : pas de mise a jour",
         "unknown",
         {200, "", Json{{"version", "0.1.174-rc.1"}, {"url", "https://a/p"}, {"signature", "c2ln"}}.dump()},
         std::nullopt,
         ""},
        {"forme a plat, 203",
         "deb",
         {203, "", Json{{"version", "0.1.175"}, {"url", "https://a/plat"}, {"signature", "c2ln"}}.dump()},
         std::nullopt,
         "https://a/plat"},
        {"cle marquee pour une AppImage", "appimage", {200, "", deux_cles.dump()}, std::nullopt, "https://a/appimage"},
        {"cle generique pour une copie non marquee",
         "unknown",
         {200, "", deux_cles.dump()},
         std::nullopt,
         "https://a/generique"},
        {"cle generique pour un deb sans entree propre",
         "deb",
         {200, "", deux_cles.dump()},
         std::nullopt,
         "https://a/generique"},
        {"aucune cle, copie non marquee",
         "unknown",
         {200, "", autre_plateforme.dump()},
         "the platform `linux-x86_64` was not found in the response `platforms` object",
         ""},
        {"aucune cle, copie marquee",
         "rpm",
         {200, "", autre_plateforme.dump()},
         "None of the fallback platforms `[\"linux-x86_64-rpm\", \"linux-x86_64\"]` were found in the response "
         "`platforms` object",
         ""},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // A fresh client for each row, so no answer or recorded request carries over from the
        // previous one.
        FauxClientHttp http;
        http.repondre(kFlux, c.reponse);
        ExecuteurInterdit executeur;
        ComposantMajLinux composant(reglages(c.genre), http, executeur, {});
        auto resultat = composant.verifier();
        if (c.erreur) {
            ASSERT_FALSE(resultat.ok());
            EXPECT_EQ(resultat.erreur(), *c.erreur);
            continue;
        }
        ASSERT_TRUE(resultat.ok()) << resultat.erreur();
        // Having no update is a success holding an empty optional, not an error, so the two are
        // asserted separately.
        if (c.url.empty()) {
            EXPECT_FALSE(resultat->has_value());
        } else {
            ASSERT_TRUE(resultat->has_value());
            EXPECT_EQ((*resultat)->url, c.url);
            EXPECT_EQ((*resultat)->signature, "c2ln");
            // The offer also carries the running version taken from the settings, not from the
            // feed.
            EXPECT_EQ((*resultat)->version_courante, "0.1.174");
        }
    }
}

// The body comes without a length and in pieces of 7 bytes, so the document has to be gathered
// whole before it is parsed. The date must come back as written, with its fraction and its +01:00
// offset: it is checked for validity but not rewritten in UTC.
TEST(VerificationMaj, RenvoieLaVersionLesNotesEtLaDateTellesQueLeFluxLesEcrit) {
    FauxClientHttp http;
    http.repondre(kFlux, ReponseFaite::ok(Json{{"version", "1.0.0-beta.2"},
                                               {"notes", "Corrections"},
                                               {"pub_date", "2026-12-01T10:00:00.5+01:00"},
                                               {"url", "https://a/p"},
                                               {"signature", "c2ln"}}
                                              .dump())
                             .sans_longueur()
                             .en_morceaux(7));
    ExecuteurInterdit executeur;
    ComposantMajLinux composant(reglages(), http, executeur, {});
    auto resultat = composant.verifier();
    ASSERT_TRUE(resultat.ok()) << resultat.erreur();
    ASSERT_TRUE(resultat->has_value());
    // The first dereference opens the result, the second the optional; both were asserted just
    // above.
    const auto& offre = **resultat;
    EXPECT_EQ(offre.version, "1.0.0-beta.2");
    EXPECT_EQ(offre.notes, "Corrections");
    EXPECT_EQ(offre.date, "2026-12-01T10:00:00.5+01:00");

    const auto requetes = http.requetes();
    ASSERT_EQ(requetes.size(), 1u);
    const auto& requete = requetes.front();
    EXPECT_EQ(requete.url, kFlux);
    // Compares the whole list, so one more header in the request would fail here as well.
    EXPECT_EQ(requete.entetes, (EntetesHttp{{"Accept", "application/json"}}));
    EXPECT_EQ(requete.delai_total, Duree(15'000));
    // The cap travels with the request, which lets the client stop an oversized feed during the
    // transfer instead of after it.
    EXPECT_EQ(requete.octets_max, kTailleFluxMax);
}

// Any fault makes the check fail instead of passing for "no update". The version is 0.2.0 wherever
// a version is not itself the fault, newer than 0.1.174, so a row cannot end early on an
// up-to-date answer. Only the failure is asserted, not its text.
TEST(VerificationMaj, UnDocumentFautifFaitEchouerLaVerification) {
    // The duplicate key is written as raw text because a JSON object built in memory keeps one
    // value per key. The nested row has 200 opening and 200 closing brackets, so it is balanced
    // and well-formed JSON. An unknown `platforms` type is refused even though it is an empty
    // array.
    const std::vector<std::pair<const char*, std::string>> cas = {
        {"pub_date illisible",
         Json{{"version", "0.2.0"}, {"pub_date", "1er decembre"}, {"url", "u"}, {"signature", "s"}}.dump()},
        {"pub_date sans fuseau",
         Json{{"version", "0.2.0"}, {"pub_date", "2026-12-01T10:00:00"}, {"url", "u"}, {"signature", "s"}}.dump()},
        {"pub_date pas une chaine",
         Json{{"version", "0.2.0"}, {"pub_date", 1700000000}, {"url", "u"}, {"signature", "s"}}.dump()},
        {"version absente", Json{{"url", "u"}, {"signature", "s"}}.dump()},
        {"version pas SemVer", Json{{"version", "v0.2"}, {"url", "u"}, {"signature", "s"}}.dump()},
        {"url absente", Json{{"version", "0.2.0"}, {"signature", "s"}}.dump()},
        {"signature absente", Json{{"version", "0.2.0"}, {"url", "u"}}.dump()},
        {"entree de plateforme sans signature",
         Json{{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}}.dump()},
        {"platforms pas un objet", Json{{"version", "0.2.0"}, {"platforms", Json::array()}}.dump()},
        {"pas un objet", "[1, 2]"},
        {"cle en double", R"({"version": "0.2.0", "version": "0.3.0", "url": "u", "signature": "s"})"},
        {"pas du JSON", "<html>"},
        {"imbrication trop profonde", std::string(200, '[') + std::string(200, ']')},
    };
    for (const auto& [nom, corps] : cas) {
        SCOPED_TRACE(nom);
        FauxClientHttp http;
        http.repondre(kFlux, {200, "", corps});
        ExecuteurInterdit executeur;
        ComposantMajLinux composant(reglages(), http, executeur, {});
        auto resultat = composant.verifier();
        EXPECT_FALSE(resultat.ok());
    }
}

// Settings are judged before the network is touched: each row must produce its exact message and
// leave the client without a single request.
TEST(VerificationMaj, RefuseAvantToutEnvoiSansPointHttpsSystemeOuProcesseur) {
    struct Cas {
        const char* nom;
        ReglagesComposantMaj reglages;
        std::string erreur;
    };
    // One insecure endpoint condemns the whole list, even when an HTTPS one stands before it; the
    // check does not merely skip it. The other rows change one setting at a time so that the
    // message can only come from that setting.
    const std::vector<Cas> cas = {
        {"aucun point", {{}, "", "0.1.174", "linux", "x86_64", "unknown"}, "Updater does not have any endpoints set."},
        {"http",
         {{"http://pondhavn.test/u.json"}, "", "0.1.174", "linux", "x86_64", "unknown"},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"un des points en http",
         {{kFlux, "ftp://pondhavn.test/u.json"}, "", "0.1.174", "linux", "x86_64", "unknown"},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"processeur",
         {{kFlux}, "", "0.1.174", "linux", "mips64", "unknown"},
         "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`."},
        {"systeme",
         {{kFlux}, "", "0.1.174", "", "x86_64", "unknown"},
         "Unsupported OS, expected one of `linux`, `darwin` or `windows`."},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        FauxClientHttp http;
        ExecuteurInterdit executeur;
        ComposantMajLinux composant(c.reglages, http, executeur, {});
        auto resultat = composant.verifier();
        ASSERT_FALSE(resultat.ok());
        EXPECT_EQ(resultat.erreur(), c.erreur);
        // No answer was scripted either, so the list of requests is what shows that nothing was
        // sent.
        EXPECT_TRUE(http.requetes().empty());
    }
}

// A transport failure moves the check on to the next endpoint, in the order of the settings. Any
// later answer then decides: here the mirror's 204 gives a success with no offer, and the first
// failure is forgotten.
TEST(VerificationMaj, UnPointSansReponsePasseAuSuivant) {
    FauxClientHttp http;
    http.repondre(kFlux, ReponseFaite::echec("connexion refusee"));
    http.repondre("https://miroir.test/latest.json", {204});
    ExecuteurInterdit executeur;
    ComposantMajLinux composant({{kFlux, "https://miroir.test/latest.json"}, "", "0.1.174", "linux", "x86_64", "deb"},
                                http, executeur, {});
    auto resultat = composant.verifier();
    ASSERT_TRUE(resultat.ok()) << resultat.erreur();
    EXPECT_FALSE(resultat->has_value());
    // Both addresses, in this order, show that the mirror was asked only after the first endpoint.
    EXPECT_EQ(http.adresses(), (std::vector<std::string>{kFlux, "https://miroir.test/latest.json"}));

    // With nothing left to try, the transport error itself is the result, word for word.
    FauxClientHttp muet;
    muet.repondre(kFlux, ReponseFaite::echec("delai depasse"));
    ComposantMajLinux seul(reglages(), muet, executeur, {});
    auto echec = seul.verifier();
    ASSERT_FALSE(echec.ok());
    EXPECT_EQ(echec.erreur(), "delai depasse");
}

// A variable is recognised as {{name}} and as %7B%7Bname%7D%7D, the form it takes once the URL has
// been percent-encoded. Both must give the same replacement, and every occurrence is replaced.
TEST(VerificationMaj, LesVariablesDeLUrlSontRemplaceesDansLesDeuxGraphies) {
    struct Cas {
        const char* nom;
        std::string url;
        std::string version;
        std::string attendu;
    };
    // In the encoding row, "+" becomes %2B, byte 01 becomes %01 and the two bytes C3 A9 become
    // %C3%A9, while the space and "~" stay as they are. Braces that do not form a complete pair on
    // both sides leave the text untouched.
    const std::vector<Cas> cas = {
        {"graphie simple", "https://h/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}", "0.1.174",
         "https://h/linux/x86_64/appimage?v=0.1.174"},
        {"graphie encodee",
         "https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D/%7B%7Bcurrent_version%7D%7D", "0.1.174",
         "https://h/linux-x86_64/appimage/0.1.174"},
        {"deux fois la meme", "https://h/{{arch}}/{{arch}}", "0.1.174", "https://h/x86_64/x86_64"},
        {"plus, controle et non ASCII encodes", "https://h/{{current_version}}", "1.0.0+b\x01\xc3\xa9 ~",
         "https://h/1.0.0%2Bb%01%C3%A9 ~"},
        {"sans variable", "https://h/latest.json", "0.1.174", "https://h/latest.json"},
        {"accolades incompletes laissees", "https://h/{{target}/{target}}", "0.1.174", "https://h/{{target}/{target}}"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        ReglagesComposantMaj r = {{c.url}, "", c.version, "linux", "x86_64", "appimage"};
        EXPECT_EQ(remplacer_variables(c.url, r), c.attendu);
    }
    // The request carries the replaced URL.
    FauxClientHttp http;
    // The answer is registered under the replaced address: kind "rpm" and version 0.1.174+x give
    // rpm/0.1.174%2Bx. The endpoint mixes both spellings in one URL.
    http.repondre("https://h/rpm/0.1.174%2Bx", {204});
    ExecuteurInterdit executeur;
    ComposantMajLinux composant(
        {{"https://h/{{bundle_type}}/%7B%7Bcurrent_version%7D%7D"}, "", "0.1.174+x", "linux", "aarch64", "rpm"}, http,
        executeur, {});
    ASSERT_TRUE(composant.verifier().ok());
    const auto requetes = http.requetes();
    ASSERT_EQ(requetes.size(), 1u);
    EXPECT_EQ(requetes[0].url, "https://h/rpm/0.1.174%2Bx");
    // The feed is fetched over HTTPS only.
    EXPECT_TRUE(requetes[0].https_seulement);
}

// ---- RFC 3339 ----

TEST(DateRfc3339, LitLesFormesValidesEtRefuseLesAutres) {
    // The expected number is whole seconds since 1970 in UTC. An offset is subtracted: 11:30 at
    // +01:30 and 09:00 at -01:00 are both 10:00 UTC, hence 1796119200 each time. Fractions are
    // dropped, lower-case "t" and "z" are accepted, second 60 counts as the next minute's first
    // second (1483228800 is 2017-01-01T00:00:00Z), and dates before 1970 are negative.
    const std::vector<std::pair<std::string, std::int64_t>> valides = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-01T10:00:00Z", 1796119200},
        {"2026-12-01t10:00:00z", 1796119200},
        {"2026-12-01T11:30:00+01:30", 1796119200},
        {"2026-12-01T09:00:00.123456789-01:00", 1796119200},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2016-12-31T23:59:60Z", 1483228800},
        {"1969-12-31T23:59:59Z", -1},
    };
    for (const auto& [texte, secondes] : valides) {
        SCOPED_TRACE(texte);
        auto lu = lire_rfc3339(texte);
        ASSERT_TRUE(lu.ok()) << lu.erreur();
        EXPECT_EQ(*lu, secondes);
    }
    // Each text breaks one rule of form or range. 2026 is not a leap year, and neither is 2100,
    // divisible by 100 but not by 400, so their 29 February is refused while that of 2024 is read
    // above. Second 61 fails where 60 passes, and nothing may stand before or after the date, not
    // even a space.
    const std::vector<std::string> refuses = {
        "",
        "2026-12-01",
        "2026-12-01T10:00Z",
        "2026-12-01T10:00:00",
        "2026-12-01 10:00:00Z",
        "2026-12-01T10:00:00.Z",
        "2026-12-01T10:00:00+0100",
        "2026-12-01T10:00:00+01",
        "2026-13-01T10:00:00Z",
        "2026-00-01T10:00:00Z",
        "2026-02-29T10:00:00Z",
        "2100-02-29T10:00:00Z",
        "2026-04-31T10:00:00Z",
        "2026-12-00T10:00:00Z",
        "2026-12-01T24:00:00Z",
        "2026-12-01T10:60:00Z",
        "2026-12-01T10:00:61Z",
        "2026-12-01T10:00:00+24:00",
        "2026-12-01T10:00:00Z ",
        " 2026-12-01T10:00:00Z",
        "2026-12-01T10:00:00Zx",
        "26-12-01T10:00:00Z",
        "+2026-12-01T10:00:00Z",
        "2026-1-01T10:00:00Z",
        "2026-12-01T10:00:00\xef\xbc\xba",
        "Tue, 01 Dec 2026 10:00:00 GMT",
    };
    for (const auto& texte : refuses) {
        SCOPED_TRACE(texte);
        EXPECT_FALSE(lire_rfc3339(texte).ok());
    }
}

// ---- download ----

class TelechargementMaj : public ::testing::Test {
protected:
    // The component is given this signer's public key, so only its signatures can be accepted.
    Signataire m_signataire;
    // Signs properly but with a key the component does not hold.
    Signataire m_autre;
    FauxClientHttp m_http;
    ExecuteurInterdit m_executeur;
    // Log lines in the order the component wrote them. A test that compares them has to clear them
    // between downloads.
    std::vector<std::string> m_lignes;

    // Uses the fixture's client unless another is given. The log callback captures `this`, so the
    // component must not outlive the fixture. It is returned straight from the constructor call,
    // which needs neither a copy nor a move.
    ComposantMajLinux composant(ClientHttp* http = nullptr) {
        ReglagesComposantMaj r = reglages("appimage");
        r.cle = m_signataire.texte_cle();
        return ComposantMajLinux(r, http != nullptr ? *http : m_http, m_executeur, {}, nullptr,
                                 [this](const std::string& ligne) { m_lignes.push_back(ligne); });
    }
    // Stands for what a check would have returned, so downloads can be tested without a feed. The
    // notes and the date keep their defaults.
    static MiseAJourOfferte offre(std::string signature, std::string version = "0.2.0") {
        MiseAJourOfferte o;
        o.version = std::move(version);
        o.version_courante = "0.1.174";
        o.url = kPaquet;
        o.signature = std::move(signature);
        return o;
    }
};

// Covers the accepted download twice, with an announced length and without, and compares the
// pieces reported, the bytes returned and the limits placed on the request.
TEST_F(TelechargementMaj, RenvoieLesOctetsVerifiesEtSignaleChaqueMorceauAvecLaTailleAnnoncee) {
    std::string paquet(100'000, '\0');
    // A pattern that repeats every 251 bytes. Since 30,000 = 119 × 251 + 131, each piece starts at
    // another point of the pattern, so pieces lost, repeated or swapped would change the
    // comparison.
    for (std::size_t i = 0; i < paquet.size(); ++i) paquet[i] = static_cast<char>(i * 7919 % 251);
    // 100,000 bytes in pieces of 30,000 arrive as three full pieces and one of 10,000.
    m_http.repondre(kPaquet, ReponseFaite::ok(paquet).en_morceaux(30'000));
    auto c = composant();
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> morceaux;
    auto octets = c.telecharger(
        offre(m_signataire.signer(paquet, "timestamp:1\tfile:Pondhaven.AppImage\tversion:0.2.0")),
        [&](std::size_t n, std::optional<std::uint64_t> total) { morceaux.emplace_back(n, total); }, nullptr);
    ASSERT_TRUE(octets.ok()) << octets.erreur();
    EXPECT_EQ(*octets, paquet);
    // Sized once from the announced length: no growth on the way, which
    // would hold the bytes twice for a moment.
    EXPECT_EQ(octets->capacity(), paquet.size());
    using Morceau = std::pair<std::size_t, std::optional<std::uint64_t>>;
    // The callback gets the size of each piece, not a running sum, and the same announced total
    // each time.
    EXPECT_EQ(morceaux,
              (std::vector<Morceau>{{30'000, 100'000}, {30'000, 100'000}, {30'000, 100'000}, {10'000, 100'000}}));
    const auto requetes = m_http.requetes();
    ASSERT_EQ(requetes.size(), 1u);
    // A package URL that is not HTTPS is still fetched.
    EXPECT_EQ(requetes[0].url, "http://paquets.test/Pondhaven.AppImage");
    // The feed asks for HTTPS only, the package does not; what the download checks is the
    // package's signature.
    EXPECT_FALSE(requetes[0].https_seulement);
    EXPECT_EQ(requetes[0].entetes, (EntetesHttp{{"Accept", "application/octet-stream"}}));
    EXPECT_EQ(requetes[0].delai_connexion, Duree(15'000));
    // The package has a cap of its own, distinct from the feed's.
    EXPECT_EQ(requetes[0].octets_max, kTaillePaquetMax);

    // Without Content-Length the total is absent.
    m_http.repondre(kPaquet, ReponseFaite(200, "", paquet).sans_longueur().en_morceaux(60'000));
    // The callback appends, so the pieces of the first download have to go before the second is
    // compared.
    morceaux.clear();
    auto sans_longueur = c.telecharger(
        offre(m_signataire.signer(paquet, "timestamp:1")),
        [&](std::size_t n, std::optional<std::uint64_t> total) { morceaux.emplace_back(n, total); }, nullptr);
    // The comment of this signature names no version, which does not prevent acceptance; the next
    // test covers the warning it causes.
    ASSERT_TRUE(sans_longueur.ok()) << sans_longueur.erreur();
    EXPECT_EQ(morceaux, (std::vector<Morceau>{{60'000, std::nullopt}, {40'000, std::nullopt}}));
}

// Two conditions are applied in turn: the signature must be made by the configured key over these
// very bytes, and a version named in its trusted comment must match the offered one. The comment
// is covered by the signature, so it ties the package to a version in a way the feed alone does
// not.
TEST_F(TelechargementMaj, AppliqueLaSignatureEtLeChampVersionDuCommentaireDeConfiance) {
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E and F of "ELF" would be read as part of it.
    const std::string paquet =
        "\x7f"
        "ELF nouveau programme";
    const std::string autre_paquet =
        "\x7f"
        "ELF autre programme";
    struct Cas {
        const char* nom;
        std::string signature;
        std::string version;
        // An empty text means refused with a message that is not compared, used where the
        // signature cannot even be read.
        std::optional<std::string> erreur;  // no value: accepted
        bool avertissement = false;         // accepted without a signed version
    };
    // The signed version comes first in the message and the announced one second.
    const std::string tentative =
        "The update was signed for version 0.1.999 but the update endpoint announced version 0.2.0. The endpoint "
        "response may have been tampered with to force installing a different release.";
    // The field counts at the start of the comment or after a tab, and leading "v"s are ignored:
    // "version:vv0.2.0" matches 0.2.0. The word "version" without its colon is no field, so that
    // row is accepted with the warning. The truncated signature keeps the first 100 characters of
    // a valid one.
    const std::vector<Cas> cas = {
        {"version egale", m_signataire.signer(paquet, "timestamp:1\tversion:0.2.0"), "0.2.0", std::nullopt},
        {"v initiaux ignores", m_signataire.signer(paquet, "version:vv0.2.0\tfile:x"), "0.2.0", std::nullopt},
        {"sans champ version", m_signataire.signer(paquet, "timestamp:1\tfile:x"), "0.2.0", std::nullopt, true},
        {"champ version mal ecrit", m_signataire.signer(paquet, "pondhaven 0.2.0 version 0.2.0"), "0.2.0", std::nullopt,
         true},
        {"signature historique", m_signataire.signer(paquet, "version:0.2.0", test::Algorithme::Historique), "0.2.0",
         std::nullopt},
        {"version differente", m_signataire.signer(paquet, "timestamp:1\tversion:0.1.999"), "0.2.0", tentative},
        {"version differente au debut", m_signataire.signer(paquet, "version:v0.1.999"), "0.2.0", tentative},
        {"autre cle", m_autre.signer(paquet, "version:0.2.0"), "0.2.0", "signature refusee"},
        {"signature d'un autre paquet", m_signataire.signer(autre_paquet, "version:0.2.0"), "0.2.0",
         "signature refusee"},
        {"signature pas en Base64", "pas du base64 !", "0.2.0", ""},
        {"signature vide", "", "0.2.0", ""},
        {"signature tronquee", m_signataire.signer(paquet, "version:0.2.0").substr(0, 100), "0.2.0", ""},
    };
    auto c = composant();
    for (const auto& k : cas) {
        SCOPED_TRACE(k.nom);
        // One component serves all the rows, so the lines of the previous row have to go first.
        m_lignes.clear();
        m_http.repondre(kPaquet, {200, "", paquet});
        auto octets = c.telecharger(offre(k.signature, k.version), {}, nullptr);
        const std::vector<std::string> avertissement = {
            "[maj] 0.2.0 : la signature du paquet ne nomme pas de version (champ \"version:\"), rien ne la lie a "
            "la version annoncee"};
        // Compares the whole log for every row: accepted rows with a signed version and refused
        // rows must both have written nothing.
        EXPECT_EQ(m_lignes, k.avertissement ? avertissement : std::vector<std::string>{});
        if (!k.erreur) {
            ASSERT_TRUE(octets.ok()) << octets.erreur();
            EXPECT_EQ(*octets, paquet);
        } else {
            ASSERT_FALSE(octets.ok());
            if (!k.erreur->empty()) {
                EXPECT_EQ(octets.erreur(), *k.erreur);
            }
        }
    }
}

// The status is judged before the body. The error page is neither reported as progress nor checked
// against the signature, otherwise the message would be "signature refusee". With an empty reason
// the text ends right after the number, without a trailing space; 199 lies just below the accepted
// range.
TEST_F(TelechargementMaj, UnStatutHorsDeLaPlage2xxFaitEchouerLeTelechargementSansRappel) {
    const std::vector<std::tuple<int, std::string, std::string>> cas = {
        {404, "Not Found", "Download request failed with status: 404 Not Found"},
        {500, "Internal Server Error", "Download request failed with status: 500 Internal Server Error"},
        {503, "", "Download request failed with status: 503"},
        {199, "", "Download request failed with status: 199"},
    };
    auto c = composant();
    for (const auto& [statut, raison, texte] : cas) {
        SCOPED_TRACE(statut);
        m_http.repondre(kPaquet, {statut, raison, "<html>erreur</html>"});
        // A new counter for each status; it must still be zero at the end.
        int rappels = 0;
        auto octets = c.telecharger(
            offre(m_signataire.signer("x", "version:0.2.0")),
            [&](std::size_t, std::optional<std::uint64_t>) { ++rappels; }, nullptr);
        ASSERT_FALSE(octets.ok());
        EXPECT_EQ(octets.erreur(), texte);
        EXPECT_EQ(rappels, 0);
    }
    // When the transfer itself fails there is no status to report, and the transport's own message
    // is returned unchanged.
    m_http.repondre(kPaquet, ReponseFaite::echec("Operation was aborted by an application callback"));
    auto coupe = c.telecharger(offre("c2ln"), {}, nullptr);
    ASSERT_FALSE(coupe.ok());
    EXPECT_EQ(coupe.erreur(), "Operation was aborted by an application callback");
}

// A line of /proc/self/status, in KiB.
long statut_memoire_kio(const std::string& cle) {
    // Returns -1 when no line starts with the key. The colon is part of the comparison, so a key
    // does not match a longer name that begins alike. std::stol skips the blanks and stops at the
    // unit: "VmRSS:   1234 kB" gives 1234.
    std::ifstream f("/proc/self/status");
    for (std::string ligne; std::getline(f, ligne);)
        if (ligne.starts_with(cle + ":")) return std::stol(ligne.substr(cle.size() + 1));
    return -1;
}

// Bounds the memory an endless body can cost. The child measures itself and sends one line through
// a pipe, the growth in KiB, a space, then the outcome, and the parent makes the assertions.
TEST_F(TelechargementMaj, UnCorpsSansFinNeCoutePasPlusQueLePlafond) {
    // In a child, whose peak resident memory starts at its size at the fork.
    int tube[2];
    ASSERT_EQ(::pipe(tube), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tube[0]);
        // A body without Content-Length that never ends: 1 MiB pieces until
        // the request's byte limit stops it.
        FauxClientHttp serveur;
        // No length is announced, so the total cannot be refused up front; the cap has to act
        // while the pieces arrive.
        serveur.repondre(kPaquet, ReponseFaite::sans_fin(std::string(1 << 20, 'p')));
        auto c = composant(&serveur);
        // Taken after the set-up, so that only what the download adds is counted. VmRSS is the
        // current size, VmHWM below is the highest reached, which still shows memory already given
        // back.
        const long avant = statut_memoire_kio("VmRSS");
        // The signature does not fit the body, but it is not reached: the size limit ends the
        // transfer first.
        auto octets = c.telecharger(offre(m_signataire.signer("x", "version:0.2.0")), {}, nullptr);
        const long pic = statut_memoire_kio("VmHWM");
        const std::string texte = std::to_string(pic - avant) + " " + (octets ? "accepte" : octets.erreur());
        // The text is short enough to fit in the pipe at once. The child then leaves through
        // _exit, which runs no destructors and none of the test framework's closing work, both of
        // which belong to the parent.
        [[maybe_unused]] const ssize_t n = ::write(tube[1], texte.data(), texte.size());
        ::_exit(0);
    }
    ::close(tube[1]);
    std::string texte;
    char tampon[256];
    // The parent has closed its own writing end; otherwise this read would never see the end of
    // the stream after the child exits.
    for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;)
        texte.append(tampon, static_cast<std::size_t>(n));
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    // False when a signal ended the child, for instance after it ran out of memory.
    ASSERT_TRUE(WIFEXITED(statut)) << texte;
    // Splits at the first space only, since the outcome has spaces of its own.
    const std::size_t espace = texte.find(' ');
    ASSERT_NE(espace, std::string::npos) << texte;
    EXPECT_EQ(texte.substr(espace + 1), "paquet de mise a jour trop gros");
    // The 256 MiB the cap lets in, plus what the sanitizers keep beside
    // them (an eighth for their shadow): never a second copy.
    const long croissance_mio = std::stol(texte.substr(0, espace)) / 1024;
    std::cout << "[memoire] corps sans fin : pic " << croissance_mio << " Mio au-dessus du depart" << std::endl;
    // An eighth of 256 MiB is 32 MiB, so 64 leaves as much again for everything else. A second
    // copy of the body would reach 512 MiB and fail clearly.
    EXPECT_LE(croissance_mio, 256 + 64);
}

// Follows the values from the build's configuration into the component's settings: the endpoints
// and the key must arrive unchanged.
TEST(VerificationPaquet, LaCleDeLaConfigurationEstLaCleDeConstruction) {
    auto configuration = construire_configuration();
    ASSERT_TRUE(configuration.ok()) << configuration.erreur();
    const auto r = reglages_composant_maj(*configuration);
    EXPECT_EQ(r.points, configuration->points_maj);
    EXPECT_EQ(r.cle, configuration->cle_maj);
    // Compared with what the program reports about itself, so this literal has to move with the
    // program's version.
    EXPECT_EQ(r.version_courante, "0.1.174");
    EXPECT_EQ(r.systeme, "linux");
    EXPECT_EQ(r.arch, "x86_64");
    // This test binary carries the mark, never rewritten.
    EXPECT_EQ(r.genre, "unknown");
}

}  // namespace
}  // namespace pondhaven

namespace pondhaven {
namespace {

// Check, download and install through the component, as the launch check
// drives it.
TEST(ComposantMajLinux, InstalleLaVersionAnnonceeEtNeToucheARienQuandLaSignatureEstRefusee) {
    // Declared first and destroyed last, since the paths and variables below all point into it.
    test::DossierTemporaire dossier;
    const Signataire signataire;
    const Signataire autre;
    const fs::path appimage = dossier / "Pondhaven.AppImage";
    const std::string ancienne =
        "\x7f"
        "ELF 0.1.174";
    const std::string nouvelle =
        "\x7f"
        "ELF 0.2.0";
    // The install finds the file to replace through APPIMAGE and a place for temporary files
    // through TMPDIR. Both lead into the test's directory, so the real environment plays no part.
    const std::map<std::string, std::string> variables = {{"APPIMAGE", appimage.string()},
                                                          {"TMPDIR", dossier.chemin().string()}};
    // Looks names up in the map alone and holds it by reference, so the map has to outlive the
    // components that use this function.
    const LireVariable env = [&](const std::string& nom) -> std::optional<std::string> {
        const auto it = variables.find(nom);
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
    // The refused round comes first. Both rounds start by writing the old program again, so
    // neither depends on the other.
    for (const bool bonne_cle : {false, true}) {
        SCOPED_TRACE(bonne_cle ? "bonne cle" : "autre cle");
        test::ecrire(appimage, ancienne, fs::perms(0755));
        // The signature is valid in both rounds and names the right version; only the key that
        // made it differs.
        const std::string signature = (bonne_cle ? signataire : autre).signer(nouvelle, "timestamp:1\tversion:0.2.0");
        FauxClientHttp http;
        http.repondre(
            kFlux,
            ReponseFaite::ok(Json{
                {"version", "0.2.0"},
                {"platforms",
                 {{"linux-x86_64-appimage", {{"url", "https://paquets.test/p.AppImage"}, {"signature", signature}}}}}}
                                 .dump()));
        http.repondre("https://paquets.test/p.AppImage", ReponseFaite::ok(nouvelle));
        ExecuteurInterdit executeur;
        ReglagesComposantMaj r = reglages("appimage");
        r.cle = signataire.texte_cle();
        ComposantMajLinux composant(r, http, executeur, env);
        // Calls go through the interface, as a caller that does not know the Linux class would
        // make them.
        ComposantMaj& maj = composant;

        auto offre = maj.verifier();
        ASSERT_TRUE(offre.ok()) << offre.erreur();
        ASSERT_TRUE(offre->has_value());
        auto octets = maj.telecharger(**offre, {}, nullptr);
        // A bad signature stops at the download. No bytes are returned, so there is nothing to
        // hand to the install, and the old program must be intact.
        if (!bonne_cle) {
            ASSERT_FALSE(octets.ok());
            EXPECT_EQ(octets.erreur(), "signature refusee");
            EXPECT_EQ(test::lire(appimage), ancienne);
            continue;
        }
        ASSERT_TRUE(octets.ok()) << octets.erreur();
        // Takes only the bytes: the target comes from the environment given to the component.
        auto installe = maj.installer(*octets);
        ASSERT_TRUE(installe.ok()) << installe.erreur();
        EXPECT_EQ(test::lire(appimage), nouvelle);
        // The new file keeps the mode the old one had.
        EXPECT_EQ(test::droits(appimage), 0755u);
    }
}

}  // namespace
}  // namespace pondhaven
