/*
 * Carries an update from the feed's answer to the restart request, on the calling worker. One
 * shared flag keeps the launch check and the background watch from overlapping. A check asks the
 * feed, looks for obstacles, downloads, looks again, installs and asks for the restart. Progress
 * goes through rapporter_statut(), which both stores and emits it, while log messages travel back
 * as return values to verifier_maj(). During the download a second thread watches the transfer
 * through atomics and may cancel it. At start-up the marker must be consumed before the launch
 * check starts, because the flag it sets chooses the mode.
 */
#include "maj/verification.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "core/garde_quitter.hpp"
#include "maj/marque_redemarrage.hpp"

namespace pondhaven {

namespace {

// Moments of the feed requests, in seconds after the start of the check.
constexpr std::array<std::int64_t, 4> kEssaisAuLancement{0, 5, 15, 30};
// One attempt is enough here: the background watch asks again at its next round.
constexpr std::array<std::int64_t, 1> kEssaisFenetreFermee{0};

// The limits below are tested only at these ticks, so a cancellation can come up to 5 s after a
// limit is crossed.
constexpr Duree kTicSurveillance{5000};
constexpr std::int64_t kSilenceMaxMs = 60'000;
// A transfer that keeps sending a little without ever stopping escapes the
// silence rule; these bound it. The rate window is longer than the silence
// limit, so a transfer that stops altogether is always the silence rule's.
constexpr std::int64_t kTicsFenetreDebit = 24;  // 120 s
// 24 ticks of 5 s at 1024 bytes per second: 122880 bytes.
constexpr std::uint64_t kOctetsMinFenetre = kTicsFenetreDebit * 5 * 1024;
constexpr std::int64_t kTicsDureeMax = 30 * 60 / 5;  // 30 min
constexpr Duree kAvantRedemarrage{600};

std::string mots_du_mode(ModeVerification mode) {
    return mode == ModeVerification::AuLancement ? "au lancement" : "fenetre fermee";
}

// For statuses other than a failure, so the error text stays empty. `part` is a fraction from 0 to
// 1, with no value while progress is unknown.
StatutMajLancement statut(std::string etape, const std::string& version, std::optional<double> part) {
    return StatutMajLancement{std::move(etape), version, part, std::nullopt};
}

// The watch of one download: every 5 seconds after the start it looks at
// the time since the last chunk and cancels the transfer when that is more
// than 60 seconds; when fewer than 120 KiB came over the last 120 seconds
// (below 1 KiB/s: a server dripping bytes would otherwise hold the check,
// and every check after it, for as long as it likes); when the download has
// lasted 30 minutes; or when the process is stopping (so that a pool joining
// its workers at exit does not wait for a long download). It runs on a
// thread of its own, since the download holds the check's worker until it
// ends.
class SurveillanceTelechargement {
public:
    SurveillanceTelechargement(Horloge& horloge, std::function<bool()> arret, AnnulationHttp& annulation)
        : m_horloge(horloge), m_arret(std::move(arret)), m_annulation(annulation), m_debut(horloge.maintenant()) {}
    // Destroying a thread that is still joinable ends the process, so the watch is also stopped
    // when an exception leaves the download.
    ~SurveillanceTelechargement() { arreter(); }
    SurveillanceTelechargement(const SurveillanceTelechargement&) = delete;
    SurveillanceTelechargement& operator=(const SurveillanceTelechargement&) = delete;

    // A thread that cannot be created becomes an ordinary error, and the caller then gives up
    // before downloading anything unwatched.
    Vide demarrer() {
        try {
            m_fil = std::thread([this] {
                nommer_fil("ph-surveillance");
                surveiller();
            });
        } catch (const std::system_error& e) {
            return erreur(std::string("surveillance impossible : ") + e.what());
        }
        return {};
    }

    // From the download's chunk call-back.
    void morceau_arrive(std::size_t taille) {
        // Atomics let the download thread report without taking m_mutex, which the watch holds
        // while it makes its tests.
        m_recus.fetch_add(taille);
        m_dernier_ms.store((m_horloge.maintenant() - m_debut).count());
    }

