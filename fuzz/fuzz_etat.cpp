// The interface state file "etat.json", parsed from any text. Property: a
// record that is read writes back to a text that reads to the same record.
#include <algorithm>
#include <cstdint>

#include "interface/etat.hpp"
#include "outils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    using namespace pondhaven;
    const auto etat = analyser_etat(fuzz::vue(donnees, taille));
    if (!etat) return 0;
    const std::string texte = texte_etat(*etat);
    const auto relu = analyser_etat(texte);
    EXIGER_DETAIL(relu.has_value(), texte);
    EXIGER_DETAIL(*relu == *etat, texte);
    // refuser() adds the version once however often it is called, and
    // clears it from the trial and the confirmed version.
    Etat refuse = *etat;
    const std::string version = etat->essai ? etat->essai->version : etat->confirmee.value_or("1.0.0");
    const auto avant = std::count(etat->refusees.begin(), etat->refusees.end(), version);
    refuser(refuse, version);
    refuser(refuse, version);
    EXIGER(std::count(refuse.refusees.begin(), refuse.refusees.end(), version) == std::max<std::ptrdiff_t>(avant, 1));
    EXIGER(!refuse.essai || refuse.essai->version != version);
    EXIGER(refuse.confirmee != version);
    EXIGER(analyser_etat(texte_etat(refuse)) == refuse);
    return 0;
}
