/*
 * Finds a newer release in the feed, downloads and verifies its package, then passes the bytes to
 * the installer. The check tries the endpoints in order and turns the first answer into an offer,
 * or into no value when nothing newer exists. The download needs that offer: it collects the body
 * in one buffer, digests it on the way, and returns it only once the signature, and the version it
 * names if any, match. The install does no check of its own, so it must receive the bytes the
 * download returned. All three steps share the settings given at construction.
 */
#include "maj/composant_linux.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/minisign.hpp"
#include "common/semver.hpp"
#include "maj/genre_paquet.hpp"
#include "maj/rfc3339.hpp"

namespace pondhaven {
namespace {

// A package buffer of many megabytes is filled once, page by page: asking
// for huge pages where the kernel gives them on request spares a fault per
// 4 KiB. Only whole huge pages inside the buffer are concerned; a refusal
// changes nothing.
void conseiller_grandes_pages(char* debut, std::size_t taille) {
    constexpr std::uintptr_t kGrandePage = 2 * 1024 * 1024;
    const auto adresse = reinterpret_cast<std::uintptr_t>(debut);
    // The start is rounded up and the end down, so memory outside the buffer is left out. A 5 MiB
    // buffer at 0x300000 gives 0x400000 to 0x800000, thus 4 MiB.
    const std::uintptr_t premier = (adresse + kGrandePage - 1) & ~(kGrandePage - 1);
    const std::uintptr_t fin = (adresse + taille) & ~(kGrandePage - 1);
    // A buffer without a whole huge page gives an end at or below the start; the test also keeps
    // the unsigned subtraction from wrapping.
    if (fin > premier) (void)madvise(reinterpret_cast<void*>(premier), fin - premier, MADV_HUGEPAGE);
}

constexpr std::string_view kSansPoint = "Updater does not have any endpoints set.";
constexpr std::string_view kPointNonSecurise =
    "The configured updater endpoint must use a secure protocol like `https`.";
constexpr std::string_view kStatutFlux = "update endpoint did not respond with a successful status code";
constexpr std::string_view kArchInconnue =
    "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.";
constexpr std::string_view kSystemeInconnu = "Unsupported OS, expected one of `linux`, `darwin` or `windows`.";

constexpr std::string_view kTropGros = "paquet de mise a jour trop gros";

bool commence_par_https(std::string_view url) {
    constexpr std::string_view kSchema = "https://";
    if (url.size() < kSchema.size()) return false;
    for (std::size_t i = 0; i < kSchema.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kSchema[i]) return false;
    }
    return true;
}

// "+", control characters and bytes outside ASCII percent-encoded.
std::string encoder_version(std::string_view version) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string texte;
    for (const char c : version) {
        // Where char is signed, a byte such as 0xC3 would be negative and give a wrong index into
        // the hex table.
        const auto o = static_cast<unsigned char>(c);
        // "1.2.0+5" becomes "1.2.0%2B5"; a bare "+" in a query string is commonly read as a space.
        if (c == '+' || o < 0x20 || o >= 0x7f) {
            texte += '%';
            texte += kHex[o >> 4];
            texte += kHex[o & 0x0f];
        } else {
            texte += c;
        }
    }
    return texte;
}

void remplacer_tout(std::string& texte, std::string_view motif, std::string_view valeur) {
    // The search resumes after the inserted value, so a value that contains the pattern is not
    // replaced again and cannot loop forever.
    for (std::size_t p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + valeur.size()))
        texte.replace(p, motif.size(), valeur);
}

// The keys tried in order, as the error texts list them.
std::string liste_cles(const std::vector<std::string>& cles) {
    std::string texte = "[";
    // Two keys give ["linux-x86_64-deb", "linux-x86_64"], quotes and brackets included.
    for (std::size_t i = 0; i < cles.size(); ++i) texte += (i > 0 ? ", \"" : "\"") + cles[i] + "\"";
    return texte + "]";
}

// `ou` says which part of the document is being read, so that the error text can point to it.
Resultat<std::string> chaine_requise(const Json& objet, const char* cle, std::string_view ou) {
    const auto it = objet.find(cle);
    if (it == objet.end()) return erreur(std::string(ou) + " : cle \"" + cle + "\" absente");
    if (!it->is_string()) return erreur(std::string(ou) + " : \"" + cle + "\" n'est pas une chaine");
    return it->get<std::string>();
}

