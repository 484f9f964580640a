// The configuration the unit tests build: the product's domain
// "pondhavn.fr" (or another one), an update key of 152 'A' and a Discord
// application id, whatever the build chose.
#pragma once

#include <string>

#include "config/configuration.hpp"

namespace pondhaven::test {

// The build settings of the tests' configuration, for `domaine`.
ReglagesConstruction reglages_essai(std::string domaine = "pondhavn.fr");

// The configuration built from reglages_essai(), built once.
const Configuration& configuration_essai();

}  // namespace pondhaven::test
