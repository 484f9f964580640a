#include "core/options_ligne.hpp"

namespace pondhaven {

OptionLigne option_demandee(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") break;
        if (argument == "--version") return OptionLigne::version;
        if (argument == "--help") return OptionLigne::aide;
    }
    return OptionLigne::aucune;
}

std::string texte_version(std::string_view nom_produit, std::string_view version) {
    return std::string(nom_produit) + " " + std::string(version) + "\n";
}

std::string texte_aide(std::string_view nom_produit, bool automatisation) {
    std::string texte = "Usage : pondhaven [LIEN]\n";
    texte += std::string(nom_produit) + ", le client de bureau du tableau de bord de bots Discord.\n";
    texte +=
        "\n"
        "Sans argument, ouvre la fenetre du programme, ou ramene celle de la copie\n"
        "qui tourne deja. Un LIEN pondhavn://... est passe a la page.\n"
        "\n"
        "  --help       affiche cette aide et s'arrete\n"
        "  --version    affiche la version et s'arrete\n";
    if (automatisation) texte += "  --automation accepte le pilotage par WebDriver (build d'essai)\n";
    return texte;
}

}  // namespace pondhaven
