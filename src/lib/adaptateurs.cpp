/*
 * Puts the windows and the application within reach of rules and workers that know only narrow
 * interfaces. Work for the main thread goes through AccesApplication: poster queues a task, and
 * demander queues a question and waits for its answer. Window handles take the other path: they
 * act at once on the calling thread, which must therefore be the main one, and look their window
 * up by label whenever they need it. FenetresApplication hands those handles out and keeps the
 * page-load callbacks by label. FenetrePrincipaleApplication builds on poster and demander, so
 * workers can call it.
 */
#include "lib/adaptateurs.hpp"

#include <future>

namespace pondhaven {

// The pointer is tested twice: under the lock, so that definir(nullptr) cannot slip in between the
// test and the post, and again when the task runs, since the application may have gone while it
// was queued. The queued task keeps a bare this, so the access must outlive it.
void AccesApplication::poster(std::function<void()> tache) const {
    std::lock_guard verrou(m_mutex);
    if (auto* app = m_app.load()) {
        app->poster([this, tache = std::move(tache)] {
            if (m_app.load()) tache();
        });
    }
}

// Call it from a worker only: the main thread would be waiting for a task that it has to run
// itself. The body sits in this source file, so the instantiations have to come from here;
// question_principale makes the one for bool.
template <class T>
std::optional<T> AccesApplication::demander(std::function<std::optional<T>(plateforme::ApplicationWeb&)> question,
                                            Duree limite) const {
    // Shared with the queued task: after a timeout the caller is gone, and a late answer must
    // still find a live promise to write to.
    auto promesse = std::make_shared<std::promise<std::optional<T>>>();
    auto futur = promesse->get_future();
    poster([this, promesse, question = std::move(question)] {
        auto* courante = m_app.load();
        promesse->set_value(courante ? question(*courante) : std::nullopt);
    });
    // An empty result has three causes that the caller cannot tell apart: the limit ran out, the
    // application was gone, or the question itself had no answer. When nothing could be posted,
    // the wait lasts the whole limit.
    if (futur.wait_for(limite) != std::future_status::ready) return std::nullopt;
    return futur.get();
}

namespace {

// Holds a label, never a window pointer, so a handle stays usable after its window is destroyed:
// calls then return an error, and they work again once a window with the same label exists.
class FenetreHandleApplication final : public FenetreHandle {
public:
    FenetreHandleApplication(const AccesApplication& acces, std::string label)
        : m_acces(acces), m_label(std::move(label)) {}

