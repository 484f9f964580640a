// What the update-check tests share: a scriptable update component, and a
// bench on a virtual clock that records every log line, event and restart
// request.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "attendre.hpp"
#include "common/horloge.hpp"
#include "common/taches.hpp"
#include "contexte_essai.hpp"
#include "dossier_temporaire.hpp"
#include "maj/verification.hpp"

namespace pondhaven::test {

using namespace std::chrono_literals;

inline MiseAJourOfferte offre(const std::string& version) {
    return MiseAJourOfferte{version, "0.1.174", std::nullopt, std::nullopt, "https://exemple.invalid/paquet", "sig"};
}

// The update component as a script. Feed answers are taken in order (the
// last one repeats); each may first take some virtual time, as a request
// that runs into its time-out does. The download either plays its chunks at
// once, or is driven chunk by chunk by the test.
class FauxComposant {
public:
    struct Reponse {
        Duree duree{0};
        Resultat<std::optional<MiseAJourOfferte>> resultat = erreur("reseau coupe");
    };
    struct Morceau {
        std::size_t taille;
        std::optional<std::uint64_t> total;
    };

    explicit FauxComposant(Horloge& horloge) : m_horloge(horloge) {}

    // --- script, set before the check starts
    std::vector<Reponse> reponses{Reponse{}};
    std::vector<Morceau> morceaux;
    Resultat<std::string> telechargement = std::string("octets du paquet");
    bool telechargement_pilote = false;
    Vide installation;
    // Blocks the feed request until ouvrir_verifier() when set.
    bool verifier_bloque = false;

    // --- what happened
    std::vector<Instant> appels_verifier() const {
        std::lock_guard v(m_mutex);
        return m_appels_verifier;
    }
    int telechargements() const {
        std::lock_guard v(m_mutex);
        return m_telechargements;
    }
    std::vector<std::string> installes() const {
        std::lock_guard v(m_mutex);
        return m_installes;
    }

    // --- driving a piloted download or a blocked request, from the test
    bool telechargement_en_cours() const {
        std::lock_guard v(m_mutex);
        return m_en_cours;
    }
    // Hands one chunk to the download and waits until it was passed on.
    void envoyer(std::size_t taille, std::optional<std::uint64_t> total) {
        std::unique_lock v(m_mutex);
        m_a_envoyer.push_back({taille, total});
        m_cv.notify_all();
        ASSERT_TRUE(m_cv.wait_for(v, 10s, [&] { return m_a_envoyer.empty() && !m_en_envoi; }));
    }
    void terminer() {
        std::lock_guard v(m_mutex);
        m_termine = true;
        m_cv.notify_all();
    }
    bool annule_vu() const {
        std::lock_guard v(m_mutex);
        return m_annule_vu;
    }
    void ouvrir_verifier() {
        std::lock_guard v(m_mutex);
        verifier_bloque = false;
        m_cv.notify_all();
    }
    // Releases whatever waits, at the end of a test.
    void fermer() {
        std::lock_guard v(m_mutex);
        m_ferme = true;
        verifier_bloque = false;
        m_cv.notify_all();
    }

    Resultat<std::optional<MiseAJourOfferte>> verifier() {
        Reponse reponse;
        {
            std::unique_lock v(m_mutex);
            m_appels_verifier.push_back(m_horloge.maintenant());
            m_cv.notify_all();
            m_cv.wait(v, [&] { return !verifier_bloque; });
            const std::size_t i = std::min(m_appels_verifier.size() - 1, reponses.size() - 1);
            reponse = reponses[i];
        }
        if (reponse.duree > Duree(0)) m_horloge.dormir(reponse.duree);
        return reponse.resultat;
    }

