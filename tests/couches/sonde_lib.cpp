// Compiled with a rules library's include directories, this file must not
// find the composition root (see cmake/modules.cmake).
#include "lib/assemblage.hpp"
