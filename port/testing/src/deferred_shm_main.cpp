// The main of the tests that start the shared-memory service themselves:
// the client library connects at load unless told to wait for its first
// use, so the process runs itself again with that setting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
constexpr int kExecFailed = 127;
}  // namespace

int main(int argc, char **argv) {
    if (!getenv("SHMLIB_DISABLE_ONLOAD")) {
        setenv("SHMLIB_DISABLE_ONLOAD", "1", 1);
        execv("/proc/self/exe", argv);
        return kExecFailed;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
