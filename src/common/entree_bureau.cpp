#include "common/entree_bureau.hpp"

#include "common/texte.hpp"

namespace pondhaven {
namespace {

// Reserved characters of the Exec key; control characters are quoted too.
bool a_citer(char c) {
    static constexpr std::string_view reserves = " \t\n\"'\\><~|&;$*?#()`";
    const auto octet = static_cast<unsigned char>(c);
    return octet < 0x20 || octet == 0x7F || reserves.find(c) != std::string_view::npos;
}

}  // namespace

bool exec_representable(std::string_view argument) {
    return est_utf8_valide(argument) && argument.find('\0') == std::string_view::npos;
}

std::string argument_exec(std::string_view argument) {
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

}  // namespace pondhaven
