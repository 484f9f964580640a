// The platform without a display: an application whose loop runs posted
// work on the thread that called executer(), windows that are flags, and a
// tray that is a list of entries. It does what the GTK platform does in the
// order it does it (windows of the configuration, first arguments, start-up
// hook in the loop, run event at the exit) and writes each step on one
// shared record, so a test reads what the shell asked and in which order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/plateforme_shell.hpp"
#include "platform/application.hpp"
#include "platform/tray.hpp"

namespace pondhaven::test {

// What the platform was asked, one line a step, from any thread.
class RegistrePlateforme {
public:
    void ecrire(std::string ligne);
    std::vector<std::string> lignes() const;
    // Whether a line equal to `ligne` was written.
    bool contient(const std::string& ligne) const;
    // The position of the first line equal to `ligne`, if any.
    std::optional<std::size_t> position(const std::string& ligne) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lignes;
};

class ApplicationSansEcran;

class FenetreSansEcran final : public plateforme::FenetreWeb {
public:
    FenetreSansEcran(ApplicationSansEcran& app, ReglagesFenetre reglages);

    const std::string& label() const override { return m_reglages.label; }
    void montrer() override;
    void cacher() override;
    void fermer() override;
    bool visible() const override { return m_visible; }
    bool minimisee() const override { return m_minimisee; }
    bool maximisee() const override { return m_maximisee; }
    bool plein_ecran() const override { return false; }
    bool focus() const override { return m_focus; }
    void minimiser() override { m_minimisee = true; }
    void deminimiser() override { m_minimisee = false; }
    void maximiser() override { m_maximisee = true; }
    void demaximiser() override { m_maximisee = false; }
    void basculer_maximisation() override { m_maximisee = !m_maximisee; }
    void quitter_plein_ecran() override {}
    void donner_focus() override { m_focus = true; }
    void commencer_deplacement() override {}
    std::string titre() const override { return m_reglages.titre; }
    plateforme::Rectangle geometrie() const override { return m_geometrie; }
    void definir_taille(int largeur, int hauteur) override;
    void definir_taille_min(int, int) override {}
    void definir_taille_max(std::optional<int>, std::optional<int>) override {}
    void deplacer(int x, int y) override;
    double echelle() const override { return 1; }
    std::optional<plateforme::MoniteurInfo> moniteur() const override;
    void executer_script(const std::string& script) override;

private:
    ApplicationSansEcran& m_app;
    ReglagesFenetre m_reglages;
    bool m_visible = false;
    bool m_minimisee = false;
    bool m_maximisee = false;
    bool m_focus = false;
    plateforme::Rectangle m_geometrie;
};

class ApplicationSansEcran final : public plateforme::ApplicationWeb {
public:
    ApplicationSansEcran(plateforme::OptionsApplication options, std::shared_ptr<RegistrePlateforme> registre);
    ~ApplicationSansEcran() override;

    int executer(int argc, char** argv) override;
    plateforme::FenetreWeb* fenetre(std::string_view label) override;
    Resultat<plateforme::FenetreWeb*> creer_fenetre(const ReglagesFenetre& reglages) override;
    void emettre(const std::string& evenement, const Json& charge,
                 const std::optional<std::string>& label = std::nullopt) override;
    void quitter(int code) override;
    void redemarrer() override;
    std::vector<plateforme::MoniteurInfo> moniteurs() const override;
    std::optional<plateforme::MoniteurInfo> moniteur_principal() const override;
    Vide ouvrir_externe(const std::string& url) override;
    void poster(std::function<void()> tache) override;

    // Loop thread: what the toolkit would report about a window. A close
    // request the listener does not keep destroys the window.
    void signaler(const std::string& label, plateforme::EvenementFenetre evenement);
    // Loop thread: a second launch handing over its arguments.
    void seconde_instance(std::vector<std::string> arguments);
    // Loop thread: destroys the window now (its Detruite event first).
    void detruire(const std::string& label);
    RegistrePlateforme& registre() { return *m_registre; }

private:
    plateforme::OptionsApplication m_options;
    std::shared_ptr<RegistrePlateforme> m_registre;
    std::map<std::string, std::unique_ptr<FenetreSansEcran>, std::less<>> m_fenetres;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_taches;
    std::optional<int> m_code;
};

class TraySansEcran final : public plateforme::TrayPlateforme {
public:
    TraySansEcran(plateforme::OptionsTray options, std::shared_ptr<RegistrePlateforme> registre);
    ~TraySansEcran() override;
    Vide remplacer_menu(const std::vector<EntreeMenu>& entrees) override;
    // Main thread: the user picked this entry.
    void choisir(const std::string& identifiant) { m_options.sur_menu(identifiant); }
    const std::vector<EntreeMenu>& entrees() const { return m_options.entrees; }

private:
    plateforme::OptionsTray m_options;
    std::shared_ptr<RegistrePlateforme> m_registre;
};

// The tray service, there or not as the test says. Recorded as it comes and
// goes; its appearances reach the subscribers on the loop thread.
class HoteSansEcran final : public HoteTray {
public:
    HoteSansEcran(bool present, std::shared_ptr<RegistrePlateforme> registre);
    ~HoteSansEcran() override;
    bool present() const override { return m_present; }
    AbonnementHote abonner(std::function<void()> sur_apparition) override;
    // Loop thread: a tray service takes the name, or leaves it.
    void apparaitre();
    void disparaitre();
    std::size_t abonnes() const { return m_abonnes.size(); }

private:
    struct Abonne {
        std::function<void()> sur_apparition;
        bool actif = true;
    };
    bool m_present;
    std::shared_ptr<RegistrePlateforme> m_registre;
    std::vector<std::shared_ptr<Abonne>> m_abonnes;
};

// A whole platform for the shell without a display, network, bus or
// keyring: the application and tray above (each recorded as it comes and
// goes), an HTTP client that never starts, a keyring that is absent,
// notifications and desktop tools recorded, and the environment given.
// `application`, `tray` and `hote` point at the live objects (main thread
// only).
struct PlateformeSansEcran {
    std::shared_ptr<RegistrePlateforme> registre = std::make_shared<RegistrePlateforme>();
    std::atomic<ApplicationSansEcran*> application{nullptr};
    std::atomic<TraySansEcran*> tray{nullptr};
    std::atomic<HoteSansEcran*> hote{nullptr};
    // Whether a tray service is there at start-up.
    bool avec_tray = true;

    PlateformeShell construire(Horloge& horloge, LireVariable variables);
};

}  // namespace pondhaven::test