    Vide montrer() override {
        return agir([](plateforme::FenetreWeb& f) { f.montrer(); });
    }
    Vide cacher() override {
        return agir([](plateforme::FenetreWeb& f) { f.cacher(); });
    }
    Vide fermer() override {
        return agir([](plateforme::FenetreWeb& f) { f.fermer(); });
    }
    Vide deminimiser() override {
        return agir([](plateforme::FenetreWeb& f) { f.deminimiser(); });
    }
    Vide focaliser() override {
        return agir([](plateforme::FenetreWeb& f) { f.donner_focus(); });
    }
    Vide maximiser() override {
        return agir([](plateforme::FenetreWeb& f) { f.maximiser(); });
    }
    Vide demaximiser() override {
        return agir([](plateforme::FenetreWeb& f) { f.demaximiser(); });
    }
    Vide quitter_plein_ecran() override {
        return agir([](plateforme::FenetreWeb& f) { f.quitter_plein_ecran(); });
    }
    Resultat<bool> minimisee() override {
        return lire<bool>([](plateforme::FenetreWeb& f) { return f.minimisee(); });
    }
    Resultat<bool> maximisee() override {
        return lire<bool>([](plateforme::FenetreWeb& f) { return f.maximisee(); });
    }
    Resultat<bool> plein_ecran() override {
        return lire<bool>([](plateforme::FenetreWeb& f) { return f.plein_ecran(); });
    }
    // Geometry times scale gives physical pixels, and the cast drops the fraction: x = 101 at
    // scale 1.25 is 126.25, returned as 126.
    Resultat<PositionPhysique> position() override {
        return lire<PositionPhysique>([](plateforme::FenetreWeb& f) {
            const auto g = f.geometrie();
            const double e = f.echelle();
            return PositionPhysique{static_cast<std::int32_t>(g.x * e), static_cast<std::int32_t>(g.y * e)};
        });
    }
    Resultat<TaillePhysique> taille() override {
        return lire<TaillePhysique>([](plateforme::FenetreWeb& f) {
            const auto g = f.geometrie();
            const double e = f.echelle();
            return TaillePhysique{static_cast<std::uint32_t>(g.largeur * e), static_cast<std::uint32_t>(g.hauteur * e)};
        });
    }
    Resultat<double> echelle() override {
        return lire<double>([](plateforme::FenetreWeb& f) { return f.echelle(); });
    }
    // Asks the application rather than the window, so it answers even when no window has this
    // label.
    Resultat<std::vector<Moniteur>> moniteurs() override {
        auto* app = m_acces.app();
        if (!app) return erreur("application arretee");
        std::vector<Moniteur> liste;
        for (const auto& m : app->moniteurs()) liste.push_back(convertir(m));
        return liste;
    }
    // Two levels of absence: an error means that the window was not found, an empty optional that
    // the window is there but reports no monitor.
    Resultat<std::optional<Moniteur>> moniteur_courant() override {
        return lire<std::optional<Moniteur>>([](plateforme::FenetreWeb& f) -> std::optional<Moniteur> {
            auto m = f.moniteur();
            if (!m) return std::nullopt;
            return convertir(*m);
        });
    }
    Resultat<std::optional<Moniteur>> moniteur_principal() override {
        auto* app = m_acces.app();
        if (!app) return erreur("application arretee");
        auto m = app->moniteur_principal();
        if (!m) return std::optional<Moniteur>();
        return std::optional<Moniteur>(convertir(*m));
    }
    // The inverse of position(): physical pixels are divided by the scale before the move, so 150
    // at scale 1.5 moves the window to 100.
    Vide definir_position(PositionPhysique p) override {
        return agir([p](plateforme::FenetreWeb& f) {
            const double e = f.echelle();
            f.deplacer(static_cast<int>(p.x / e), static_cast<int>(p.y / e));
        });
    }
    Vide definir_taille(TaillePhysique t) override {
        return agir([t](plateforme::FenetreWeb& f) {
            const double e = f.echelle();
            f.definir_taille(static_cast<int>(t.largeur / e), static_cast<int>(t.hauteur / e));
        });
    }
    // Logical sizes go through without the scale, unlike the physical overload above; 800.9
    // becomes 800.
    Vide definir_taille(TailleLogique t) override {
        return agir([t](plateforme::FenetreWeb& f) {
            f.definir_taille(static_cast<int>(t.largeur), static_cast<int>(t.hauteur));
        });
    }
    // No minimum is passed as 0 by 0, whereas the maximum below needs empty values to say that
    // there is no limit.
    Vide definir_taille_min(std::optional<TailleLogique> t) override {
        return agir([t](plateforme::FenetreWeb& f) {
            f.definir_taille_min(t ? static_cast<int>(t->largeur) : 0, t ? static_cast<int>(t->hauteur) : 0);
        });
    }
    Vide definir_taille_max(std::optional<TailleLogique> t) override {
        return agir([t](plateforme::FenetreWeb& f) {
            if (t)
                f.definir_taille_max(static_cast<int>(t->largeur), static_cast<int>(t->hauteur));
            else
                f.definir_taille_max(std::nullopt, std::nullopt);
        });
    }
    Vide executer_script(std::string_view script) override {
        return agir([s = std::string(script)](plateforme::FenetreWeb& f) { f.executer_script(s); });
    }

private:
    static Moniteur convertir(const plateforme::MoniteurInfo& m) {
        return Moniteur{m.zone.x * static_cast<std::int32_t>(m.echelle),
                        m.zone.y * static_cast<std::int32_t>(m.echelle),
                        static_cast<std::uint32_t>(m.zone.largeur * m.echelle),
                        static_cast<std::uint32_t>(m.zone.hauteur * m.echelle), m.echelle};
    }
    plateforme::FenetreWeb* fenetre() const {
        auto* app = m_acces.app();
        return app ? app->fenetre(m_label) : nullptr;
    }
    // Runs the action before returning, on the calling thread. Success means only that the window
    // was found; what the action achieved is not reported.
    template <class F>
    Vide agir(F action) {
        auto* f = fenetre();
        if (!f) return erreur("fenetre introuvable : " + m_label);
        action(*f);
        return {};
    }
    // The explicit T(...) lets the answer convert to the result's type, an optional monitor
    // included.
    template <class T, class F>
    Resultat<T> lire(F question) {
        auto* f = fenetre();
        if (!f) return erreur("fenetre introuvable : " + m_label);
        return T(question(*f));
    }

