#include "interface/veille.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "common/fichiers.hpp"
#include "common/json.hpp"
#include "common/minisign.hpp"
#include "common/semver.hpp"
#include "common/texte.hpp"
#include "interface/memoire.hpp"
#include "interface/paquet.hpp"
#include "maj/marque_redemarrage.hpp"
#include "maj/verification.hpp"

namespace pondhaven {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheminManifeste = "/updates/interface.json";
constexpr std::uint64_t kMio = 1'048'576;

// "404 Not Found"; the number alone when the server gives no reason phrase.
std::string texte_statut(const TeteHttp& tete) {
    std::string texte = std::to_string(tete.statut);
    if (!tete.raison.empty()) texte += " " + tete.raison;
    return texte;
}

// Steps of the manifest: nothing when none is on offer (204, 404); the
// error is the whole message of the check.
Resultat<std::optional<Manifeste>> obtenir_manifeste(ClientHttp& client, const std::string& adresse,
                                                     const AnnulationHttp* annulation) {
    RequeteHttp requete;
    requete.url = adresse;
    requete.delai_connexion = kDelaiConnexionReleve;
    requete.delai_total = kDelaiManifeste;
    requete.octets_max = kTailleManifesteMax;
    // The address is the variable's when it is set, used as it is; the
    // package it names must be on HTTPS, and its signature vouches for it.
    requete.https_seulement = false;
    std::optional<TeteHttp> tete;
    std::string corps;
    RappelsHttp rappels;
    rappels.sur_tete = [&](const TeteHttp& t) { tete = t; };
    rappels.sur_morceau = [&](std::string_view morceau) {
        if (tete && statut_reussi(tete->statut)) corps.append(morceau);
    };
    auto reponse = client.obtenir(requete, rappels, annulation);
    if (reponse) tete = *reponse;
    if (!tete) return erreur("manifeste sans reponse : " + reponse.erreur());
    if (tete->statut == 204 || tete->statut == 404) return std::optional<Manifeste>();
    if (!statut_reussi(tete->statut)) return erreur("manifeste : " + texte_statut(*tete));
    if (!reponse) return erreur("manifeste : " + reponse.erreur());
    auto manifeste = lire_manifeste(corps);
    if (!manifeste) return erreur("manifeste illisible : " + manifeste.erreur());
    return std::optional<Manifeste>(std::move(manifeste).valeur());
}

// A downloaded package: the bytes fill a zone of the size limit, whose
// pages cost memory only once written.
struct PaquetRecu {
    ZoneMemoire zone;
    std::size_t taille = 0;
    std::string_view octets() const { return {zone.debut(), taille}; }
};

Resultat<PaquetRecu> telecharger_paquet(ClientHttp& client, const std::string& url, const std::string& version,
                                        const AnnulationHttp* annulation) {
    auto zone = ZoneMemoire::reserver(kTailleArchiveMax);
    if (!zone) return erreur(version + " : " + zone.erreur());
    PaquetRecu paquet{std::move(zone).valeur(), 0};
    RequeteHttp requete;
    requete.url = url;
    requete.delai_connexion = kDelaiConnexionReleve;
    requete.delai_total = kDelaiPaquet;
    requete.octets_max = kTailleArchiveMax;
    requete.https_seulement = true;
    std::optional<TeteHttp> tete;
    bool depasse = false;
    RappelsHttp rappels;
    rappels.sur_tete = [&](const TeteHttp& t) { tete = t; };
    rappels.sur_morceau = [&](std::string_view morceau) {
        if (!tete || !statut_reussi(tete->statut) || depasse) return;
        // The client stops at the limit itself; this only keeps the zone's
        // bounds whatever a client does.
        if (morceau.size() > paquet.zone.capacite() - paquet.taille) {
            depasse = true;
            return;
        }
        std::memcpy(paquet.zone.debut() + paquet.taille, morceau.data(), morceau.size());
        paquet.taille += morceau.size();
    };
    rappels.sur_depassement = [&] { depasse = true; };
    auto reponse = client.obtenir(requete, rappels, annulation);
    if (reponse) tete = *reponse;
    if (!tete) return erreur(version + " : " + reponse.erreur());
    if (!statut_reussi(tete->statut)) return erreur(version + " : " + texte_statut(*tete));
    if (depasse) return erreur(version + " : plus de " + std::to_string(kTailleArchiveMax / kMio) + " Mo");
    if (!reponse) return erreur(version + " : " + reponse.erreur());
    return paquet;
}

// Unpacks on the pool for blocking work and waits for the answer. The task
// reads `octets` only while this call waits.
Resultat<PaquetDeplie> deplier_a_part(Executeur& executeur, std::string_view octets) {
    auto promesse = std::make_shared<std::promise<Resultat<PaquetDeplie>>>();
    auto avenir = promesse->get_future();
    executeur.lancer([promesse, octets] {
        try {
            promesse->set_value(deplier_paquet(octets));
        } catch (...) {
            promesse->set_exception(std::current_exception());
        }
    });
    return avenir.get();
}

// The signature first, then the archive through a fixed temporary name
// (one check at a time writes here): each file appears whole or not at all,
// and a link planted at either name is replaced, never written through.
std::optional<std::string> installer(const fs::path& dossier, const VersionSemantique& version,
                                     std::string_view signature, std::string_view octets) {
    std::error_code ec;
    fs::create_directories(dossier, ec);
    if (ec) return dossier.string() + ": " + ec.message();
    const std::string texte = version.texte();
    const fs::path chemin_sig = chemin_signature(dossier, version);
    if (auto ecrit =
            ecrire_fichier_atomique(chemin_sig, sans_blancs(signature), 0666, chemin_sig.filename().string() + ".part");
        !ecrit)
        return texte + " : " + ecrit.erreur();
    const fs::path chemin_archive = chemin_paquet(dossier, version);
    if (auto ecrit =
            ecrire_fichier_atomique(chemin_archive, octets, 0666, chemin_archive.filename().string() + ".part");
        !ecrit)
        return texte + " : " + ecrit.erreur();
    return std::nullopt;
}

bool est_refusee(const Etat& etat, const std::string& version) {
    return std::find(etat.refusees.begin(), etat.refusees.end(), version) != etat.refusees.end();
}

// The steps from the manifest to the installation; the message that ends
// the check, if any. `installee` receives the version written to disk.
std::optional<std::string> relever(const DependancesVeille& d, const VersionSemantique& reference,
                                   std::optional<std::string>& installee) {
    const InterfaceDuLancement& lancement = *d.lancement;
    const fs::path& dossier = *lancement.dossier;
    auto client = d.client();
    if (!client) return "client : " + client.erreur();
    const AnnulationHttp* annulation = d.contexte.annulation.get();

    auto offert = obtenir_manifeste(**client, adresse_manifeste(d.contexte.variables, d.contexte.origine), annulation);
    if (!offert) return offert.erreur();
    if (!*offert) return std::nullopt;
    const Manifeste& manifeste = **offert;
    const auto annoncee = lire_version(manifeste.version);
    if (!annoncee) return "version illisible : " + annoncee.erreur();
    const std::string version = annoncee->texte();

    if (!(*annoncee > reference)) return std::nullopt;
    if (est_refusee(lire_etat(dossier), version)) return std::nullopt;
    std::error_code ec;
    // Whatever stands at the name counts, a link included: it is never replaced here.
    if (fs::exists(fs::symlink_status(chemin_paquet(dossier, *annoncee), ec))) return std::nullopt;
    if (lancement.mise_de_cote() == version) return std::nullopt;
    if (!manifeste.url.starts_with("https://")) return version + " : adresse refusee, " + sans_controles(manifeste.url);

    auto recu = telecharger_paquet(**client, manifeste.url, version, annulation);
    if (!recu) return recu.erreur();
    const std::string_view octets = recu->octets();
    auto verifie = verifier_signature(octets, manifeste.signature, lancement.cle.value_or(std::string()));
    if (!verifie) return version + " : " + verifie.erreur();
    if (!verifie->version)
        d.contexte.journal(
            "[interface] " + version +
            " : la signature du paquet ne nomme pas de version (champ \"version:\"), rien ne la lie a la "
            "version annoncee");
    auto paquet = deplier_a_part(d.executeur_bloquant, octets);
    if (!paquet) return version + " : " + paquet.erreur();
    const std::string version_paquet = paquet->version.texte();
    if (version_paquet != version) return "le manifeste annonce " + version + ", le paquet dit " + version_paquet;
    if (paquet->logiciel_minimum > lancement.version_coquille) {
        d.contexte.journal("[interface] " + version + " demande la coquille " + paquet->logiciel_minimum.texte() +
                           " : elle viendra avec la version complete");
        d.lancement->mettre_de_cote(version);
        return std::nullopt;
    }
    if (auto echec = installer(dossier, *annoncee, manifeste.signature, octets)) return echec;
    installee = version;
    return std::nullopt;
}

// The highest installed version above the reference and not refused, and
// the hidden restart onto it when nothing stands in the way. The message
// that ends the check, if any.
std::optional<std::string> chercher_version_prete(const DependancesVeille& d, const VersionSemantique& reference,
                                                  PermissionRedemarrage permission) {
    const fs::path& dossier = *d.lancement->dossier;
    const Etat etat = lire_etat(dossier);
    std::optional<std::string> prete;
    for (const auto& v : versions_presentes(dossier)) {
        if (!(v > reference)) break;
        if (est_refusee(etat, v.texte())) continue;
        prete = v.texte();
        break;
    }
    if (!prete) return std::nullopt;
    if (permission == PermissionRedemarrage::Refusee) return std::nullopt;
    if (!d.contexte.fenetre->fermee()) return std::nullopt;
    if (d.maj->verification_en_cours.load() || d.maj->installation_page.load()) return std::nullopt;
    if (auto obstacle = obstacle_redemarrage(d.garde_armee(), *d.maj))
        return *prete + " prete, laissee au lancement suivant : " + *obstacle;
    d.contexte.journal("[interface] " + *prete + " prete, fenetre fermee : redemarrage");
    ecrire_marque_redemarrage(d.contexte.dossier_config, d.contexte.horloge, d.contexte.journal);
    d.contexte.fenetre->redemarrer();
    return std::nullopt;
}

}  // namespace

