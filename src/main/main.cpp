/*
 * Hands control to the run operation and returns its exit status.
 */
#include "lib/pondhaven.hpp"

int main() { return pondhaven::executer(); }
