// Bounded waits for tests. Every limit goes through `scaled`, so a slow or
// loaded machine can stretch all of them at once with UJO_TEST_TIME_SCALE
// (a factor, default 1) instead of each test guessing its own margin.
#ifndef PORT_TESTING_EVENTUALLY_H
#define PORT_TESTING_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace port {
namespace testing {

// The factor of UJO_TEST_TIME_SCALE (1 when unset or not a positive number).
double timeScale();

// `limit` stretched by the time scale.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

constexpr std::chrono::milliseconds kDefaultWait{3000};

// Whether `condition` holds within `limit` (scaled), asked every `poll`.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = kDefaultWait,
                std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(poll);
    }
    return condition();
}

}  // namespace testing
}  // namespace port

#endif
