// The Wi-Fi manager on Debian's wpa_supplicant, run by the service manager
// in a Wi-Fi namespace: start-up, an open profile connected, disconnected by
// the daemon, connected again, the supplicant killed and restarted once. The
// body runs in the namespace (a second run of this program), so that the
// manager brings wlan0 up for real. Its waits are on the manual clock, moved
// on only while the service manager has nothing left to do.
#include "wlancore/WifiManager.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Clock.h"
#include "wlancore/Events.h"
#include "monitor_support.h"

namespace {

using port::testing::eventually;
using port::testing::Process;
using namespace wlan;

std::string property(const char *name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "");
    return value;
}

// The modification time of a property, 0 when unset.
uint64_t changedAt(const std::string &root, const char *name) {
    struct stat info;
    if (stat((root + "/data/property/" + name).c_str(), &info) != 0) return 0;
    return uint64_t(info.st_mtim.tv_sec) * 1000000000ull + uint64_t(info.st_mtim.tv_nsec);
}

// Whether a datagram socket is bound at `path` (a killed supplicant leaves
// its socket file behind).
bool serving(const std::string &path) {
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (s >= 0) close(s);
    return bound;
}

// Moves the manual clock to each wait once the service manager has acted
// on the last control request and the running supplicant serves its socket.
class ClockPump {
public:
    ClockPump(ManualClock &clock, std::string root) : clock_(clock), root_(std::move(root)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const uint64_t next = clockNextWaitNs();
                if (next != UINT64_MAX && settled()) clock_.advanceTo(next);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~ClockPump() {
        stop_ = true;
        thread_.join();
    }

private:
    bool settled() {
        const uint64_t shown = changedAt(root_, "init.svc.p2p_supplicant");
        if (changedAt(root_, "ctl.start") > shown || changedAt(root_, "ctl.stop") > shown) return false;
        const std::string state = property("init.svc.p2p_supplicant");
        if (state == "running") return serving(port::wpa::socketPath("@android:wpa_wlan0"));
        return state == "stopped" || state.empty();
    }
    ManualClock &clock_;
    std::string root_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The daemon's events as texts: "202 0", "204 -3", "13", ...
class Events {
public:
    bool waitFor(const std::string &wanted) {
        return eventually([&] {
            drain();
            for (size_t n = seen_; n < texts_.size(); ++n)
                if (texts_[n] == wanted) {
                    seen_ = n + 1;
                    return true;
                }
            return false;
        }, std::chrono::milliseconds(20000));
    }
    std::string all() {
        drain();
        std::string out;
        for (const std::string &t : texts_) out += t + ", ";
        return out;
    }

private:
    void drain() {
        while (BaseEvent *event = getEvent()) {
            std::unique_ptr<BaseEvent> owned(event);
            std::string text = std::to_string(event->id());
            auto *container = dynamic_cast<ContainerEvent *>(event);
            if (container && container->count() > 0) {
                try {
                    text += " " + std::to_string(container->intParam(0));
                } catch (const std::exception &) {
                }
            }
            texts_.push_back(text);
        }
    }
    std::vector<std::string> texts_;
    size_t seen_ = 0;
};

class ManagerRealTest : public port::testing::PortRootTest {
protected:
    // Runs this test again in the namespace `ns` and takes its verdict.
    void runInside(const port::testing::NetNamespace &ns) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::ToOutput;
        Process inside(ns.command({self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()}),
                       options);
        std::string output, line;
        while (inside.readLine(line, std::chrono::milliseconds(60000))) output += line + "\n";
        const int status = inside.wait(std::chrono::milliseconds(60000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
    // The device's files and a service table holding the supplicant.
    void prepare() {
        property_set(kSystemIdProperty, std::to_string(getuid()).c_str());
        property_set(kWifiIdProperty, std::to_string(getgid()).c_str());
        ASSERT_EQ(system(("mkdir -p " + root_ + "/system/etc/wifi " + root_ + "/data/misc/wifi " + root_ +
                          "/dev/socket").c_str()), 0);
        std::ofstream(root_ + kConfigTemplate) << "update_config=1\nap_scan=0\n";
        std::ofstream(root_ + kChipDevice).flush();
        std::ofstream(root_ + "/services")
            << "p2p_supplicant oneshot " << WPA_SUPPLICANT_PROGRAM
            << " -D wired -i wlan0 -c {/data/misc/wifi/wpa_supplicant.conf} -g {/dev/socket/wpa_wlan0}"
               " -e {/data/misc/wifi/entropy.bin}\n";
    }
};

TEST_F(ManagerRealTest, StartsConnectsDisconnectsAndSurvivesTheSupplicant) {
    if (!getenv("UJO_NETNS_STATE")) {
        port::testing::NetNamespace ns(UJO_NETNS, root_);
        UJO_REQUIRE_NETNS(ns);
        runInside(ns);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(prepare());
    Process initd({UJO_INITD, root_ + "/services"});
    struct Ending {
        Process &initd;
        ~Ending() { initd.kill(SIGTERM); }
    } ending{initd};
    ASSERT_EQ(initd.waitLine("ready"), "ready");
    sysEventQueueMgr.clear();
    Events events;
    ManualClock clock;
    ClockPump pump(clock, root_);
    {
        WifiManager manager("wlan0");
        manager.init();
        manager.startWifi();
        ASSERT_TRUE(events.waitFor(std::to_string(SystemEvent::InitComplete))) << events.all();
        EXPECT_TRUE(manager.isStarted());
        struct stat info;
        ASSERT_EQ(stat((root_ + kStationConfigFile).c_str(), &info), 0);
        ASSERT_EQ(stat((root_ + kEntropyFile).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0660u);
        std::ifstream chip(root_ + kChipDevice);
        std::stringstream written;
        written << chip.rdbuf();
        EXPECT_EQ(written.str(), std::string("STA\0", 4));
        EXPECT_EQ(property("wlan.driver.status"), "ok");
        Process link({"/bin/sh", "-c", "ip -o link show wlan0"});
        std::string shown;
        ASSERT_TRUE(link.readLine(shown));
        EXPECT_NE(shown.find(",UP"), std::string::npos) << shown;

        NetworkItem open;
        open.ssid = "open net";
        manager.createProfile(open);
        ASSERT_TRUE(events.waitFor("208")) << events.all();
        manager.saveConfig();
        manager.connect(open);
        // Found by the SSID as the supplicant shows it.
        NetworkItem quoted = open;
        quoted.ssid = "\"open net\"";
        manager.connect(quoted);
        ASSERT_TRUE(events.waitFor("202 0")) << events.all();
        EXPECT_TRUE(manager.isConnectedState());
        std::string ssid, bssid, freq, keyMgmt;
        manager.queries().getSavedConnInfo(ssid, bssid, freq, keyMgmt);
        EXPECT_EQ(ssid + " " + keyMgmt, "open net OPEN");

        manager.disconnect();
        ASSERT_TRUE(events.waitFor("204 -3")) << events.all();
        manager.connect(quoted);
        ASSERT_TRUE(events.waitFor("202 0")) << events.all();

        // The supplicant dies: one restart, after which the saved profile
        // connects again (the configuration file repaired to its mode).
        port::testing::LogCapture log;
        const int pid = wlan_test::childOf(initd.pid());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ASSERT_TRUE(events.waitFor("203")) << events.all();
        manager.connect(quoted);
        ASSERT_TRUE(events.waitFor("202 0")) << events.all();
        EXPECT_TRUE(manager.isConnectedState());
        EXPECT_EQ(log.count("wifi_mgr: Restart supplicant"), 1u);
        ASSERT_EQ(stat((root_ + kStationConfigFile).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0660u);

        manager.stopWifi();
        ASSERT_TRUE(eventually([&] { return !manager.isStarted() && property("init.svc.p2p_supplicant") == "stopped"; },
                               std::chrono::milliseconds(20000)));
    }
    // The manager's thread ended with it and said so.
    EXPECT_TRUE(events.waitFor(std::to_string(SystemEvent::ThreadFatal))) << events.all();
}

// The supplicant's own account of wlan0 (wpa_cli status).
std::string supplicantStatus(const std::string &root) {
    Process cli({WPA_CLI_PROGRAM, "-g", root + "/dev/socket/wpa_wlan0", "IFNAME=wlan0", "status"});
    std::string out, line;
    while (cli.readLine(line)) out += line + "\n";
    return out;
}

// An 802.1X authenticator on the access-point side: Debian's hostapd with
// its own EAP server, a throw-away certificate and one PEAP/MSCHAPv2 user.
std::unique_ptr<Process> startAuthenticator(const std::string &root, const std::string &password) {
    const std::string dir = root + "/ap";
    if (system(("mkdir -p " + dir + " && " + OPENSSL_PROGRAM + " req -x509 -newkey rsa:2048 -nodes -keyout " + dir +
                "/server.key -out " + dir + "/server.pem -days 2 -subj /CN=ap 2>" + dir + "/openssl.err").c_str()) != 0) {
        ADD_FAILURE() << "no certificate";
        return nullptr;
    }
    std::ofstream(dir + "/users") << "\"alice\" PEAP\n\"alice\" MSCHAPV2 \"" << password << "\" [2]\n";
    std::ofstream(dir + "/hostapd.conf") << "interface=ap0\ndriver=wired\nieee8021x=1\neap_server=1\n"
                                         << "eap_user_file=" << dir << "/users\nserver_cert=" << dir
                                         << "/server.pem\nprivate_key=" << dir << "/server.key\n";
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToOutput;
    auto hostapd = std::make_unique<Process>(
        std::vector<std::string>{UJO_NETNS, "run", getenv("UJO_NETNS_STATE"), "--ap", "--", HOSTAPD_PROGRAM,
                                 dir + "/hostapd.conf"},
        options);
    const std::string enabled = "ap0: AP-ENABLED";
    const std::string shown = hostapd->waitLine(enabled, std::chrono::milliseconds(20000));
    if (shown.compare(0, enabled.size(), enabled) != 0) {
        std::string rest, line;
        while (hostapd->readLine(line)) rest += line + "\n";
        ADD_FAILURE() << "hostapd did not start: " << shown << rest;
        return nullptr;
    }
    return hostapd;
}

// A password and what the authenticator's answer does to the daemon: the
// right one authenticates (the supplicant's own status shows it), a wrong
// one ends in the supplicant's real EAP failure, at the caller as a wrong key.
struct PeapCase {
    const char *password;
    bool accepted;
};

void PrintTo(const PeapCase &c, std::ostream *os) { *os << (c.accepted ? "the right" : "a wrong") << " password"; }

class PeapRealTest : public ManagerRealTest, public ::testing::WithParamInterface<PeapCase> {};

TEST_P(PeapRealTest, AuthenticatesThroughTheAccessPointSide) {
    if (!getenv("UJO_NETNS_STATE")) {
        port::testing::NetNamespace ns(UJO_NETNS, root_);
        UJO_REQUIRE_NETNS(ns);
        runInside(ns);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(prepare());
    std::unique_ptr<Process> authenticator = startAuthenticator(root_, "right-word");
    ASSERT_TRUE(authenticator);
    Process initd({UJO_INITD, root_ + "/services"});
    struct Ending {
        Process &initd;
        ~Ending() { initd.kill(SIGTERM); }
    } ending{initd};
    ASSERT_EQ(initd.waitLine("ready"), "ready");
    sysEventQueueMgr.clear();
    Events events;
    ManualClock clock;
    ClockPump pump(clock, root_);
    WifiManager manager("wlan0");
    manager.init();
    manager.startWifi();
    ASSERT_TRUE(events.waitFor(std::to_string(SystemEvent::InitComplete))) << events.all();

    NetworkItem office;
    office.ssid = "office";
    office.secured = "yes";
    // The wired link has no 4-way handshake: plain 802.1X is offered too.
    office.smethod = "WPA-EAP IEEE8021X";
    office.eapmethod = "PEAP";
    office.identity = "alice";
    office.phase2 = "auth=MSCHAPV2";
    office.psk = GetParam().password;
    manager.createProfile(office);
    ASSERT_TRUE(events.waitFor("208")) << events.all();
    NetworkItem quoted = office;
    quoted.ssid = "\"office\"";
    manager.connect(quoted);
    if (GetParam().accepted) {
        ASSERT_TRUE(eventually([&] { return supplicantStatus(root_).find("EAP state=SUCCESS") != std::string::npos; },
                               std::chrono::milliseconds(30000)))
            << supplicantStatus(root_) << events.all();
        EXPECT_NE(supplicantStatus(root_).find("selectedMethod=25 (EAP-PEAP)"), std::string::npos);
        EXPECT_EQ(events.all().find("204"), std::string::npos) << events.all();
    } else {
        ASSERT_TRUE(events.waitFor("204 -2")) << events.all();
        EXPECT_NE(supplicantStatus(root_).find("EAP state=FAILURE"), std::string::npos);
    }
    manager.stopWifi();
}

INSTANTIATE_TEST_SUITE_P(Passwords, PeapRealTest,
                         ::testing::Values(PeapCase{"right-word", true}, PeapCase{"wrong-word", false}),
                         [](const ::testing::TestParamInfo<PeapCase> &info) {
                             return std::string(info.param.accepted ? "Right" : "Wrong");
                         });

}  // namespace