    // Borrowed: the access must outlive the handle.
    const AccesApplication& m_acces;
    std::string m_label;
};

}  // namespace

// Null when no window has this label now, even if a handle for it was made earlier. A handle is
// made once per label and owned by the map, so the returned pointer stays valid for the life of
// this object.
FenetreHandle* FenetresApplication::trouver(std::string_view label) {
    auto* app = m_acces.app();
    if (!app || !app->fenetre(label)) return nullptr;
    auto it = m_poignees.find(label);
    if (it == m_poignees.end())
        it = m_poignees
                 .emplace(std::string(label), std::make_unique<FenetreHandleApplication>(m_acces, std::string(label)))
                 .first;
    return it->second.get();
}

bool FenetresApplication::creer_lancement(std::function<void()> page_chargee) {
    auto* app = m_acces.app();
    if (!app) return false;
    const ReglagesFenetre p = reglages_fenetre_lancement();
    // Stored before the window is created, so a load that finishes early still finds its callback;
    // a failed creation takes it out again. A callback already stored under this label is
    // replaced.
    m_sur_chargement[p.label] = std::move(page_chargee);
    auto creee = app->creer_fenetre(p);
    if (!creee) {
        m_sur_chargement.erase(p.label);
        return false;
    }
    return true;
}

// The callback stays in the map, so each finished load of the page runs it again until oublier. It
// runs from inside the map and must not cause its own entry to be erased or replaced.
void FenetresApplication::page_chargee(const std::string& label) {
    auto it = m_sur_chargement.find(label);
    if (it != m_sur_chargement.end() && it->second) it->second();
}

void FenetresApplication::oublier(const std::string& label) {
    // Handles stay: the rules may hold one, and it looks its window up by label.
    m_sur_chargement.erase(label);
}

namespace {

// Runs the question on the main window, with demander's default limit of 2000 ms. A missing window
// gives the same empty answer as a stopped application.
std::optional<bool> question_principale(const AccesApplication& acces,
                                        std::function<std::optional<bool>(plateforme::FenetreWeb&)> question) {
    return acces.demander<bool>([question = std::move(question)](plateforme::ApplicationWeb& app) {
        auto* f = app.fenetre(label_principale);
        return f ? question(*f) : std::nullopt;
    });
}

}  // namespace

std::optional<bool> FenetrePrincipaleApplication::visible() {
    return question_principale(*m_acces, [](plateforme::FenetreWeb& f) { return std::optional<bool>(f.visible()); });
}

std::optional<bool> FenetrePrincipaleApplication::minimisee() {
    return question_principale(*m_acces, [](plateforme::FenetreWeb& f) { return std::optional<bool>(f.minimisee()); });
}

// No answer counts as not closed, so a caller that acts only on a closed window holds back when in
// doubt.
bool FenetrePrincipaleApplication::fermee() {
    // One round trip: both answers come from the same moment.
    return question_principale(
               *m_acces,
               [](plateforme::FenetreWeb& f) {
                   return std::optional<bool>(etat_fenetre(f.visible(), f.minimisee()) == EtatFenetre::Fermee);
               })
        .value_or(false);
}

// The views are copied into strings because the task runs after this call has returned, when the
// caller's text may be gone.
void FenetrePrincipaleApplication::emettre(std::string_view evenement, const Json& charge, std::string_view label) {
    m_acces->poster([acces = m_acces, evenement = std::string(evenement), charge, label = std::string(label)] {
        if (auto* app = acces->app()) app->emettre(evenement, charge, label);
    });
}

// Returns before the restart happens. The task holds the access by shared pointer, so it stays
// valid even if this object is destroyed first.
void FenetrePrincipaleApplication::redemarrer() {
    m_acces->poster([acces = m_acces] {
        if (auto* app = acces->app()) app->redemarrer();
    });
}

}  // namespace pondhaven
