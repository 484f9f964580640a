// "Exec=" arguments: whatever the path holds, a reader that follows the
// desktop-entry rules step by step (key-file escapes, then field codes, then
// the quoting) gets back exactly one argument, the path itself. The same
// names (test::noms_hostiles) go through GLib's own reader in
// tests/services/test_entree_bureau.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/entree_bureau.hpp"
#include "noms_hostiles.hpp"

namespace pondhaven {
namespace {

// The key file's string escapes are undone by the shell's own reader
// (defaire_echappements); the rest of this reader is the test's own, stricter
// than the shell's, so that a writer's slip cannot hide behind a lenient read.

// Field codes: "%%" is a literal "%"; any other code would be expanded, so
// an argument holding one did not come back as written.
std::optional<std::string> developper_codes(std::string_view texte) {
    std::string sortie;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (texte[i] != '%') {
            sortie.push_back(texte[i]);
            continue;
        }
        if (i + 1 == texte.size() || texte[i + 1] != '%') return std::nullopt;
        sortie.push_back('%');
        ++i;
    }
    return sortie;
}

bool reserve(char c) { return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos; }

// Splits into arguments: a quoted argument takes "\"", "\`", "\$" and "\\"
// as escapes and nothing else; an unquoted one may hold no reserved
// character. nullopt when the text breaks those rules.
std::optional<std::vector<std::string>> decouper(std::string_view texte) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < texte.size()) {
        if (texte[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (texte[i] == '"') {
            for (++i;; ++i) {
                if (i == texte.size()) return std::nullopt;
                if (texte[i] == '"') break;
                if (texte[i] == '\\') {
                    if (i + 1 == texte.size()) return std::nullopt;
                    const char suivant = texte[i + 1];
                    if (suivant != '"' && suivant != '`' && suivant != '$' && suivant != '\\') return std::nullopt;
                    ++i;
                } else if (texte[i] == '"' || texte[i] == '`' || texte[i] == '$') {
                    return std::nullopt;
                }
                argument.push_back(texte[i]);
            }
            ++i;
            if (i < texte.size() && texte[i] != ' ') return std::nullopt;
        } else {
            for (; i < texte.size() && texte[i] != ' '; ++i) {
                const auto octet = static_cast<unsigned char>(texte[i]);
                if (reserve(texte[i]) || octet < 0x20 || octet == 0x7F) return std::nullopt;
                argument.push_back(texte[i]);
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::optional<std::vector<std::string>> relire(std::string_view valeur) {
    const auto sans_echappements = defaire_echappements(valeur);
    if (!sans_echappements) return std::nullopt;
    const auto developpe = developper_codes(*sans_echappements);
    if (!developpe) return std::nullopt;
    return decouper(*developpe);
}

TEST(ArgumentExec, EveryHostileArgumentComesBackAloneAndWhole) {
    // The names the service test launches, and paths and texts that only
    // an argument (never a file's name) can be.
    std::vector<std::string> hostiles = test::noms_hostiles();
    hostiles.insert(hostiles.end(), {"", "/usr/bin/pondhaven", "/tmp/x\nExec=/bin/evil"});
    for (const auto& argument : hostiles) {
        ASSERT_TRUE(exec_representable(argument)) << argument;
        const std::string valeur = argument_exec(argument);
        // The value stays on its line of the key file.
        EXPECT_EQ(valeur.find_first_of("\n\r"), std::string::npos) << argument;
        const auto relu = relire(valeur);
        ASSERT_TRUE(relu.has_value()) << argument << " -> " << valeur << " breaks the format";
        EXPECT_EQ(*relu, std::vector<std::string>{argument}) << argument << " -> " << valeur;
        // Followed by the launcher's own field code, it is still one argument.
        const auto avec_code = defaire_echappements(valeur + " %u");
        ASSERT_TRUE(avec_code.has_value());
        EXPECT_NE(avec_code->find(" %u"), std::string::npos);
    }
}

TEST(ProgrammeExec, TheProgramOfAWrittenExecComesBackWholeAndABrokenOneIsNone) {
    std::vector<std::string> programmes = test::noms_hostiles();
    programmes.push_back("/usr/bin/pondhaven");
    for (const auto& programme : programmes)
        EXPECT_EQ(programme_exec(argument_exec(programme) + " %u"), programme) << argument_exec(programme);
    struct Cas {
        const char* exec;
        std::optional<std::string> programme;
    };
    const Cas cas[] = {
        {"pondhaven %u", "pondhaven"},
        {"  /opt/p/pondhaven", "/opt/p/pondhaven"},
        {"env A=1 pondhaven %u", "env"},
        {"\"/opt/un dossier/p\" %u", "/opt/un dossier/p"},
        // The key file's escapes are undone before the line is split.
        {"/opt/a\\sb %u", "/opt/a"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\"/opt/sans fin", std::nullopt},
        {"/opt/p\\q", std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(programme_exec(c.exec), c.programme) << c.exec;
}

TEST(ValeurEntree, OnlyTheDesktopEntryGroupsKeyIsRead) {
    const std::string contenu =
        "# Exec=/commentaire\n"
        "[Desktop Action nouvelle]\nExec=/action\n"
        "[Desktop Entry]\nName[fr]=Etang\nName = Pondhaven \nMimeType=x-scheme-handler/pondhavn;text/plain;;\n"
        "Exec=/premier %u\nExec=/second\n"
        "[Autre]\nTerminal=true\n";
    EXPECT_EQ(valeur_entree(contenu, "Exec"), "/premier %u");
    EXPECT_EQ(valeur_entree(contenu, "Name"), "Pondhaven");
    EXPECT_EQ(valeur_entree(contenu, "Terminal"), std::nullopt);
    EXPECT_EQ(valeur_entree(contenu, "Icon"), std::nullopt);
    EXPECT_EQ(elements_liste(*valeur_entree(contenu, "MimeType")),
              (std::vector<std::string>{"x-scheme-handler/pondhavn", "text/plain"}));
}

TEST(ArgumentExec, OnlyUtf8WithoutNulCanBeWritten) {
    struct Cas {
        std::string argument;
        bool representable;
    };
    const Cas cas[] = {
        {"/opt/p", true},     {"/opt/\u00e9", true},        {"/opt/\xff", false},
        {"/opt/\xc3", false}, {"/opt/\xed\xa0\x80", false}, {std::string("/opt/a\0b", 8), false},
    };
    for (const auto& c : cas) EXPECT_EQ(exec_representable(c.argument), c.representable) << c.argument;
}

}  // namespace
}  // namespace pondhaven
