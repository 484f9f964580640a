/*
 * Turns a window place into JSON and back, and decides which saved file a restart uses. Reading
 * goes from a size-limited file read to a strict parse, then to range-checked integers, and a
 * failure at one of these steps means no place from that file. The current format is tried first
 * and the legacy one second, while writing produces the current format alone. No state is kept
 * between calls.
 */
#include "window_state/fichier_fenetre.hpp"

#include <limits>

#include "common/fichiers.hpp"
#include "common/json.hpp"
#include "common/reglages_fenetre.hpp"

namespace pondhaven {
namespace {

// Gives the integer under `cle` if it fits T, else nothing; a missing key, a string or a float
// such as 3.0 is refused rather than converted. For a 32-bit unsigned T, -5 takes the signed
// branch, falls below the minimum 0 and is refused.
template <class T>
std::optional<T> entier(const Json& objet, const char* cle) {
    const auto it = objet.find(cle);
    if (it == objet.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are compared as unsigned: read as signed 64-bit, 18446744073709551615 would
    // become -1 and pass the range check of a signed T.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(v);
}

// A window place is a few dozen bytes; anything this large is not ours.
constexpr std::size_t kTailleFichierFenetreMax = 64 * 1024;

// Read at start-up, before the first window: a FIFO or a device planted at
// the path must not block the launch, and a link there was not written by
// the shell. Either reads as no saved place.
std::optional<std::string> lire_texte(const std::filesystem::path& chemin) {
    auto lu = lire_fichier_ordinaire(chemin, kTailleFichierFenetreMax);
    if (!lu) return std::nullopt;
    return std::move(lu).valeur();
}

}  // namespace

std::string place_en_json(const Place& place) {
    JsonOrdonne objet = JsonOrdonne::object();
    objet["x"] = place.x;
    objet["y"] = place.y;
    objet["largeur"] = place.largeur;
    objet["hauteur"] = place.hauteur;
    objet["agrandie"] = place.agrandie;
    return objet.dump();
}

Resultat<Place> place_depuis_json(std::string_view texte) {
    PONDHAVEN_ESSAYER(const Json objet, lire_json_strict(texte));
    if (!objet.is_object()) return erreur("fenetre.json n'est pas un objet");
    const auto x = entier<std::int32_t>(objet, "x");
    const auto y = entier<std::int32_t>(objet, "y");
    const auto largeur = entier<std::uint32_t>(objet, "largeur");
    const auto hauteur = entier<std::uint32_t>(objet, "hauteur");
    const auto agrandie = objet.find("agrandie");
    // The end() test must come before the dereference of `agrandie`. Zero is a valid value here,
    // so the optionals are tested for presence, not for their content.
    if (!x || !y || !largeur || !hauteur || agrandie == objet.end() || !agrandie->is_boolean())
        return erreur("fenetre.json incomplet");
    return Place{*x, *y, *largeur, *hauteur, agrandie->get<bool>()};
}

std::optional<Place> place_depuis_ancien_json(std::string_view texte) {
    auto lu = lire_json_strict(texte);
    if (!lu || !lu->is_object()) return std::nullopt;
    const auto principale = lu->find(label_principale);
    if (principale == lu->end() || !principale->is_object()) return std::nullopt;
    const Json& etat = *principale;
    const auto maxi = etat.find("maximized");
    // A missing or non-boolean "maximized" counts as false and does not reject the record.
    const bool agrandie = maxi != etat.end() && maxi->is_boolean() && maxi->get<bool>();
    // With "maximized" true, "x" 0 and "prev_x" 120, the place gets x = 120. If "prev_x" is then
    // missing, there is no fallback to "x" and the record is refused.
    const auto x = entier<std::int32_t>(etat, agrandie ? "prev_x" : "x");
    const auto y = entier<std::int32_t>(etat, agrandie ? "prev_y" : "y");
    const auto largeur = entier<std::uint32_t>(etat, "width");
    const auto hauteur = entier<std::uint32_t>(etat, "height");
    if (!x || !y || !largeur || !hauteur || *largeur == 0 || *hauteur == 0) return std::nullopt;
    return Place{*x, *y, *largeur, *hauteur, agrandie};
}

std::optional<Place> lire_place_sauvee(const std::filesystem::path& dossier_config) {
    if (const auto texte = lire_texte(dossier_config / nom_fichier_fenetre)) {
        auto place = place_depuis_json(*texte);
        // A parse error is dropped here and control falls through to the legacy file, just as when
        // the current file cannot be read.
        if (place) return *place;
    }
    if (const auto texte = lire_texte(dossier_config / nom_ancien_fichier_fenetre))
        return place_depuis_ancien_json(*texte);
    return std::nullopt;
}

Vide ecrire_place(const std::filesystem::path& dossier_config, const Place& place) {
    std::error_code ec;
    // The error_code overload reports failure through `ec` instead of throwing; a directory that
    // already exists is not an error.
    std::filesystem::create_directories(dossier_config, ec);
    if (ec) return erreur(ec.message());
    // Only the main thread writes the place, so the temporary file keeps its
    // fixed name.
    return ecrire_fichier_atomique(dossier_config / nom_fichier_fenetre, place_en_json(place), 0644,
                                   std::string(nom_fichier_fenetre) + ".tmp");
}

}  // namespace pondhaven