// Absent and null are the same: no value.
Resultat<std::optional<std::string>> chaine_facultative(const Json& objet, const char* cle, std::string_view ou) {
    const auto it = objet.find(cle);
    if (it == objet.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return erreur(std::string(ou) + " : \"" + cle + "\" n'est pas une chaine");
    return std::optional<std::string>(it->get<std::string>());
}

// The release read from the feed's document, for the running copy.
Resultat<std::optional<MiseAJourOfferte>> lire_document(std::string_view corps, const ReglagesComposantMaj& reglages,
                                                        const VersionSemantique& courante) {
    constexpr std::string_view kOu = "reponse du serveur de mises a jour";
    auto lu = lire_json_strict(corps);
    if (!lu) return erreur(std::string(kOu) + " illisible : " + lu.erreur());
    const Json& document = *lu;
    if (!document.is_object()) return erreur(std::string(kOu) + " illisible : ce n'est pas un objet");

    MiseAJourOfferte offre;
    PONDHAVEN_ESSAYER(offre.version, chaine_requise(document, "version", kOu));
    auto offerte = lire_version(offre.version);
    if (!offerte) return erreur(std::string(kOu) + " : version \"" + offre.version + "\" : " + offerte.erreur());
    PONDHAVEN_ESSAYER(offre.notes, chaine_facultative(document, "notes", kOu));
    PONDHAVEN_ESSAYER(auto date, chaine_facultative(document, "pub_date", kOu));
    if (date) {
        // The date is parsed only to reject a malformed one; the offer keeps the feed's own text.
        if (auto instant = lire_rfc3339(*date); !instant)
            return erreur(std::string(kOu) + " : pub_date : " + instant.erreur());
    }
    offre.date = std::move(date);

    // Without a "platforms" object, the URL and the signature are read from the top level of the
    // document.
    const Json* entree = &document;
    std::string ou_entree(kOu);
    if (const auto plateformes = document.find("platforms"); plateformes != document.end()) {
        if (!plateformes->is_object()) return erreur(std::string(kOu) + " : \"platforms\" n'est pas un objet");
        std::vector<std::string> cles;
        const std::string generique = reglages.systeme + "-" + reglages.arch;
        // The key for the package kind goes first, as in "linux-x86_64-deb", then the general
        // "linux-x86_64". A copy of unknown kind has only the general one.
        if (reglages.genre != kGenreInconnu) cles.push_back(generique + "-" + reglages.genre);
        cles.push_back(generique);
        // Null now means that no key matched; the top level no longer serves as a fallback once
        // "platforms" is present.
        entree = nullptr;
        for (const auto& cle : cles) {
            if (const auto it = plateformes->find(cle); it != plateformes->end()) {
                // The first key present wins, even if its entry turns out to be invalid: the next
                // key is not tried.
                entree = &*it;
                ou_entree = std::string(kOu) + " : platforms." + cle;
                break;
            }
        }
        if (entree == nullptr) {
            if (cles.size() == 1)
                return erreur("the platform `" + cles.front() + "` was not found in the response `platforms` object");
            return erreur("None of the fallback platforms `" + liste_cles(cles) +
                          "` were found in the response `platforms` object");
        }
        if (!entree->is_object()) return erreur(ou_entree + " n'est pas un objet");
    }
    // Both fields are required before the versions are compared, so an incomplete entry is an
    // error even when the release is not newer.
    PONDHAVEN_ESSAYER(offre.url, chaine_requise(*entree, "url", ou_entree));
    PONDHAVEN_ESSAYER(offre.signature, chaine_requise(*entree, "signature", ou_entree));
    offre.version_courante = reglages.version_courante;

    // Precedence only: a release that differs from the running copy by its
    // build metadata alone is the same release.
    if (offerte->comparer_precedence(courante) <= 0) return std::optional<MiseAJourOfferte>();
    return std::optional<MiseAJourOfferte>(std::move(offre));
}

}  // namespace

std::string systeme_de_construction() {
#if defined(__linux__)
    return "linux";
#else
    // An empty name matches no known system, so the update check stops with an error before any
    // request.
    return "";
#endif
}

std::string arch_de_construction() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "x86";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "arm";
#else
    return "";
#endif
}

ReglagesComposantMaj reglages_composant_maj(const Configuration& configuration) {
    // The values are matched to the fields by position. Several neighbours are plain strings, so a
    // swap would still compile.
    return {configuration.points_maj, configuration.cle_maj, configuration.version, systeme_de_construction(),
            arch_de_construction(),   genre_paquet(),        OutilsInstallation{}};
}

