// The tray icon through the desktop's app-indicator library.
//
// The library is opened with dlopen so that the program starts on desktops
// that do not have it; it is never closed again, since it registers GObject
// types that cannot be unregistered. The library exports a
// StatusNotifierItem on the session bus and the GtkMenu through dbusmenu; the
// desktop's tray service (the org.kde.StatusNotifierWatcher) shows them.
//
// The icon is made only while a tray service is there (HoteTray). Once made,
// the library follows the service itself: it watches the name, builds an
// XEmbed icon while no service owns it, and registers the item again with
// each new owner (a restarted panel), then drops the XEmbed icon.
//
// The library does not implement the item's Activate method (the service's
// report of a primary click): it is missing from the interface it exports,
// so GDBus answers UnknownMethod before the library sees the call. A message
// filter on the same connection answers Activate for the item's path and
// reports a left click; every other message goes through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/descripteur.hpp"
#include "common/dossiers.hpp"
#include "common/environnement.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/gobject.hpp"
#include "platform/tray.hpp"
#include "platform/veilleur_hote_tray.hpp"

namespace pondhaven::plateforme {
namespace {

constexpr const char* kBibliotheques[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
constexpr const char* kInterfaceItem = "org.kde.StatusNotifierItem";

// The library's own values (app-indicator.h), declared here since its
// headers are not a build dependency.
constexpr int kCategorieEtatApplication = 0;  // APP_INDICATOR_CATEGORY_APPLICATION_STATUS
constexpr int kStatutPassif = 0;              // APP_INDICATOR_STATUS_PASSIVE
constexpr int kStatutActif = 1;               // APP_INDICATOR_STATUS_ACTIVE

struct AppIndicator;  // opaque GObject of the library

// The head of the library's class structure (app-indicator.h, stable since
// its first release): the parent class, seven signal slots and one reserved
// slot, then the two functions a subclass may replace to show an icon of
// the older XEmbed tray while no StatusNotifierWatcher is there.
struct ClasseIndicateur {
    GObjectClass parent;
    void (*signaux[8])();
    GtkStatusIcon* (*repli)(AppIndicator*);
    void (*fin_du_repli)(AppIndicator*, GtkStatusIcon*);
};

// The shell's icon is a StatusNotifierItem only: it is made once a tray
// service is there, and the library registers it again with every service
// that appears. The library's XEmbed stand-in, shown between a service
// leaving and the next one, is turned off: with an icon theme path set, the
// library's own code behind it reads past the end of GTK's list of theme
// folders (seen under AddressSanitizer when the service restarts; in a
// plain build it reads whatever follows the list).
GtkStatusIcon* sans_repli(AppIndicator*) { return nullptr; }
void sans_fin_de_repli(AppIndicator*, GtkStatusIcon*) {}

struct BibliothequeIndicateur {
    AppIndicator* (*nouveau)(const gchar* id, const gchar* icone, int categorie) = nullptr;
    void (*definir_statut)(AppIndicator*, int statut) = nullptr;
    void (*definir_menu)(AppIndicator*, GtkMenu*) = nullptr;
    GtkMenu* (*menu)(AppIndicator*) = nullptr;
    void (*definir_icone)(AppIndicator*, const gchar* icone, const gchar* description) = nullptr;
    void (*definir_chemin_icones)(AppIndicator*, const gchar* chemin) = nullptr;
    void (*definir_titre)(AppIndicator*, const gchar* titre) = nullptr;
};

template <class Fonction>
bool resoudre(void* poignee, const char* nom, Fonction& fonction, std::string& manquante) {
    void* symbole = dlsym(poignee, nom);
    if (symbole == nullptr) {
        manquante = nom;
        return false;
    }
    fonction = reinterpret_cast<Fonction>(symbole);
    return true;
}

Resultat<BibliothequeIndicateur> ouvrir_bibliotheque() {
    std::string raisons;
    for (const char* nom : kBibliotheques) {
        void* poignee = dlopen(nom, RTLD_NOW | RTLD_LOCAL);
        if (poignee == nullptr) {
            const char* raison = dlerror();
            if (!raisons.empty()) raisons += "; ";
            raisons += raison ? raison : nom;
            continue;
        }
        BibliothequeIndicateur b;
        std::string manquante;
        GType (*type)() = nullptr;
        if (resoudre(poignee, "app_indicator_get_type", type, manquante) &&
            resoudre(poignee, "app_indicator_new", b.nouveau, manquante) &&
            resoudre(poignee, "app_indicator_set_status", b.definir_statut, manquante) &&
            resoudre(poignee, "app_indicator_set_menu", b.definir_menu, manquante) &&
            resoudre(poignee, "app_indicator_get_menu", b.menu, manquante) &&
            resoudre(poignee, "app_indicator_set_icon_full", b.definir_icone, manquante) &&
            resoudre(poignee, "app_indicator_set_icon_theme_path", b.definir_chemin_icones, manquante) &&
            resoudre(poignee, "app_indicator_set_title", b.definir_titre, manquante)) {
            // The class lives as long as the process (its type is static).
            auto* classe = static_cast<ClasseIndicateur*>(g_type_class_ref(type()));
            classe->repli = sans_repli;
            classe->fin_du_repli = sans_fin_de_repli;
            return b;
        }
        // A library without one of these functions is not one we can drive;
        // it stays loaded (its types may already be registered).
        if (!raisons.empty()) raisons += "; ";
        raisons += std::string(nom) + " : fonction " + manquante + " absente";
    }
    return erreur("bibliotheque app-indicator introuvable (" + raisons + ")");
}

// Loaded once per process, on the main thread.
const Resultat<BibliothequeIndicateur>& bibliotheque() {
    static const Resultat<BibliothequeIndicateur> chargee = ouvrir_bibliotheque();
    return chargee;
}

// Runs a task in a later iteration of the given context, never inside the
// caller. Safe from any thread.
void differer(GMainContext* contexte, std::function<void()> tache) {
    GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer donnees) -> gboolean {
            auto* tache = static_cast<std::function<void()>*>(donnees);
            garde_rappel("tache de la zone de notification", [&] { (*tache)(); });
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(tache)),
        [](gpointer donnees) { delete static_cast<std::function<void()>*>(donnees); });
    g_source_attach(source.get(), contexte);
}

// What the tray reports to its owner. Shared with pending idle tasks and the
// bus filter through weak pointers, so a report that arrives after the tray
// is gone is dropped.
struct Rappels {
    std::function<void(const std::string&)> sur_menu;
    std::function<void(const EvenementTray&)> sur_evenement;
};

// The icon as a private file: the library takes an icon name and a theme
// directory, not image bytes. The directory is created with mkdtemp (0700)
// and the file exclusively with 0600, without following links.
class FichierIcone {
public:
    static Resultat<std::unique_ptr<FichierIcone>> ecrire(std::string_view png, const std::string& nom) {
        const std::string base = dossier_execution_icone(variables_du_processus());
        std::string modele = base + "/pondhaven-icone-XXXXXX";
        if (mkdtemp(modele.data()) == nullptr)
            return erreur("dossier de l'icone non cree dans " + base + " : " + std::strerror(errno));
        auto fichier = std::unique_ptr<FichierIcone>(new FichierIcone(modele, modele + "/" + nom + ".png"));
        const auto echec = [&](const std::string& cause) -> Resultat<std::unique_ptr<FichierIcone>> {
            return erreur("icone non ecrite : " + fichier->m_chemin + " : " + cause);
        };
        auto fd = Descripteur::ouvrir(fichier->m_chemin, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (!fd) return echec(fd.erreur());
        fichier->m_ecrit = true;
        if (auto ecrit = fd->ecrire_tout(png); !ecrit) return echec(ecrit.erreur());
        if (auto ferme = fd->fermer(); !ferme) return echec(ferme.erreur());
        return fichier;
    }

    FichierIcone(const FichierIcone&) = delete;
    FichierIcone& operator=(const FichierIcone&) = delete;
    ~FichierIcone() {
        if (m_ecrit) unlink(m_chemin.c_str());
        rmdir(m_dossier.c_str());
    }

    const std::string& dossier() const { return m_dossier; }

private:
    FichierIcone(std::string dossier, std::string chemin)
        : m_dossier(std::move(dossier)), m_chemin(std::move(chemin)) {}

    std::string m_dossier;
    std::string m_chemin;
    bool m_ecrit = false;
};

// One activation handler's context: owned by the signal connection, freed
// when it is disconnected.
struct LienActivation {
    std::weak_ptr<Rappels> rappels;
    std::string identifiant;
    GMainContext* contexte;  // not owned: the main context outlives every menu
};

void sur_activation(GtkMenuItem*, gpointer donnees) {
    const auto* lien = static_cast<const LienActivation*>(donnees);
    // The owner's handler may end the application or replace this very
    // menu, so it runs after the toolkit's signal emission, not inside it.
    garde_rappel("entree du menu", [&] {
        differer(lien->contexte, [rappels = lien->rappels, identifiant = lien->identifiant] {
            if (auto r = rappels.lock(); r && r->sur_menu) r->sur_menu(identifiant);
        });
    });
}

// A GtkMenu built from the entries, with its activation handlers. The
// handlers are disconnected before the menu is destroyed.
class MenuTray {
public:
    static Resultat<std::unique_ptr<MenuTray>> construire(const std::vector<EntreeMenu>& entrees,
                                                          const std::shared_ptr<Rappels>& rappels,
                                                          GMainContext* contexte) {
        for (const auto& entree : entrees) {
            if (entree.genre != GenreEntree::Element) continue;
            if (entree.identifiant.empty()) return erreur("entree de menu sans identifiant");
            if (!g_utf8_validate(entree.texte.data(), static_cast<gssize>(entree.texte.size()), nullptr) ||
                entree.texte.find('\0') != std::string::npos)
                return erreur("texte de menu invalide pour l'entree " + entree.identifiant);
        }
        GtkWidget* widget = gtk_menu_new();
        g_object_ref_sink(widget);
        auto menu = std::unique_ptr<MenuTray>(new MenuTray(GObjectPtr<GtkWidget>(widget)));
        for (const auto& entree : entrees) {
            GtkWidget* element = entree.genre == GenreEntree::Separateur
                                     ? gtk_separator_menu_item_new()
                                     : gtk_menu_item_new_with_label(entree.texte.c_str());
            gtk_widget_set_sensitive(element, entree.actif);
            gtk_menu_shell_append(GTK_MENU_SHELL(widget), element);
            if (entree.genre == GenreEntree::Element) {
                auto* lien = new LienActivation{rappels, entree.identifiant, contexte};
                const gulong id = g_signal_connect_data(
                    element, "activate", G_CALLBACK(sur_activation), lien,
                    [](gpointer donnees, GClosure*) { delete static_cast<LienActivation*>(donnees); },
                    GConnectFlags(0));
                menu->m_connexions.emplace_back(element, id);
            }
        }
        gtk_widget_show_all(widget);
        return menu;
    }

