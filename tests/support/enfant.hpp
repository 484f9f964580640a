// A child process of a kill test: it runs a piece of the shell's code and
// tells the test how far it got, one byte per step on a pipe, until the test
// kills it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace pondhaven::test {

struct Enfant {
    pid_t pid = -1;
    int tube = -1;  // the read end of the child's pipe
};

// Forks a child that runs `corps` with the write end of the pipe and exits
// with the status `corps` returns (3 when it throws); it never comes back
// into the test. A pid of -1 when the child could not start.
Enfant lancer_enfant(const std::function<int(int tube)>& corps);

// Reads the child's bytes until `attendu`; false when the pipe ends or
// `limite` passes first.
bool attendre_octet(const Enfant& enfant, char attendu, std::chrono::milliseconds limite);

// Waits for the child's end and closes its pipe; its wait status.
int attendre_fin(const Enfant& enfant);
// Kills the child with SIGKILL, then the same.
int tuer(const Enfant& enfant);

// Microseconds of the steady clock since `debut`.
long microsecondes_depuis(std::chrono::steady_clock::time_point debut);

}  // namespace pondhaven::test
