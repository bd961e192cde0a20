// The supplicant's service, files and control connections: the service
// manager ujo-initd answers the service control, fakewpad the requests.
#include "wlancore/Supplicant.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Clock.h"
#include "clock_driver.h"
#include "wlancore/Exception.h"

namespace {

using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::Process;
using wlan::ManualClock;
using wlan::SupplicantControl;

// Tests compare whole files with this text, and the log line of a successful init ends with its
// length, here 27 + 16 + 10 = 53 bytes.
const char kTemplate[] = "ctrl_interface=/dev/socket\nupdate_config=1\nap_scan=0\n";

// A file that cannot be opened gives an empty string, just as an empty file does, so tests that
// need to know whether a file exists ask access() instead.
std::string contentOf(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a symbolic link left in place of a file shows as a link and not
// as its target. The result holds the type bits too: mask with 0777 for permissions, or use
// S_ISREG on the whole. A failed lookup gives 0.
mode_t modeOf(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// An unset property and one set to "" both read as an empty string here.
std::string property(const char *name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "");
    return value;
}

using wlan_test::driven;

class SupplicantTest : public port::testing::PortRootTest {
protected:
    // The base set-up comes first because root_ is read right after it, both by Root and by at().
    // Derived fixtures call this one before adding their own files for the same reason.
    void SetUp() override {
        PortRootTest::SetUp();
        root.reset(new Root(root_));
        // The files' owner and group: this test's own identities.
        property_set(wlan::kSystemIdProperty, std::to_string(getuid()).c_str());
        // Giving a file to the caller's own user and group needs no privilege, so the ownership
        // step can succeed without root.
        property_set(wlan::kWifiIdProperty, std::to_string(getgid()).c_str());
        root->write(wlan::kConfigTemplate, kTemplate);
        mkdir(at("/data/misc").c_str(), 0755);
        mkdir(at("/data/misc/wifi").c_str(), 0770);
    }
    // Plain concatenation: the device path must begin with '/', and the result is the host path
    // below this test's root.
    std::string at(const std::string &device) const { return root_ + device; }
    struct Root {
        explicit Root(std::string path) : path(std::move(path)) {}
        // Makes the parent folders, then replaces the file's content. The stream is a temporary,
        // so the data is flushed and closed before write() returns. A failed ASSERT leaves write()
        // alone; the calling test goes on.
        void write(const std::string &device, const std::string &content) const {
            const std::string host = path + device;
            std::string folder = host.substr(0, host.rfind('/'));
            ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
            std::ofstream(host) << content;
        }
        std::string path;
    };
    std::unique_ptr<Root> root;
};

// Takes one file through four states with the same call: missing, saved with the wrong mode,
// empty, and replaced by a link. Each step starts from what the step before left on disk.
TEST_F(SupplicantTest, ConfigFilesComeFromTheTemplateWithTheirMode) {
    SupplicantControl control("wlan0");
    LogCapture log;
    const std::string station = at(wlan::kStationConfigFile);
    ASSERT_EQ(control.initSupplicantConfigFile(wlan::kStationConfigFile), 0);
    EXPECT_EQ(contentOf(station), kTemplate);
    EXPECT_EQ(modeOf(station) & 0777, 0660u);
    EXPECT_TRUE(log.contains("wifi_mgr: Successfully initialized supplicant configuration file " +
                             std::to_string(strlen(kTemplate)), 2)) << log.dump();

    // A saved file in order is left as it is; one of mode 0600 gets 0660.
    std::ofstream(station) << "network={\n}\n";
    // Only the group bits differ between 0600 and 0660. The content check after the call shows
    // that the mode was repaired in place, without copying the template over the saved networks.
    chmod(station.c_str(), 0600);
    ASSERT_EQ(control.initSupplicantConfigFile(wlan::kStationConfigFile), 0);
    EXPECT_EQ(contentOf(station), "network={\n}\n");
    EXPECT_EQ(modeOf(station) & 0777, 0660u);
    EXPECT_TRUE(log.contains("config file in wrong permission /data/misc/wifi/wpa_supplicant.conf, fix it", 2));

    // An empty one, or a link in its place, is made anew (the link's
    // target untouched).
    std::ofstream(station, std::ios::trunc).flush();
    ASSERT_EQ(control.initSupplicantConfigFile(wlan::kStationConfigFile), 0);
    EXPECT_EQ(contentOf(station), kTemplate);
    EXPECT_TRUE(log.contains("Empty configuration file /data/misc/wifi/wpa_supplicant.conf, remove it", 4));
    const std::string elsewhere = root_ + "/elsewhere";
    std::ofstream(elsewhere) << "keep";
    // Mode 0600 on the target is a probe: had the call followed the link and repaired the mode
    // there, the last check would read 0660.
    chmod(elsewhere.c_str(), 0600);
    // symlink() fails if the name exists, so the regular file has to go first.
    unlink(station.c_str());
    ASSERT_EQ(symlink(elsewhere.c_str(), station.c_str()), 0);
    ASSERT_EQ(control.initSupplicantConfigFile(wlan::kStationConfigFile), 0);
    // Holds only if the link itself was replaced, since modeOf does not follow links.
    EXPECT_TRUE(S_ISREG(modeOf(station)));
    EXPECT_EQ(contentOf(elsewhere), "keep");
    EXPECT_EQ(modeOf(elsewhere) & 0777, 0600u);
}

// Success is not enough for a created file: if its ownership cannot be set, the call returns -1
// and takes the file away again, so no configuration with the wrong owner stays behind.
TEST_F(SupplicantTest, AFileThatCannotGetItsOwnerIsRemoved) {
    // With the device's identities a test user cannot give the file away.
    property_set(wlan::kSystemIdProperty, "");
    // Emptying both settings undoes what SetUp put there. The group then in use is 1010, as the
    // expected log line shows.
    property_set(wlan::kWifiIdProperty, "");
    if (getuid() == 0) GTEST_SKIP() << "root may give files away";
    SupplicantControl control("wlan0");
    LogCapture log;
    EXPECT_EQ(control.initSupplicantConfigFile(wlan::kP2pConfigFile), -1);
    EXPECT_EQ(access(at(wlan::kP2pConfigFile).c_str(), F_OK), -1);
    EXPECT_TRUE(log.contains("Error changing group ownership of /data/misc/wifi/p2p_supplicant.conf to 1010", 4))
        << log.dump();
    EXPECT_TRUE(log.contains("Current UID-" + std::to_string(getuid()), 4));
}

// The template is the only source of content, so removing the one SetUp wrote makes the call fail
// before the target exists; the access() check would catch an empty or half-made file.
TEST_F(SupplicantTest, WithoutTheTemplateNothingIsCreated) {
    unlink(at(wlan::kConfigTemplate).c_str());
    SupplicantControl control("wlan0");
    LogCapture log;
    EXPECT_EQ(control.initSupplicantConfigFile(wlan::kStationConfigFile), -1);
    EXPECT_TRUE(log.contains("Cannot open \"/system/etc/wifi/wpa_supplicant.conf\": No such file or directory", 4));
    EXPECT_EQ(access(at(wlan::kStationConfigFile).c_str(), F_OK), -1);
}

// The first call creates 21 bytes with mode 0660. The content is then replaced by a marker, and
// the second call must succeed without touching it, so a restart keeps the entropy already
// gathered.
TEST_F(SupplicantTest, EntropyFileIsMadeOnce) {
    SupplicantControl control("wlan0");
    const std::string entropy = at(wlan::kEntropyFile);
    ASSERT_EQ(control.initSupplicantEntropyFile(), 0);
    const std::string seed = contentOf(entropy);
    EXPECT_EQ(seed.size(), 21u);
    EXPECT_EQ(modeOf(entropy) & 0777, 0660u);
    std::ofstream(entropy, std::ios::trunc) << "used";
    ASSERT_EQ(control.initSupplicantEntropyFile(), 0);
    EXPECT_EQ(contentOf(entropy), "used");
}

class ServiceTest : public SupplicantTest {
protected:
    // Writes a one-line service table, starts the service manager on it and blocks until it prints
    // "ready", so a start request made afterwards finds it listening. The caller owns the process
    // and must hold it for as long as the service is needed.
    std::unique_ptr<Process> initd(const std::string &program) {
        std::ofstream(root_ + "/services") << "p2p_supplicant oneshot " << program << "\n";
        auto process = std::make_unique<Process>(std::vector<std::string>{UJO_INITD, root_ + "/services"});
        EXPECT_EQ(process->waitLine("ready"), "ready");
        return process;
    }
};

// Start and stop both poll on the manual clock, so they run through driven(), with the property's
// expected state as the condition. Calls that return without polling are made directly.
TEST_F(ServiceTest, StartsAndStopsTheServiceOnTheDaemonsClock) {
    auto manager = initd("/bin/sleep 1000");
    SupplicantControl control("wlan0");
    ManualClock clock;
    auto running = [] { return property("init.svc.p2p_supplicant") == "running"; };
    auto stopped = [] { return property("init.svc.p2p_supplicant") == "stopped"; };
    EXPECT_EQ(driven(clock, [&] { return control.startSupplicant(); }, running), 0);
    EXPECT_TRUE(control.isSupplicantRunning());
    EXPECT_EQ(contentOf(at(wlan::kStationConfigFile)), kTemplate);
    EXPECT_EQ(contentOf(at(wlan::kP2pConfigFile)), kTemplate);
    EXPECT_EQ(contentOf(at(wlan::kEntropyFile)).size(), 21u);

    // Already running: only the peer-to-peer file is looked at.
    unlink(at(wlan::kStationConfigFile).c_str());
    // With both files gone, the second start shows which one it cares for: the peer-to-peer file
    // comes back from the template, the station file stays missing.
    unlink(at(wlan::kP2pConfigFile).c_str());
    LogCapture log;
    EXPECT_EQ(control.startSupplicant(), 0);
    EXPECT_TRUE(log.contains("int WifiManager::startSupplicant() supplicant is already running", 1));
    EXPECT_EQ(access(at(wlan::kStationConfigFile).c_str(), F_OK), -1);
    EXPECT_EQ(contentOf(at(wlan::kP2pConfigFile)), kTemplate);

    // The capture opened before the second start is still active, so the check for "still running"
    // covers this stop as well.
    EXPECT_EQ(driven(clock, [&] { return control.stopSupplicant(); }, stopped), 0);
    EXPECT_FALSE(control.isSupplicantRunning());
    EXPECT_FALSE(log.contains("still running"));
    EXPECT_EQ(property("ctl.stop"), "p2p_supplicant");
}

// No service manager is started, so the control properties keep what was written to them and the
// service state changes only when the test sets it. The condition given to driven() is true at
// once because there is no state to wait for.
TEST_F(ServiceTest, AServiceThatNeverComesOrGoesFailsAfterItsPolls) {
    SupplicantControl control("wlan0");
    ManualClock clock;
    LogCapture log;
    // Nothing runs the service: thirty polls, then the critical line.
    EXPECT_EQ(driven(clock, [&] { return control.startSupplicant(); }, [] { return true; }), -1);
    EXPECT_EQ(property("ctl.start"), "p2p_supplicant");
    EXPECT_TRUE(log.contains("Critical: int WifiManager::startSupplicant() Fail to start supplicant. wifisvc will exit",
                             4));
    // A shorter wait from its setting: five polls of 100 ms.
    property_set(wlan::kSupplicantStartProperty, "450");
    uint64_t before = clock.nowNs();
    EXPECT_EQ(driven(clock, [&] { return control.startSupplicant(); }, [] { return true; }), -1);
    EXPECT_EQ((clock.nowNs() - before) / 100000000ULL, 5u);
    // Two in all: the capture also holds the line from the first, longer start.
    EXPECT_EQ(log.count("Fail to start supplicant. wifisvc will exit"), 2u);
    // A service shown running that never stops.
    property_set("init.svc.p2p_supplicant", "running");
    before = clock.nowNs();
    EXPECT_EQ(driven(clock, [&] { return control.stopSupplicant(); }, [] { return true; }), -1);
    EXPECT_EQ(log.count("Supplicant is still running, could not stop it"), 1u);
    EXPECT_EQ((clock.nowNs() - before) / 100000000ULL, 20u);
    // Unset counts as stopped.
    property_set("init.svc.p2p_supplicant", "");
    EXPECT_FALSE(wlan::checkSupplicantDaemonRunning("p2p_supplicant"));
}

// Each value is put in both settings. "250" is taken by both, while empty, zero, negative and
// partly numeric text such as "12ms" fall back to the defaults, 3000 ms for the start and 1000 ms
// for the retry.
TEST_F(SupplicantTest, TheSupplicantWaitsComeFromTheirSettings) {
    struct Case {
        const char *value;
        int startMs, retryMs;
    } cases[] = {
        {"", 3000, 1000}, {"250", 250, 250}, {"0", 3000, 1000}, {"-40", 3000, 1000}, {"12ms", 3000, 1000},
    };
    for (const Case &c : cases) {
        property_set(wlan::kSupplicantStartProperty, c.value);
        property_set(wlan::kConnectRetryProperty, c.value);
        EXPECT_EQ(wlan::supplicantStartMs(), c.startMs) << '"' << c.value << '"';
        EXPECT_EQ(wlan::connectRetryMs(), c.retryMs) << '"' << c.value << '"';
    }
}

class ConnectionTest : public SupplicantTest {
protected:
    // The script and the socket folder must exist before fakewpad starts, and its "ready" line is
    // awaited so that a connection made by the test cannot come too early. The service property is
    // set too, because opening a connection is refused unless the service counts as running.
    void SetUp() override {
        SupplicantTest::SetUp();
        mkdir(at("/dev").c_str(), 0755);
        mkdir(at("/dev/socket").c_str(), 0770);
        // A script line holds a request, a tab and the reply. The doubled backslash puts the two
        // characters \n in the file as part of the reply, while the plain newline ends the script
        // line.
        std::ofstream(root_ + "/script") << "reply SIGNAL_POLL\tRSSI=-52\\nLINKSPEED=65\\n\n"
                                            "reply SET_NETWORK 0 psk \"x\"\tFAIL\\n\n";
        fake.reset(new Process({FAKEWPAD, "--script", root_ + "/script", port::wpa::socketPath("@android:wpa_wlan0")}));
        ASSERT_EQ(fake->waitLine("ready"), "ready");
        property_set("init.svc.p2p_supplicant", "running");
    }
    void TearDown() override {
        // The hook is set through a free function and does not belong to the fixture, so it is
        // cleared here even when a test leaves early; otherwise it could act on the next test's
        // requests.
        port::wpa::setRequestHook(nullptr);
        SupplicantTest::TearDown();
    }
    std::unique_ptr<Process> fake;
};

// Follows one control object from unconnected to closed. The forms of sending differ in two ways:
// wpaCommandRsp and wpaCommand put the interface before the command themselves, while
// sendWpaCommand and wpaCommand2 get it in the text; and only wpaCommand2 is shown to throw on a
// refusal.
TEST_F(ConnectionTest, RequestsCarryTheInterfaceAndReportFailures) {
    SupplicantControl control("wlan0");
    LogCapture log;
    // Without connections a request is dropped.
    char reply[256];
    unsigned length = sizeof reply;
    EXPECT_EQ(control.sendWpaCommand("IFNAME=wlan0 PING", reply, &length), -1);
    EXPECT_TRUE(log.contains("Not connected to wpa_supplicant - \"IFNAME=wlan0 PING\" command dropped", 4));

    ASSERT_EQ(control.openSupplicantConnection(), 0);
    EXPECT_NE(control.monitorConnection(), nullptr);
    EXPECT_NO_THROW(control.wpaVerifyConn());
    // The length went to sendWpaCommand by pointer, so it is set back to the full buffer size
    // before it is used again.
    length = sizeof reply;
    control.wpaCommandRsp("SIGNAL_POLL", reply, length);
    EXPECT_STREQ(reply, "RSSI=-52\nLINKSPEED=65\n");
    // The refusal stays readable; the key is logged as its length only.
    control.wpaCommandRsp("SET_NETWORK 0 psk \"x\"", reply, length);
    EXPECT_STREQ(reply, "FAIL\n");
    // The quotes count as part of the key, so "x" is logged as 3 characters.
    EXPECT_TRUE(log.contains("WPA error: ret=-1, cmd=IFNAME=wlan0 SET_NETWORK 0 psk <3 characters>", 4)) << log.dump();
    EXPECT_FALSE(log.contains("\"x\""));
    // The same refusal that makes wpaCommand2 throw is only logged here, so callers of wpaCommand
    // learn nothing of it from the call.
    EXPECT_NO_THROW(control.wpaCommand("SET_NETWORK 0 psk \"x\""));
    EXPECT_TRUE(log.contains("wpaCommand2 is called, failed because ret < 0", 4));
    EXPECT_THROW(control.wpaCommand2("IFNAME=wlan0 SET_NETWORK 0 psk \"x\""), wlan::Exception);
    EXPECT_NO_THROW(control.wpaCommand2("IFNAME=wlan0 SIGNAL_POLL"));
    // The PING dropped at the start never reached the daemon, so this one was sent while opening
    // or verifying the connection. Finding SIGNAL_POLL next shows the order of arrival.
    EXPECT_EQ(fake->waitLine("cmd IFNAME"), "cmd IFNAME=wlan0 PING");
    EXPECT_EQ(fake->waitLine("cmd IFNAME"), "cmd IFNAME=wlan0 SIGNAL_POLL");

    // A time-out wakes the monitor through the exit socket.
    port::wpa::setRequestHook([](const std::string &command, std::string &) -> std::optional<int> {
        if (command.find("SCAN") != std::string::npos) return port::wpa::kTimedOut;
        return std::nullopt;
    });
    control.wpaCommand("SCAN");
    EXPECT_TRUE(log.contains("wifi_mgr: 'IFNAME=wlan0 SCAN' command timed out.", 4));
    char byte = 0;
    // The time-out leaves the byte 'T' on the exit socket, which a monitor watching that
    // descriptor sees as readable.
    ASSERT_EQ(read(control.exitSocket(), &byte, 1), 1);
    EXPECT_EQ(byte, 'T');

    // Closing puts both accessors back to their unconnected values, nullptr and -1, so a pointer
    // or descriptor fetched earlier must not be used after this.
    control.closeSupplicantConnection();
    EXPECT_EQ(control.monitorConnection(), nullptr);
    EXPECT_EQ(control.exitSocket(), -1);
}

// fakewpad serves wlan0 throughout, so the first refusal comes from the service property alone.
// The second has the property right but names wlan9, for which no socket is served.
TEST_F(ConnectionTest, NoConnectionWithoutTheService) {
    property_set("init.svc.p2p_supplicant", "stopped");
    SupplicantControl control("wlan0");
    LogCapture log;
    EXPECT_EQ(control.openSupplicantConnection(), -1);
    EXPECT_TRUE(log.contains("int WifiManager::openSupplicantConnection(): supplicant is not running", 4));
    property_set("init.svc.p2p_supplicant", "running");
    SupplicantControl other("wlan9");
    EXPECT_EQ(other.openSupplicantConnection(), -1);
    EXPECT_TRUE(log.contains("Unable to open ctrl_conn connection to supplicant on \"@android:wpa_wlan9\"", 4));
}

// A pause follows each failed try, the fifth included: five tries take 5 x 1000 = 5000 ms by
// default and 5 x 30 = 150 ms with the setting at 30.
TEST_F(ConnectionTest, AConnectTriesFiveTimesWithItsPauseBetween) {
    property_set("init.svc.p2p_supplicant", "stopped");
    SupplicantControl control("wlan0");
    ManualClock clock;
    LogCapture log;
    struct Case {
        const char *setting;
        uint64_t pauseMs;
    } cases[] = {{"", 1000}, {"30", 30}};
    for (const Case &c : cases) {
        property_set(wlan::kConnectRetryProperty, c.setting);
        const uint64_t before = clock.nowNs();
        EXPECT_EQ(driven(clock, [&] { return control.wpaOpenConn() ? 1 : 0; }, [] { return true; }), 0);
        EXPECT_EQ((clock.nowNs() - before) / 1000000ULL, 5 * c.pauseMs) << c.setting;
    }
    // One line for each failed connect, not for each of its five tries.
    EXPECT_EQ(log.count("Could not connect to supplicant."), 2u);
    // The service comes: the next try connects without a pause.
    property_set("init.svc.p2p_supplicant", "running");
    const uint64_t before = clock.nowNs();
    // Called without driven(): nobody moves the clock here, so a pause before the first try would
    // hang the test instead of passing late.
    EXPECT_TRUE(control.wpaOpenConn());
    EXPECT_EQ(clock.nowNs(), before);
    control.closeSupplicantConnection();
}

// Plain files under the root take the place of the chip device and the module list. The steps
// depend on each other: the module must be loaded for the repeated load and the unload, and absent
// again for the failing load at the end.
TEST_F(SupplicantTest, StationModeAndDriverModules) {
    SupplicantControl control("wlan0");
    LogCapture log;
    EXPECT_EQ(control.writeWifiSTA(), -1);
    EXPECT_TRUE(log.contains("Failed to open /dev/wmtWifi", 4));
    root->write(wlan::kChipDevice, "");
    EXPECT_EQ(control.writeWifiSTA(), 0);
    // The length is given because the terminating zero byte is part of what is written; without it
    // the string would stop at three characters.
    EXPECT_EQ(contentOf(at(wlan::kChipDevice)), std::string("STA\0", 4));

    root->write("/proc/modules", "other 100 0 - Live 0x0\n");
    root->write("/lib/wlan.ko", "wlan 2000 0 - Live 0x0\n");
    EXPECT_FALSE(control.isWifiDriverloaded("wlan"));
    ManualClock clock;
    EXPECT_EQ(control.loadWifiDriver("wlan", "/lib/wlan.ko"), 0);
    EXPECT_TRUE(control.isWifiDriverloaded("wlan"));
    EXPECT_EQ(property("wlan.driver.status"), "ok");
    // Loading a module already listed succeeds without loading it twice.
    EXPECT_EQ(control.loadWifiDriver("wlan", "/lib/wlan.ko"), 0);
    EXPECT_TRUE(log.contains("Driver (wlan) is already loaded, no need to load again", 1));
    // Busy twice, then removed.
    root->write("/port/wlan/modules/wlan/users", "2");
    // Each busy attempt waits on the clock before the next, so the call needs driven() to move
    // time for it.
    EXPECT_EQ(driven(clock, [&] { return control.unloadWifiDriver("wlan"); }, [] { return true; }), 0);
    EXPECT_FALSE(control.isWifiDriverloaded("wlan"));
    EXPECT_EQ(property("wlan.driver.status"), "unloaded");
    // The module is no longer listed, so the shortcut for a loaded driver does not apply and the
    // missing file is really reached.
    EXPECT_EQ(control.loadWifiDriver("wlan", "/lib/missing.ko"), -1);
    EXPECT_TRUE(log.contains("insmod: open(\"/lib/missing.ko\") failed: No such file or directory", 4));
}

// With false the flags are read again once, costing one second on the clock; with true the same
// failure is retried three times. The lambdas return 0 only because driven() hands back a value
// and controlInterface has none.
TEST_F(SupplicantTest, AMissingInterfaceGoesDownAfterOneRead) {
    ManualClock clock;
    LogCapture log;
    const uint64_t before = clock.nowNs();
    driven(clock, [] { wlan::controlInterface("nosuch0", false); return 0; }, [] { return true; });
    EXPECT_EQ(log.count("controlInterface Trying to ioctl SIOCGIFFLAGS again"), 1u);
    EXPECT_TRUE(log.contains("wifi_utils: controlInterface failed to ioctl SIOCGIFFLAGS", 4));
    EXPECT_EQ((clock.nowNs() - before) / 1000000000ULL, 1u);
    log.clear();
    driven(clock, [] { wlan::controlInterface("nosuch0", true); return 0; }, [] { return true; });
    EXPECT_EQ(log.count("Trying to ioctl SIOCGIFFLAGS again"), 3u);
}

}  // namespace
