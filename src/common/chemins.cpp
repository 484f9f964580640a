/*
 * Treats paths purely as text: two checks bound what comes in, and the other functions cut, clean
 * and combine paths. At the centre is normaliser, which splits a path into names, resolves ".." on
 * a stack and writes the names back; joindre and resoudre build on it, and sous_dossier judges its
 * result. The internal helpers hand out views into the caller's text, so that text must outlive
 * them, while the public functions return strings of their own. The path rules do not run the
 * checks themselves: a caller that needs the bounds calls verifier_chemin or verifier_parties
 * first.
 */
#include "common/chemins.hpp"

#include "common/texte.hpp"

namespace pondhaven {
namespace {

// The path without its trailing slashes; a path of slashes only keeps one.
std::string_view sans_barres_finales(std::string_view chemin) {
    while (chemin.size() > 1 && chemin.back() == '/') chemin.remove_suffix(1);
    return chemin;
}

// The names of `chemin`, in order, empty ones and "." left out.
std::vector<std::string_view> noms(std::string_view chemin) {
    std::vector<std::string_view> liste;
    while (!chemin.empty()) {
        const auto barre = chemin.find('/');
        // Without a slash, barre is npos and substr takes the whole rest as the last name.
        const std::string_view nom = chemin.substr(0, barre);
        // ".." stays in the list, since only the caller's stack can tell whether there is a name
        // for it to cancel.
        if (!nom.empty() && nom != ".") liste.push_back(nom);
        if (barre == std::string_view::npos) break;
        chemin.remove_prefix(barre + 1);
    }
    return liste;
}

}  // namespace

Vide verifier_chemin(std::string_view chemin) {
    if (chemin.size() > kLongueurMaxChemin)
        return erreur("chemin trop long (plus de " + std::to_string(kLongueurMaxChemin) + " octets)");
    if (chemin.find('\0') != std::string_view::npos) return erreur("chemin avec un octet nul");
    if (!est_utf8_valide(chemin)) return erreur("chemin qui n'est pas de l'UTF-8 valide");
    return {};
}

Vide verifier_parties(const std::vector<std::string>& parties) {
    if (parties.size() > kPartiesMaxChemin)
        return erreur("trop de parties (plus de " + std::to_string(kPartiesMaxChemin) + ")");
    std::size_t total = 0;
    for (const auto& partie : parties) {
        PONDHAVEN_VERIFIER(verifier_chemin(partie));
        total += partie.size() + 1;
    }
    // Each part was counted with one slash, but n parts need only n - 1, hence the + 1: parts of
    // 2000 and 2095 bytes count 2001 + 2096 = 4097 and pass, as they join into 4096 bytes.
    if (total > kLongueurMaxChemin + 1)
        return erreur("chemin trop long (plus de " + std::to_string(kLongueurMaxChemin) + " octets)");
    return {};
}

std::string nom_de_base(std::string_view chemin, std::string_view suffixe) {
    chemin = sans_barres_finales(chemin);
    if (chemin == "/") return {};
    const auto barre = chemin.rfind('/');
    std::string_view nom = barre == std::string_view::npos ? chemin : chemin.substr(barre + 1);
    if (!suffixe.empty() && nom.size() > suffixe.size() && nom.ends_with(suffixe)) nom.remove_suffix(suffixe.size());
    return std::string(nom);
}

std::string dossier_parent(std::string_view chemin) {
    chemin = sans_barres_finales(chemin);
    const auto barre = chemin.rfind('/');
    if (barre == std::string_view::npos) return ".";
    // For "a//b" the cut leaves "a/", so the slashes are trimmed a second time; for "/a" it leaves
    // nothing, which stands for the root.
    const std::string_view parent = sans_barres_finales(chemin.substr(0, barre));
    return parent.empty() ? "/" : std::string(parent);
}

std::string extension(std::string_view chemin) {
    const std::string nom = nom_de_base(chemin);
    const auto debut = nom.find_first_not_of('.');
    if (debut == std::string::npos) return {};
    const auto point = nom.rfind('.');
    // In ".profile" debut is 1 and the last dot is at 0, so there is no extension; in "..a.b"
    // debut is 2 and the last dot is at 3, which gives ".b".
    if (point == std::string::npos || point < debut) return {};
    return nom.substr(point);
}

bool est_absolu(std::string_view chemin) { return !chemin.empty() && chemin.front() == '/'; }

std::string normaliser(std::string_view chemin) {
    const bool absolu = est_absolu(chemin);
    const bool barre_finale = chemin.size() > 1 && chemin.back() == '/';
    // Any ".." on the stack sits at its bottom, and only for a relative path: "a/../../b" pushes
    // a, pops it, keeps the second ".." and ends as "../b".
    std::vector<std::string_view> pile;
    for (const std::string_view nom : noms(chemin)) {
        if (nom != "..") {
            pile.push_back(nom);
        } else if (!pile.empty() && pile.back() != "..") {
            pile.pop_back();
        } else if (!absolu) {
            pile.push_back(nom);  // above the relative start: kept
        }
        // A ".." above the root is dropped: the root's parent is the root.
    }
    std::string sortie = absolu ? "/" : "";
    for (std::size_t i = 0; i < pile.size(); ++i) {
        if (i > 0) sortie += '/';
        sortie += pile[i];
    }
    // This comes before the trailing slash is put back, so "a/../" gives "." and not "./".
    if (sortie.empty()) return ".";
    if (barre_finale && sortie != "/") sortie += '/';
    return sortie;
}

std::string joindre(const std::vector<std::string>& parties) {
    std::string tout;
    for (const auto& partie : parties) {
        if (partie.empty()) continue;
        if (!tout.empty()) tout += '/';
        tout += partie;
    }
    // Doubled slashes between parts vanish here: "/a/" and "/b" are first "/a///b", then "/a/b". A
    // later absolute part does not restart the path, as it does in resoudre.
    return normaliser(tout);
}

std::string resoudre(const std::vector<std::string>& parties) {
    std::size_t debut = 0;
    for (std::size_t i = parties.size(); i-- > 0;) {
        if (est_absolu(parties[i])) {
            debut = i;
            break;
        }
    }
    // The leading "/" makes the result absolute even when no part is. For "a", "/b", "c" the parts
    // kept are "/", "/b", "c", and the result is "/b/c".
    std::vector<std::string> retenues{"/"};
    retenues.insert(retenues.end(), parties.begin() + static_cast<std::ptrdiff_t>(debut), parties.end());
    std::string sortie = normaliser(joindre(retenues));
    if (sortie.size() > 1 && sortie.back() == '/') sortie.pop_back();
    return sortie;
}

Resultat<std::string> sous_dossier(std::string_view base, std::string_view relatif) {
    if (est_absolu(relatif)) return erreur("chemin absolu refuse : " + std::string(relatif));
    const std::string propre = normaliser(relatif);
    // Testing for "../" with its slash lets a plain name such as "..a" through. Since the path is
    // already normalised, a ".." that climbs out can only be at its start.
    if (propre == ".." || propre.starts_with("../"))
        return erreur("chemin qui sort du dossier : " + std::string(relatif));
    // An empty `relatif` arrives here as "."; `base` is then returned exactly as given, not
    // normalised.
    if (propre == "." || propre == "./") return std::string(base);
    return joindre({std::string(base), propre});
}

}  // namespace pondhaven
