/*
 * Supplies fixed build settings and one configuration made from them.
 */
#include "configuration_essai.hpp"

#include <utility>

namespace pondhaven::test {

ReglagesConstruction reglages_essai(std::string domaine) {
    return {std::move(domaine), std::string(152, 'A'), "1187345209817263104"};
}

const Configuration& configuration_essai() {
    // Built on the first call; later calls return the same object.
    static const Configuration configuration = construire_configuration(reglages_essai()).valeur();
    return configuration;
}

}  // namespace pondhaven::test
