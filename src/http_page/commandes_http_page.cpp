/*
 * Binds five page commands to one shared request table. Each binding names a command, reads its
 * arguments and passes them, with the label of the calling context, to a method of the table.
 * Opening takes an address, a method and headers; the other four take a request number. The
 * argument readers check JSON types themselves and answer a malformed value with a text saying
 * what was expected.
 */
#include <utility>

#include "http_page/requetes_page.hpp"

namespace pondhaven {
namespace {

// The request number: a non-negative integer.
ArgumentType<std::uint64_t> arg_numero(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<std::uint64_t> {
                // Tested first because a value above the int64 maximum would not fit the signed
                // reading below.
                if (valeur && valeur->is_number_unsigned()) return valeur->get<std::uint64_t>();
                // Signed integers pass from 0 up: 7 is taken, -1 is refused, and 7.5 fails the
                // integer test.
                if (valeur && valeur->is_number_integer() && valeur->get<std::int64_t>() >= 0)
                    return static_cast<std::uint64_t>(valeur->get<std::int64_t>());
                return erreur("un numero de requete");
            }};
}

// Absent or null: none. An object of names to string values, or an array
// of [name, value] pairs of strings, kept in order (a name may repeat).
ArgumentType<EntetesHttp> arg_entetes(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<EntetesHttp> {
                EntetesHttp entetes;
                if (!valeur || valeur->is_null()) return entetes;
                const char* attendu = "un objet de chaines ou un tableau de paires de chaines";
                if (valeur->is_object()) {
                    for (const auto& [nom, texte] : valeur->items()) {
                        // One value that is not a string refuses the whole argument, including the
                        // headers already gathered.
                        if (!texte.is_string()) return erreur(attendu);
                        entetes.emplace_back(nom, texte.get<std::string>());
                    }
                    return entetes;
                }
                if (!valeur->is_array()) return erreur(attendu);
                for (const Json& paire : *valeur) {
                    // The checks run left to right, so the elements are indexed only once the pair
                    // is known to be an array of exactly two.
                    if (!paire.is_array() || paire.size() != 2 || !paire[0].is_string() || !paire[1].is_string())
                        return erreur(attendu);
                    entetes.emplace_back(paire[0].get<std::string>(), paire[1].get<std::string>());
                }
                return entetes;
            }};
}

}  // namespace

std::vector<Commande> commandes_http_page(std::shared_ptr<RequetesHttpPage> requetes) {
    const auto sync = ModeCommande::Sync;
    const auto async = ModeCommande::Async;
    // A plain pointer that owns nothing: it relies on the table, which each handler keeps alive
    // through its own copy of `requetes`.
    Executeur* ouvriers = &requetes->executeur();
    std::vector<Commande> c;
    // Opening and cancelling only look at the table: on the main thread.
    c.push_back(
        lier("plugin:http|fetch", sync, etats(),
             arguments(arg_chaine("url"), arg_chaine_ou_null("method"), arg_entetes("headers")),
             [requetes](const ContexteAppel& contexte, std::string url, std::optional<std::string> methode,
                        EntetesHttp entetes) { return requetes->ouvrir(contexte.label, methode, url, entetes); }));
    // Sending and reading wait on the server: on the requests' own workers.
    c.push_back(lier(
        "plugin:http|fetch_send", async, etats(), arguments(arg_numero("rid")),
        [requetes](const ContexteAppel& contexte, std::uint64_t rid) { return requetes->envoyer(contexte.label, rid); },
        ouvriers));
    c.push_back(lier(
        "plugin:http|fetch_read_body", async, etats(), arguments(arg_numero("rid")),
        [requetes](const ContexteAppel& contexte, std::uint64_t rid) { return requetes->lire(contexte.label, rid); },
        ouvriers));
    // Synchronous, so a cancellation does not queue behind sends and reads that may be occupying
    // the workers.
    c.push_back(lier("plugin:http|fetch_cancel", sync, etats(), arguments(arg_numero("rid")),
                     [requetes](const ContexteAppel& contexte, std::uint64_t rid) {
                         return requetes->annuler(contexte.label, rid);
                     }));
    c.push_back(lier("plugin:http|fetch_cancel_body", sync, etats(), arguments(arg_numero("rid")),
                     [requetes](const ContexteAppel& contexte, std::uint64_t rid) {
                         return requetes->abandonner_corps(contexte.label, rid);
                     }));
    return c;
}

}  // namespace pondhaven
