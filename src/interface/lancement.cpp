/*
 * Picks the interface version a launch shows and settles whether a version on trial is kept.
 * choisir_interface walks the installed versions from the highest down, deletes those it rejects
 * and records the trial launch before any page runs. After that, surveiller_essai and
 * interface_prete compete for the a_l_essai flag: the one that clears it alone rewrites the state
 * file, either refusing the version and restarting or confirming it.
 */
#include "interface/lancement.hpp"

#include <algorithm>

#include "common/minisign.hpp"
#include "interface/memoire.hpp"

namespace pondhaven {
namespace fs = std::filesystem;

namespace {

// A signature text is a few hundred bytes; a larger file is not read.
constexpr std::size_t kTailleSignatureMax = 65'536;

// Verifies and unpacks one installed version; the reason it is discarded
// otherwise.
Resultat<PaquetDeplie> examiner(const fs::path& dossier, const VersionSemantique& version, const std::string& cle) {
    // Both files are opened without following a link or blocking on a FIFO.
    auto archive = OctetsFichier::lire(chemin_paquet(dossier, version), kTailleArchiveMax);
    if (!archive) return erreur("archive illisible : " + archive.erreur());
    auto signature = lire_fichier_borne(chemin_signature(dossier, version), kTailleSignatureMax);
    if (!signature) return erreur("signature illisible : " + signature.erreur());
    // The signature is checked before unpacking, and both steps use the same bytes in memory, so a
    // file replaced on disk in between changes nothing.
    PONDHAVEN_VERIFIER(verifier_signature(archive->octets(), *signature, cle));
    auto paquet = deplier_paquet(archive->octets());
    if (!paquet) return paquet;
    // The file name decided the rank of this version, so it must agree with the package's own
    // record: a package of 1.4.0 stored as "2.0.0.tar.gz" is discarded.
    if (paquet->version.texte() != version.texte()) return erreur("la fiche dit " + paquet->version.texte());
    return paquet;
}

}  // namespace

ChoixInterface choisir_interface(const ParametresChoix& p) {
    // Without a version, a directory or a trial flag, both surveiller_essai and interface_prete
    // return without touching the disk.
    const auto vide = [&p] {
        return ChoixInterface{
            std::make_shared<InterfaceDuLancement>(std::nullopt, std::nullopt, std::nullopt, p.version_coquille, false),
            nullptr};
    };
    if (p.environnement(kVariableSansInterface)) {
        p.journal(std::string("[interface] coupee (") + kVariableSansInterface + ")");
        return vide();
    }
    if (!p.cle) return vide();
    const auto dossier = dossier_interface(p.environnement, p.dossier_personnel, p.identifiant);
    if (!dossier) return vide();

    Etat etat = lire_etat(*dossier);
    const Etat lu = etat;
    const auto versions = versions_presentes(*dossier);

    std::optional<std::size_t> choisi;
    bool a_l_essai = false;
    std::unique_ptr<PaquetDeplie> paquet;
    for (std::size_t i = 0; i < versions.size() && !choisi; ++i) {
        const VersionSemantique& v = versions[i];
        const std::string texte = v.texte();
        // A version equal to the shell's own is deleted too; only a strictly higher one is worth
        // showing.
        if (!(v > p.version_coquille) ||
            std::find(etat.refusees.begin(), etat.refusees.end(), texte) != etat.refusees.end()) {
            effacer_version(*dossier, v);
            continue;
        }
        auto examen = examiner(*dossier, v, *p.cle);
        if (!examen) {
            p.journal("[interface] " + texte + " ecartee : " + examen.erreur());
            effacer_version(*dossier, v);
            continue;
        }
        if (examen->logiciel_minimum > p.version_coquille) {
            p.journal("[interface] " + texte + " ecartee : elle demande la coquille " +
                      examen->logiciel_minimum.texte());
            effacer_version(*dossier, v);
            continue;
        }
        if (etat.confirmee == texte) {
            a_l_essai = false;
        } else if (etat.essai && etat.essai->version == texte) {
            // The sum is made in 64 bits because the file may hold 4294967295, which would wrap to
            // 0 in 32 bits and pass the limit. With a limit of 3, a stored 2 becomes 3 and is
            // shown, while a stored 3 becomes 4 and is refused; the loop then tries the next lower
            // version in this same launch.
            const std::uint64_t lancements = std::uint64_t{etat.essai->lancements} + 1;
            if (lancements > kLancementsEssaiMax) {
                p.journal("[interface] " + texte + " refusee : " + std::to_string(kLancementsEssaiMax) +
                          " lancements sans que la page demarre");
                refuser(etat, texte);
                effacer_version(*dossier, v);
                continue;
            }
            etat.essai->lancements = static_cast<std::uint32_t>(lancements);
            a_l_essai = true;
        } else {
            etat.essai = Essai{texte, 1};
            a_l_essai = true;
        }
        choisi = i;
        paquet = std::make_unique<PaquetDeplie>(std::move(examen).valeur());
    }

    // Higher versions were already deleted in the loop. Among the lower ones the confirmed version
    // stays as the fallback for a failed trial: with 3.0.0 on trial and 2.0.0 confirmed, 1.0.0
    // goes and 2.0.0 stays.
    if (choisi) {
        for (std::size_t j = *choisi + 1; j < versions.size(); ++j)
            if (etat.confirmee != versions[j].texte()) effacer_version(*dossier, versions[j]);
    }
    // Written before the page can start, so that a launch that crashes still counts towards the
    // trial limit.
    if (etat != lu) ecrire_etat(*dossier, etat, p.journal);

    std::optional<std::string> version;
    if (choisi) {
        version = versions[*choisi].texte();
        p.journal("[interface] " + *version + " chargee" + (a_l_essai ? ", a l'essai" : ""));
    }
    return ChoixInterface{std::make_shared<InterfaceDuLancement>(std::move(version), *dossier, *p.cle,
                                                                 p.version_coquille, choisi && a_l_essai),
                          std::move(paquet)};
}

void surveiller_essai(std::shared_ptr<InterfaceDuLancement> lancement, DependancesEssai d) {
    if (!lancement->a_l_essai.load()) return;
    Executeur& executeur = d.executeur;
    executeur.lancer([lancement = std::move(lancement), d = std::move(d)] {
        const Duree tic = std::chrono::seconds(1);
        Duree vu{0};
        while (true) {
            d.contexte.horloge.dormir(tic);
            if (!lancement->a_l_essai.load() || d.contexte.arret()) return;
            // Seen time adds up across interruptions instead of starting again. An unknown
            // visibility counts as hidden, but an unknown minimized state counts as not minimized.
            if (d.contexte.fenetre->visible().value_or(false) && !d.contexte.fenetre->minimisee().value_or(false))
                vu += tic;
            if (vu >= std::chrono::seconds(kSecondesEssai)) break;
        }
        // The page may confirm between the test above and this point. The exchange lets one side
        // alone obtain true, so a version just confirmed is not refused and the state file has a
        // single writer.
        if (!lancement->a_l_essai.exchange(false) || !lancement->version || !lancement->dossier) return;
        const fs::path& dossier = *lancement->dossier;
        const std::string& version = *lancement->version;
        Etat etat = lire_etat(dossier);
        refuser(etat, version);
        ecrire_etat(dossier, etat, d.contexte.journal);
        if (auto v = lire_version(version)) effacer_version(dossier, *v);
        d.contexte.journal("[interface] " + version + " refusee : la page n'a pas demarre en " +
                           std::to_string(kSecondesEssai) + " s, redemarrage");
        // The restart comes last, so that the next selection finds the refusal written and the
        // package deleted.
        d.contexte.fenetre->redemarrer();
    });
}

void interface_prete(const std::string& label_fenetre, InterfaceDuLancement& lancement, const Journal& journal) {
    // Tested before the exchange; otherwise a call from another window would use up the flag and
    // end the trial unconfirmed.
    if (label_fenetre != label_principale) return;
    if (!lancement.a_l_essai.exchange(false) || !lancement.version || !lancement.dossier) return;
    const fs::path& dossier = *lancement.dossier;
    const std::string& version = *lancement.version;
    Etat etat = lire_etat(dossier);
    etat.confirmee = version;
    etat.essai.reset();
    ecrire_etat(dossier, etat, journal);
    if (const auto confirmee = lire_version(version)) {
        // The former fallback is no longer needed. Only lower versions go, so a higher one
        // installed during this launch remains for the next selection.
        for (const auto& v : versions_presentes(dossier))
            if (v < *confirmee) effacer_version(dossier, v);
    }
    journal("[interface] " + version + " confirmee");
}

std::optional<std::string> version_interface(const InterfaceDuLancement& lancement) { return lancement.version; }

}  // namespace pondhaven
