/*
 * Tests a condition on the calling thread before checking the deadline, so one that already holds
 * returns true without any sleep.
 */
#include "attendre.hpp"

#include <chrono>
#include <thread>

namespace pondhaven::test {

bool attendre_que(const std::function<bool()>& condition) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace pondhaven::test
