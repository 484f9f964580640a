/*
 * Builds the table through which the page calls the presence functions. Each entry ties a command
 * name to its argument decoders, a managed state record and a lambda that only forwards to the
 * function doing the work. The two custom decoders turn raw JSON into typed values, so the lambdas
 * receive arguments that have already been checked.
 */
#include "discord_presence/commandes_discord_presence.hpp"

#include "discord_presence/statut.hpp"

namespace pondhaven {

ArgumentType<RpcActivityPayload> arg_activite(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<RpcActivityPayload> {
                // A null pointer leaves nothing to decode, so the error names only the expected
                // kind; a decoding failure adds the reader's reason in parentheses.
                if (!valeur) return erreur("un objet d'activite");
                auto lu = lire_activite(*valeur);
                if (!lu) return erreur("un objet d'activite (" + lu.erreur() + ")");
                return lu;
            }};
}

ArgumentType<std::vector<Bouton>> arg_boutons(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<std::vector<Bouton>> {
                if (!valeur) return erreur("une liste de boutons");
                auto lu = lire_boutons(*valeur);
                if (!lu) return erreur("une liste de boutons (" + lu.erreur() + ")");
                return lu;
            }};
}

std::vector<Commande> commandes_discord_presence(const DependancesCommandesPresence& d) {
    const auto async = ModeCommande::Async;
    // The four rpc_* entries reuse this one record description, so they all act on the same
    // RpcState.
    const auto rpc = etats(etat_gere<RpcState>("RpcState"));
    std::vector<Commande> c;
    c.push_back(lier(
        "rpc_set", async, rpc, arguments(arg_chaine("appId"), arg_activite("activity")),
        [](const ContexteAppel&, RpcState& etat, std::string app_id, RpcActivityPayload activite) {
            return rpc_set(etat, app_id, activite);
        },
        d.ouvriers));
    c.push_back(lier(
        "rpc_clear", async, rpc, arguments(), [](const ContexteAppel&, RpcState& etat) { return rpc_clear(etat); },
        d.ouvriers));
    c.push_back(lier(
        "rpc_disconnect", async, rpc, arguments(),
        [](const ContexteAppel&, RpcState& etat) { return rpc_disconnect(etat); }, d.ouvriers));
    c.push_back(lier(
        "rpc_status", async, rpc, arguments(), [](const ContexteAppel&, RpcState& etat) { return rpc_status(etat); },
        d.ouvriers));
    // Decoders match the lambda's parameters by position. details and etat have the same type, so
    // swapping them in one place would still compile and exchange the two texts. Unlike the rpc_*
    // entries, this one is Sync and passes no executor.
    c.push_back(lier("statut_discord", ModeCommande::Sync, etats(etat_gere<Statut>("Statut")),
                     arguments(arg_booleen("actif"), arg_chaine_ou_null("details"), arg_chaine_ou_null("etat"),
                               arg_boutons("boutons")),
                     [](const ContexteAppel&, Statut& statut, bool actif, std::optional<std::string> details,
                        std::optional<std::string> etat, std::vector<Bouton> boutons) {
                         return statut_discord(statut, actif, details, etat, std::move(boutons));
                     }));
    return c;
}

}  // namespace pondhaven
