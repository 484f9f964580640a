// Compiled with a rules library's include directories, this file must not
// find the platform layer (see cmake/modules.cmake).
#include "platform/application.hpp"
