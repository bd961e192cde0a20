#include "wlancore/UEventHandler.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "wlancore/Events.h"

namespace {

using port::testing::eventually;
using port::testing::LogCapture;
using namespace wlan;

// The manager's side: the requests in order.
class Recorder : public ThermalControl {
public:
    bool isStarted() override {
        ++asked;
        return started;
    }
    void setTxDutyCycle(const char *percent) override { add(std::string("duty ") + percent); }
    void setPowerSaveMode(const char *settings) override {
        std::string text = settings;
        for (char &c : text)
            if (c == '\x19') c = '|';
        add("power " + text);
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> out;
        out.swap(requests);
        return out;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(mutex);
        return requests.size();
    }
    std::atomic<bool> started{true};
    std::atomic<int> asked{0};

private:
    void add(const std::string &request) {
        std::lock_guard<std::mutex> hold(mutex);
        requests.push_back(request);
    }
    std::mutex mutex;
    std::vector<std::string> requests;
};

const std::string kEnter = "power powerSaveMode=1|powerSaveBehavior=0|fromThermal=1";
const std::string kLeave = "power powerSaveMode=0|powerSaveBehavior=0|fromThermal=1";

std::string uevent(const std::vector<std::string> &fields,
                   const std::string &header = "change@/devices/virtual/thermal/cooling_device3") {
    std::string message = header + '\0';
    for (const std::string &f : fields) message += f + '\0';
    return message;
}

TEST(ThermalStates, EachChangeUndoesTheLastMeasureAndAppliesItsOwn) {
    Recorder manager;
    WifiUEventHandler handler(manager);
    LogCapture log;
    handler.handleThermalStateChange(1);
    EXPECT_EQ(manager.taken(), std::vector<std::string>{"duty 50"});
    handler.handleThermalStateChange(2);
    EXPECT_EQ(manager.taken(), (std::vector<std::string>{"duty 100", kEnter}));
    handler.handleThermalStateChange(2);
    EXPECT_TRUE(manager.taken().empty());
    EXPECT_TRUE(log.contains("previous thermal state = new state, no action needed", 2));
    handler.handleThermalStateChange(0);
    EXPECT_EQ(manager.taken(), std::vector<std::string>{kLeave});
    handler.handleThermalStateChange(1);
    handler.handleThermalStateChange(3);
    EXPECT_EQ(manager.taken(), (std::vector<std::string>{"duty 50", "duty 100"}));
    EXPECT_TRUE(log.contains("wifi_uevent: handleThermalEventState, Not Supported: invalid new thermal state", 2));
    handler.reset();
    EXPECT_TRUE(manager.taken().empty());
    EXPECT_TRUE(log.contains("Not Supported: previous thermal state invalid", 2));
}

TEST(ThermalStates, OnlyWifiCoolingDeviceChangesCount) {
    struct Case {
        std::string message;
        int state;
    };
    const std::string garbage("\xff\x00\x01THERMAL_STATE=", 18);
    for (const Case &c : std::vector<Case>{
             {uevent({"ACTION=change", "CDTYPE=wifi", "THERMAL_STATE=2"}), 2},
             {uevent({"THERMAL_STATE=1", "SUBSYSTEM=thermal", "CDTYPE=wifi"}), 1},
             {uevent({"CDTYPE=processor", "THERMAL_STATE=2"}), -1},
             {uevent({"CDTYPE=wifi"}), -1},
             {uevent({"CDTYPE=wifi", "THERMAL_STATE=2"}, "add@/devices/virtual/thermal/cooling_device3"), -1},
             {uevent({}), -1},
             {uevent({"CDTYPE=wifi", "", "THERMAL_STATE=2"}), -1},
             {uevent({"CDTYPE=wifi", "THERMAL_STATE=-4"}), -1},
             {uevent({"CDTYPE=wifi", "THERMAL_STATE=x"}), 0},
             {uevent({"CDTYPE=wifi", "THERMAL_STATE=99999999999999"}), 2147483647},
             {"change@/devices/virtual/thermal/cooling_device", -1},
             {garbage, -1},
         }) {
        EXPECT_EQ(thermalStateOf(c.message.data(), c.message.size()), c.state) << c.message;
    }
}

// Kernel uevents are broadcast inside a network namespace of the test's
// own, where it may send them: the body runs there, in a second run of
// this program.
class ThermalUevents : public port::testing::PortRootTest {};

void send(int socket, const std::string &message) {
    struct sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 1;
    ASSERT_EQ(sendto(socket, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              ssize_t(message.size()))
        << strerror(errno);
}

TEST_F(ThermalUevents, RealUeventsThrottleTheRadio) {
    if (!getenv("UJO_NETNS_STATE")) {
        port::testing::NetNamespace ns(UJO_NETNS, root_);
        UJO_REQUIRE_NETNS(ns);
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        port::testing::Process::Options options;
        options.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
        port::testing::Process inside(
            ns.command({self, "--gtest_filter=ThermalUevents.RealUeventsThrottleTheRadio"}), options);
        std::string output, line;
        while (inside.readLine(line, std::chrono::milliseconds(20000))) output += line + "\n";
        const int status = inside.wait(std::chrono::milliseconds(20000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    Recorder manager;
    LogCapture log;
    sysEventQueueMgr.clear();
    auto handler = std::make_unique<WifiUEventHandler>(manager);
    handler->init();
    ASSERT_TRUE(log.waitFor("wifi_uevent: WifiUEventHandler started"));
    const int sender = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(sender, 0);
    // Bound apart from the process id, which the handler binds to: a first
    // send would otherwise bind the sender to it (the kernel tries the
    // process id first), and a handler binding after that would fail.
    struct sockaddr_nl own = {};
    own.nl_family = AF_NETLINK;
    own.nl_pid = ~uint32_t(getpid());
    ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr *>(&own), sizeof own), 0) << strerror(errno);
    // The first message is sent again until the handler, bound a moment
    // after it logged its start, has acted on it (copies of one state change
    // nothing more); later ones once each, the handler then listening.
    const char *kChange = "wifi_uevent: new Thermal State = ";
    ASSERT_TRUE(eventually([&] {
        if (log.count(kChange) >= 1) return true;
        send(sender, uevent({"ACTION=change", "CDTYPE=wifi", "THERMAL_STATE=1"}));
        return log.count(kChange) >= 1;
    }, std::chrono::milliseconds(5000), std::chrono::milliseconds(20))) << log.dump();
    // The handler logs a new state before it acts on it: each delivery waits
    // for the requests that state makes as well.
    auto deliver = [&](const std::string &message, size_t changes, size_t requests) {
        send(sender, message);
        return eventually([&] { return log.count(kChange) >= changes && manager.count() >= requests; },
                          std::chrono::milliseconds(5000));
    };
    send(sender, uevent({"CDTYPE=processor", "THERMAL_STATE=2"}));
    ASSERT_TRUE(deliver(uevent({"CDTYPE=wifi", "THERMAL_STATE=2"}), 2, 3));
    EXPECT_EQ(manager.taken(), (std::vector<std::string>{"duty 50", "duty 100", kEnter}));
    // Not started: dropped; a later one while started is taken.
    manager.started = false;
    const int asked = manager.asked;
    send(sender, uevent({"CDTYPE=wifi", "THERMAL_STATE=0"}));
    ASSERT_TRUE(eventually([&] { return manager.asked > asked; }));
    manager.started = true;
    ASSERT_TRUE(deliver(uevent({"CDTYPE=wifi", "THERMAL_STATE=1"}), 3, 2));
    // The dropped state 0 changed nothing: 2 -> 1 undoes power save.
    EXPECT_EQ(manager.taken(), (std::vector<std::string>{kLeave, "duty 50"}));
    close(sender);
    // A stop still tells the daemon that the thread ended.
    handler.reset();
    EXPECT_TRUE(log.contains("wifi_uevent: WifiUEventHandler exited", 1));
    std::unique_ptr<BaseEvent> event(getEvent());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->id(), SystemEvent::ThreadFatal);
    EXPECT_EQ(static_cast<SystemEvent *>(event.get())->textParam(0), "WifiUEventHandler");
}

}  // namespace
