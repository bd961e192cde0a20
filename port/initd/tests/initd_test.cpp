#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::eventually;
using port::testing::Process;

std::string property(const std::string &name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name.c_str(), value, "");
    return value;
}

class InitdTest : public port::testing::PortRootTest {
protected:
    // A service script that appends its pid to "<name>.pids" and then runs
    // `rest` (a shell line).
    void service(const std::string &name, const std::string &rest) {
        std::ofstream(root_ + "/" + name + ".sh") << "echo $$ >> " << root_ << "/" << name << ".pids\n" << rest << "\n";
    }
    std::vector<int> pids(const std::string &name) {
        std::ifstream in(root_ + "/" + name + ".pids");
        std::vector<int> out;
        for (int pid; in >> pid;) out.push_back(pid);
        return out;
    }
    static bool alive(int pid) { return kill(pid, 0) == 0; }
    std::unique_ptr<Process> initd_;
    // Starts initd on `table`; it is ended as it is meant to be, by
    // SIGTERM, when the test ends. Killed, it would leave its services
    // running, and one still starting would write into the root after the
    // test removed it.
    Process *start(const std::string &table) {
        std::ofstream(root_ + "/services") << table;
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_ + "/initd.err";
        initd_ = std::make_unique<Process>(
            std::vector<std::string>{UJO_INITD, "--restart-delay-ms", "10", "--stop-grace-ms", "200", root_ + "/services"}, options);
        EXPECT_EQ(initd_->waitLine("ready"), "ready");
        return initd_.get();
    }
    void TearDown() override {
        if (initd_) initd_->kill(SIGTERM);
        initd_.reset();
        PortRootTest::TearDown();
    }
    std::string line(const std::string &name, const std::string &options) {
        return name + " " + options + " /bin/sh {/" + name + ".sh}\n";
    }
};

TEST_F(InitdTest, StartsStopsAndRestartsServicesOnControlProperties) {
    service("boot", "exec sleep 1000");
    service("supplicant", "exec sleep 1000");
    start(line("boot", "start") + line("supplicant", "oneshot"));
    EXPECT_EQ(property("init.svc.boot"), "running");
    EXPECT_EQ(property("init.svc.supplicant"), "stopped");
    ASSERT_TRUE(eventually([&] { return pids("boot").size() == 1; }));

    ASSERT_EQ(property_set("ctl.start", "supplicant"), 0);
    ASSERT_TRUE(eventually([&] { return property("init.svc.supplicant") == "running" && pids("supplicant").size() == 1; }));
    const int first = pids("supplicant")[0];

    ASSERT_EQ(property_set("ctl.restart", "supplicant"), 0);
    // The new process may write its pid before initd has told it running.
    ASSERT_TRUE(eventually([&] { return pids("supplicant").size() == 2 && property("init.svc.supplicant") == "running"; }));
    EXPECT_TRUE(eventually([&] { return !alive(first); }));

    ASSERT_EQ(property_set("ctl.stop", "supplicant"), 0);
    ASSERT_TRUE(eventually([&] { return property("init.svc.supplicant") == "stopped"; }));
    EXPECT_FALSE(alive(pids("supplicant")[1]));
    EXPECT_TRUE(alive(pids("boot")[0]));
    EXPECT_EQ(pids("supplicant").size(), 2u);
}

TEST_F(InitdTest, AServiceThatEndsIsStartedAgainUnlessOneshotOrStopped) {
    // Ends at once each time, with 0 or killed.
    service("host", "exit 0");
    service("killed", "kill -9 $$");
    service("once", "exit 3");
    start(line("host", "start") + line("killed", "start") + line("once", "start,oneshot"));
    EXPECT_TRUE(eventually([&] { return pids("host").size() >= 3 && pids("killed").size() >= 3; }));
    ASSERT_TRUE(eventually([&] { return property("init.svc.once") == "stopped"; }));
    EXPECT_EQ(pids("once").size(), 1u);
    ASSERT_EQ(property_set("ctl.stop", "host"), 0);
    ASSERT_TRUE(eventually([&] { return property("init.svc.host") == "stopped"; }));
    const size_t runs = pids("host").size();
    // A later start is taken and the service stays wanted again.
    ASSERT_EQ(property_set("ctl.start", "host"), 0);
    EXPECT_TRUE(eventually([&] { return pids("host").size() >= runs + 2; }));
}

TEST_F(InitdTest, UnknownNamesAreLoggedAndServingGoesOn) {
    service("svc", "exec sleep 1000");
    start(line("svc", "-"));
    ASSERT_EQ(property_set("ctl.start", "nosuch"), 0);
    ASSERT_EQ(property_set("ctl.start", "svc"), 0);
    EXPECT_TRUE(eventually([&] { return property("init.svc.svc") == "running"; }));
}

TEST_F(InitdTest, EndsItsServicesOnTerm) {
    // The service ignores SIGTERM, so it ends only by the kill after the grace.
    service("stubborn", "trap '' TERM; while :; do sleep 0.05; done");
    service("child", "sleep 1000 & echo $! >> " + root_ + "/child.pids; wait");
    auto initd = start(line("stubborn", "start") + line("child", "start"));
    ASSERT_TRUE(eventually([&] { return pids("stubborn").size() == 1 && pids("child").size() == 2; }));
    int status = initd->kill(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(alive(pids("stubborn")[0]));
    // The service's own children go with its process group.
    EXPECT_TRUE(eventually([&] { return !alive(pids("child")[1]); }));
}

TEST_F(InitdTest, ABadTableIsRefused) {
    std::ofstream(root_ + "/services") << "svc start\n";
    Process initd({UJO_INITD, root_ + "/services"}, Process::Options{{}, {}, Process::Options::Stderr::ToOutput, ""});
    std::string out;
    ASSERT_TRUE(initd.readLine(out));
    EXPECT_NE(out.find("line 1: no program"), std::string::npos) << out;
    int status = initd.wait(std::chrono::milliseconds(5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
