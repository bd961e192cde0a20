// For test programs whose process-wide IPC transport outlives the test's
// private bus: when the bus goes at the end, the IPC thread ends the
// process with the tests' verdict instead of the IPC library's abort. The
// verdict is taken before the bus goes (by an environment registered after
// the bus's, so torn down first): by the time the IPC thread hears of the
// bus, the test framework may already be gone.
#ifndef AUDIO_TESTS_BUS_VERDICT_H
#define AUDIO_TESTS_BUS_VERDICT_H

#include "mipc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace busverdict {

inline std::atomic<bool> &passed() {
    static std::atomic<bool> verdict{false};
    return verdict;
}

class Verdict : public ::testing::Environment {
public:
    void TearDown() override { passed() = ::testing::UnitTest::GetInstance()->Passed(); }
};

inline void endWithTheVerdict() {
    std::fflush(nullptr);
    ::_exit(passed() ? 0 : 1);
}

// Call once, after the bus's environment was added.
inline bool install() {
    ::testing::AddGlobalTestEnvironment(new Verdict);
    MipcSetTerminationHandler(endWithTheVerdict);
    return true;
}

}  // namespace busverdict

#endif
