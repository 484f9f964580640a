// The shell's thin web-view application layer over GTK 3 and WebKitGTK 4.1:
// a GtkApplication with windows by label, one web view per window, pages
// served from one in-memory asset provider under the security policy, the
// page command channel, events towards pages, run events and restart.
// Everything here runs on the GTK main thread unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fournisseur_pages.hpp"
#include "common/journal.hpp"
#include "common/json.hpp"
#include "common/reglages_fenetre.hpp"
#include "common/resultat.hpp"
#include "common/taches.hpp"
#include "config/configuration.hpp"
#include "core/commandes.hpp"
#include "core/passerelle.hpp"

namespace pondhaven::plateforme {

// The custom scheme under which the shell serves its pages.
inline constexpr std::string_view kSchema = kSchemaPages;
inline constexpr std::string_view kHote = kHotePages;

struct Rectangle {
    int x = 0, y = 0, largeur = 0, hauteur = 0;
};

enum class EvenementFenetre {
    DemandeFermeture,
    Deplacee,
    Redimensionnee,
    FocusPerdu,
    FocusGagne,
    // A new document committed in the window's main frame (a first load, a
    // reload, a navigation): the one before, if any, has gone, and with it
    // what it held. Its code may still run a while, but the channel no
    // longer serves it.
    NouveauDocument,
    PageChargee,
    Detruite
};

enum class EvenementRun { Sortie };

class ApplicationWeb;

// The exit code of a restart (the largest signed 32-bit value).
inline constexpr int kCodeRedemarrage = 2147483647;

// One toplevel window with its web view. Owned by the application; a
// pointer stays valid until the window is destroyed (EvenementFenetre::Detruite).
class FenetreWeb {
public:
    virtual ~FenetreWeb() = default;
    virtual const std::string& label() const = 0;
    virtual void montrer() = 0;
    virtual void cacher() = 0;
    virtual void fermer() = 0;
    virtual bool visible() const = 0;
    virtual bool minimisee() const = 0;
    virtual bool maximisee() const = 0;
    virtual bool plein_ecran() const = 0;
    virtual bool focus() const = 0;
    virtual void minimiser() = 0;
    virtual void deminimiser() = 0;
    virtual void maximiser() = 0;
    virtual void demaximiser() = 0;
    virtual void basculer_maximisation() = 0;
    virtual void quitter_plein_ecran() = 0;
    virtual void donner_focus() = 0;
    virtual void commencer_deplacement() = 0;
    virtual std::string titre() const = 0;
    // Outer position and inner size, in logical pixels. The size is the
    // page's: a menu bar above it is not counted, in either direction.
    virtual Rectangle geometrie() const = 0;
    virtual void definir_taille(int largeur, int hauteur) = 0;
    virtual void definir_taille_min(int largeur, int hauteur) = 0;
    virtual void definir_taille_max(std::optional<int> largeur, std::optional<int> hauteur) = 0;
    virtual void deplacer(int x, int y) = 0;
    virtual double echelle() const = 0;
    // The monitor that holds most of the window, if any.
    virtual std::optional<struct MoniteurInfo> moniteur() const = 0;
    // Runs a script in the page's main frame (for a CSS class, a hook...).
    virtual void executer_script(const std::string& script) = 0;
};

struct MoniteurInfo {
    std::string nom;
    Rectangle zone;
    double echelle = 1;
};

struct OptionsApplication {
    const Configuration* configuration = nullptr;
    // The one page source of this launch; it outlives the application.
    const FournisseurPages* pages = nullptr;
    const TableCommandes* commandes = nullptr;  // the shell's own commands
    const EtatsGeres* etats = nullptr;
    Executeur* executeur = nullptr;  // async command bodies
    // Test builds only: the program accepts --automation, with which WebDriver
    // may drive the main view. Without that option a test build behaves as
    // the shipped program.
    bool automatisation = false;
    // Deep-link value for the framework's get_current; may be empty.
    std::function<std::optional<std::string>()> lien_courant;
    // Where the platform writes its own diagnostic lines.
    Journal journal = journal_stderr();
    // The default window icon (PNG bytes, 32 x 32 RGBA), put on every window
    // that sets none of its own; it must outlive the application.
    std::string_view icone_fenetres;

    // Slots filled by the composition root.
    std::function<void(ApplicationWeb&)> au_demarrage;  // start-up hook, once, in the loop
    std::function<void(ApplicationWeb&, EvenementRun)> sur_evenement_run;
    // Window-event listener. For DemandeFermeture, returning true keeps the window.
    std::function<bool(ApplicationWeb&, FenetreWeb&, EvenementFenetre)> sur_evenement_fenetre;
    // A second launch handed over its arguments (program path first) and
    // working directory. They are untrusted: nothing in them is run or opened.
    std::function<void(ApplicationWeb&, std::vector<std::string> arguments, std::string dossier)> sur_seconde_instance;
    // The first launch's own arguments, program path first.
    std::function<void(ApplicationWeb&, std::vector<std::string> arguments)> sur_arguments_initiaux;
    // The quit request, with its guard, as the tray's "quitter" makes it;
    // a page menu's predefined "quit" item goes through it.
    std::function<void()> demande_quitter;
};

// The application seam: windows by label, events towards pages, the run's
// end and restart. The platform implements it with GTK and WebKitGTK
// (ApplicationGtk); the composition root sees only this.
class ApplicationWeb {
public:
    static Resultat<std::unique_ptr<ApplicationWeb>> creer(OptionsApplication options);
    virtual ~ApplicationWeb() = default;

    // Runs the event loop until the application exits; returns the exit
    // status. After a restart request the program is executed again instead.
    virtual int executer(int argc, char** argv) = 0;

    virtual FenetreWeb* fenetre(std::string_view label) = 0;
    virtual Resultat<FenetreWeb*> creer_fenetre(const ReglagesFenetre& reglages) = 0;
    // Emits an event to the windows listening for it: to one label or to all.
    virtual void emettre(const std::string& evenement, const Json& charge,
                         const std::optional<std::string>& label = std::nullopt) = 0;
    virtual void quitter(int code) = 0;
    // Exits the loop with kCodeRedemarrage, then executes the program again.
    virtual void redemarrer() = 0;
    virtual std::vector<MoniteurInfo> moniteurs() const = 0;
    virtual std::optional<MoniteurInfo> moniteur_principal() const = 0;
    // Opens an https URL in the system browser when it matches the
    // external-link pattern; the failure says why not.
    virtual Vide ouvrir_externe(const std::string& url) = 0;

    // Thread-safe: runs `tache` on the main thread, later.
    virtual void poster(std::function<void()> tache) = 0;
};

}  // namespace pondhaven::plateforme
