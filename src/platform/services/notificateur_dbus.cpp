#include "platform/services/notificateur_dbus.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "platform/gobject.hpp"

namespace pondhaven {

namespace {

// Long enough for a service started on demand, short enough that a stuck
// one does not freeze the caller for the bus's default 25 seconds.
constexpr int kDelaiNotifyMs = 5000;

using plateforme::GErreur;
using plateforme::GObjectPtr;
using plateforme::GVariantIterPtr;
using plateforme::GVariantPtr;

// How the service reads a body: as markup when GetCapabilities lists
// "body-markup". A service without GetCapabilities reads text; any other
// failure (no service, no answer in time) is the notification's failure.
Resultat<BalisageCorps> lecture_du_corps(GDBusConnection* bus, int delai_ms) {
    GErreur e;
    GVariantPtr reponse(g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, delai_ms, nullptr, e.adresse()));
    if (!reponse) {
        if (e && g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) return BalisageCorps::texte;
        if (e && g_dbus_error_is_remote_error(e.get())) g_dbus_error_strip_remote_error(e.get());
        return erreur(e ? e.message() : "service de notification absent");
    }
    GVariantIterPtr capacites;
    g_variant_get(reponse.get(), "(as)", capacites.adresse());
    const gchar* capacite = nullptr;
    BalisageCorps lecture = BalisageCorps::texte;
    while (g_variant_iter_next(capacites.get(), "&s", &capacite)) {
        if (std::string_view(capacite) == "body-markup") lecture = BalisageCorps::balisage;
    }
    return lecture;
}

}  // namespace

NotificateurDbus::NotificateurDbus(std::string nom_application, std::string icone)
    : m_nom_application(std::move(nom_application)), m_icone(std::move(icone)) {}

Vide NotificateurDbus::notifier(const std::string& titre, const std::string& corps) {
    if (!g_utf8_validate(titre.data(), static_cast<gssize>(titre.size()), nullptr) ||
        !g_utf8_validate(corps.data(), static_cast<gssize>(corps.size()), nullptr)) {
        return erreur("notification : texte non UTF-8");
    }
    GErreur e;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, e.adresse()));
    if (!bus) return erreur("notification : " + (e ? e.message() : std::string("bus de session absent")));

    // The body is markup for a service that says so; it is asked on every
    // notification, so a service replaced in between is asked afresh. The
    // two calls share one time limit.
    const gint64 limite = g_get_monotonic_time() + static_cast<gint64>(kDelaiNotifyMs) * 1000;
    auto lecture = lecture_du_corps(bus.get(), kDelaiNotifyMs);
    if (!lecture) return erreur("notification : " + lecture.erreur());
    const std::string corps_envoye = corps_de_notification(corps, *lecture);
    const gint64 reste_us = limite - g_get_monotonic_time();
    const int reste_ms = reste_us > 1000 ? static_cast<int>(reste_us / 1000) : 1;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder indications;
    g_variant_builder_init(&indications, G_VARIANT_TYPE("a{sv}"));
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", m_nom_application.c_str(), 0u, m_icone.c_str(),
                                        titre.c_str(), corps_envoye.c_str(), &actions, &indications, -1);
    GVariantPtr reponse(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, reste_ms, nullptr, e.adresse()));
    if (!reponse) {
        if (e && g_dbus_error_is_remote_error(e.get())) g_dbus_error_strip_remote_error(e.get());
        return erreur("notification : " + (e ? e.message() : std::string("service de notification absent")));
    }
    return {};
}

}  // namespace pondhaven
