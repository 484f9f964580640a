// marquer_genre <executable> <kind>: writes the package kind ("deb", "rpm"
// or "appimage") into the mark of a built program, in place, as the last
// step of packaging it. The program then reports that kind to its update
// feed.
#include <iostream>

#include "maj/genre_paquet.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage : marquer_genre <executable> <deb|rpm|appimage>\n";
        return 2;
    }
    if (auto marque = pondhaven::marquer_genre(argv[1], argv[2]); !marque) {
        std::cerr << "marquer_genre : " << marque.erreur() << '\n';
        return 1;
    }
    return 0;
}
