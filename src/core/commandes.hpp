// The page command table and its dispatcher. Each entry has its exact name,
// its arguments in order with their converters, its mode and its body; the
// dispatcher checks the arguments once, in order, and produces the standard
// refusals before any body runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/resultat.hpp"
#include "common/taches.hpp"

namespace pondhaven {

// Shared records handed to command bodies by type. Each type is registered
// once at start-up and lives until the process ends.
class EtatsGeres {
public:
    template <class T>
    void enregistrer(std::shared_ptr<T> etat, const char* nom) {
        inserer(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(etat)), nom);
    }
    // Null when the type was never registered.
    template <class T>
    T* trouver() const {
        auto it = m_etats.find(std::type_index(typeid(T)));
        return it == m_etats.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    void inserer(std::type_index type, std::shared_ptr<void> etat, const char* nom);
    std::map<std::type_index, std::shared_ptr<void>> m_etats;
};

// What a body may know besides the page's arguments.
struct ContexteAppel {
    std::string commande;
    std::string label;  // the calling window, as the native side knows it
    const EtatsGeres* etats = nullptr;

    // The record of type T, or the standard refusal for an unregistered record.
    template <class T>
    Resultat<T*> etat(const char* nom_type) const {
        T* trouve = etats ? etats->trouver<T>() : nullptr;
        if (!trouve) return erreur(refus_etat(nom_type));
        return trouve;
    }
    std::string refus_etat(const char* nom_type) const;
};

enum class ModeCommande { Sync, Async };

// Converts one argument; `valeur` is null when the key is absent. A failure
// is the expected type's name ("un booleen", ...), used in the refusal.
using Convertisseur = std::function<Resultat<Json>(const Json* valeur)>;

struct Argument {
    std::string cle;
    Convertisseur convertir;
};

// The same with its decoded type: the binder below hands the body the value
// the decoder produced, so no body reads the page's JSON again. Converts to
// an untyped Argument (the decoded value written back as JSON) for tables
// whose bodies take the arguments as one object.
template <class T>
struct ArgumentType {
    std::string cle;
    std::function<Resultat<T>(const Json* valeur)> decoder;

    operator Argument() const {
        return {cle, [decoder = decoder](const Json* valeur) -> Resultat<Json> {
                    Resultat<T> decode = decoder(valeur);
                    if (!decode) return erreur(decode.erreur());
                    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                        if (!decode->has_value()) return Json(nullptr);
                        return Json(**decode);
                    } else {
                        return Json(*decode);
                    }
                }};
    }
};

ArgumentType<bool> arg_booleen(std::string cle);
ArgumentType<std::string> arg_chaine(std::string cle);
// A string, null or absent; nothing stands for null and absent.
ArgumentType<std::optional<std::string>> arg_chaine_ou_null(std::string cle);

// The body receives an object holding each declared key with its converted value.
using CorpsCommande = std::function<Resultat<Json>(const Json& arguments, const ContexteAppel& contexte)>;

// A refused argument: its key and what is wrong ("manquante", "invalide : ...").
struct RefusArgument {
    std::string cle;
    std::string detail;
};

// A body with its decoded arguments already bound to it.
using CorpsLie = std::function<Resultat<Json>(const ContexteAppel& contexte)>;

// Decodes one call's arguments in order, stopping at the first refusal, and
// gives back the body bound to the decoded values.
using Lieur = std::function<std::variant<CorpsLie, RefusArgument>(const Json& arguments)>;

struct Commande {
    std::string nom;
    std::vector<Argument> arguments;
    ModeCommande mode;
    CorpsCommande corps;
    // Where an async body runs instead of the dispatcher's executor: a
    // service that may block (keyring, Discord socket, start-at-login file)
    // gets workers of its own, so that a slow one cannot take the workers
    // every other command needs. Not owned; it outlives the table.
    Executeur* executeur = nullptr;
    // Set by `lier` (typed commands); `arguments` and `corps` are then unused.
    Lieur lieur = nullptr;
    // Asked when a call is dispatched, before its body is queued: a refusal
    // is the reply at once, so that a call never waits behind work it could
    // not do anyway. The token it gives is held until the body has ended.
    std::function<Resultat<std::shared_ptr<void>>()> admission = nullptr;
};

// A shared record a typed body needs, by type and by the name used in the
// refusal when it is not registered.
template <class T>
struct EtatRequis {
    const char* nom;
};
template <class T>
EtatRequis<T> etat_gere(const char* nom) {
    return {nom};
}

template <class... E>
std::tuple<EtatRequis<E>...> etats(EtatRequis<E>... requis) {
    return {requis...};
}
template <class... A>
std::tuple<ArgumentType<A>...> arguments(ArgumentType<A>... types) {
    return {std::move(types)...};
}

