/*
 * Holds the command table and takes one call from its JSON arguments to its reply. A call is
 * looked up, its arguments are decoded and bound to the body, the command's admission is asked if
 * it has one, and only then does the body run, at once or on an executor. Each of the first three
 * steps can end the call with an error reply. Typed commands bring their own binder; the others go
 * through the untyped one here, and both yield the same bound body, so the rest of the path is
 * shared.
 */
#include "core/commandes.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace pondhaven {

// The record's type is the key, so two records of one type cannot coexist, whatever their names. A
// second registration ends the process; nom serves only for that message.
void EtatsGeres::inserer(std::type_index type, std::shared_ptr<void> etat, const char* nom) {
    if (!m_etats.emplace(type, std::move(etat)).second) {
        std::fprintf(stderr, "etat gere enregistre deux fois : %s\n", nom);
        std::abort();
    }
}

std::string ContexteAppel::refus_etat(const char* nom_type) const {
    return "etat non enregistre : " + std::string(nom_type) + " (commande " + commande + ")";
}

std::string refus_commande_inconnue(std::string_view nom) { return "commande inconnue : " + std::string(nom); }

// For a command c whose boolean argument "actif" receives 3, the text is: arguments invalides pour
// la commande c : cle "actif" invalide : un booleen attendu.
std::string refus_arguments(std::string_view commande, std::string_view cle, std::string_view detail) {
    return "arguments invalides pour la commande " + std::string(commande) + " : cle \"" + std::string(cle) + "\" " +
           std::string(detail);
}

namespace {

// A body that throws (a bug) must not unwind through the toolkit's callbacks:
// the page gets the failure as its error string.
Resultat<Json> executer(const CorpsLie& corps, const ContexteAppel& contexte) {
    try {
        return corps(contexte);
    } catch (const std::exception& e) {
        return erreur(std::string("erreur interne : ") + e.what());
    }
}

// Builds a decoder that accepts a value only if the given Json type test passes. An absent key and
// a JSON null both fail, and attendu is the error, to which the binder adds its own words.
template <class T>
ArgumentType<T> argument_simple(std::string cle, bool (Json::*test)() const noexcept, const char* attendu) {
    return {std::move(cle), [test, attendu](const Json* valeur) -> Resultat<T> {
                if (valeur && (valeur->*test)()) return valeur->get<T>();
                return erreur(attendu);
            }};
}

// The untyped form of a command: each converter's JSON collected in one
// object for the body.
std::variant<CorpsLie, RefusArgument> lier_non_type(const Commande& commande, const Json& arguments) {
    Json convertis = Json::object();
    for (const Argument& argument : commande.arguments) {
        // Stays null when the key is absent or the arguments are not an object. The converter
        // still runs, since it alone decides whether absence is allowed; if it refuses, this
        // pointer separates "manquante" from "invalide".
        const Json* valeur = nullptr;
        if (arguments.is_object()) {
            auto it = arguments.find(argument.cle);
            if (it != arguments.end()) valeur = &*it;
        }
        Resultat<Json> converti = argument.convertir(valeur);
        if (!converti) {
            return RefusArgument{argument.cle, valeur ? "invalide : " + converti.erreur() + " attendu" : "manquante"};
        }
        // Stored even when the page left the key out: an absent arg_chaine_ou_null becomes an
        // explicit null, so the body finds every declared key.
        convertis[argument.cle] = std::move(*converti);
    }
    return CorpsLie([corps = commande.corps, convertis = std::move(convertis)](const ContexteAppel& contexte) {
        return corps(convertis, contexte);
    });
}

}  // namespace

ArgumentType<bool> arg_booleen(std::string cle) {
    return argument_simple<bool>(std::move(cle), &Json::is_boolean, "un booleen");
}

ArgumentType<std::string> arg_chaine(std::string cle) {
    return argument_simple<std::string>(std::move(cle), &Json::is_string, "une chaine");
}

ArgumentType<std::optional<std::string>> arg_chaine_ou_null(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<std::optional<std::string>> {
                if (!valeur || valeur->is_null()) return std::optional<std::string>();
                if (valeur->is_string()) return std::optional<std::string>(valeur->get<std::string>());
                return erreur("une chaine ou null");
            }};
}

void TableCommandes::ajouter(Commande commande) {
    // Copied first, because commande is moved from in the next statement while the name is still
    // needed as key and in the message.
    const std::string nom = commande.nom;
    if (!m_commandes.emplace(nom, std::move(commande)).second) {
        std::fprintf(stderr, "commande enregistree deux fois : %s\n", nom.c_str());
        std::abort();
    }
}

// The map's transparent comparison searches by view without building a string. The pointer stays
// valid when further commands are added, as map entries do not move.
const Commande* TableCommandes::trouver(std::string_view nom) const {
    auto it = m_commandes.find(nom);
    return it == m_commandes.end() ? nullptr : &it->second;
}

std::vector<std::string> TableCommandes::noms() const {
    std::vector<std::string> noms;
    for (const auto& [nom, commande] : m_commandes) noms.push_back(nom);
    return noms;
}

void TableCommandes::distribuer(std::string_view nom, const Json& arguments, ContexteAppel contexte,
                                Executeur& executeur, Repondre repondre) const {
    const Commande* commande = trouver(nom);
    if (!commande) {
        repondre(erreur(refus_commande_inconnue(nom)));
        return;
    }
    // Decoded here, once, before any executor: a refused call runs nothing.
    std::variant<CorpsLie, RefusArgument> lie;
    try {
        // Decoders may throw as well as refuse; both end in a reply, so the page is not left
        // waiting.
        lie = commande->lieur ? commande->lieur(arguments) : lier_non_type(*commande, arguments);
    } catch (const std::exception& e) {
        repondre(erreur(std::string("erreur interne : ") + e.what()));
        return;
    }
    if (auto* refus = std::get_if<RefusArgument>(&lie)) {
        repondre(erreur(refus_arguments(nom, refus->cle, refus->detail)));
        return;
    }
    CorpsLie corps = std::get<CorpsLie>(std::move(lie));
    // Set here from the dispatched name, replacing what the caller put there; refus_etat quotes it
    // if a record is missing.
    contexte.commande = std::string(nom);
    std::shared_ptr<void> admise;
    // Asked only once the arguments are valid, so a malformed call never takes a token.
    if (commande->admission) {
        // Only a starting value: the call below or its catch replaces it.
        Resultat<std::shared_ptr<void>> admission = erreur("");
        try {
            admission = commande->admission();
        } catch (const std::exception& e) {
            admission = erreur(std::string("erreur interne : ") + e.what());
        }
        if (!admission) {
            repondre(erreur(admission.erreur()));
            return;
        }
        admise = std::move(*admission);
    }
    if (commande->mode == ModeCommande::Sync) {
        repondre(executer(corps, contexte));
        return;
    }
    Executeur& ouvriers = commande->executeur ? *commande->executeur : executeur;
    // The task owns all it uses, because this function may have returned before it runs. What
    // contexte.etats points to is not owned and must still exist then.
    ouvriers.lancer([corps = std::move(corps), contexte = std::move(contexte), repondre = std::move(repondre),
                     admise = std::move(admise)]() mutable {
        auto reponse = executer(corps, contexte);
        // Free before the reply: a page that calls again as soon as it has
        // its answer must find the slot free.
        admise.reset();
        repondre(std::move(reponse));
    });
}

}  // namespace pondhaven
