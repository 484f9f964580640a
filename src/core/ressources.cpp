/*
 * Keeps one map per window label, from number to shared object, which ajouter fills and the fermer
 * methods empty. The lookup by kind is built on the plain trouver, and a number missing from its
 * window ends in refus_absente, which words the reason. All windows draw from the single counter
 * m_suivant, which only goes up, so a number is never given twice and a stale one cannot reach a
 * newer object.
 */
#include "core/ressources.hpp"

#include <limits>
#include <utility>

namespace pondhaven {

std::string_view nom_genre(GenreRessource genre) {
    switch (genre) {
        case GenreRessource::Image:
            return "image";
        case GenreRessource::Menu:
            return "menu";
        case GenreRessource::ElementMenu:
            return "element de menu";
        case GenreRessource::IconeTray:
            return "icone de zone de notification";
    }
    // Reached only by a value outside the enumerators. With no default case, the compiler can warn
    // when a new kind has no name here.
    return "ressource";
}

Resultat<Rid> lire_rid(const Json* valeur) {
    constexpr auto kPlusGrand = std::numeric_limits<Rid>::max();
    if (valeur && valeur->is_number_unsigned()) {
        const auto n = valeur->get<std::uint64_t>();
        if (n >= 1 && n <= kPlusGrand) return static_cast<Rid>(n);
    }
    if (valeur && valeur->is_number_integer()) {
        const auto n = valeur->get<std::int64_t>();
        if (n >= 1 && static_cast<std::uint64_t>(n) <= kPlusGrand) return static_cast<Rid>(n);
    }
    return erreur("un numero de ressource");
}

TableRessources::TableRessources(std::size_t limite_par_fenetre) : m_limite(limite_par_fenetre) {}

Resultat<Rid> TableRessources::ajouter(const std::string& label, std::shared_ptr<Ressource> ressource) {
    if (!ressource) return erreur("ressource vide");
    auto& fenetre = m_fenetres[label];
    if (fenetre.size() >= m_limite)
        return erreur("trop de ressources dans la fenetre " + label + " (" + std::to_string(m_limite) +
                      " au plus) : fermez-en avec plugin:resources|close");
    // Stopping at the maximum keeps m_suivant++ from wrapping to 0 and handing out old numbers
    // again.
    if (m_suivant == std::numeric_limits<Rid>::max()) return erreur("plus de numero de ressource libre");
    const Rid rid = m_suivant++;
    fenetre.emplace(rid, std::move(ressource));
    return rid;
}

// Always an error; the order of the tests picks the text. With m_suivant at 5, a missing 3 was
// given out once and so is closed, while 7 was never given and is unknown.
Resultat<std::shared_ptr<Ressource>> TableRessources::refus_absente(const std::string& label, Rid rid) const {
    for (const auto& [autre, ressources] : m_fenetres)
        if (autre != label && ressources.count(rid))
            return erreur("ressource " + std::to_string(rid) + " d'une autre fenetre (" + autre + ")");
    if (rid < m_suivant) return erreur("ressource " + std::to_string(rid) + " deja fermee");
    return erreur("ressource " + std::to_string(rid) + " inconnue");
}

// For number 7 with Menu and ElementMenu expected and an image found: "ressource 7 : menu ou
// element de menu attendu, image recu".
std::string TableRessources::refus_genre(Rid rid, std::initializer_list<GenreRessource> attendus,
                                         GenreRessource trouve) {
    std::string texte = "ressource " + std::to_string(rid) + " : ";
    bool premier = true;
    for (GenreRessource genre : attendus) {
        texte += premier ? "" : " ou ";
        texte += nom_genre(genre);
        premier = false;
    }
    return texte + " attendu, " + std::string(nom_genre(trouve)) + " recu";
}

Resultat<std::shared_ptr<Ressource>> TableRessources::trouver(const std::string& label, Rid rid) const {
    auto fenetre = m_fenetres.find(label);
    if (fenetre != m_fenetres.end()) {
        auto it = fenetre->second.find(rid);
        if (it != fenetre->second.end()) return it->second;
    }
    return refus_absente(label, rid);
}

Resultat<std::shared_ptr<Ressource>> TableRessources::trouver(const std::string& label, Rid rid,
                                                              std::initializer_list<GenreRessource> genres) const {
    PONDHAVEN_ESSAYER(auto ressource, trouver(label, rid));
    for (GenreRessource genre : genres)
        if (ressource->genre() == genre) return ressource;
    return erreur(refus_genre(rid, genres, ressource->genre()));
}

std::optional<Rid> TableRessources::rid_de(const std::string& label, const Ressource* ressource) const {
    auto fenetre = m_fenetres.find(label);
    if (fenetre == m_fenetres.end()) return std::nullopt;
    // Compares addresses in rising number order, so an object added twice gives its lowest number.
    for (const auto& [rid, objet] : fenetre->second)
        if (objet.get() == ressource) return rid;
    return std::nullopt;
}

Vide TableRessources::fermer(const std::string& label, Rid rid) {
    auto fenetre = m_fenetres.find(label);
    if (fenetre != m_fenetres.end() && fenetre->second.erase(rid)) {
        // A window without resources leaves no entry behind, so m_fenetres does not grow with
        // labels that are no longer used.
        if (fenetre->second.empty()) m_fenetres.erase(fenetre);
        return {};
    }
    auto refus = refus_absente(label, rid);
    return erreur(refus.erreur());
}

std::vector<std::shared_ptr<Ressource>> TableRessources::fermer_fenetre(const std::string& label) {
    std::vector<std::shared_ptr<Ressource>> fermees;
    auto fenetre = m_fenetres.find(label);
    if (fenetre == m_fenetres.end()) return fermees;
    fermees.reserve(fenetre->second.size());
    // Moved out in rising number order, which is the order of creation. The map then holds only
    // null pointers, so its entry must be erased before anything looks it up.
    for (auto& [rid, ressource] : fenetre->second) fermees.push_back(std::move(ressource));
    m_fenetres.erase(fenetre);
    return fermees;
}

std::vector<std::shared_ptr<Ressource>> TableRessources::fermer_tout() {
    std::vector<std::shared_ptr<Ressource>> fermees;
    while (!m_fenetres.empty()) {
        // The label passed is a reference to the map's own key, which dies when fermer_fenetre
        // erases the entry; that method must not read label after the erase.
        auto une = fermer_fenetre(m_fenetres.begin()->first);
        for (auto& ressource : une) fermees.push_back(std::move(ressource));
    }
    return fermees;
}

std::size_t TableRessources::nombre(const std::string& label) const {
    // Uses find because operator[] would create an entry for an unknown window.
    auto fenetre = m_fenetres.find(label);
    return fenetre == m_fenetres.end() ? 0 : fenetre->second.size();
}

}  // namespace pondhaven
