/*
 * Stands in for windows, the window collection and the timer, so that window logic can be tested
 * without a screen or real waiting. Window commands go through faire, which writes a journal line
 * and may fail on request; state changes only after success. Queries can fail too but leave no
 * journal line. FaussesFenetres owns the windows and drops the launch window when it closes.
 * FauxMinuteur runs delayed tasks on a fake clock that moves only as far as the test asks.
 */
#include "faux.hpp"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace pondhaven {

// gtest finds PrintTo through the namespace of the argument type, so these overloads must stay in
// pondhaven rather than in pondhaven::test.
void PrintTo(const Place& p, std::ostream* sortie) {
    *sortie << "Place{" << p.x << ", " << p.y << ", " << p.largeur << ", " << p.hauteur << ", "
            << (p.agrandie ? "agrandie" : "normale") << "}";
}
void PrintTo(const PositionPhysique& p, std::ostream* sortie) { *sortie << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const TaillePhysique& t, std::ostream* sortie) { *sortie << t.largeur << "x" << t.hauteur; }

}  // namespace pondhaven

namespace pondhaven::test {
namespace {

// Stream formatting keeps journal lines short: 860.0 gives "860", where std::to_string would give
// "860.000000".
std::string nombre(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

FausseFenetre::FausseFenetre(std::string label, std::vector<std::string>& journal)
    : m_label(std::move(label)), m_journal(journal) {}

// Logs before asking echoue, so a command that fails still appears in the journal. A window "main"
// resized to 860x640 gives "main:taille 860x640"; without detail the line is just "main:montrer".
Vide FausseFenetre::faire(const std::string& operation, const std::string& detail) {
    m_journal.push_back(m_label + ":" + operation + (detail.empty() ? "" : " " + detail));
    if (echoue(operation)) return erreur(operation + " impossible");
    return {};
}

Vide FausseFenetre::montrer() {
    auto r = faire("montrer");
    if (r) visible = true;
    return r;
}
Vide FausseFenetre::cacher() {
    auto r = faire("cacher");
    if (r) visible = false;
    return r;
}
Vide FausseFenetre::fermer() {
    auto r = faire("fermer");
    // A failed close skips the callback, so the owner keeps the window. On success r is still
    // valid for the return, being a local and not a member.
    if (r && a_la_fermeture) {
        // The owner destroys this object: call a copy, touch no member after.
        auto fermeture = a_la_fermeture;
        fermeture();
    }
    return r;
}
Vide FausseFenetre::deminimiser() {
    auto r = faire("deminimiser");
    if (r) minimisee_ = false;
    return r;
}
Vide FausseFenetre::focaliser() { return faire("focaliser"); }
Vide FausseFenetre::maximiser() {
    auto r = faire("maximiser");
    if (r) maximisee_ = true;
    return r;
}
Vide FausseFenetre::demaximiser() {
    auto r = faire("demaximiser");
    if (r) maximisee_ = false;
    return r;
}
// Leaves plein_ecran_ as it is: later answers depend on what the test has set or queued.
Vide FausseFenetre::quitter_plein_ecran() { return faire("quitter_plein_ecran"); }

Resultat<bool> FausseFenetre::minimisee() {
    if (echoue("minimisee")) return erreur("minimisee ?");
    return minimisee_;
}
Resultat<bool> FausseFenetre::maximisee() {
    if (echoue("maximisee")) return erreur("maximisee ?");
    return maximisee_;
}
// Counts every query, failed ones included. Queued answers are used first, one per successful
// query: with {true, false} queued, two calls give true then false, and the third falls back to
// plein_ecran_.
Resultat<bool> FausseFenetre::plein_ecran() {
    ++requetes_plein_ecran;
    if (echoue("plein_ecran")) return erreur("plein_ecran ?");
    if (!reponses_plein_ecran.empty()) {
        const bool r = reponses_plein_ecran.front();
        reponses_plein_ecran.pop_front();
        return r;
    }
    return plein_ecran_;
}
Resultat<PositionPhysique> FausseFenetre::position() {
    if (echoue("position")) return erreur("position ?");
    return position_;
}
Resultat<TaillePhysique> FausseFenetre::taille() {
    if (echoue("taille")) return erreur("taille ?");
    return taille_;
}
Resultat<double> FausseFenetre::echelle() {
    if (echoue("echelle")) return erreur("echelle ?");
    return echelle_;
}
Resultat<std::vector<Moniteur>> FausseFenetre::moniteurs() {
    if (echoue("moniteurs")) return erreur("moniteurs ?");
    return moniteurs_;
}
Resultat<std::optional<Moniteur>> FausseFenetre::moniteur_courant() {
    if (echoue("moniteur_courant")) return erreur("moniteur ?");
    return courant_;
}
Resultat<std::optional<Moniteur>> FausseFenetre::moniteur_principal() {
    if (echoue("moniteur_principal")) return erreur("moniteur ?");
    return principal_;
}
// The name "position" is also the one position() passes to echoue, so the setter and the getter
// are tested for failure under the same key. taille works the same way.
Vide FausseFenetre::definir_position(PositionPhysique p) {
    auto r = faire("position", std::to_string(p.x) + "," + std::to_string(p.y));
    if (r) position_ = p;
    return r;
}
Vide FausseFenetre::definir_taille(TaillePhysique t) {
    auto r = faire("taille", std::to_string(t.largeur) + "x" + std::to_string(t.hauteur));
    if (r) taille_ = t;
    return r;
}
// Only journalled: taille_ holds a physical size and is not converted, so taille() keeps its
// previous answer.
Vide FausseFenetre::definir_taille(TailleLogique t) {
    return faire("taille_logique", nombre(t.largeur) + "x" + nombre(t.hauteur));
}
Vide FausseFenetre::definir_taille_min(std::optional<TailleLogique> t) {
    // An empty optional means the limit is removed and is logged as "min aucune".
    return faire("min", t ? nombre(t->largeur) + "x" + nombre(t->hauteur) : "aucune");
}
Vide FausseFenetre::definir_taille_max(std::optional<TailleLogique> t) {
    return faire("max", t ? nombre(t->largeur) + "x" + nombre(t->hauteur) : "aucune");
}
Vide FausseFenetre::executer_script(std::string_view script) { return faire("script", std::string(script)); }

// Starts with the main window alone, on a single screen that is at once the full list, the current
// one and the primary one.
FaussesFenetres::FaussesFenetres() {
    auto principale = std::make_unique<FausseFenetre>("main", journal);
    const Moniteur ecran{0, 0, 1920, 1080, 1.0};
    principale->moniteurs_ = {ecran};
    principale->courant_ = ecran;
    principale->principal_ = ecran;
    m_fenetres.emplace("main", std::move(principale));
}

// The map keeps ownership, so the pointer is valid only until the window is erased.
FenetreHandle* FaussesFenetres::trouver(std::string_view label) {
    const auto it = m_fenetres.find(label);
    return it == m_fenetres.end() ? nullptr : it->second.get();
}

FausseFenetre* FaussesFenetres::lancement() {
    const auto it = m_fenetres.find("lancement");
    return it == m_fenetres.end() ? nullptr : it->second.get();
}

// creations counts attempts, including those refused through creation_possible. A refusal creates
// no window and leaves m_page_chargee unchanged.
bool FaussesFenetres::creer_lancement(std::function<void()> page_chargee) {
    ++creations;
    if (!creation_possible) return false;
    auto fenetre = std::make_unique<FausseFenetre>("lancement", journal);
    // Closing erases the map entry and so destroys the window that is running fermer().
    fenetre->a_la_fermeture = [this] { m_fenetres.erase("lancement"); };
    m_fenetres.emplace("lancement", std::move(fenetre));
    m_page_chargee = std::move(page_chargee);
    return true;
}

void FauxMinuteur::apres(Duree delai, std::function<void()> travail) {
    // The growing order number separates tasks that share a deadline, so they run in the order
    // they were added.
    m_taches.push_back({m_horloge.maintenant() + delai, m_ordre++, std::move(travail)});
}

// Runs due tasks by deadline, setting the clock to each one first. From 0, with tasks at 10 and
// 20, avancer(15) runs the first at 10; if it adds one with a delay of 5, that runs at 15 in the
// same call, and the task at 20 stays.
void FauxMinuteur::avancer(Duree duree) {
    const Instant fin = m_horloge.maintenant() + duree;
    while (true) {
        // Searched again on every turn, because the task just run may have added others.
        const auto prochaine = std::min_element(m_taches.begin(), m_taches.end(), [](const Tache& a, const Tache& b) {
            return a.echeance != b.echeance ? a.echeance < b.echeance : a.ordre < b.ordre;
        });
        // The end test must come before the dereference, as the list may be empty. A deadline
        // equal to fin still runs.
        if (prochaine == m_taches.end() || prochaine->echeance > fin) break;
        if (prochaine->echeance > m_horloge.maintenant())
            m_horloge.avancer(prochaine->echeance - m_horloge.maintenant());
        // Taken out of the list before the call: the task may call apres, and that push_back could
        // invalidate prochaine.
        auto travail = std::move(prochaine->travail);
        m_taches.erase(prochaine);
        travail();
    }
    // Covers the time left after the last task. The test avoids a negative step if a task has
    // itself moved the clock past fin.
    if (fin > m_horloge.maintenant()) m_horloge.avancer(fin - m_horloge.maintenant());
}

}  // namespace pondhaven::test
