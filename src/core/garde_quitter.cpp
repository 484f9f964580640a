/*
 * Decides whether a quit request is dropped, handed to the page or carried out, using the time of
 * the previous request and the armed flag. Both live in atomics, and quitter_entendu clears the
 * time so that the next request counts as a first one.
 */
#include "core/garde_quitter.hpp"

namespace pondhaven {

IssueDemande demande_quitter(GardeQuitter& garde, const Horloge& horloge, const ActionsQuitter& actions) {
    const std::int64_t lu = horloge.epoque_ms();
    const std::uint64_t maintenant = lu < 0 ? 0 : static_cast<std::uint64_t>(lu);
    // One exchange, so two racing requests each see the other's time.
    const std::uint64_t precedente = garde.heure_demande.exchange(maintenant);
    const std::uint64_t ecoule = maintenant > precedente ? maintenant - precedente : 0;

    // An ignored request has still moved the stored time. Armed, with requests at 1000, 1300 and
    // 1900 ms: the first asks the page, the second is ignored, the third comes 600 ms later and
    // quits.
    if (precedente != 0 && ecoule < static_cast<std::uint64_t>(delai_double_clic_ms)) return IssueDemande::Ignoree;

    const bool armee = garde.armee.load();
    const bool demander =
        precedente == 0 ? armee : (ecoule > static_cast<std::uint64_t>(delai_nouvelle_demande_ms) && armee);
    if (demander) {
        actions.afficher_principale();
        if (actions.emettre_bureau_quitter()) return IssueDemande::PageAvertie;
    }
    // Also reached when the event could not be emitted, so an unreachable page cannot block
    // quitting.
    actions.quitter();
    return IssueDemande::Quitte;
}

void garde_armer(GardeQuitter& garde, bool armee) { garde.armee.exchange(armee); }

void quitter_entendu(GardeQuitter& garde) { garde.heure_demande.store(0); }

std::optional<std::string> obstacle_redemarrage(bool garde_armee, const DrapeauxPage& drapeaux) {
    if (garde_armee) return "des reglages ne sont pas enregistres";
    if (drapeaux.connexion_en_cours) return "une connexion attend son retour";
    if (drapeaux.installation_page_en_cours) return "la page installe deja";
    return std::nullopt;
}

}  // namespace pondhaven
