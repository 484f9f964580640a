// A small program linked with the package-kind mark: it prints its own kind,
// so that the tests can mark a copy and read the kind back.
#include <iostream>

#include "maj/genre_paquet.hpp"

int main() {
    std::cout << pondhaven::genre_paquet() << '\n';
    return 0;
}
