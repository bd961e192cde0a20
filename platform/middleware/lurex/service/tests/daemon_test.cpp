// lurexd and the power host as processes of their own, asked by lurexq.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "glowctl_process.h"
#include "mipc.h"
#include "port/testbus.h"
#include "ujo_qzp_provision.h"
#include "ujohal_kv_storage.h"

using port::testing::eventually;

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

extern char **environ;

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Lurexd, AnalysisAndRebootOverServiceFourteen) {
    port::testing::TempRoot root("lrd");
    root.makeDir("/dev/vipc");
    root.writeFile("/devinfo.json", R"({"9":"build-42","0":"OS 7","10":"SER1"})");
    const std::string lib = root.makeDir("/system/lib");
    ASSERT_EQ(symlink(POWER_CONFIG, (lib + "/libujo_power_config.so").c_str()), 0);
    port::testing::Child host([] {
        execl(POWER_HOST, "power_host", "--library", POWER_CORE, static_cast<char *>(nullptr));
        return 127;
    });
    port::testing::Child daemon([] {
        execl(LUREXD, "lurexd", static_cast<char *>(nullptr));
        return 127;
    });
    lurextest::Glowctl led(root);
    ASSERT_TRUE(led.started()) << led.log();
    ASSERT_TRUE(led.show("a", "a"));
    ASSERT_TRUE(eventually([&] {
        return access(root.at("/dev/vipc/14/ss").c_str(), F_OK) == 0 && readFile(root.at("/data/pwrhal/calls")) == "init\n";
    }));
    const auto analysis = port::testing::runProgram(LUREXQ, {"analyze", "2"});
    EXPECT_EQ(analysis.code, 0);
    EXPECT_EQ(analysis.output,
              "SystemInfoAnalyzer SYSTEM_INFO INFO\nSoftwareUpdateAnalyzer SOFTWARE_UP_TO_DATE INFO\n"
              "LedPatternAnalyzer DEVICE_STATE_LED_PATTERN INFO\nend LedPatternAnalyzer\n");
    const auto reboot = port::testing::runProgram(LUREXQ, {"action", "0"});
    EXPECT_EQ(reboot.output, "status 0 4 Reboot invoked\n");
    ASSERT_TRUE(eventually([&] { return readFile(root.at("/data/pwrhal/calls")) == "init\nreboot 0 Remote reboot\n"; }));
    kill(daemon.pid(), SIGTERM);
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.wait(), 0);
    daemon.wait();
}

// A cloud command published by ujomsg reaches the running daemon, whose
// upload lands in the outbox.
TEST(Lurexd, CloudCommandAnsweredThroughTheOutbox) {
    port::testing::TempRoot root("lrk");
    root.makeDir("/dev/vipc");
    root.writeFile("/devinfo.json", R"({"9":"build-42","0":"OS 7","10":"SER9","11":"TYPE1"})");
    port::testing::Child daemon([] {
        execl(LUREXD, "lurexd", static_cast<char *>(nullptr));
        return 127;
    });
    lurextest::Glowctl led(root);
    ASSERT_TRUE(led.started()) << led.log();
    const std::string command = R"({"requestId":"e2e","command":"ANALYZE","args":{"resources":["SystemInfo"]}})";
    ASSERT_TRUE(eventually([&] {
        return port::testing::runProgram(UJOMSG, {"inject", "lurex/command/jp/gamma", command}).code == 0;
    }));
    const std::string outbox = root.at("/messaging/outbox.jsonl");
    ASSERT_TRUE(eventually([&] { return access(outbox.c_str(), F_OK) == 0; }));
    const auto document = port::testing::runProgram(
        "/bin/sh", {"-c", "jq -r .data " + outbox +
                              " | xxd -r -p | zcat | jq -c '[.requestId,.dsn,.deviceTypeId,(.inferenceResults|keys)]'"});
    EXPECT_EQ(document.output, "[\"e2e\",\"SER9\",\"TYPE1\",[\"LedPatternAnalyzer\",\"SoftwareUpdateAnalyzer\",\"SystemInfoAnalyzer\"]]\n");
    kill(daemon.pid(), SIGTERM);
    daemon.wait();
}

