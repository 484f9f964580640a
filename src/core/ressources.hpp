// Resources a page holds: images, menus, menu items and page tray icons,
// numbered in one table. Each one belongs to the window whose page made it;
// a number from another window, of another kind or already closed is a
// refusal with its reason, never a crash. The table is bounded per window,
// and a window's resources go when it closes or its page is replaced.
//
// The objects themselves are the platform's (pixbufs, GTK menus, tray
// items): the table only knows their kind. It is used on the main thread
// only, where those objects live, so it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

enum class GenreRessource { Image, Menu, ElementMenu, IconeTray };

// "image", "menu", "element de menu", "icone de zone de notification".
std::string_view nom_genre(GenreRessource genre);

class Ressource {
public:
    virtual ~Ressource() = default;
    virtual GenreRessource genre() const = 0;
};

// A resource number as pages see it: a JSON integer from 1 on.
using Rid = std::uint32_t;

inline constexpr std::size_t kRessourcesParFenetre = 10000;

// The number a page sent, or what is wrong with it ("un numero de ressource").
Resultat<Rid> lire_rid(const Json* valeur);

class TableRessources {
public:
    explicit TableRessources(std::size_t limite_par_fenetre = kRessourcesParFenetre);

    // Numbers the resource for the window `label`; refused when the window
    // already holds the most it may.
    Resultat<Rid> ajouter(const std::string& label, std::shared_ptr<Ressource> ressource);

    // The resource `rid` of the window `label`, whatever its kind.
    Resultat<std::shared_ptr<Ressource>> trouver(const std::string& label, Rid rid) const;
    // The same, refused unless it is of one of the kinds given.
    Resultat<std::shared_ptr<Ressource>> trouver(const std::string& label, Rid rid,
                                                 std::initializer_list<GenreRessource> genres) const;
    // The same, as the platform's own type T (which must be the object of
    // the one kind `genre`).
    template <class T>
    Resultat<std::shared_ptr<T>> trouver_de(const std::string& label, Rid rid, GenreRessource genre) const {
        PONDHAVEN_ESSAYER(auto ressource, trouver(label, rid, {genre}));
        auto type = std::dynamic_pointer_cast<T>(ressource);
        if (!type) return erreur(refus_genre(rid, {genre}, ressource->genre()));
        return type;
    }

    // The number the table gave this object in this window, if it holds it.
    std::optional<Rid> rid_de(const std::string& label, const Ressource* ressource) const;

    // Drops one resource; the object lives on while something else holds it
    // (a menu still shown, an item inside a menu).
    Vide fermer(const std::string& label, Rid rid);
    // Drops every resource of the window. They are handed back so that the
    // caller decides when the objects go (on the main thread, after it has
    // taken them off the screen).
    std::vector<std::shared_ptr<Ressource>> fermer_fenetre(const std::string& label);
    // Drops every resource of every window, handed back the same way (the
    // program ending: the objects go before what they use).
    std::vector<std::shared_ptr<Ressource>> fermer_tout();

    std::size_t nombre(const std::string& label) const;
    std::size_t limite() const { return m_limite; }

private:
    Resultat<std::shared_ptr<Ressource>> refus_absente(const std::string& label, Rid rid) const;
    static std::string refus_genre(Rid rid, std::initializer_list<GenreRessource> attendus, GenreRessource trouve);

    std::size_t m_limite;
    Rid m_suivant = 1;
    std::map<std::string, std::map<Rid, std::shared_ptr<Ressource>>> m_fenetres;
};

}  // namespace pondhaven