std::string remplacer_variables(std::string url, const ReglagesComposantMaj& reglages) {
    const std::pair<std::string_view, std::string> variables[] = {
        {"current_version", encoder_version(reglages.version_courante)},
        {"target", reglages.systeme},
        {"arch", reglages.arch},
        {"bundle_type", reglages.genre},
    };
    for (const auto& [nom, valeur] : variables) {
        remplacer_tout(url, "%7B%7B" + std::string(nom) + "%7D%7D", valeur);
        remplacer_tout(url, "{{" + std::string(nom) + "}}", valeur);
    }
    return url;
}

Resultat<SignatureVerifiee> verifier_paquet(std::string_view octets, std::string_view signature, std::string_view cle,
                                            std::string_view version_annoncee,
                                            const std::optional<CondenseBlake2b>& condense) {
    // The signature comes first, because the version read from its trusted comment means something
    // only once that signature has been verified.
    PONDHAVEN_ESSAYER(auto verifiee, verifier_signature(octets, signature, cle, condense));
    // The texts must be identical: "1.2.0" signed and "v1.2.0" announced is a mismatch. This keeps
    // a validly signed old package from passing as a newer release.
    if (verifiee.version && *verifiee.version != version_annoncee)
        return erreur("The update was signed for version " + *verifiee.version +
                      " but the update endpoint announced version " + std::string(version_annoncee) +
                      ". The endpoint response may have been tampered with to force installing a different "
                      "release.");
    return verifiee;
}

// The client, the executor and the `arret` flag are held by reference or pointer, so they must
// outlive this object.
ComposantMajLinux::ComposantMajLinux(ReglagesComposantMaj reglages, ClientHttp& http, ExecuteurProcessus& executeur,
                                     LireVariable environnement, const AnnulationHttp* arret, Journal journal)
    : m_reglages(std::move(reglages)),
      m_http(http),
      m_executeur(executeur),
      m_environnement(std::move(environnement)),
      m_arret(arret),
      m_journal(std::move(journal)) {}

Resultat<std::optional<MiseAJourOfferte>> ComposantMajLinux::verifier() {
    const auto& systemes = {"linux", "darwin", "windows"};
    // The array holds C strings but the setting is a std::string, so this compares text, not
    // addresses.
    if (std::find(systemes.begin(), systemes.end(), m_reglages.systeme) == systemes.end())
        return erreur(std::string(kSystemeInconnu));
    const auto& archs = {"x86", "x86_64", "arm", "aarch64"};
    if (std::find(archs.begin(), archs.end(), m_reglages.arch) == archs.end())
        return erreur(std::string(kArchInconnue));
    if (m_reglages.points.empty()) return erreur(std::string(kSansPoint));
    // Every endpoint is checked before the first request; a single one without HTTPS refuses the
    // whole list.
    for (const auto& point : m_reglages.points)
        if (!commence_par_https(point)) return erreur(std::string(kPointNonSecurise));
    auto courante = lire_version(m_reglages.version_courante);
    if (!courante) return erreur("version courante \"" + m_reglages.version_courante + "\" : " + courante.erreur());

    std::string derniere_erreur;
    for (const auto& point : m_reglages.points) {
        RequeteHttp requete;
        requete.url = remplacer_variables(point, m_reglages);
        requete.entetes = {{"Accept", "application/json"}};
        requete.delai_connexion = kDelaiMaj;
        requete.delai_total = kDelaiMaj;
        requete.octets_max = kTailleFluxMax;
        requete.https_seulement = true;
        std::string corps;
        bool trop_long = false;
        RappelsHttp rappels;
        rappels.sur_morceau = [&](std::string_view morceau) {
            // Once the limit is passed the flag stays set, so a smaller later chunk cannot be
            // appended after a gap. The body kept never exceeds 1 MiB.
            if (trop_long || corps.size() + morceau.size() > kTailleFluxMax) {
                trop_long = true;
                return;
            }
            corps.append(morceau);
        };
        auto tete = m_http.obtenir(requete, rappels, m_arret);
        if (!tete) {
            // No answer: the next endpoint may give one.
            derniere_erreur = tete.erreur();
            continue;
        }
        // Only a missing answer leads to the next endpoint. A 204 means no update, and any other
        // status settles the check here, as a result or an error.
        if (tete->statut == 204) return std::optional<MiseAJourOfferte>();
        if (!statut_reussi(tete->statut)) return erreur(std::string(kStatutFlux));
        if (trop_long) return erreur("reponse du serveur de mises a jour trop longue");
        return lire_document(corps, m_reglages, *courante);
    }
    // The list is not empty, so this point is reached only when every endpoint failed to answer;
    // the last failure is reported.
    return erreur(derniere_erreur);
}

