// Command-line arguments of a later launch and the deep links they carry.
// The input is the argument list, NUL-separated, program path first.
// Properties: a link is chosen only from a list of exactly two, it is the
// second argument unchanged, its scheme is "pondhavn" and it holds no space
// or control character; the second-instance path hands the page exactly
// that link and always shows the main window.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/lien_profond.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

void verifier_schema(std::string_view texte) {
    const auto schema = schema_rfc3986(texte);
    if (!schema) return;
    EXIGER(!schema->empty() && std::isalpha(static_cast<unsigned char>((*schema)[0])));
    EXIGER(texte.size() > schema->size() && texte[schema->size()] == ':');
    for (std::size_t i = 0; i < schema->size(); ++i) {
        const char c = (*schema)[i];
        EXIGER(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
               c == '-' || c == '.');
        EXIGER(std::tolower(static_cast<unsigned char>(texte[i])) == c);
    }
    for (const char c : texte) EXIGER(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view texte = fuzz::vue(donnees, taille);
    std::vector<std::string> arguments;
    for (const std::string_view a : fuzz::decouper(texte, std::string_view("\0", 1))) arguments.emplace_back(a);
    verifier_schema(texte);
    for (const auto& a : arguments) verifier_schema(a);

    const auto lien = lien_des_arguments(arguments);
    if (lien) {
        EXIGER(arguments.size() == 2 && *lien == arguments[1]);
        EXIGER(schema_rfc3986(*lien) == std::string(schema_liens));
    }

    // A link of the scheme is either accepted (valid UTF-8) or refused with
    // exactly one journal line; never both, never silently.
    std::vector<std::string> lignes;
    const Journal journal = [&lignes](const std::string& ligne) { lignes.push_back(ligne); };
    const auto refus = refus_lien_non_utf8(arguments);
    EXIGER(!(lien && refus));

    LienCourant courant;
    lien_au_demarrage(arguments, courant, journal);
    EXIGER(lignes.size() == (refus ? 1u : 0u));
    EXIGER(courant.lien() == lien);
    std::vector<Json> charges;
    int affichages = 0;
    const ActionsSecondeInstance actions{[&charges](std::string_view evenement, const Json& charge) {
                                             EXIGER(evenement == evenement_nouveau_lien);
                                             charges.push_back(charge);
                                         },
                                         [&affichages] { ++affichages; }};
    LienCourant second;
    sur_seconde_instance(arguments, &second, actions, journal);
    EXIGER(affichages == 1);
    EXIGER(charges.size() == (lien ? 1u : 0u));
    if (lien) {
        EXIGER(charges[0] == Json::array({*lien}));
        EXIGER(second.reponse_get_current() == Json::array({*lien}));
        // An accepted link is valid UTF-8: the strict serialiser takes it.
        (void)charges[0].dump();
    } else {
        EXIGER(second.reponse_get_current().is_null());
    }
    // Without the deep-link facility nothing is emitted, the window still shows.
    sur_seconde_instance(arguments, nullptr, actions, journal);
    EXIGER(affichages == 2);
    EXIGER(charges.size() == (lien ? 1u : 0u));
    return 0;
}
