// The page gate on any text: the external-link matcher, the navigation
// decision, the message check and the recognition of a replaced document's
// calls. Properties: the linear link matcher gives the configured pattern's
// own verdict on every short text; a navigation opened in the browser is an
// external link; no message passes the gate before a load committed, nor
// with another key; a message taken for a replaced document's holds its
// key and never passes the gate.
#include <cstdint>
#include <regex>
#include <string>

#include "config/configuration.hpp"
#include "core/passerelle.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

const Configuration& configuration() {
    static const Configuration c = *construire_configuration(reglages_de_construction());
    return c;
}

const std::regex& motif() {
    static const std::regex r(configuration().motif_liens_externes);
    return r;
}

// A view whose first document (key "jjj...") was replaced by a second ("kkk...").
const ClesDuCanal& cles_apres_un_rechargement() {
    static const ClesDuCanal cles = [] {
        ClesDuCanal c([lettre = 'j']() mutable { return std::string(kLongueurCle, lettre++); });
        for (int chargement = 0; chargement < 2; ++chargement) {
            c.preparer();
            c.valider();
        }
        return c;
    }();
    return cles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto parties = fuzz::decouper(fuzz::vue(donnees, taille), "\n--\n", 2);
    const std::string uri(parties[0]);
    const auto& c = configuration();

    const bool permis = lien_externe_permis(c, uri);
    // The regular-expression engine recurses per character: compare on
    // short texts only, where it stays within the stack.
    if (uri.size() <= 256) EXIGER_DETAIL(permis == std::regex_match(uri, motif()), uri);

    for (const auto cadre : {CadreNavigation::CadrePrincipal, CadreNavigation::SousCadre,
                             CadreNavigation::CadreNonPrecise, CadreNavigation::NouvelleFenetre}) {
        const auto decision = decider_navigation(uri, cadre, c);
        if (decision == DecisionNavigation::OuvrirDansNavigateur) EXIGER_DETAIL(permis, uri);
        if (cadre == CadreNavigation::NouvelleFenetre) EXIGER_DETAIL(decision != DecisionNavigation::Permise, uri);
    }

    const std::string_view message = parties.size() > 1 ? parties[1] : parties[0];
    const std::string cle(kLongueurCle, 'k');
    const std::string page = "pondhaven-app://localhost/index.html";
    (void)verifier_message(message, cle, page, "main", c);
    EXIGER(!verifier_message(message, cle, "", "main", c).ok());
    EXIGER(!verifier_message(message, std::string(kLongueurCle, 'j'), page, "main", c).ok() ||
           message.find(std::string(kLongueurCle, 'j')) != std::string_view::npos);
    const auto& cles = cles_apres_un_rechargement();
    if (cles.d_un_document_remplace(message)) {
        EXIGER(message.find(std::string(kLongueurCle, 'j')) != std::string_view::npos);
        EXIGER(!verifier_message(message, cles.attendue(), page, "main", c).ok());
    }
    return 0;
}
