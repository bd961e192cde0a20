// The daemon's supplicant path on Debian's wpa_supplicant: the service
// manager runs it in a Wi-Fi namespace as the platform would, wired driver,
// the daemon's files and global control socket.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Clock.h"
#include "clock_driver.h"
#include "wlancore/Supplicant.h"
#include "monitor_support.h"

namespace {

using port::testing::eventually;
using port::testing::NetNamespace;
using port::testing::Process;
using wlan::ManualClock;
using wlan::SupplicantControl;

// An unset property gives an empty string, which matches neither "running" nor "stopped".
std::string property(const char *name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "");
    return value;
}

using wlan_test::driven;

// Returns the first monitor event that contains the text and throws away those before it. An empty
// string means that 10 seconds passed without a message or that receiving failed, so callers only
// compare with "".
std::string next(port::wpa::Connection *monitor, const std::string &text) {
    char buffer[4096];
    while (eventually([&] { return port::wpa::pending(monitor) > 0; }, std::chrono::milliseconds(10000))) {
        // Has to be set again for each message: recv takes the buffer size in it and puts the
        // message length there.
        size_t length = sizeof buffer;
        if (port::wpa::recv(monitor, buffer, &length) != 0) return "";
        std::string event(buffer, length);
        if (event.find(text) != std::string::npos) return event;
    }
    return "";
}

class RealSupplicantTest : public port::testing::PortRootTest {};