    // Ends the watch; afterwards cause() no longer changes.
    void arreter() {
        {
            // The flag changes under the mutex; otherwise the watch could test it, miss the
            // notification and sleep on until its next tick.
            std::lock_guard verrou(m_mutex);
            m_fini = true;
        }
        m_cv.notify_all();
        // The join comes after the lock is released, since the watch needs the mutex to leave its
        // wait. A second call, from the destructor, finds nothing to join.
        if (m_fil.joinable()) m_fil.join();
    }

    // Why the watch cancelled the transfer, if it did.
    std::optional<std::string> cause() const {
        std::lock_guard verrou(m_mutex);
        return m_cause;
    }

private:
    void surveiller() {
        std::unique_lock verrou(m_mutex);
        // The bytes counted at each of the last ticks, the oldest first.
        std::deque<std::uint64_t> releves{0};
        for (std::int64_t tic = 1;; ++tic) {
            // Ticks are placed from the start and not from the previous tick, so small delays do
            // not add up.
            const Instant moment = m_debut + tic * kTicSurveillance;
            // A wait can end early, so the time is read again before the tick is taken as reached.
            while (!m_fini) {
                const Instant maintenant = m_horloge.maintenant();
                if (maintenant >= moment) break;
                m_horloge.attendre(m_cv, verrou, moment - maintenant, [this] { return m_fini; });
            }
            if (m_fini) return;
            if (m_arret()) {
                m_cause = "arret du programme";
                m_annulation.annuler();
                return;
            }
            // Before the first chunk m_dernier_ms is 0, so a server that never sends anything is
            // timed from the start of the watch.
            const std::int64_t silence = (m_horloge.maintenant() - m_debut).count() - m_dernier_ms.load();
            if (silence > kSilenceMaxMs) {
                m_cause = "plus rien n'arrive depuis " + std::to_string(silence / 1000) + " s";
                m_annulation.annuler();
                return;
            }
            const std::uint64_t recus = m_recus.load();
            releves.push_back(recus);
            // 25 readings span 24 intervals, that is 120 s: tick 24 is compared with the initial
            // 0, tick 25 with tick 1.
            if (static_cast<std::int64_t>(releves.size()) > kTicsFenetreDebit + 1) releves.pop_front();
            // Earlier ticks are not judged on rate, because the window is not full yet.
            if (tic >= kTicsFenetreDebit && recus - releves.front() < kOctetsMinFenetre) {
                m_cause =
                    "trop lent : " + std::to_string(recus - releves.front()) + " octets en 120 s, moins de 1 Kio/s";
                m_annulation.annuler();
                return;
            }
            if (tic >= kTicsDureeMax) {
                m_cause = "trop long : toujours en cours apres 30 min";
                m_annulation.annuler();
                return;
            }
        }
    }

