// Launchers and defaults read from the user's and the system's data folders
// (any process of the user may have written them): a key's value, a list
// value and the program an "Exec=" line starts. The input is an entry's
// text. Properties: a value is a piece of the text on one line; list items
// are never empty and hold no ";"; the program read from an Exec= line that
// the shell itself writes for a program is that program.
#include <cstdint>
#include <string>

#include "common/entree_bureau.hpp"
#include "outils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    using namespace pondhaven;
    const std::string_view texte = fuzz::vue(donnees, taille);
    for (const char* cle : {"Exec", "MimeType", "Type"}) {
        const auto valeur = valeur_entree(texte, cle);
        if (!valeur) continue;
        EXIGER(valeur->find('\n') == std::string::npos);
        EXIGER(texte.find(*valeur) != std::string_view::npos);
        for (const auto& element : elements_liste(*valeur)) {
            EXIGER(!element.empty());
            EXIGER(element.find(';') == std::string::npos);
        }
        (void)programme_exec(*valeur);
    }
    // The same bytes as a program path: written on an Exec= line the way the
    // launcher and the autostart entry are, they read back as themselves.
    const std::string programme(texte);
    if (!programme.empty() && exec_representable(programme)) {
        const auto relu = programme_exec(argument_exec(programme) + " %u");
        EXIGER(relu && *relu == programme);
    }
    (void)programme_exec(texte);
    return 0;
}
