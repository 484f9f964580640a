/*
 * Converts between program paths and the text of desktop entry files, in both directions. For
 * writing, an argument is quoted first and then escaped for the key file; the reading side undoes
 * these layers in the opposite order. To find the program of an existing entry, the raw value
 * looked up in the file's text goes to the Exec parser, which undoes the escapes itself, so
 * undoing them beforehand would strip backslashes twice. The functions share no state and report
 * unusable input through an empty optional.
 */
#include "common/entree_bureau.hpp"

#include "common/texte.hpp"

namespace pondhaven {
namespace {

// Reserved characters of the Exec key; control characters are quoted too.
bool a_citer(char c) {
    static constexpr std::string_view reserves = " \t\n\"'\\><~|&;$*?#()`";
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the "< 0x20"
    // test; the cast keeps accented letters from forcing quotes.
    const auto octet = static_cast<unsigned char>(c);
    return octet < 0x20 || octet == 0x7F || reserves.find(c) != std::string_view::npos;
}

}  // namespace

bool exec_representable(std::string_view argument) {
    return est_utf8_valide(argument) && argument.find('\0') == std::string_view::npos;
}

// Does not check exec_representable itself. Example: a$b is first quoted as "a\$b", then its
// backslash is doubled, giving "a\\$b"; programme_exec turns that back into a$b.
std::string argument_exec(std::string_view argument) {
    // Without quotes an empty argument would leave no trace on the line.
    bool citer = argument.empty();
    for (const char c : argument) citer = citer || a_citer(c);

    // Inside double quotes, '"', '`', '$' and '\' take a backslash.
    std::string cite;
    if (citer) cite.push_back('"');
    for (const char c : argument) {
        if (citer && (c == '"' || c == '`' || c == '$' || c == '\\')) cite.push_back('\\');
        cite.push_back(c);
    }
    if (citer) cite.push_back('"');

    // Then the string escapes of the key file, applied to the whole value
    // before the quoting is read, and "%" doubled so that it is no field code.
    std::string valeur;
    // Works on a separate output in one pass, so the backslashes added here are not escaped again.
    // A backslash in the argument ends up as four: two from the quoting, each doubled here.
    for (const char c : cite) {
        switch (c) {
            case '\\':
                valeur += "\\\\";
                break;
            case '\n':
                valeur += "\\n";
                break;
            case '\t':
                valeur += "\\t";
                break;
            case '\r':
                valeur += "\\r";
                break;
            case '%':
                valeur += "%%";
                break;
            default:
                valeur.push_back(c);
        }
    }
    return valeur;
}

std::optional<std::string> defaire_echappements(std::string_view valeur) {
    std::string sortie;
    for (std::size_t i = 0; i < valeur.size(); ++i) {
        if (valeur[i] != '\\') {
            sortie.push_back(valeur[i]);
            continue;
        }
        if (++i == valeur.size()) return std::nullopt;
        switch (valeur[i]) {
            case 's':
                sortie.push_back(' ');
                break;
            case 'n':
                sortie.push_back('\n');
                break;
            case 't':
                sortie.push_back('\t');
                break;
            case 'r':
                sortie.push_back('\r');
                break;
            case '\\':
                sortie.push_back('\\');
                break;
            default:
                return std::nullopt;
        }
    }
    return sortie;
}

std::optional<std::string> valeur_entree(std::string_view contenu, std::string_view cle) {
    bool dans_le_groupe = false;
    while (!contenu.empty()) {
        const auto fin = contenu.find('\n');
        std::string_view ligne = contenu.substr(0, fin);
        // Without a final line feed, the rest becomes empty and the loop ends after this line.
        contenu = fin == std::string_view::npos ? std::string_view() : contenu.substr(fin + 1);
        ligne = sans_blancs(ligne);
        if (ligne.empty() || ligne.front() == '#') continue;
        if (ligne.front() == '[') {
            // Any other group header switches matching off, so a same-named key in an action group
            // is not taken.
            dans_le_groupe = ligne == "[Desktop Entry]";
            continue;
        }
        if (!dans_le_groupe) continue;
        const auto egal = ligne.find('=');
        // Only the first "=" separates, so a value may contain more of them. A key with nothing
        // after it yields an empty string, not nullopt.
        if (egal == std::string_view::npos || sans_blancs(ligne.substr(0, egal)) != cle) continue;
        return std::string(sans_blancs(ligne.substr(egal + 1)));
    }
    return std::nullopt;
}

std::vector<std::string> elements_liste(std::string_view valeur) {
    std::vector<std::string> elements;
    while (!valeur.empty()) {
        const auto fin = valeur.find(';');
        const auto element = sans_blancs(valeur.substr(0, fin));
        if (!element.empty()) elements.emplace_back(element);
        // The last item needs no closing ";": "a;;b" gives a and b.
        if (fin == std::string_view::npos) break;
        valeur.remove_prefix(fin + 1);
    }
    return elements;
}

std::optional<std::string> programme_exec(std::string_view valeur) {
    const auto texte = defaire_echappements(valeur);
    if (!texte) return std::nullopt;
    std::size_t i = 0;
    while (i < texte->size() && ((*texte)[i] == ' ' || (*texte)[i] == '\t')) ++i;
    if (i == texte->size()) return std::nullopt;
    std::string programme;
    if ((*texte)[i] == '"') {
        // The loop leaves normally only at a closing quote; whatever follows that quote is
        // ignored.
        for (++i;; ++i) {
            if (i == texte->size()) return std::nullopt;
            const char c = (*texte)[i];
            if (c == '"') break;
            if (c == '\\' && i + 1 < texte->size()) {
                const char suivant = (*texte)[i + 1];
                // Before any other character the backslash stays as a literal one.
                if (suivant == '"' || suivant == '`' || suivant == '$' || suivant == '\\') ++i;
            }
            programme.push_back((*texte)[i]);
        }
    } else {
        for (; i < texte->size() && (*texte)[i] != ' ' && (*texte)[i] != '\t'; ++i) programme.push_back((*texte)[i]);
    }
    // Field codes: "%%" is a literal "%".
    std::string sortie;
    for (std::size_t j = 0; j < programme.size(); ++j) {
        sortie.push_back(programme[j]);
        // Skips the second "%" of a pair, so "%%%" gives "%%"; a single "%" and the letter after
        // it are kept as they are.
        if (programme[j] == '%' && j + 1 < programme.size() && programme[j + 1] == '%') ++j;
    }
    // A quoted empty argument also ends here, since it names no program.
    if (sortie.empty()) return std::nullopt;
    return sortie;
}

}  // namespace pondhaven
