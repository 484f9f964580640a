// Desktop notifications through org.freedesktop.Notifications on the session bus.
#pragma once

#include <string>

#include "core/preferences.hpp"

namespace pondhaven {

class NotificateurDbus final : public Notificateur {
public:
    explicit NotificateurDbus(std::string nom_application = "Pondhaven", std::string icone = "fr.pondhavn.dashboard");

    // Calls Notify and waits for the service's answer for at most a few
    // seconds; the notification is not tracked afterwards.
    Vide notifier(const std::string& titre, const std::string& corps) override;

private:
    std::string m_nom_application;
    std::string m_icone;
};

}  // namespace pondhaven
