// The tray host's watch over GDBus.
//
// The presence at creation comes from one NameHasOwner call, so the first
// icon knows at once whether to wait; from then on g_bus_watch_name reports
// each change from the main loop. A host that replaces another one without a
// gap is reported by GDBus as a disappearance then an appearance, so every
// new owner of the name is one appearance for the subscribers.
#include "platform/veilleur_hote_tray.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/gobject.hpp"

namespace pondhaven::plateforme {
namespace {

struct Abonne {
    std::function<void()> sur_apparition;
    bool actif = true;
};

// Shared by the watch object and GDBus's callbacks, which may still be
// queued when the watch object is gone: GDBus frees its own reference
// through the destroy notify.
struct EtatHote {
    bool present = false;
    bool arrete = false;
    std::vector<std::shared_ptr<Abonne>> abonnes;
};

void sur_apparition(GDBusConnection*, const gchar*, const gchar*, gpointer donnees) {
    auto& etat = *static_cast<std::shared_ptr<EtatHote>*>(donnees);
    garde_rappel("apparition de l'hote de la zone de notification", [&] {
        if (etat->arrete || etat->present) return;
        etat->present = true;
        // A subscriber may end its own subscription or another one, or
        // subscribe anew: the round goes over the subscribers of its start
        // that are still subscribed.
        const auto abonnes = etat->abonnes;
        for (const auto& abonne : abonnes)
            if (abonne->actif && !etat->arrete && etat->present) abonne->sur_apparition();
    });
}

void sur_disparition(GDBusConnection*, const gchar*, gpointer donnees) {
    auto& etat = *static_cast<std::shared_ptr<EtatHote>*>(donnees);
    etat->present = false;
}

bool nom_possede(GDBusConnection* bus) {
    GErreur e;
    GVariantPtr reponse(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kNomHoteTray), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, e.adresse()));
    // Without an answer the watch tells soon enough.
    if (!reponse) return false;
    gboolean present = FALSE;
    g_variant_get(reponse.get(), "(b)", &present);
    return present != FALSE;
}

class VeilleurHoteTray final : public HoteTray {
public:
    explicit VeilleurHoteTray(GDBusConnection* bus) : m_etat(std::make_shared<EtatHote>()) {
        m_etat->present = nom_possede(bus);
        m_veille = g_bus_watch_name_on_connection(
            bus, kNomHoteTray, G_BUS_NAME_WATCHER_FLAGS_NONE, sur_apparition, sur_disparition,
            new std::shared_ptr<EtatHote>(m_etat),
            [](gpointer donnees) { delete static_cast<std::shared_ptr<EtatHote>*>(donnees); });
    }
    VeilleurHoteTray(const VeilleurHoteTray&) = delete;
    VeilleurHoteTray& operator=(const VeilleurHoteTray&) = delete;
    ~VeilleurHoteTray() override {
        m_etat->arrete = true;
        m_etat->abonnes.clear();
        g_bus_unwatch_name(m_veille);
    }

    bool present() const override {
        exiger_fil_principal();
        return m_etat->present;
    }

    AbonnementHote abonner(std::function<void()> rappel) override {
        exiger_fil_principal();
        auto abonne = std::make_shared<Abonne>(Abonne{std::move(rappel)});
        m_etat->abonnes.push_back(abonne);
        return AbonnementHote([etat = std::weak_ptr<EtatHote>(m_etat), abonne] {
            abonne->actif = false;
            if (auto e = etat.lock()) std::erase(e->abonnes, abonne);
        });
    }

private:
    std::shared_ptr<EtatHote> m_etat;
    guint m_veille = 0;
};

}  // namespace

Resultat<std::unique_ptr<HoteTray>> veiller_hote_tray() {
    exiger_fil_principal();
    GErreur e;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, e.adresse()));
    if (!bus) return erreur("bus de session inaccessible : " + e.message());
    return std::unique_ptr<HoteTray>(std::make_unique<VeilleurHoteTray>(bus.get()));
}

}  // namespace pondhaven::plateforme