// Moves the daemon's virtual clock on; returns once what fell due has run.
void advanceClock(const std::string &control, uint64_t ms) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, control.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    const std::string line = "advance " + std::to_string(ms) + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
    char reply[4] = {};
    ASSERT_EQ(read(fd, reply, 3), 3);
    close(fd);
    EXPECT_STREQ(reply, "ok\n");
}

std::string sh(const std::string &command) { return port::testing::runProgram("/bin/sh", {"-c", command}).output; }

// The daily proactive run on the daemon's virtual clock: its first run
// within a day of the start, then one a day, each uploaded on the
// preferred marketplace's proactive topic with every analyzer but the
// on-demand LED one and the speech-service one.
TEST(Lurexd, DailyProactiveRunUploadedOnVirtualTime) {
    port::testing::TempRoot root("lrp");
    root.makeDir("/dev/vipc");
    root.writeFile("/devinfo.json", R"({"9":"build-42","0":"OS 7","10":"SER7","11":"TYPE1"})");
    ASSERT_EQ(ujoQzpProvision_setRegistered("acct-7", "JP"), 0);
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.preferred_marketplace", "MPJP2", 5), 0);
    port::testing::Child daemon([] {
        setenv("UJO_OSAL_VIRTUAL_TIME", "1", 1);
        setenv("LUREX_MARKETPLACES", "MPNA1:NA,MPJP2:JP", 1);
        execl(LUREXD, "lurexd", static_cast<char *>(nullptr));
        return 127;
    });
    const std::string control = root.at("/run/lurexd.ctl");
    ASSERT_TRUE(eventually([&] {
        return access(root.at("/dev/vipc/14/ss").c_str(), F_OK) == 0 && access(control.c_str(), F_OK) == 0;
    }));
    // The run is scheduled at the module's start: an analysis answered
    // comes after it.
    ASSERT_TRUE(eventually([&] { return port::testing::runProgram(LUREXQ, {"analyze", "4"}).code == 0; }));
    const std::string outbox = root.at("/messaging/outbox.jsonl");
    const auto uploads = [&] { return sh("cat " + outbox + " 2>/dev/null | wc -l"); };
    advanceClock(control, 86400000);
    ASSERT_TRUE(eventually([&] { return uploads() == "1\n"; })) << uploads();
    EXPECT_EQ(sh("jq -r .topic " + outbox), "lurex/proactive/jp/prod\n");
    const std::string document = "sed -n 1p " + outbox + " | jq -r .data | xxd -r -p | zcat | jq -c ";
    EXPECT_EQ(sh(document + "'[.triggerType, .dsn, .directedId, (.requestId | test(\"^SER7_[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}.000Z$\"))]'"),
              "[\"EVENT\",\"SER7\",\"acct-7\",true]\n");
    EXPECT_EQ(sh(document + "'.inferenceResults | keys'"),
              "[\"CaptivePortalAnalyzer\",\"ConnectionStatusAnalyzer\",\"ConnectivityAnalyzer\","
              "\"CorvaneReachabilityAnalyzer\","
              "\"SoftwareUpdateAnalyzer\",\"SystemInfoAnalyzer\",\"WifiDiagsAnalyzer\",\"WifiLatencyAnalyzer\","
              "\"WifiPacketLossAnalyzer\",\"WifiSignalStrengthAnalyzer\"]\n");
    EXPECT_EQ(sh(document + "'.supportedResources | keys'"), "[\"Network\",\"SystemInfo\"]\n");
    advanceClock(control, 86400000);
    ASSERT_TRUE(eventually([&] { return uploads() == "2\n"; })) << uploads();
    EXPECT_EQ(sh("sed -n 2p " + outbox + " | jq -r .topic"), "lurex/proactive/jp/prod\n");
    kill(daemon.pid(), SIGTERM);
    daemon.wait();
}