    Horloge& m_horloge;
    const std::function<bool()> m_arret;
    AnnulationHttp& m_annulation;
    const Instant m_debut;
    // Milliseconds since m_debut, not a time of day.
    std::atomic<std::int64_t> m_dernier_ms{0};
    std::atomic<std::uint64_t> m_recus{0};
    // Guards m_fini and m_cause; mutable so that cause() can lock it while const.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_fini = false;
    std::optional<std::string> m_cause;
    std::thread m_fil;
};

Resultat<std::string> telecharger(const DependancesMaj& d, ComposantMaj& composant, const MiseAJourOfferte& offre) {
    std::uint64_t octets = 0;
    std::optional<int> dernier_pourcentage;
    const auto sur_morceau = [&](std::size_t morceau, std::optional<std::uint64_t> total) {
        octets += morceau;
        // Without a known size no percentage exists, and the page keeps the earlier "telecharge"
        // status that has no fraction.
        if (!total || *total == 0) return;
        const int pourcentage = pourcentage_telecharge(octets, *total);
        // Chunks that leave the percentage unchanged are not reported: a download of constant size
        // emits at most 101 statuses, from 0 to 100. The optional lets the first 0 through.
        if (dernier_pourcentage == pourcentage) return;
        dernier_pourcentage = pourcentage;
        rapporter_statut(d, statut("telecharge", offre.version, pourcentage / 100.0));
    };
    return telecharger_surveille(d.contexte.horloge, d.contexte.arret, composant, offre, sur_morceau);
}

// Steps 2 to 8 of a check; the message to log, if any.
std::optional<std::string> derouler(const DependancesMaj& d, ModeVerification mode) {
    const Instant debut = d.contexte.horloge.maintenant();
    auto construit = d.composant();
    if (!construit) return "recherche impossible : " + construit.erreur();
    // Refers into `construit`, which must therefore live until the installation is over.
    ComposantMaj& composant = **construit;

    const std::span<const std::int64_t> essais = mode == ModeVerification::AuLancement
                                                     ? std::span<const std::int64_t>(kEssaisAuLancement)
                                                     : std::span<const std::int64_t>(kEssaisFenetreFermee);
    std::optional<Resultat<std::optional<MiseAJourOfferte>>> reponse;
    // The moments count from the start of the check, so the time a slow request takes comes out of
    // the next wait: after an 8 s first request, the second attempt, due at 5 s, is already late
    // and the third still aims at 15 s.
    for (const std::int64_t seconde : essais) {
        if (!dormir_jusqu_a(d.contexte.arret, d.contexte.horloge, debut + std::chrono::seconds(seconde)))
            return std::nullopt;
        // Each attempt replaces the answer before it. Both tables hold at least one moment, so
        // `reponse` is filled when the loop ends.
        reponse.emplace(composant.verifier());
        if (reponse->ok()) break;
        if (mode == ModeVerification::AuLancement) {
            const std::int64_t ecoule_s = (d.contexte.horloge.maintenant() - debut).count() / 1000;
            d.contexte.journal("[maj] recherche du lancement sans reponse (" + std::to_string(ecoule_s) +
                               " s) : " + reponse->erreur());
        }
    }
    if (!reponse->ok()) {
        return (mode == ModeVerification::AuLancement ? "recherche du lancement abandonnee, la page reessaiera : "
                                                      : "recherche fenetre fermee sans reponse : ") +
               reponse->erreur();
    }
    const std::optional<MiseAJourOfferte>& offre = reponse->valeur();
    if (!offre) {
        if (mode == ModeVerification::AuLancement) d.contexte.journal("[maj] a jour au lancement");
        return std::nullopt;
    }

    const std::string& version = offre->version;
    // The window may have been opened during the request; the check then ends without a status or
    // a log line.
    if (mode == ModeVerification::FenetreFermee && !d.contexte.fenetre->fermee()) return std::nullopt;
    if (auto obstacle = obstacle_redemarrage(d.garde_armee(), *d.maj))
        return version + " disponible, laissee a la page : " + *obstacle;

    d.contexte.journal("[maj] " + version + " trouvee " + mots_du_mode(mode) + ", telechargement");
    rapporter_statut(d, statut("telecharge", version, std::nullopt));
    auto octets = telecharger(d, composant, *offre);
    if (!octets) return rapporter_echec(d, mode, version, "telechargement : " + octets.erreur());

    // Asked again because a download can last minutes, in which the page may have armed the guard
    // or begun a connection or an installation of its own.
    if (auto obstacle = obstacle_redemarrage(d.garde_armee(), *d.maj)) {
        // Withdraws the progress already shown, since nothing will follow it.
        rapporter_statut(d, std::nullopt);
        return version + " telechargee, laissee a la page : " + *obstacle;
    }
    // The failure has already been reported to the page; only its log message is passed up.
    if (auto echec = installer_et_redemarrer(d, composant, mode, version, *octets)) return echec;
    d.contexte.journal("[maj] " + version + " installee, redemarrage");
    return std::nullopt;
}

// A task of the executor: nothing may escape it.
void verifier_sans_exception(const DependancesMaj& d, ModeVerification mode) {
    try {
        verifier_maj(d, mode);
    } catch (const std::exception& e) {
        d.contexte.journal(std::string("[maj] recherche interrompue : ") + e.what());
    }
}

}  // namespace

std::optional<std::string> obstacle_redemarrage(bool garde_armee, const MajAuLancement& maj) {
    return obstacle_redemarrage(garde_armee,
                                DrapeauxPage{maj.connexion_en_attente.load(), maj.installation_page.load()});
}

void rapporter_statut(const DependancesMaj& d, std::optional<StatutMajLancement> statut) {
    // Built first, because the next line moves `statut` away.
    Json charge = json_statut(statut);
    // Stored before the event goes out, so that a reader prompted by the event does not find the
    // previous status.
    d.maj->definir_statut(std::move(statut));
    d.contexte.fenetre->emettre(kEvenementMajLancement, charge);
}

std::string rapporter_echec(const DependancesMaj& d, ModeVerification mode, const std::string& version,
                            const std::string& texte) {
    if (mode != ModeVerification::FenetreFermee || !d.contexte.fenetre->fermee())
        rapporter_statut(d, StatutMajLancement{"echec", version, std::nullopt, texte});
    // The failure lives only in the event just emitted; the stored status ends empty, so a later
    // reader does not see an old failure.
    rapporter_statut(d, std::nullopt);
    return version + " non installee " + mots_du_mode(mode) + " : " + texte;
}

int pourcentage_telecharge(std::uint64_t octets, std::uint64_t total) {
    if (total == 0 || octets >= total) return 100;
    // Here octets < total, so the percentage is below 100; octets × 100 fits
    // in 64 bits for any download that fits in memory.
    if (octets <= std::numeric_limits<std::uint64_t>::max() / 100) {
        // For 1 byte of 8: 100 / 8 gives 12, remainder 4, and 4 >= 8 - 4 rounds 12.5 up to 13. 199
        // of 200 thus already shows 100.
        const std::uint64_t centaines = octets * 100;
        const std::uint64_t entier = centaines / total;
        const std::uint64_t reste = centaines % total;
        // reste / total >= 1/2, written without overflow.
        return static_cast<int>(entier + (reste >= total - reste ? 1 : 0));
    }
    // Reached only when octets * 100 would overflow; the sum may round up to 100, never beyond it
    // thanks to the min.
    const long double exact = static_cast<long double>(octets) * 100.0L / static_cast<long double>(total);
    return std::min(100, static_cast<int>(exact + 0.5L));
}

Resultat<std::string> telecharger_surveille(Horloge& horloge, const std::function<bool()>& arret,
                                            ComposantMaj& composant, const MiseAJourOfferte& offre,
                                            const RappelMorceau& sur_morceau) {
    // Declared before the watch, which keeps a reference to it: destruction runs in reverse, so
    // the watch thread is joined first.
    AnnulationHttp annulation;
    SurveillanceTelechargement surveillance(horloge, arret, annulation);
    PONDHAVEN_VERIFIER(surveillance.demarrer());
    const auto morceau_compte = [&](std::size_t morceau, std::optional<std::uint64_t> total) {
        // The chunk is counted before the caller's call-back, so a slow call-back does not delay
        // its arrival time.
        surveillance.morceau_arrive(morceau);
        sur_morceau(morceau, total);
    };
    auto resultat = composant.telecharger(offre, morceau_compte, &annulation);
    // Must come before cause() is read, or the watch could still set it. A transfer that completed
    // just as the watch cancelled it keeps its result, since the cause matters only on failure.
    surveillance.arreter();
    // The transfer then failed with the transport's own words; the reason
    // it was cancelled says more.
    if (!resultat) {
        if (auto cause = surveillance.cause()) return erreur(*cause);
    }
    return resultat;
}

void verifier_maj(const DependancesMaj& d, ModeVerification mode) {
    // Test and set in one step, so of two simultaneous callers only one goes on.
    if (d.maj->verification_en_cours.exchange(true)) return;
    // Lowers the flag on every way out, exceptions included. It is built only after the flag was
    // won, so a refused caller does not release the running check.
    struct Liberer {
        std::atomic<bool>& drapeau;
        ~Liberer() { drapeau.store(false); }
    } liberer{d.maj->verification_en_cours};
    if (auto message = derouler(d, mode)) d.contexte.journal("[maj] " + *message);
}

std::optional<std::string> installer_et_redemarrer(const DependancesMaj& d, ComposantMaj& composant,
                                                   ModeVerification mode, const std::string& version,
                                                   const std::string& octets) {
    rapporter_statut(d, statut("installe", version, 1.0));
    // Decided once and reused after a failure, so a window opened during the installation does not
    // leave the marker behind.
    const bool marque = mode == ModeVerification::FenetreFermee && d.contexte.fenetre->fermee();
    // The result is not needed: without a marker the update still goes ahead, and the next start
    // is simply not hidden.
    if (marque) ecrire_marque_redemarrage(d.contexte.dossier_config, d.contexte.horloge, d.contexte.journal);
    if (auto installe = composant.installer(octets); !installe) {
        // No restart follows a failed installation; a marker left here would hide an ordinary
        // start made within the next 10 minutes.
        if (marque) effacer_marque_redemarrage(d.contexte.dossier_config);
        return rapporter_echec(d, mode, version, "installation : " + installe.erreur());
    }
    rapporter_statut(d, statut("redemarre", version, 1.0));
    d.contexte.horloge.dormir(kAvantRedemarrage);
    d.contexte.fenetre->redemarrer();
    return std::nullopt;
}

bool consommer_marque_redemarrage(const DependancesMaj& d) {
    const bool cache = lire_marque_redemarrage(d.contexte.dossier_config, d.contexte.horloge);
    // demarrer_verification_au_lancement() reads this flag, so this call has to come first.
    d.maj->redemarrage_cache.store(cache);
    return cache;
}

void demarrer_verification_au_lancement(std::shared_ptr<const DependancesMaj> d) {
    if (d->contexte.variables("PONDHAVEN_SANS_MAJ_AU_LANCEMENT")) {
        d->contexte.journal("[maj] recherche du lancement coupee (PONDHAVEN_SANS_MAJ_AU_LANCEMENT)");
        return;
    }
    const ModeVerification mode =
        d->maj->redemarrage_cache.load() ? ModeVerification::FenetreFermee : ModeVerification::AuLancement;
    // Taken before `d` is moved into the task, since the pointer is empty afterwards.
    Executeur& executeur = d->executeur;
    executeur.lancer([d = std::move(d), mode] { verifier_sans_exception(*d, mode); });
}

std::uint64_t periode_veille_s(const LireVariable& variables) {
    return periode_secondes(variables, "PONDHAVEN_VEILLE_MAJ_S", kPeriodeVeilleDefautS);
}

void demarrer_veille_maj(std::shared_ptr<const DependancesMaj> d) {
    const Duree periode = duree_secondes(periode_veille_s(d->contexte.variables));
    // The arguments below are evaluated in no fixed order, and one of them moves `d`. This
    // reference stays usable because the moved pointer keeps the same object alive.
    DependancesMaj const& dependances = *d;
    lancer_veille(
        dependances.executeur, dependances.contexte.horloge, dependances.contexte.arret, periode, periode,
        [d = std::move(d)]() -> std::optional<Duree> {
            // The window is tested at each round, so opening it suspends the checks without
            // stopping the watch.
            if (d->contexte.fenetre->fermee()) verifier_maj(*d, ModeVerification::FenetreFermee);
            return std::nullopt;
        },
        dependances.contexte.journal, "[maj]");
}

}  // namespace pondhaven
