#include "platform/jalons.hpp"

#ifdef PONDHAVEN_AUTOMATISATION

#include <fcntl.h>
#include <glib.h>

#include <optional>
#include <string>

#include "common/descripteur.hpp"
#include "common/environnement.hpp"

namespace pondhaven::plateforme {

void jalon(std::string_view nom) {
    const gint64 maintenant = g_get_real_time();
    // Opened once, by the first milestone; no file, no milestones. O_APPEND
    // keeps each line whole when several threads write.
    static const std::optional<Descripteur> fichier = []() -> std::optional<Descripteur> {
        const auto chemin = variables_du_processus()("PONDHAVEN_BANC_JALONS");
        if (!chemin || chemin->empty()) return std::nullopt;
        auto ouvert = Descripteur::ouvrir(*chemin, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (!ouvert) return std::nullopt;
        return std::move(*ouvert);
    }();
    if (!fichier) return;
    (void)fichier->ecrire_tout(std::string(nom) + " " + std::to_string(maintenant) + "\n");
}

}  // namespace pondhaven::plateforme

#endif
