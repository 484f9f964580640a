// The interface package unpacker on raw bytes, as a download delivers them
// once the signature has been checked (a signed package is still only as
// trustworthy as its producer).
#include <cstdint>

#include "paquet_valide.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    using namespace pondhaven;
    auto paquet = deplier_paquet(fuzz::vue(donnees, taille));
    if (!paquet) {
        EXIGER(!paquet.erreur().empty());
        return 0;
    }
    fuzz::verifier_paquet(*paquet);
    return 0;
}
