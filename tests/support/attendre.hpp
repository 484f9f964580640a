// Waiting in real time for another thread of a test to reach a state.
#pragma once

#include <functional>

namespace pondhaven::test {

// Polls `condition` every 200 µs until it holds (true) or 10 s of real time
// have passed (false).
bool attendre_que(const std::function<bool()>& condition);

}  // namespace pondhaven::test
