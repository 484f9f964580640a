#include "platform/services/notificateur_dbus.hpp"

#include <gio/gio.h>

#include <memory>

namespace pondhaven {

namespace {

// Long enough for a service started on demand, short enough that a stuck
// one does not freeze the caller for the bus's default 25 seconds.
constexpr int kDelaiNotifyMs = 5000;

struct LibererErreur {
    void operator()(GError* e) const { g_error_free(e); }
};
struct LibererObjet {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct LibererVariant {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

}  // namespace

NotificateurDbus::NotificateurDbus(std::string nom_application, std::string icone)
    : m_nom_application(std::move(nom_application)), m_icone(std::move(icone)) {}

Vide NotificateurDbus::notifier(const std::string& titre, const std::string& corps) {
    if (!g_utf8_validate(titre.data(), static_cast<gssize>(titre.size()), nullptr) ||
        !g_utf8_validate(corps.data(), static_cast<gssize>(corps.size()), nullptr)) {
        return erreur("notification : texte non UTF-8");
    }
    GError* brute = nullptr;
    std::unique_ptr<GDBusConnection, LibererObjet> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &brute));
    std::unique_ptr<GError, LibererErreur> e(brute);
    if (!bus) return erreur("notification : " + std::string(e ? e->message : "bus de session absent"));

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder indications;
    g_variant_builder_init(&indications, G_VARIANT_TYPE("a{sv}"));
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", m_nom_application.c_str(), 0u, m_icone.c_str(),
                                        titre.c_str(), corps.c_str(), &actions, &indications, -1);
    brute = nullptr;
    std::unique_ptr<GVariant, LibererVariant> reponse(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kDelaiNotifyMs, nullptr, &brute));
    e.reset(brute);
    if (!reponse) {
        if (e && g_dbus_error_is_remote_error(e.get())) g_dbus_error_strip_remote_error(e.get());
        return erreur("notification : " + std::string(e ? e->message : "service de notification absent"));
    }
    return {};
}

}  // namespace pondhaven
