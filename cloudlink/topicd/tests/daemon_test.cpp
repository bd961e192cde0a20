// Starts the daemon named by DAEMON as its own process and stops it.
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string daemonName() {
    std::string path = DAEMON;
    return path.substr(path.rfind('/') + 1);
}

class DaemonBase : public port::testing::PortRootTest {
protected:
    // Starts the daemon and waits for its "ready" line.
    pid_t start() {
        int out[2];
        if (pipe(out) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]), close(out[1]);
            execl(DAEMON, DAEMON, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buf[64];
        while (text.find("ready\n") == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        EXPECT_NE(text.find("ready\n"), std::string::npos) << daemonName() << " did not start";
        return pid;
    }
};

class DAEMON_SUITE : public DaemonBase {};

// Expands the suite name before the test macro pastes it.
#define DAEMON_TEST(suite, name) TEST_F(suite, name)

DAEMON_TEST(DAEMON_SUITE, StartsAndStopsCleanlyOnTermination) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(daemonName() + " signal " + std::to_string(sig));
        pid_t pid = start();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
