// Each cloud link daemon as its own process: it reports "ready" and stops
// cleanly on SIGTERM and on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::Process;

std::string nameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

class CloudLinkDaemon : public port::testing::PortRootTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(CloudLinkDaemon, StartsAndStopsCleanlyOnTermination) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nameOf(GetParam()) + " signal " + std::to_string(sig));
        Process daemon({GetParam()});
        ASSERT_TRUE(daemon.running());
        ASSERT_EQ(daemon.waitLine("ready", std::chrono::milliseconds(10000)), "ready")
            << nameOf(GetParam()) << " did not start";
        const int status = daemon.kill(sig);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Daemons, CloudLinkDaemon, ::testing::Values(TOPICD, STREAMPROXYD),
                         [](const ::testing::TestParamInfo<const char *> &info) { return nameOf(info.param); });

}  // namespace
