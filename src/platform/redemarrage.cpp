#include "platform/redemarrage.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/environnement.hpp"
#include "core/preferences.hpp"
#include "platform/gobject.hpp"

namespace pondhaven::plateforme {
namespace {

// Put in front of each command-line argument before GTK and GIO see the
// list (see ApplicationGtk::executer); no option starts with it.
constexpr std::string_view kMarqueArgument = "=";

}  // namespace

LigneMarquee marquer_arguments(int argc, char** argv, bool accepter_automatisation) {
    // The shipped program keeps no options; a test build accepts --automation.
    // GTK and GIO parse their own options ("--gtk-module", "--display",
    // "--gapplication-service"...) out of the list before a second launch
    // hands it over; a marker in front of every argument keeps them from
    // seeing any, so the list arrives whole and nothing in it is acted on.
    LigneMarquee ligne;
    ligne.arguments.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (accepter_automatisation && std::string_view(argv[i]) == "--automation") {
            ligne.automatisation = true;
            continue;
        }
        ligne.arguments.push_back(std::string(kMarqueArgument) + argv[i]);
    }
    return ligne;
}

std::string_view demarquer_argument(std::string_view argument) {
    if (argument.starts_with(kMarqueArgument)) argument.remove_prefix(kMarqueArgument.size());
    return argument;
}

int relancer(const std::vector<std::string>& arguments, const std::string& identifiant, const Journal& journal) {
    // Give up the single-instance name before the new program asks for it.
    if (GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); bus) {
        GVariantPtr reponse(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", identifiant.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    }
    std::vector<std::string> copie = arguments;
    std::vector<char*> relance;
    for (auto& argument : copie) relance.push_back(argument.data());
    relance.push_back(nullptr);
    std::fflush(nullptr);
    // The copy installed now: an update may have replaced the file this
    // process started from.
    std::optional<std::string> lien;
    if (auto lu = chemin_programme_du_processus()(); lu.ok()) lien = lu.valeur();
    if (auto programme = programme_a_relancer(variables_du_processus(), lien))
        execv(programme->c_str(), relance.data());
    execv("/proc/self/exe", relance.data());
    const int raison = errno;
    journal(std::string("redemarrage impossible : ") + g_strerror(raison));
    return 1;
}

}  // namespace pondhaven::plateforme