    MenuTray(const MenuTray&) = delete;
    MenuTray& operator=(const MenuTray&) = delete;
    ~MenuTray() {
        for (auto [element, id] : m_connexions) g_signal_handler_disconnect(element, id);
        gtk_widget_destroy(m_menu.get());
    }

    GtkMenu* gtk() const { return GTK_MENU(m_menu.get()); }

private:
    explicit MenuTray(GObjectPtr<GtkWidget> menu) : m_menu(std::move(menu)) {}

    GObjectPtr<GtkWidget> m_menu;
    std::vector<std::pair<GtkWidget*, gulong>> m_connexions;  // elements owned by m_menu
};

// The bus filter's context: owned by the filter registration and freed by
// GDBus once no filter call can still be running.
struct FiltreActivation {
    std::string chemin_item;
    GMainContextPtr contexte;  // one reference, released with the filter
    std::weak_ptr<Rappels> rappels;
};

// `pris` tells whether the message was taken (returning null means so).
GDBusMessage* filtrer_activation_sans_garde(GDBusConnection* connexion, GDBusMessage* message, gboolean entrant,
                                            const FiltreActivation* filtre, bool& pris) {
    if (!entrant || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), kInterfaceItem) != 0 ||
        g_strcmp0(g_dbus_message_get_path(message), filtre->chemin_item.c_str()) != 0 ||
        g_strcmp0(g_dbus_message_get_signature(message), "ii") != 0)
        return message;
    // The filter owns the message; the task keeps it to answer the call on
    // the main thread, then reports the click.
    GObjectPtr<GDBusMessage> appel(message);
    pris = true;
    auto bus = GObjectPtr<GDBusConnection>::ajouter_ref(connexion);
    differer(filtre->contexte.get(), [appel, bus, rappels = filtre->rappels] {
        if ((g_dbus_message_get_flags(appel.get()) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
            GObjectPtr<GDBusMessage> reponse(g_dbus_message_new_method_reply(appel.get()));
            g_dbus_connection_send_message(bus.get(), reponse.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        }
        if (auto r = rappels.lock(); r && r->sur_evenement)
            r->sur_evenement(EvenementTray{GenreEvenementTray::Clic, BoutonSouris::Gauche, EtatBouton::Relache});
    });
    return nullptr;
}

// Runs on GDBus's worker thread for every message of the connection. On a
// failure before the message is taken, it goes on untouched; after, it was
// released with its holder and the call is dropped.
GDBusMessage* filtrer_activation(GDBusConnection* connexion, GDBusMessage* message, gboolean entrant,
                                 gpointer donnees) {
    const auto* filtre = static_cast<const FiltreActivation*>(donnees);
    bool pris = false;
    return garde_rappel(
        "filtre du bus", [&] { return filtrer_activation_sans_garde(connexion, message, entrant, filtre, pris); },
        [&]() -> GDBusMessage* { return pris ? nullptr : message; });
}

// The item's object path, from the path of the menu the library exports
// under it ("<item>/Menu"). Empty when the library does not say.
std::string chemin_item(AppIndicator* indicateur) {
    GObject* serveur = nullptr;
    g_object_get(indicateur, "dbus-menu-server", &serveur, nullptr);
    if (serveur == nullptr) return {};
    GObjectPtr<GObject> garde(serveur);
    GChaine chemin_menu;
    g_object_get(serveur, "dbus-object", chemin_menu.adresse(), nullptr);
    const std::string menu = chemin_menu.str();
    constexpr std::string_view suffixe = "/Menu";
    if (menu.size() <= suffixe.size() || menu.compare(menu.size() - suffixe.size(), suffixe.size(), suffixe) != 0)
        return {};
    return menu.substr(0, menu.size() - suffixe.size());
}

// The icon's file name: the indicator's identifier reduced to a safe name.
std::string nom_icone(const std::string& identifiant) {
    std::string nom = "pondhaven-";
    for (char c : identifiant) nom += (g_ascii_isalnum(c) || c == '-' || c == '_') ? c : '_';
    return nom;
}

class TrayIndicateur final : public TrayPlateforme {
public:
    TrayIndicateur(const BibliothequeIndicateur& bibliotheque, GObjectPtr<GDBusConnection> bus,
                   std::shared_ptr<Rappels> rappels, GMainContext* contexte)
        : m_bibliotheque(bibliotheque), m_bus(std::move(bus)), m_rappels(std::move(rappels)), m_contexte(contexte) {}

    TrayIndicateur(const TrayIndicateur&) = delete;
    TrayIndicateur& operator=(const TrayIndicateur&) = delete;

    ~TrayIndicateur() override {
        if (m_filtre != 0) g_dbus_connection_remove_filter(m_bus.get(), m_filtre);
        // Reports still queued find no owner any more.
        m_rappels.reset();
        if (m_indicateur) {
            // Hides the item even if a pending library call keeps it alive a
            // little longer; the last reference takes it off the bus.
            m_bibliotheque.definir_statut(indicateur(), kStatutPassif);
            m_indicateur = {};
        }
        m_menu.reset();
        m_icone.reset();
    }

    Vide construire(const OptionsTray& options, std::unique_ptr<FichierIcone> icone) {
        auto menu = MenuTray::construire(options.entrees, m_rappels, m_contexte);
        if (!menu) return erreur(menu.erreur());
        m_icone = std::move(icone);
        const std::string icone_nom = m_icone ? nom_icone(options.identifiant) : std::string();
        m_indicateur = GObjectPtr<GObject>(G_OBJECT(
            m_bibliotheque.nouveau(options.identifiant.c_str(), icone_nom.c_str(), kCategorieEtatApplication)));
        if (!m_indicateur) return erreur("l'icone de la zone de notification n'a pas pu etre creee");
        if (m_icone) m_bibliotheque.definir_chemin_icones(indicateur(), m_icone->dossier().c_str());
        m_bibliotheque.definir_icone(indicateur(), icone_nom.c_str(), options.infobulle.c_str());
        m_bibliotheque.definir_titre(indicateur(), options.infobulle.c_str());
        auto attache = attacher(std::move(menu).valeur());
        if (!attache) return attache;
        m_bibliotheque.definir_statut(indicateur(), kStatutActif);

        const std::string chemin = chemin_item(indicateur());
        if (!chemin.empty()) {
            auto* filtre = new FiltreActivation{chemin, GMainContextPtr(g_main_context_ref(m_contexte)), m_rappels};
            m_filtre = g_dbus_connection_add_filter(m_bus.get(), filtrer_activation, filtre, [](gpointer donnees) {
                delete static_cast<FiltreActivation*>(donnees);
            });
        }
        return {};
    }

    Vide remplacer_menu(const std::vector<EntreeMenu>& entrees) override {
        exiger_fil_principal();
        auto menu = MenuTray::construire(entrees, m_rappels, m_contexte);
        if (!menu) return erreur(menu.erreur());
        return attacher(std::move(menu).valeur());
    }

private:
    AppIndicator* indicateur() const { return reinterpret_cast<AppIndicator*>(m_indicateur.get()); }

    // Attaches the menu in place of the current one; on failure the current
    // one stays and the new one is destroyed.
    Vide attacher(std::unique_ptr<MenuTray> menu) {
        m_bibliotheque.definir_menu(indicateur(), menu->gtk());
        if (m_bibliotheque.menu(indicateur()) != menu->gtk())
            return erreur("le menu n'a pas pu etre attache a l'icone de la zone de notification");
        m_menu = std::move(menu);
        return {};
    }

    const BibliothequeIndicateur& m_bibliotheque;
    GObjectPtr<GDBusConnection> m_bus;
    std::shared_ptr<Rappels> m_rappels;
    GMainContext* m_contexte;  // the main context, which outlives the tray
    std::unique_ptr<FichierIcone> m_icone;
    GObjectPtr<GObject> m_indicateur;
    std::unique_ptr<MenuTray> m_menu;
    guint m_filtre = 0;
};

}  // namespace

Resultat<std::unique_ptr<TrayPlateforme>> creer_tray(OptionsTray options, const HoteTray& hote) {
    exiger_fil_principal();
    const auto& b = bibliotheque();
    if (!b) return erreur(b.erreur());
    // Without a host the library would fall back to an XEmbed icon that most
    // desktops no longer show; the icon is made once a host is there.
    if (!hote.present())
        return erreur(std::string("aucun service de zone de notification (") + kNomHoteTray +
                      " absent du bus de session)");

    GErreur e;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, e.adresse()));
    if (!bus) return erreur("bus de session inaccessible : " + e.message());

    std::unique_ptr<FichierIcone> icone;
    if (!options.icone_png.empty()) {
        auto ecrite = FichierIcone::ecrire(options.icone_png, nom_icone(options.identifiant));
        if (!ecrite) return erreur(ecrite.erreur());
        icone = std::move(ecrite).valeur();
    }

    auto rappels = std::make_shared<Rappels>(Rappels{std::move(options.sur_menu), std::move(options.sur_evenement)});
    auto tray = std::make_unique<TrayIndicateur>(*b, std::move(bus), std::move(rappels), g_main_context_default());
    PONDHAVEN_VERIFIER(tray->construire(options, std::move(icone)));
    return std::unique_ptr<TrayPlateforme>(std::move(tray));
}

}  // namespace pondhaven::plateforme