    Resultat<std::string> telecharger(const MiseAJourOfferte&,
                                      const std::function<void(std::size_t, std::optional<std::uint64_t>)>& sur_morceau,
                                      const AnnulationHttp* annulation) {
        {
            std::lock_guard v(m_mutex);
            ++m_telechargements;
            m_en_cours = true;
        }
        if (!telechargement_pilote) {
            for (const auto& m : morceaux) sur_morceau(m.taille, m.total);
            std::lock_guard v(m_mutex);
            m_en_cours = false;
            return telechargement;
        }
        std::unique_lock v(m_mutex);
        while (true) {
            if (annulation && annulation->annulee()) {
                m_annule_vu = true;
                m_en_cours = false;
                return erreur("transfert annule par l'appelant");
            }
            if (!m_a_envoyer.empty()) {
                const Morceau m = m_a_envoyer.front();
                m_a_envoyer.pop_front();
                m_en_envoi = true;
                v.unlock();
                sur_morceau(m.taille, m.total);
                v.lock();
                m_en_envoi = false;
                m_cv.notify_all();
                continue;
            }
            if (m_termine || m_ferme) {
                m_en_cours = false;
                return m_ferme ? Resultat<std::string>(erreur("ferme")) : telechargement;
            }
            m_cv.wait_for(v, 1ms);
        }
    }

    Vide installer(const std::string& octets) {
        std::lock_guard v(m_mutex);
        m_installes.push_back(octets);
        return installation;
    }

private:
    Horloge& m_horloge;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Instant> m_appels_verifier;
    int m_telechargements = 0;
    std::vector<std::string> m_installes;
    std::deque<Morceau> m_a_envoyer;
    bool m_en_envoi = false;
    bool m_en_cours = false;
    bool m_termine = false;
    bool m_annule_vu = false;
    bool m_ferme = false;
};

// What the check receives: a fresh component for each check, all of them
// playing the same script.
class RelaisComposant final : public ComposantMaj {
public:
    explicit RelaisComposant(FauxComposant& faux) : m_faux(faux) {}
    Resultat<std::optional<MiseAJourOfferte>> verifier() override { return m_faux.verifier(); }
    Resultat<std::string> telecharger(const MiseAJourOfferte& offre,
                                      const std::function<void(std::size_t, std::optional<std::uint64_t>)>& sur_morceau,
                                      const AnnulationHttp* annulation) override {
        return m_faux.telecharger(offre, sur_morceau, annulation);
    }
    Vide installer(const std::string& octets) override { return m_faux.installer(octets); }

private:
    FauxComposant& m_faux;
};

struct Evenement {
    std::string nom;
    Json charge;
};

// Everything a check touches, recorded.
class BancMaj {
public:
    BancMaj() { m_dependances = std::make_shared<DependancesMaj>(construire()); }
    ~BancMaj() {
        // Whatever still runs wakes, sees the stop and ends.
        arret.demander();
        composant.fermer();
        std::atomic<bool> joint{false};
        std::thread pousseur([&] {
            while (!joint) {
                horloge.avancer(std::chrono::hours(1));
                std::this_thread::sleep_for(1ms);
            }
        });
        joindre();
        joint = true;
        pousseur.join();
    }

    HorlogeVirtuelle horloge;
    FauxComposant composant{horloge};
    DossierTemporaire dossier;
    std::shared_ptr<MajAuLancement> maj = std::make_shared<MajAuLancement>();
    std::atomic<bool> garde{false};
    SignalArret arret;
    std::optional<std::string> composant_impossible;
    // Answers of the main-window-closed test, in order; the last repeats.
    std::vector<bool> fermee{true};
    std::map<std::string, std::string> variables;

    const DependancesMaj& dependances() const { return *m_dependances; }
    std::shared_ptr<const DependancesMaj> partagees() const { return m_dependances; }
    std::filesystem::path dossier_config() const { return dossier / "config" / "fr.pondhavn.dashboard"; }

    std::vector<std::string> lignes() const {
        std::lock_guard v(m_mutex);
        return m_lignes;
    }
    std::vector<Evenement> evenements() const {
        std::lock_guard v(m_mutex);
        return m_evenements;
    }
    // The "etape" of each event, "null" for no status.
    std::vector<std::string> etapes() const {
        std::vector<std::string> etapes;
        for (const auto& e : evenements())
            etapes.push_back(e.charge.is_null() ? "null" : e.charge["etape"].get<std::string>());
        return etapes;
    }
    std::vector<Instant> redemarrages() const {
        std::lock_guard v(m_mutex);
        return m_redemarrages;
    }
    int questions_fenetre() const {
        std::lock_guard v(m_mutex);
        return m_questions_fenetre;
    }
    bool marque_presente() const { return std::filesystem::exists(dossier_config() / "redemarrage-cache"); }