// What a typed body returns, as the page's reply: a Vide is null, a
// Resultat<T> its value as JSON, an optional its value or null.
inline Resultat<Json> en_reponse(Resultat<Json> r) { return r; }
inline Resultat<Json> en_reponse(const Vide& v) {
    if (!v) return erreur(v.erreur());
    return Json(nullptr);
}
template <class T>
Resultat<Json> en_reponse(Resultat<T> r) {
    if (!r) return erreur(r.erreur());
    return Json(std::move(*r));
}
template <class T>
Resultat<Json> en_reponse(std::optional<T> o) {
    if (!o) return Json(nullptr);
    return Json(std::move(*o));
}
inline Resultat<Json> en_reponse(Json j) { return j; }

namespace detail {

template <class T>
std::optional<RefusArgument> decoder_un(const ArgumentType<T>& type, const Json& arguments, std::optional<T>& sortie) {
    const Json* valeur = nullptr;
    if (arguments.is_object()) {
        auto it = arguments.find(type.cle);
        if (it != arguments.end()) valeur = &*it;
    }
    Resultat<T> decode = type.decoder(valeur);
    if (!decode) return RefusArgument{type.cle, valeur ? "invalide : " + decode.erreur() + " attendu" : "manquante"};
    sortie.emplace(std::move(*decode));
    return std::nullopt;
}

template <class... A, std::size_t... I>
std::optional<RefusArgument> decoder_tous(const std::tuple<ArgumentType<A>...>& types, const Json& arguments,
                                          std::tuple<std::optional<A>...>& sortie, std::index_sequence<I...>) {
    std::optional<RefusArgument> refus;
    // In order; the first refusal stops the others.
    (void)((refus = decoder_un(std::get<I>(types), arguments, std::get<I>(sortie)), !refus) && ...);
    return refus;
}

// The records, in order; the first missing one gives the standard refusal.
template <class... E, std::size_t... I>
Resultat<std::tuple<E*...>> trouver_etats(const ContexteAppel& contexte, const std::tuple<EtatRequis<E>...>& requis,
                                          std::index_sequence<I...>) {
    std::tuple<E*...> trouves;
    std::optional<std::string> refus;
    (void)((!refus &&
            [&] {
                auto r = contexte.template etat<E>(std::get<I>(requis).nom);
                if (!r) {
                    refus = r.erreur();
                    return false;
                }
                std::get<I>(trouves) = *r;
                return true;
            }()) &&
           ...);
    if (refus) return erreur(*refus);
    return trouves;
}

}  // namespace detail

// A typed command. The dispatcher decodes the arguments once, in order,
// through their decoders (refusing before anything runs); when the body
// runs, the records are fetched from the call's EtatsGeres (a missing one
// gives the standard refusal) and the body is called as
// `corps(contexte, E&... records, A... values)`.
template <class... E, class... A, class Corps>
Commande lier(std::string nom, ModeCommande mode, std::tuple<EtatRequis<E>...> requis,
              std::tuple<ArgumentType<A>...> types, Corps corps, Executeur* executeur = nullptr) {
    auto partage = std::make_shared<const Corps>(std::move(corps));
    Lieur lieur = [requis, types = std::move(types),
                   partage](const Json& arguments) -> std::variant<CorpsLie, RefusArgument> {
        std::tuple<std::optional<A>...> decodes;
        if (auto refus = detail::decoder_tous(types, arguments, decodes, std::index_sequence_for<A...>{}))
            return std::move(*refus);
        return CorpsLie(
            [requis, partage, decodes = std::move(decodes)](const ContexteAppel& contexte) mutable -> Resultat<Json> {
                auto trouves = detail::trouver_etats(contexte, requis, std::index_sequence_for<E...>{});
                if (!trouves) return erreur(trouves.erreur());
                return std::apply(
                    [&](E*... records) {
                        return std::apply(
                            [&](std::optional<A>&... valeurs) {
                                return en_reponse((*partage)(contexte, *records..., std::move(*valeurs)...));
                            },
                            decodes);
                    },
                    *trouves);
            });
    };
    return Commande{std::move(nom), {}, mode, nullptr, executeur, std::move(lieur)};
}

using Repondre = std::function<void(Resultat<Json>)>;

class TableCommandes {
public:
    void ajouter(Commande commande);  // a name added twice is a programming error
    const Commande* trouver(std::string_view nom) const;
    std::vector<std::string> noms() const;

    // Dispatches one call. Sync bodies run now and reply before this returns;
    // async bodies run on the command's own executor, or on `executeur` when
    // it has none, and reply when they finish. Refusals
    // (unknown command, invalid arguments) reply at once and run nothing.
    void distribuer(std::string_view nom, const Json& arguments, ContexteAppel contexte, Executeur& executeur,
                    Repondre repondre) const;

private:
    std::map<std::string, Commande, std::less<>> m_commandes;
};

std::string refus_commande_inconnue(std::string_view nom);
std::string refus_arguments(std::string_view commande, std::string_view cle, std::string_view detail);

}  // namespace pondhaven