Resultat<Manifeste> lire_manifeste(std::string_view texte) {
    if (texte.starts_with("\xEF\xBB\xBF")) return erreur("marque d'ordre des octets (BOM) avant la valeur");
    PONDHAVEN_ESSAYER(const Json json, lire_json_strict(texte));
    if (!json.is_object()) return erreur("ce n'est pas un objet");
    Manifeste manifeste;
    PONDHAVEN_ESSAYER(manifeste.version, lire_champ(json, "version"));
    PONDHAVEN_ESSAYER(manifeste.url, lire_champ(json, "url"));
    PONDHAVEN_ESSAYER(manifeste.signature, lire_champ(json, "signature"));
    return manifeste;
}

std::string adresse_manifeste(const LireVariable& variables, std::string_view origine) {
    if (auto valeur = variables(kVariableManifeste); valeur && est_utf8_valide(*valeur)) return *valeur;
    return std::string(origine) + std::string(kCheminManifeste);
}

bool releve_interface(const DependancesVeille& d, PermissionRedemarrage permission) {
    InterfaceDuLancement& lancement = *d.lancement;
    if (!lancement.dossier) return false;
    if (lancement.releve_en_cours.exchange(true)) return false;

    // The higher of the shell's version and the version shown now.
    VersionSemantique reference = lancement.version_coquille;
    if (lancement.version) {
        if (auto montree = lire_version(*lancement.version); montree && *montree > reference)
            reference = std::move(montree).valeur();
    }

    std::optional<std::string> installee;
    std::optional<std::string> message;
    try {
        message = relever(d, reference, installee);
    } catch (const std::exception& e) {
        message = std::string("releve interrompu : ") + e.what();
    }
    lancement.releve_en_cours.store(false);

    try {
        if (!message) {
            if (installee) d.contexte.journal("[interface] " + *installee + " telechargee");
            message = chercher_version_prete(d, reference, permission);
        }
    } catch (const std::exception& e) {
        message = std::string("releve interrompu : ") + e.what();
    }
    if (!message) return false;
    d.contexte.journal("[interface] " + *message);
    return true;
}

void veille_interface(std::shared_ptr<const DependancesVeille> d) {
    if (!d->lancement->dossier) return;
    const Duree periode = duree_secondes(periode_veille_s(d->contexte.variables));
    const DependancesVeille& dependances = *d;
    // The first round runs at once; the next one comes a minute after a first
    // round that had something to say, a period after any other round.
    lancer_veille(
        dependances.executeur, dependances.contexte.horloge, dependances.contexte.arret, Duree(0), periode,
        [d = std::move(d), premiere = true]() mutable -> std::optional<Duree> {
            // Only the first round of an ordinary launch stays put: a
            // hidden restart may restart again at once, no one is looking.
            const bool accordee = !premiere || d->maj->redemarrage_cache.load();
            const bool message =
                releve_interface(*d, accordee ? PermissionRedemarrage::Accordee : PermissionRedemarrage::Refusee);
            const bool etait_premiere = premiere;
            premiere = false;
            if (etait_premiere && message) return kPauseApresPremierMessage;
            return std::nullopt;
        },
        dependances.contexte.journal, "[interface]");
}

}  // namespace pondhaven
