// Desktop notifications through org.freedesktop.Notifications on the session bus.
#pragma once

#include <string>

#include "config/configuration.hpp"
#include "core/preferences.hpp"

namespace pondhaven {

class NotificateurDbus final : public Notificateur {
public:
    // The icon is named by the application's identifier, under which it is
    // installed in the icon theme.
    explicit NotificateurDbus(std::string nom_application = "Pondhaven",
                              std::string icone = std::string(identifiant_de_construction()));

    // Asks the service's capabilities, then calls Notify, waiting for the
    // two answers at most a few seconds in all; the notification is not
    // tracked afterwards. The body is escaped as markup for a service that
    // announces "body-markup"; the title never is.
    Vide notifier(const std::string& titre, const std::string& corps) override;

private:
    std::string m_nom_application;
    std::string m_icone;
};

}  // namespace pondhaven
