// The engine's start delay and ticks on a clock of the test's: a signal in
// the delay ends the run before any tick, and the ticks run the monitors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "MonitorEngine.h"
#include "ProcFixture.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

using namespace loadwatchd;

namespace {

class CountingMonitor : public Monitor {
public:
    explicit CountingMonitor(const MonitorSettings &s) { settings = s; }
    bool run(uint64_t, bool) override {
        ++runs;
        return true;
    }
    void report() override {}
    int runs = 0;
};

// Whether the pipe holds a signal, at once: the test's clock ends every
// wait that no signal ends, whatever its length.
int signalThere(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0);
}

TEST(MonitorEngineTest, ASignalEndsTheStartDelayOrATick) {
    struct Case {
        const char *name;
        size_t signalAtWait;  // the wait (1 the first) in which SIGTERM comes
        std::vector<long> waits;
        int runs;
    };
    const Case cases[] = {
        {"in the start delay", 1, {120, 1}, 0},
        {"in the second tick", 3, {120, 1, 1}, 1},
    };
    for (const Case &c : cases) {
        port::testing::TempRoot root{"lwe"};
        port::testing::LogCapture log;
        root.writeFile("/proc/uptime", "60.00 10.00\n");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        CountingMonitor monitor(loadwatchd::testing::settingsOf("CountingMonitor"));
        std::vector<long> waits;
        {
            MonitorEngine engine;
            engine.setSignalFd(fds[0]);
            engine.setTickIntervalSeconds(1);
            engine.addMonitor(&monitor);
            engine.setSignalWait([&](int fd, long seconds) {
                waits.push_back(seconds);
                if (waits.size() == c.signalAtWait) {
                    struct signalfd_siginfo info = {};
                    info.ssi_signo = SIGTERM;
                    EXPECT_EQ(write(fds[1], &info, sizeof(info)), static_cast<ssize_t>(sizeof(info)));
                }
                return signalThere(fd);
            });
            engine.run();
        }
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(c.waits, waits) << c.name;
        EXPECT_EQ(c.runs, monitor.runs) << c.name;
        EXPECT_TRUE(log.contains("Need to wait for wait time=120")) << c.name;
        EXPECT_TRUE(log.contains("Received signal 15")) << c.name << log.dump();
    }
}

}  // namespace
