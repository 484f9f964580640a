// Page preparation of one HTML page of a package, through both forms of the
// page table. Properties: both forms give the same page and hashes; the page
// is valid UTF-8; it gains only nonce attributes, so preparing it again
// changes nothing; there is at most one inline-script hash per "<script".
#include <cstdint>
#include <map>
#include <string>

#include "common/fournisseur_pages.hpp"
#include "common/texte.hpp"
#include "interface/pages.hpp"
#include "outils.hpp"

namespace {

std::size_t occurrences_sans_casse(std::string_view texte, std::string_view motif) {
    std::string bas(texte);
    for (char& c : bas)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t n = 0;
    for (std::size_t i = bas.find(motif); i != std::string::npos; i = bas.find(motif, i + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    using namespace pondhaven;
    const std::string_view page = fuzz::vue(donnees, taille);
    const std::string cle = "/index.html";

    TableFichiers fichiers{{cle, std::string(page)}, {"/app.js", std::string(page)}};
    const EmpreintesPreparees resultat = preparer_pages(fichiers);
    const std::string& preparee = fichiers.at(cle);

    TableVues vues{{cle, page}, {"/app.js", page}};
    std::map<std::string, std::string> gardees;
    const EmpreintesPreparees resultat_vues = preparer_pages(vues, gardees);
    EXIGER(vues.at(cle) == preparee);
    EXIGER(gardees.at(cle) == preparee);
    EXIGER(resultat_vues.empreintes_pages == resultat.empreintes_pages);
    EXIGER(resultat_vues.empreintes_scripts == resultat.empreintes_scripts);

    // Scripts are hashed as they are, pages are not hashed whole.
    EXIGER(fichiers.at("/app.js") == page);
    EXIGER(resultat.empreintes_scripts == std::vector<std::string>{texte_empreinte(page)});

    EXIGER(est_utf8_valide(preparee));
    const auto& empreintes = resultat.empreintes_pages.at(cle);
    EXIGER(empreintes.size() <= occurrences_sans_casse(preparee, "<script"));

    std::vector<std::string> encore;
    const std::string deux_fois = preparer_page(preparee, encore);
    EXIGER_DETAIL(deux_fois == preparee, deux_fois);
    EXIGER(encore == empreintes);
    return 0;
}