    // Runs one check on a thread of its own; fini() says when it ended.
    void lancer(ModeVerification mode) {
        m_fini = false;
        m_fil = std::thread([this, mode] {
            verifier_maj(dependances(), mode);
            m_fini = true;
        });
        m_id_fil = m_fil.get_id();
    }
    bool fini() const { return m_fini.load(); }
    // The check's thread is done or asleep on the clock: time may move.
    bool calme() const { return fini() || horloge.endormi(m_id_fil.load()); }
    void joindre() {
        if (m_fil.joinable()) m_fil.join();
    }
    // Lets the check run in virtual time until it ends (at most `limite`).
    void derouler(Instant limite = std::chrono::hours(1)) {
        ASSERT_TRUE(horloge.avancer_pas_a_pas(
            limite, [this] { return calme(); }, [this] { return fini(); }))
            << "la recherche ne se rendort pas a " << horloge.maintenant().count() << " ms";
        ASSERT_TRUE(attendre_que([this] { return fini(); })) << "la recherche ne finit pas";
        joindre();
    }
    // Tasks handed to the executor wait here until the test runs them.
    std::size_t taches_retenues() const {
        std::lock_guard v(m_mutex);
        return m_taches.size();
    }
    // Runs the oldest task handed to the executor on the check's thread.
    void lancer_tache_retenue() {
        Tache tache;
        {
            std::lock_guard v(m_mutex);
            ASSERT_FALSE(m_taches.empty());
            tache = std::move(m_taches.front());
            m_taches.pop_front();
        }
        m_fini = false;
        m_fil = std::thread([this, tache = std::move(tache)] {
            tache();
            m_fini = true;
        });
        m_id_fil = m_fil.get_id();
    }

private:
    DependancesMaj construire() {
        auto fenetre = std::make_shared<FenetreFactice>();
        fenetre->sur_emettre = [this](std::string_view nom, const Json& charge, std::string_view) {
            std::lock_guard v(m_mutex);
            m_evenements.push_back({std::string(nom), charge});
        };
        fenetre->sur_fermee = [this] {
            std::lock_guard v(m_mutex);
            const std::size_t i = std::min<std::size_t>(m_questions_fenetre, fermee.size() - 1);
            ++m_questions_fenetre;
            return bool(fermee[i]);
        };
        fenetre->sur_redemarrer = [this] {
            std::lock_guard v(m_mutex);
            m_redemarrages.push_back(horloge.maintenant());
        };
        ContexteShell contexte = contexte_essai(horloge, std::move(fenetre));
        contexte.journal = [this](const std::string& ligne) {
            std::lock_guard v(m_mutex);
            m_lignes.push_back(ligne);
        };
        contexte.variables = [this](const std::string& nom) -> std::optional<std::string> {
            const auto it = variables.find(nom);
            if (it == variables.end()) return std::nullopt;
            return it->second;
        };
        contexte.dossier_config = dossier_config();
        contexte.arret = arret;
        return DependancesMaj{
            .contexte = std::move(contexte),
            .maj = maj,
            .composant = [this]() -> Resultat<std::unique_ptr<ComposantMaj>> {
                if (composant_impossible) return erreur(*composant_impossible);
                return std::unique_ptr<ComposantMaj>(std::make_unique<RelaisComposant>(composant));
            },
            .executeur = m_executeur,
            .garde_armee = [this] { return garde.load(); },
        };
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lignes;
    std::vector<Evenement> m_evenements;
    std::vector<Instant> m_redemarrages;
    int m_questions_fenetre = 0;
    std::atomic<bool> m_fini{true};
    std::thread m_fil;
    std::atomic<std::thread::id> m_id_fil;
    class ExecuteurRetenu final : public Executeur {
    public:
        explicit ExecuteurRetenu(BancMaj& banc) : m_banc(banc) {}
        void lancer(Tache tache) override {
            std::lock_guard v(m_banc.m_mutex);
            m_banc.m_taches.push_back(std::move(tache));
        }

    private:
        BancMaj& m_banc;
    };
    std::deque<Tache> m_taches;
    ExecuteurRetenu m_executeur{*this};
    std::shared_ptr<DependancesMaj> m_dependances;
};

}  // namespace pondhaven::test
