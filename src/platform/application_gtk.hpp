// ApplicationWeb over GTK 3 and WebKitGTK 4.1. Its parts live in one file
// each: the lifecycle (application_gtk.cpp), the page scheme
// (schema_pages.cpp), the command channel and events (canal.cpp), restart
// (redemarrage.cpp), the windows (fenetre_gtk.cpp) and the framework's
// command groups (commandes_*.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ressources.hpp"
#include "platform/application.hpp"
#include "platform/fenetre_gtk.hpp"
#include "platform/gobject.hpp"

namespace pondhaven {
// Declared only: this header passes it by shared_ptr reference and needs no definition.
class ReponseCanal;
}

namespace pondhaven::plateforme {

class MenusGtk;

class ApplicationGtk final : public ApplicationWeb {
public:
    explicit ApplicationGtk(OptionsApplication options);
    ~ApplicationGtk() override;

    int executer(int argc, char** argv) override;
    FenetreWeb* fenetre(std::string_view label) override;
    Resultat<FenetreWeb*> creer_fenetre(const ReglagesFenetre& reglages) override;
    // Windows whose page does not listen for the event are skipped, and nothing is kept for them
    // to receive later.
    void emettre(const std::string& evenement, const Json& charge, const std::optional<std::string>& label) override;
    void quitter(int code) override;
    void redemarrer() override;
    std::vector<MoniteurInfo> moniteurs() const override;
    std::optional<MoniteurInfo> moniteur_principal() const override;
    Vide ouvrir_externe(const std::string& url) override;
    void poster(std::function<void()> tache) override;

    // For the platform's own parts, on the main thread.
    const OptionsApplication& options() const { return m_options; }
    const Configuration& configuration() const { return *m_options.configuration; }
    void journaliser(const std::string& ligne) const;
    WebKitWebContext* contexte_web() const { return m_contexte.get(); }
    GtkApplication* gtk_app() const { return m_app.get(); }
    FenetreGtk* fenetre_gtk(std::string_view label);
    std::vector<std::string> labels() const;
    // The resources pages hold (images, menus, page tray icons), by window.
    TableRessources& ressources() { return m_ressources; }
    // The menus pages build, where they are shown (menus_gtk.hpp).
    MenusGtk& menus() { return *m_menus; }
    // Whether this run was started with --automation (test builds only).
    bool automatisation_demandee() const { return m_automatisation_demandee; }

    // The window's reports.
    void traiter_message(FenetreGtk& fenetre, const std::string& texte, const std::shared_ptr<ReponseCanal>& reponse);
    // The result matters for DemandeFermeture, where true keeps the window open.
    bool evenement_fenetre(FenetreGtk& fenetre, EvenementFenetre evenement);
    void oublier(FenetreGtk& fenetre);
    bool navigation_permise(const char* uri, CadreNavigation cadre);

private:
    static void sur_startup(GApplication*, gpointer donnees);
    static int sur_ligne_de_commande(GApplication*, GApplicationCommandLine* ligne, gpointer donnees);
    static void sur_shutdown(GApplication*, gpointer donnees);
    static gboolean sur_sigterm(gpointer donnees);
    static void sur_requete_schema(WebKitURISchemeRequest* requete, gpointer donnees);
    static void sur_automatisation(WebKitWebContext*, WebKitAutomationSession* session, gpointer donnees);
    static WebKitWebView* sur_vue_automatisation(WebKitAutomationSession*, gpointer donnees);
    void demarrer(GApplication* application);
    void definir_icone_par_defaut();
    int ligne_de_commande(GApplicationCommandLine* ligne);
    void servir(WebKitURISchemeRequest* requete);
    void finir_run();
    void liberer_ressources(const std::string& label);

    OptionsApplication m_options;
    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_contexte;
    std::map<std::string, std::unique_ptr<FenetreGtk>> m_fenetres;
    TableCommandes m_framework;
    TableRessources m_ressources;
    std::unique_ptr<MenusGtk> m_menus;  // after the table: its widgets go first
    // Read by executer once the loop has ended, and only in the process that had "startup".
    int m_code_sortie = 0;
    bool m_redemarrage = false;
    // Keeps EvenementRun::Sortie to one announcement, whether quitter or "shutdown" comes first.
    bool m_sortie_annoncee = false;
    bool m_demarre = false;
    bool m_automatisation_demandee = false;
    // 0 when no SIGTERM source is installed.
    guint m_source_sigterm = 0;
};

}  // namespace pondhaven::plateforme