// The voice client on the bus, a process of its own: its status events
// reach the running daemon, whose network analysis then reports the link
// to its cloud intermittent, and reachable at the next analysis.
TEST(Lurexd, CloudReachabilityFromTheVoiceClientOnTheBus) {
    port::testing::TempRoot root("lrv");
    root.makeDir("/dev/vipc");
    port::testing::Child daemon([] {
        execl(LUREXD, "lurexd", static_cast<char *>(nullptr));
        return 127;
    });
    const std::string reachability = "CorvaneReachabilityAnalyzer ";
    const auto verdict = [&] {
        const std::string out = port::testing::runProgram(LUREXQ, {"analyze", "1"}).output;
        const size_t at = out.find(reachability);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    ASSERT_TRUE(eventually([&] { return !verdict().empty(); }));  // subscribed at the module's start
    port::testing::Child voice([] {
        MipcHandleStruct *h = MipcOpen("com.corvane.vantor");
        if (!h) return 1;
        MipcCreateAndSendEventWithParameters(h, "ConnectionStatusChanged", "%s", "CONNECTED");
        MipcCreateAndSendEventWithParameters(h, "ConnectionStatusChanged", "%s", "DISCONNECTED");
        MipcClose(h);
        return 0;
    });
    EXPECT_EQ(voice.wait(), 0);
    // Each analysis reports and clears what came since the one before.
    ASSERT_TRUE(eventually([&] {
        return verdict() == reachability + "CORVANE_REACHABILITY_INTERMITTENT WARNING";
    }));
    EXPECT_EQ(verdict(), reachability + "CORVANE_SERVER_REACHABLE INFO");
    kill(daemon.pid(), SIGTERM);
    daemon.wait();
}

// This process's environment without PORT_ROOT, made before any fork.
std::vector<char *> environmentWithoutRoot() {
    std::vector<char *> kept;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "PORT_ROOT=", 10) != 0) kept.push_back(*entry);
    kept.push_back(nullptr);
    return kept;
}

// The configuration file's settings reach the platform: the daemon started
// without PORT_ROOT in its environment finds its root through the file.
TEST(Lurexd, StartsWithTheConfigurationFileGiven) {
    port::testing::TempRoot root("lrc");
    root.makeDir("/dev/vipc");
    root.writeFile("/lurexd.conf", "# the platform's root\n\nPORT_ROOT=" + root.path() + "\n");
    const std::string config = root.at("/lurexd.conf");
    std::vector<char *> environment = environmentWithoutRoot();
    port::testing::Child daemon([&] {
        execle(LUREXD, "lurexd", config.c_str(), static_cast<char *>(nullptr), environment.data());
        return 127;
    });
    EXPECT_TRUE(eventually([&] { return access(root.at("/dev/vipc/14/ss").c_str(), F_OK) == 0; }));
    kill(daemon.pid(), SIGTERM);
    daemon.wait();
}

// A file that cannot be opened starts the platform without configuration;
// one that does not parse ends the program with the parser's status (-11).
TEST(Lurexd, ConfigurationFileMissingOrMalformed) {
    port::testing::TempRoot root("lrm");
    root.makeDir("/dev/vipc");
    root.writeFile("/bad.conf", "PORT_ROOT\n");
    const std::string missing = root.at("/absent.conf");
    const std::string bad = root.at("/bad.conf");
    port::testing::Child runs([&] {
        execl(LUREXD, "lurexd", missing.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    EXPECT_TRUE(eventually([&] { return access(root.at("/dev/vipc/14/ss").c_str(), F_OK) == 0; }));
    kill(runs.pid(), SIGTERM);
    runs.wait();
    port::testing::Child refused([&] {
        execl(LUREXD, "lurexd", bad.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    EXPECT_EQ(refused.wait(), 256 - 11);
}

}  // namespace
