// Program names that the "Exec=" line of a desktop entry must give back as
// one argument, exactly: the characters that the key-file escapes, the
// field codes, the quoting rules or a shell give a meaning to, control
// characters, blanks at either end, options, non-ASCII text. None is empty
// or holds a "/", so each can name a file. The unit test of argument_exec
// reads them with a reader written after the format's rules, the service
// test with GLib's own.
#pragma once

#include <string>
#include <vector>

namespace pondhaven::test {

inline const std::vector<std::string>& noms_hostiles() {
    static const std::vector<std::string> noms = {
        "Pond Haven",
        "a\"b",
        "a'b",
        "a\\b",
        "a\\\\b",
        "a\\nb",
        "a\\sb",
        "\\",
        "a$HOME",
        "a$(id)",
        "a`id`",
        "a\tb",
        "a\rb",
        "a\nb",
        "\r",
        "\t",
        "\n",
        "fin\r",
        "fin\t",
        "fin ",
        " debut",
        "\tdebut",
        "\rdebut",
        "\fdebut",
        "\vdebut",
        "\x01"
        "debut",
        "a%ub",
        "%u",
        "%%",
        "a%",
        "%",
        "a%fb%Fc%kd",
        "a=b",
        "#debut",
        "a#b",
        "a;b",
        "a|b&c",
        "a*?[x]",
        "(x)",
        "~x",
        "<x>",
        "[Desktop Entry]",
        "\x01\x02\x1b\x1f\x7f",
        "a\x01"
        "b",
        "a\vb\fc",
        "-h",
        "--version",
        "\u00e9t\u00e9 \u4e2d",
        "a\"\\$`%\t\r\n' b",
        "\"\"",
        "''",
        "\\\"",
        "a\\\tb",
        "x\\\ny",
    };
    return noms;
}

}  // namespace pondhaven::test
