// Fakes for the window seam: a window that records what is done to it, the
// set of windows by label, and a timer that runs in virtual time.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/horloge.hpp"
#include "window_state/fenetre_handle.hpp"
#include "window_state/tenue.hpp"

namespace pondhaven {
// Readable values in test failure messages.
void PrintTo(const Place& place, std::ostream* sortie);
void PrintTo(const PositionPhysique& position, std::ostream* sortie);
void PrintTo(const TaillePhysique& taille, std::ostream* sortie);
}  // namespace pondhaven

namespace pondhaven::test {

class FausseFenetre final : public FenetreHandle {
public:
    FausseFenetre(std::string label, std::vector<std::string>& journal);

    // Queries or operations named here fail ("plein_ecran", "moniteurs", ...).
    std::set<std::string> echecs;
    // Answers given by plein_ecran() before it falls back to the state.
    std::deque<bool> reponses_plein_ecran;

    bool visible = false, minimisee_ = false, maximisee_ = false, plein_ecran_ = false;
    PositionPhysique position_{0, 0};
    TaillePhysique taille_{860, 640};
    double echelle_ = 1.0;
    std::vector<Moniteur> moniteurs_;
    std::optional<Moniteur> courant_;
    std::optional<Moniteur> principal_;
    int requetes_plein_ecran = 0;
    // Set by fermer(); the owner removes closed windows.
    std::function<void()> a_la_fermeture;

    Vide montrer() override;
    Vide cacher() override;
    Vide fermer() override;
    Vide deminimiser() override;
    Vide focaliser() override;
    Vide maximiser() override;
    Vide demaximiser() override;
    Vide quitter_plein_ecran() override;
    Resultat<bool> minimisee() override;
    Resultat<bool> maximisee() override;
    Resultat<bool> plein_ecran() override;
    Resultat<PositionPhysique> position() override;
    Resultat<TaillePhysique> taille() override;
    Resultat<double> echelle() override;
    Resultat<std::vector<Moniteur>> moniteurs() override;
    Resultat<std::optional<Moniteur>> moniteur_courant() override;
    Resultat<std::optional<Moniteur>> moniteur_principal() override;
    Vide definir_position(PositionPhysique p) override;
    Vide definir_taille(TaillePhysique t) override;
    Vide definir_taille(TailleLogique t) override;
    Vide definir_taille_min(std::optional<TailleLogique> t) override;
    Vide definir_taille_max(std::optional<TailleLogique> t) override;
    Vide executer_script(std::string_view script) override;

private:
    Vide faire(const std::string& operation, const std::string& detail = "");
    bool echoue(const std::string& nom) const { return echecs.count(nom) > 0; }

    std::string m_label;
    std::vector<std::string>& m_journal;
};

// Windows by label. "main" exists from the start; the launch window is made
// by creer_lancement() unless creation is set to fail.
class FaussesFenetres final : public Fenetres {
public:
    FaussesFenetres();
    FenetreHandle* trouver(std::string_view label) override;
    bool creer_lancement(std::function<void()> page_chargee) override;

    FausseFenetre& principale() { return *m_fenetres.at("main"); }
    FausseFenetre* lancement();
    void charger_page_lancement() { m_page_chargee(); }

    bool creation_possible = true;
    int creations = 0;
    // Every operation on every window, "label:operation detail", in order.
    std::vector<std::string> journal;

private:
    std::map<std::string, std::unique_ptr<FausseFenetre>, std::less<>> m_fenetres;
    std::function<void()> m_page_chargee;
};

// Runs delayed work in virtual time: avancer() moves the clock from one
// deadline to the next and runs what is due, including work scheduled by
// work that just ran.
class FauxMinuteur final : public Minuteur {
public:
    explicit FauxMinuteur(HorlogeVirtuelle& horloge) : m_horloge(horloge) {}
    void apres(Duree delai, std::function<void()> travail) override;
    void avancer(Duree duree);
    std::size_t en_attente() const { return m_taches.size(); }

private:
    struct Tache {
        Instant echeance;
        std::uint64_t ordre;
        std::function<void()> travail;
    };
    HorlogeVirtuelle& m_horloge;
    std::vector<Tache> m_taches;
    std::uint64_t m_ordre = 0;
};

}  // namespace pondhaven::test