// Takes a supplicant through its whole life by way of the service manager: start, connect, add and
// save a profile, stop. The files are checked right after the start, because preparing them is
// part of startSupplicant().
TEST_F(RealSupplicantTest, StartsConnectsAnOpenProfileAndStops) {
    NetNamespace ns(UJO_NETNS, root_);
    UJO_REQUIRE_NETNS(ns);
    // The ids are the test's own user and group, to which it can give files without special
    // rights.
    property_set(wlan::kSystemIdProperty, std::to_string(getuid()).c_str());
    property_set(wlan::kWifiIdProperty, std::to_string(getgid()).c_str());
    ASSERT_EQ(system(("mkdir -p " + root_ + "/system/etc/wifi " + root_ + "/data/misc/wifi " + root_ +
                      "/dev/socket").c_str()), 0);
    std::ofstream(root_ + wlan::kConfigTemplate) << "update_config=1\nap_scan=0\n";
    // The configuration file a template of size 0 or mode 0600 left behind.
    std::ofstream(root_ + wlan::kStationConfigFile).flush();
    std::ofstream(root_ + "/services")
        << "p2p_supplicant oneshot " << WPA_SUPPLICANT_PROGRAM
        << " -D wired -i wlan0 -c {/data/misc/wifi/wpa_supplicant.conf} -g {/dev/socket/wpa_wlan0}"
           " -e {/data/misc/wifi/entropy.bin}\n";
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToFile;
    options.stderrFile = root_ + "/initd.err";
    Process initd(ns.command({UJO_INITD, root_ + "/services"}), options);
    // The service manager ends its services when told to, also on a failure.
    struct Ending {
        Process &initd;
        // ending is declared after initd and so destroyed before it, while the process can still
        // be signalled. A failed ASSERT returns from the test early and takes the same way out.
        ~Ending() { initd.kill(SIGTERM); }
    } ending{initd};
    ASSERT_EQ(initd.waitLine("ready"), "ready");

    SupplicantControl control("wlan0");
    ManualClock clock;
    const std::string socket = port::wpa::socketPath("@android:wpa_wlan0");
    // Both signs are needed: the property can say "running" before the supplicant has created the
    // socket that a connection needs.
    auto serving = [&] {
        struct stat info;
        return property("init.svc.p2p_supplicant") == "running" && stat(socket.c_str(), &info) == 0;
    };
    ASSERT_EQ(driven(clock, [&] { return control.startSupplicant(); }, serving), 0);
    ASSERT_TRUE(eventually(serving, std::chrono::milliseconds(10000)));
    struct stat info;
    ASSERT_EQ(stat((root_ + wlan::kStationConfigFile).c_str(), &info), 0);
    // The mask removes the file type bits, leaving the permissions. The configuration file was
    // empty before the start, so a size above 0 shows that it has been filled.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_GT(info.st_size, 0);
    ASSERT_EQ(stat((root_ + wlan::kEntropyFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    ASSERT_EQ(control.openSupplicantConnection(), 0);
    EXPECT_NO_THROW(control.wpaVerifyConn());
    char reply[256];
    // Tells the call how much room the buffer has, so it must be set before the command.
    unsigned length = sizeof reply;
    control.wpaCommandRsp("ADD_NETWORK", reply, length);
    // The configuration had no networks, so the new one gets id 0. The commands below rely on that
    // number.
    EXPECT_STREQ(reply, "0\n");
    control.wpaCommand("SET_NETWORK 0 ssid \"open net\"");
    control.wpaCommand("SET_NETWORK 0 key_mgmt NONE");
    control.wpaCommand("ENABLE_NETWORK 0");
    // The monitor connection was opened before the network was enabled, so the event cannot be
    // missed.
    EXPECT_NE(next(control.monitorConnection(), "CTRL-EVENT-CONNECTED"), "");
    // The supplicant's own refusal reaches the caller as a failure.
    EXPECT_THROW(control.wpaCommand2("IFNAME=wlan0 SET_NETWORK 0 psk \"short\""), std::exception);
    control.wpaCommand("SAVE_CONFIG");
    std::ifstream saved(root_ + wlan::kStationConfigFile);
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_NE(text.str().find("ssid=\"open net\""), std::string::npos) << text.str();

    control.closeSupplicantConnection();
    auto stopped = [] { return property("init.svc.p2p_supplicant") == "stopped"; };
    EXPECT_EQ(driven(clock, [&] { return control.stopSupplicant(); }, stopped), 0);
}

class MonitorRealTest : public port::testing::PortRootTest {};

using wlan_test::childOf;
using wlan_test::Receiver;
using wlan::WifiMonitor;


TEST_F(MonitorRealTest, AKilledSupplicantEndsTheMonitorOnce) {
    port::testing::NetNamespace ns(UJO_NETNS, root_);
    UJO_REQUIRE_NETNS(ns);
    ASSERT_EQ(system(("mkdir -p " + root_ + "/dev/socket").c_str()), 0);
    // The network is already in the file and enabled by default, so the supplicant can connect
    // without being sent a profile.
    std::ofstream(root_ + "/wpa.conf") << "ap_scan=0\nnetwork={\n ssid=\"open\"\n key_mgmt=NONE\n}\n";
    std::ofstream(root_ + "/services") << "p2p_supplicant oneshot " << WPA_SUPPLICANT_PROGRAM
                                      << " -D wired -i wlan0 -c " << root_ << "/wpa.conf -g {/dev/socket/wpa_wlan0}\n";
    Process initd(ns.command({UJO_INITD, root_ + "/services"}));
    // The service manager ends its services when told to, also on a failure.
    struct Ending {
        Process &initd;
        ~Ending() { initd.kill(SIGTERM); }
    } ending{initd};
    ASSERT_EQ(initd.waitLine("ready"), "ready");
    // Starts the service through the control property alone, without SupplicantControl preparing
    // any files: this configuration is complete as written.
    property_set("ctl.start", "p2p_supplicant");
    const std::string socket = port::wpa::socketPath("@android:wpa_wlan0");
    ASSERT_TRUE(eventually([&] {
        struct stat info;
        return stat(socket.c_str(), &info) == 0;
    }, std::chrono::milliseconds(10000)));
    Receiver manager;
    ASSERT_EQ(manager.openSupplicantConnection(), 0);
    WifiMonitor monitor(manager);
    // The connection is opened first, since the monitor receives its events through manager.
    monitor.init();
    // The supplicant may have connected before this connection listened, and
    // a reconnect does nothing while connected: a disconnect first makes the
    // reconnect connect again, with its event seen here.
    manager.wpaCommand("DISCONNECT");
    manager.wpaCommand("RECONNECT");
    ASSERT_TRUE(eventually([&] { return manager.saw("CTRL-EVENT-CONNECTED"); }, std::chrono::milliseconds(10000)));
    // The supplicant dies without a word: its service stops, the wait sees it.
    const int pid = childOf(initd.pid());
    // Guards the kill below: a pid of 0 or less would signal a whole group of processes, the test
    // among them.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the supplicant has no chance to send a closing event. The
    // monitor has to notice the end in another way.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // One death must lead to one restart request, and the monitor must have ended by itself: the
    // test does not stop it.
    EXPECT_TRUE(eventually([&] { return manager.restarts == 1; }, std::chrono::milliseconds(15000)));
    EXPECT_FALSE(monitor.is_running());
}

}  // namespace
