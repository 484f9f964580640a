// The page command table and its dispatcher. Each entry has its exact name,
// its arguments in order with their converters, its mode and its body; the
// dispatcher checks the arguments once, in order, and produces the standard
// refusals before any body runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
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
    std::vector<std::string> noms_dans_l_ordre() const { return m_ordre; }

private:
    void inserer(std::type_index type, std::shared_ptr<void> etat, const char* nom);
    std::map<std::type_index, std::shared_ptr<void>> m_etats;
    std::vector<std::string> m_ordre;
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

Argument arg_booleen(std::string cle);
Argument arg_chaine(std::string cle);
// A string, null or absent; converted to a string or null.
Argument arg_chaine_ou_null(std::string cle);

// The body receives an object holding each declared key with its converted value.
using CorpsCommande = std::function<Resultat<Json>(const Json& arguments, const ContexteAppel& contexte)>;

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
};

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
