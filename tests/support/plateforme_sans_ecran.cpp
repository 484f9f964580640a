/*
 * Stands in for the desktop under the shell: windows, tray, notifications and desktop commands do
 * nothing real and write what they are asked as text lines in one shared RegistrePlateforme.
 * PlateformeSansEcran::construire wires these objects into the factories the shell calls and keeps
 * raw pointers to some, so that a test can drive them. ApplicationSansEcran::executer runs queued
 * tasks on its caller's thread until quitter or redemarrer sets a code. A window's close request
 * goes through that queue to signaler, where the listener decides whether the window is destroyed.
 */
#include "plateforme_sans_ecran.hpp"

#include <algorithm>
#include <utility>

namespace pondhaven::test {

namespace E = plateforme;

void RegistrePlateforme::ecrire(std::string ligne) {
    std::lock_guard verrou(m_mutex);
    m_lignes.push_back(std::move(ligne));
}

std::vector<std::string> RegistrePlateforme::lignes() const {
    std::lock_guard verrou(m_mutex);
    return m_lignes;
}

// Takes no lock itself, since position locks the same mutex. The whole line must match, not a part
// of it.
bool RegistrePlateforme::contient(const std::string& ligne) const { return position(ligne).has_value(); }

// Gives the index of the first equal line, so comparing two results tells which came first: after
// "application creee" and "tray cree", the latter gives 1. A repeated line keeps its first index.
std::optional<std::size_t> RegistrePlateforme::position(const std::string& ligne) const {
    std::lock_guard verrou(m_mutex);
    const auto it = std::find(m_lignes.begin(), m_lignes.end(), ligne);
    if (it == m_lignes.end()) return std::nullopt;
    return static_cast<std::size_t>(it - m_lignes.begin());
}

// ---- Windows ----

FenetreSansEcran::FenetreSansEcran(ApplicationSansEcran& app, ReglagesFenetre reglages)
    : m_app(app), m_reglages(std::move(reglages)) {
    // Read from m_reglages because the parameter has already been moved from.
    m_geometrie = {0, 0, m_reglages.largeur, m_reglages.hauteur};
}

void FenetreSansEcran::montrer() {
    m_visible = true;
    m_minimisee = false;
    m_app.registre().ecrire("montrer " + label());
}

void FenetreSansEcran::cacher() {
    m_visible = false;
    m_app.registre().ecrire("cacher " + label());
}

void FenetreSansEcran::fermer() {
    // As a toolkit does: the close request goes to the listener first.
    const std::string copie = label();
    // The task holds the label and the application, not the window, which may be gone when it
    // runs; signaler then finds no such label and does nothing, as for a second fermer.
    m_app.poster([app = &m_app, copie] { app->signaler(copie, E::EvenementFenetre::DemandeFermeture); });
}

void FenetreSansEcran::definir_taille(int largeur, int hauteur) {
    m_geometrie.largeur = largeur;
    m_geometrie.hauteur = hauteur;
}

void FenetreSansEcran::deplacer(int x, int y) {
    m_geometrie.x = x;
    m_geometrie.y = y;
}

std::optional<plateforme::MoniteurInfo> FenetreSansEcran::moniteur() const { return m_app.moniteur_principal(); }

void FenetreSansEcran::executer_script(const std::string& script) {
    m_app.registre().ecrire("script " + label() + " : " + script);
}

// ---- Application ----

ApplicationSansEcran::ApplicationSansEcran(plateforme::OptionsApplication options,
                                           std::shared_ptr<RegistrePlateforme> registre)
    : m_options(std::move(options)), m_registre(std::move(registre)) {
    m_registre->ecrire("application creee");
}

ApplicationSansEcran::~ApplicationSansEcran() { m_registre->ecrire("application detruite"); }

int ApplicationSansEcran::executer(int argc, char** argv) {
    // Startup windows exist before the listeners for the arguments and the start are called. The
    // others wait for an explicit creer_fenetre.
    for (const ReglagesFenetre& reglages : m_options.configuration->fenetres)
        if (reglages.creer_au_demarrage) (void)creer_fenetre(reglages);
    std::vector<std::string> arguments(argv, argv + argc);
    if (m_options.sur_arguments_initiaux) m_options.sur_arguments_initiaux(*this, std::move(arguments));
    // Queued rather than called, so the start runs inside the loop, after any task that
    // sur_arguments_initiaux posted.
    poster([this] {
        if (m_options.au_demarrage) m_options.au_demarrage(*this);
    });
    while (true) {
        std::function<void()> tache;
        {
            std::unique_lock verrou(m_mutex);
            // A code wakes an idle loop as well, so quitter called from another thread ends it
            // without a task.
            m_cv.wait(verrou, [&] { return m_code.has_value() || !m_taches.empty(); });
            // An empty queue here means that the code is set.
            if (m_taches.empty()) break;
            tache = std::move(m_taches.front());
            m_taches.pop_front();
        }
        // Run with the mutex released, because a task may call poster or quitter, which lock it.
        tache();
        std::lock_guard verrou(m_mutex);
        // Tasks still queued are dropped. If quitter was called before the loop began, the first
        // queued task still runs, then the loop ends here.
        if (m_code) break;
    }
    if (m_options.sur_evenement_run) m_options.sur_evenement_run(*this, E::EvenementRun::Sortie);
    m_registre->ecrire("boucle finie");
    std::lock_guard verrou(m_mutex);
    // Both exits from the loop require a code, so there is one to read. It is read after the
    // Sortie listener, so a quitter called there changes the result.
    return *m_code;
}

plateforme::FenetreWeb* ApplicationSansEcran::fenetre(std::string_view label) {
    const auto it = m_fenetres.find(label);
    return it == m_fenetres.end() ? nullptr : it->second.get();
}

// A label names one window at a time; a duplicate is refused before anything is built. The map
// owns the window, and the returned pointer holds until detruire erases it. A visible window
// "main" leaves "fenetre main creee", then "montrer main".
Resultat<plateforme::FenetreWeb*> ApplicationSansEcran::creer_fenetre(const ReglagesFenetre& reglages) {
    if (m_fenetres.contains(reglages.label)) return erreur("une fenetre " + reglages.label + " existe deja");
    auto fenetre = std::make_unique<FenetreSansEcran>(*this, reglages);
    auto* brut = fenetre.get();
    m_fenetres.emplace(reglages.label, std::move(fenetre));
    m_registre->ecrire("fenetre " + reglages.label + " creee");
    if (reglages.visible) brut->montrer();
    return static_cast<plateforme::FenetreWeb*>(brut);
}

void ApplicationSansEcran::emettre(const std::string& evenement, const Json& charge,
                                   const std::optional<std::string>& label) {
    m_registre->ecrire("evenement " + evenement + " -> " + label.value_or("*") + " : " + texte_json(charge));
}

// Does not interrupt the running task. The last code set wins: quitter(0) then quitter(3) in one
// task makes executer return 3.
void ApplicationSansEcran::quitter(int code) {
    m_registre->ecrire("quitter " + std::to_string(code));
    std::lock_guard verrou(m_mutex);
    m_code = code;
    m_cv.notify_all();
}

void ApplicationSansEcran::redemarrer() {
    m_registre->ecrire("redemarrer");
    std::lock_guard verrou(m_mutex);
    m_code = E::kCodeRedemarrage;
    m_cv.notify_all();
}

std::vector<plateforme::MoniteurInfo> ApplicationSansEcran::moniteurs() const {
    return {plateforme::MoniteurInfo{"ecran", {0, 0, 1920, 1080}, 1}};
}

// Relies on moniteurs giving at least one entry.
std::optional<plateforme::MoniteurInfo> ApplicationSansEcran::moniteur_principal() const { return moniteurs().front(); }

Vide ApplicationSansEcran::ouvrir_externe(const std::string& url) {
    m_registre->ecrire("ouvrir " + url);
    return {};
}

void ApplicationSansEcran::poster(std::function<void()> tache) {
    std::lock_guard verrou(m_mutex);
    m_taches.push_back(std::move(tache));
    m_cv.notify_all();
}

// The listener's true keeps a window that asked to close; false, or no listener, destroys it. For
// other events the answer is ignored. The window map is read without m_mutex, so another thread
// should come through poster, as fermer does.
void ApplicationSansEcran::signaler(const std::string& label, plateforme::EvenementFenetre evenement) {
    auto* f = fenetre(label);
    if (!f) return;
    const bool garder = m_options.sur_evenement_fenetre && m_options.sur_evenement_fenetre(*this, *f, evenement);
    if (evenement == E::EvenementFenetre::DemandeFermeture && !garder) detruire(label);
}

// Calls the listener directly on the caller's thread, without the queue.
void ApplicationSansEcran::seconde_instance(std::vector<std::string> arguments) {
    if (m_options.sur_seconde_instance) m_options.sur_seconde_instance(*this, std::move(arguments), "/");
}

// The listener hears Detruite while the window still exists, and its answer is ignored. The label
// is read again after the erase, so it must not refer to a string inside the window.
void ApplicationSansEcran::detruire(const std::string& label) {
    auto it = m_fenetres.find(label);
    if (it == m_fenetres.end()) return;
    if (m_options.sur_evenement_fenetre)
        m_options.sur_evenement_fenetre(*this, *it->second, E::EvenementFenetre::Detruite);
    m_fenetres.erase(it);
    m_registre->ecrire("fenetre " + label + " detruite");
}

// ---- Tray ----

TraySansEcran::TraySansEcran(plateforme::OptionsTray options, std::shared_ptr<RegistrePlateforme> registre)
    : m_options(std::move(options)), m_registre(std::move(registre)) {
    m_registre->ecrire("tray cree");
}

TraySansEcran::~TraySansEcran() { m_registre->ecrire("tray detruit"); }

Vide TraySansEcran::remplacer_menu(const std::vector<EntreeMenu>& entrees) {
    m_options.entrees = entrees;
    m_registre->ecrire("menu du tray remplace");
    return {};
}

// ---- Tray service ----

HoteSansEcran::HoteSansEcran(bool present, std::shared_ptr<RegistrePlateforme> registre)
    : m_present(present), m_registre(std::move(registre)) {
    m_registre->ecrire("hote du tray veille");
}

HoteSansEcran::~HoteSansEcran() { m_registre->ecrire("hote du tray plus veille"); }

// The list and the cancellation share one Abonne. Cancelling clears actif as well as erasing it,
// because apparaitre may be walking a copy of the list. The cancellation captures this, so it must
// run before the host is destroyed.
AbonnementHote HoteSansEcran::abonner(std::function<void()> sur_apparition) {
    auto abonne = std::make_shared<Abonne>(Abonne{std::move(sur_apparition)});
    m_abonnes.push_back(abonne);
    return AbonnementHote([this, abonne] {
        abonne->actif = false;
        std::erase(m_abonnes, abonne);
    });
}

void HoteSansEcran::apparaitre() {
    if (m_present) return;
    // Set before the callbacks, so a nested apparaitre returns at once.
    m_present = true;
    m_registre->ecrire("hote du tray apparu");
    // Callbacks may subscribe or cancel while the loop runs, hence the copy. If the first of two
    // cancels the second, the copy still holds the second but its actif is false, so it is
    // skipped; a newcomer waits for the next appearance.
    const auto abonnes = m_abonnes;
    for (const auto& abonne : abonnes)
        if (abonne->actif) abonne->sur_apparition();
}

// Subscribers are not told, and they stay subscribed for the next apparaitre.
void HoteSansEcran::disparaitre() {
    m_present = false;
    m_registre->ecrire("hote du tray disparu");
}

// ---- The whole platform ----

namespace {

class NotificateurEnregistre final : public Notificateur {
public:
    explicit NotificateurEnregistre(std::shared_ptr<RegistrePlateforme> registre) : m_registre(std::move(registre)) {}
    Vide notifier(const std::string& titre, const std::string& corps) override {
        m_registre->ecrire("notification " + titre + " : " + corps);
        return {};
    }

private:
    std::shared_ptr<RegistrePlateforme> m_registre;
};

class ProcessusRefuses final : public ExecuteurProcessus {
public:
    Resultat<FinProcessus> executer(const std::vector<std::string>& argv, std::string_view, Duree) override {
        // An empty argv has no front to read, so the message then ends after the colon.
        return erreur("introuvable : " + (argv.empty() ? std::string() : argv.front()));
    }
};

}  // namespace

// Three factories capture this, so this object must outlive their use, as must horloge, kept by
// address. The pointers application, hote and tray own nothing: each shows the latest object made
// and dangles once the shell destroys it.
PlateformeShell PlateformeSansEcran::construire(Horloge& horloge, LireVariable variables) {
    PlateformeShell p;
    p.application =
        [this](plateforme::OptionsApplication options) -> Resultat<std::unique_ptr<plateforme::ApplicationWeb>> {
        auto app = std::make_unique<ApplicationSansEcran>(std::move(options), registre);
        application = app.get();
        return std::unique_ptr<plateforme::ApplicationWeb>(std::move(app));
    };
    p.hote_tray = [this]() -> Resultat<std::unique_ptr<HoteTray>> {
        // avec_tray is read when the factory is called, so a test can set it after construire but
        // before the shell starts.
        auto cree = std::make_unique<HoteSansEcran>(avec_tray, registre);
        hote = cree.get();
        return std::unique_ptr<HoteTray>(std::move(cree));
    };
    p.tray = [this](plateforme::OptionsTray options,
                    const HoteTray& service) -> Resultat<std::unique_ptr<plateforme::TrayPlateforme>> {
        if (!service.present()) return erreur("pas de service de zone de notification");
        auto cree = std::make_unique<TraySansEcran>(std::move(options), registre);
        tray = cree.get();
        return std::unique_ptr<plateforme::TrayPlateforme>(std::move(cree));
    };
    p.http = []() -> Resultat<std::shared_ptr<ClientHttp>> { return erreur("pas de reseau ici"); };
    p.notificateur = [registre = registre](const std::string&, const std::string&) -> std::shared_ptr<Notificateur> {
        return std::make_shared<NotificateurEnregistre>(registre);
    };
    p.trousseau = [](const std::string&, const std::string&) -> Resultat<std::shared_ptr<Trousseau>> {
        return erreur("pas de trousseau ici");
    };
    p.processus = [] { return std::unique_ptr<ExecuteurProcessus>(std::make_unique<ProcessusRefuses>()); };
    p.ipc = contexte_ipc_systeme();
    // Copied here because variables is moved from further down; IPC and shell thus read the same
    // test environment.
    p.ipc.environnement = variables;
    p.commande_bureau = [registre = registre](const std::string& programme,
                                              const std::vector<std::string>&) -> Resultat<StatutSortie> {
        // Records the program without its arguments, runs nothing and reports success.
        registre->ecrire("outil " + programme);
        return StatutSortie{true, "exit status: 0"};
    };
    p.chemin_programme = [] { return Resultat<std::string>("/usr/bin/pondhaven"); };
    p.variables = std::move(variables);
    p.horloge = &horloge;
    // Journal lines share the register, so their order relative to window and tray events can be
    // checked.
    p.journal = [registre = registre](const std::string& ligne) { registre->ecrire("journal " + ligne); };
    p.pages_integrees = [] { return std::unique_ptr<FournisseurPages>(); };
    return p;
}

}  // namespace pondhaven::test
