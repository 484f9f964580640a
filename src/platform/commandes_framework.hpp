// The framework's own command groups ("plugin:" + group + "|" + command)
// that pages need now, one file per group. A granted command missing from
// the table answers that it is not available yet.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/commandes.hpp"
#include "platform/application_gtk.hpp"

namespace pondhaven::plateforme {

void ajouter_commandes_app(TableCommandes& table, ApplicationGtk& app);         // commandes_app.cpp
void ajouter_commandes_evenement(TableCommandes& table, ApplicationGtk& app);   // commandes_evenement.cpp
void ajouter_commandes_fenetre(TableCommandes& table, ApplicationGtk& app);     // commandes_fenetre.cpp
void ajouter_commandes_processus(TableCommandes& table, ApplicationGtk& app);   // commandes_processus.cpp
void ajouter_commandes_shell(TableCommandes& table, ApplicationGtk& app);       // commandes_shell.cpp
void ajouter_commandes_lien(TableCommandes& table, ApplicationGtk& app);        // commandes_lien.cpp
void ajouter_commandes_ressources(TableCommandes& table, ApplicationGtk& app);  // commandes_ressources.cpp
void ajouter_commandes_vue(TableCommandes& table, ApplicationGtk& app);         // commandes_vue.cpp
void ajouter_commandes_tray(TableCommandes& table, ApplicationGtk& app);        // commandes_tray.cpp
void ajouter_commandes_image(TableCommandes& table, ApplicationGtk& app);       // commandes_image.cpp
void ajouter_commandes_menu(TableCommandes& table, ApplicationGtk& app);        // commandes_menu.cpp

// Adds a synchronous framework command.
inline void ajouter_sync(TableCommandes& table, std::string nom, std::vector<Argument> arguments, CorpsCommande corps) {
    table.ajouter({"plugin:" + std::move(nom), std::move(arguments), ModeCommande::Sync, std::move(corps)});
}

// An argument taken as it is; null when absent.
inline Argument arg_quelconque(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> { return valeur ? *valeur : Json(nullptr); }};
}

// A resource number (core/ressources.hpp).
inline Argument arg_rid(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                PONDHAVEN_ESSAYER(Rid rid, lire_rid(valeur));
                return Json(rid);
            }};
}

}  // namespace pondhaven::plateforme
