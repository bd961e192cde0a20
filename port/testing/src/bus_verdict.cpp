/*
 * Turns the result recorded at global teardown into the exit code when the hook ends the process;
 * until then that code is 1.
 */
#include "port/testing/bus_verdict.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace port {
namespace testing {
namespace {

std::atomic<bool> &passed() {
    static std::atomic<bool> verdict{false};
    return verdict;
}

class Verdict : public ::testing::Environment {
public:
    void TearDown() override { passed() = ::testing::UnitTest::GetInstance()->Passed(); }
};

void endWithTheVerdict() {
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(passed() ? 0 : 1);
}

}  // namespace

bool endWithVerdictWhenBusGoes(TerminationHookSetter setHook) {
    ::testing::AddGlobalTestEnvironment(new Verdict);
    if (setHook) setHook(endWithTheVerdict);
    return true;
}

}  // namespace testing
}  // namespace port
