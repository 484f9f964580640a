// One toplevel GTK window holding one web view, with its own content
// manager (the channel handler and the page bridge), the state it reports
// and the events its page listens for. Owned by ApplicationGtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/passerelle.hpp"
#include "platform/application.hpp"
#include "platform/gobject.hpp"

namespace pondhaven::plateforme {

class ApplicationGtk;

// The monitor's name, area and scale, or nothing for a null monitor.
std::optional<MoniteurInfo> info_moniteur(GdkMonitor* moniteur);

// Random bytes in hexadecimal, for channel keys and event tokens (canal.cpp).
std::string aleatoire_hex(std::size_t octets);

class FenetreGtk final : public FenetreWeb {
public:
    FenetreGtk(ApplicationGtk& app, const ReglagesFenetre& reglages);
    ~FenetreGtk() override;

    const std::string& label() const override { return m_label; }
    void montrer() override;
    void cacher() override;
    void fermer() override;
    bool visible() const override;
    bool minimisee() const override;
    bool maximisee() const override;
    bool plein_ecran() const override;
    bool focus() const override;
    void minimiser() override;
    void deminimiser() override;
    void maximiser() override;
    void demaximiser() override;
    void basculer_maximisation() override;
    void quitter_plein_ecran() override;
    void donner_focus() override;
    void commencer_deplacement() override;
    std::string titre() const override;
    Rectangle geometrie() const override;
    void definir_taille(int largeur, int hauteur) override;
    void definir_taille_min(int largeur, int hauteur) override;
    void definir_taille_max(std::optional<int> largeur, std::optional<int> hauteur) override;
    void deplacer(int x, int y) override;
    double echelle() const override;
    std::optional<MoniteurInfo> moniteur() const override;
    void executer_script(const std::string& script) override;

    WebKitWebView* vue() const { return m_vue; }
    GtkWindow* gtk() const { return m_fenetre; }
    void charger(const std::string& page);
    // Puts a menu bar above the web view in place of the one before, or
    // takes it away (null). The window keeps its page's size: the bar's
    // height is added to the window's, and to its size limits. The bar
    // belongs to whoever built it (menus_gtk.cpp), which holds a reference.
    void definir_barre_menu(GtkWidget* barre);

    // The channel's side of the window (canal.cpp).
    void livrer_evenement(const std::string& evenement, const Json& charge);
    // A load of the main frame starts: the coming document gets a bridge
    // with a key and an event token of its own.
    void preparer_pont();
    bool ecoute(const std::string& evenement) const { return m_evenements.count(evenement) > 0; }
    void ecouter(const std::string& evenement) { m_evenements[evenement]++; }
    void ne_plus_ecouter(const std::string& evenement) {
        auto it = m_evenements.find(evenement);
        if (it != m_evenements.end() && --it->second <= 0) m_evenements.erase(it);
    }

private:
    friend class ApplicationGtk;
    void appliquer_contraintes();
    static gboolean sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                                gpointer donnees);
    // The web view, its settings and content manager, and its load and
    // navigation handlers (vue_gtk.cpp).
    void creer_vue(ApplicationGtk& app, const ReglagesFenetre& params);
    static void sur_chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees);
    static gboolean sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer donnees);
    static gboolean sur_politique(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer donnees);
    static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer donnees);
    static gboolean sur_etat(GtkWidget*, GdkEventWindowState* evenement, gpointer donnees);
    static gboolean sur_configure(GtkWidget*, GdkEventConfigure* evenement, gpointer donnees);
    static gboolean sur_focus_perdu(GtkWidget*, GdkEvent*, gpointer donnees);
    static gboolean sur_focus_gagne(GtkWidget*, GdkEvent*, gpointer donnees);
    static void sur_destruction(GtkWidget*, gpointer donnees);
    static gboolean fermer_sans_gdk(gpointer donnees);

    ApplicationGtk& m_app;
    std::string m_label;
    ClesDuCanal m_cles{[] { return aleatoire_hex(kLongueurCle / 2); }};
    ClesDuCanal m_jetons{[] { return aleatoire_hex(kLongueurCle / 2); }};  // event tokens, renewed alike
    std::string m_uri_validee;       // the committed document's URI when it is one of the shell's pages
    GtkWindow* m_fenetre = nullptr;  // owned by GTK (toplevel)
    GtkWidget* m_boite = nullptr;    // owned by the window: the menu bar, then the web view
    GtkWidget* m_barre = nullptr;    // held by the menus (menus_gtk.cpp) while it is here
    int m_hauteur_barre = 0;
    WebKitWebView* m_vue = nullptr;  // owned by the window
    GObjectPtr<WebKitUserContentManager> m_contenu;
    std::map<std::string, int> m_evenements;
    GdkWindowState m_etat = GdkWindowState(0);
    std::pair<int, int> m_min{0, 0};
    std::optional<int> m_max_largeur, m_max_hauteur;
    bool m_redimensionnable = true;
    std::optional<Rectangle> m_derniere_geometrie;
    guint m_fermeture = 0;  // the idle source of a close request for a window never shown
};

}  // namespace pondhaven::plateforme