Resultat<std::string> ComposantMajLinux::telecharger(
    const MiseAJourOfferte& offre,
    const std::function<void(std::size_t morceau, std::optional<std::uint64_t> total)>& sur_morceau,
    const AnnulationHttp* annulation) {
    RequeteHttp requete;
    requete.url = offre.url;
    requete.entetes = {{"Accept", "application/octet-stream"}};
    requete.delai_connexion = kDelaiMaj;
    requete.delai_total = kDelaiTotalPaquet;
    requete.octets_max = kTaillePaquetMax;
    // The feed is HTTPS only; the package it names may be on plain HTTP,
    // since its signature, not the channel, vouches for it.
    requete.https_seulement = false;
    // The one copy of the package: filled as it arrives, verified, then
    // moved out to the caller.
    std::string octets;
    // The digest a prehashed signature signs, taken as the bytes arrive.
    CondenseMinisign condense;
    std::optional<std::uint64_t> annonce;
    bool reussi = false;
    bool trop_gros = false;
    RappelsHttp rappels;
    rappels.sur_tete = [&](const TeteHttp& tete) {
        // Until a successful head arrives this stays false, so the body of an error page is
        // neither kept nor digested.
        reussi = statut_reussi(tete.statut);
        annonce = tete.longueur;
        if (reussi && annonce) {
            // The announced length comes from the server, so it is capped at 256 MiB before it
            // sizes an allocation.
            octets.reserve(static_cast<std::size_t>(std::min(*annonce, kTaillePaquetMax)));
            // The advice comes after the reservation, which fixes the address, and before the
            // first byte is written, since pages are allotted on first touch.
            conseiller_grandes_pages(octets.data(), octets.capacity());
        }
    };
    rappels.sur_morceau = [&](std::string_view morceau) {
        if (!reussi || trop_gros) return;
        // With 255 MiB held, a 2 MiB chunk sets the flag and is dropped whole, as are all chunks
        // after it.
        if (octets.size() + morceau.size() > kTaillePaquetMax) {
            trop_gros = true;
            return;
        }
        // A body of unknown length (or longer than announced) gets the cap
        // at once rather than growing by doubling, which would hold the old
        // and the new buffer together, up to three times the cap. Pages of
        // the reservation that no byte reaches are never touched, so they
        // cost no memory.
        if (octets.size() + morceau.size() > octets.capacity()) octets.reserve(kTaillePaquetMax);
        octets.append(morceau);
        // The digest must cover exactly the bytes in the buffer, in the same order, so both are
        // fed together after the same tests.
        condense.ajouter(morceau);
        if (sur_morceau) sur_morceau(morceau.size(), annonce);
    };
    // When the client reports the overrun itself, the flag lets the failed transfer below give the
    // size message instead of the client's own error.
    rappels.sur_depassement = [&] { trop_gros = true; };
    auto tete = m_http.obtenir(requete, rappels, annulation);
    if (!tete) return erreur(trop_gros ? std::string(kTropGros) : tete.erreur());
    if (!statut_reussi(tete->statut)) {
        std::string statut = std::to_string(tete->statut);
        // Gives "404 Not Found", or just "404" when the server sent no reason.
        if (!tete->raison.empty()) statut += " " + tete->raison;
        return erreur("Download request failed with status: " + statut);
    }
    if (trop_gros) return erreur(std::string(kTropGros));
    // No byte reaches the caller before this check; a failure drops the whole buffer.
    auto verifie = verifier_paquet(octets, offre.signature, m_reglages.cle, offre.version, condense.finir());
    if (!verifie) return erreur(verifie.erreur());
    // A signature that names no version is accepted with a warning. The journal is tested first
    // because it may be empty, as it is by default.
    if (!verifie->version && m_journal)
        m_journal("[maj] " + offre.version +
                  " : la signature du paquet ne nomme pas de version (champ \"version:\"), rien ne la lie a la "
                  "version annoncee");
    // Moved out: the package is never copied.
    return Resultat<std::string>(std::move(octets));
}

Vide ComposantMajLinux::installer(const std::string& octets) {
    // The package kind comes from the running copy's settings, not from the feed or the bytes.
    return installer_paquet(octets, m_reglages.genre, m_executeur, m_environnement, m_reglages.outils);
}

}  // namespace pondhaven
