// The daemon library in wlan_host under the service manager, in a Wi-Fi
// namespace on Debian's supplicant: driven through wlanctl, as an operator
// would, with wpa_cli as the independent reader.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/eventually.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::eventually;
using port::testing::NetNamespace;
using port::testing::Process;

constexpr char kSep = '\x19';

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A child of `parent` running `name` (its first one found), or 0.
int childNamed(int parent, const std::string &name) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    int pid = 0;
    while (children >> pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string shown;
        if (std::getline(comm, shown) && shown == name) return pid;
    }
    return 0;
}

class HostRealTest : public port::testing::PortRootTest {
protected:
    // The device's files, with the host and (unless left out) the
    // supplicant in the service table.
    void prepare(bool withSupplicant) {
        ASSERT_EQ(system(("mkdir -p " + root_ + "/system/etc/wifi " + root_ + "/data/misc/wifi " + root_ +
                          "/dev/socket").c_str()), 0);
        property_set("ujo.wifi.system_id", std::to_string(getuid()).c_str());
        property_set("ujo.wifi.wifi_id", std::to_string(getgid()).c_str());
        std::ofstream(root_ + "/system/etc/wifi/wpa_supplicant.conf") << "update_config=1\nap_scan=0\n";
        std::ofstream(root_ + "/dev/wmtWifi").flush();
        std::ofstream table(root_ + "/services");
        table << "wlan_host start " << WLAN_HOST << " --library " << WLAN_LIBRARY << "\n";
        if (withSupplicant) {
            table << "p2p_supplicant oneshot " << WPA_SUPPLICANT_PROGRAM
                  << " -D wired -i wlan0 -c {/data/misc/wifi/wpa_supplicant.conf} -g {/dev/socket/wpa_wlan0}"
                     " -e {/data/misc/wifi/entropy.bin}\n";
        }
    }
    std::string hostLog() const { return fileText(root_ + "/initd.err"); }
    // A query through wlanctl: its output, and its exit status in `status`.
    std::string ctl(const std::vector<std::string> &args, int *status = nullptr) {
        std::vector<std::string> argv{WLANCTL};
        argv.insert(argv.end(), args.begin(), args.end());
        Process p(argv);
        std::string out, line;
        while (p.readLine(line, std::chrono::milliseconds(20000))) out += line + "\n";
        const int raw = p.wait(std::chrono::milliseconds(20000));
        if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return out;
    }
};

TEST_F(HostRealTest, StartsCreatesAndConnectsAProfileThroughTheHost) {
    NetNamespace ns(UJO_NETNS, root_);
    UJO_REQUIRE_NETNS(ns);
    prepare(true);
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToFile;
    options.stderrFile = root_ + "/initd.err";
    options.setEnv = {"PORT_LOG_LEVEL=2"};
    Process initd(ns.command({UJO_INITD, root_ + "/services"}), options);
    struct Ending {
        Process &initd;
        ~Ending() { initd.kill(SIGTERM); }
    } ending{initd};
    ASSERT_EQ(initd.waitLine("ready"), "ready");
    ASSERT_TRUE(eventually([&] { return hostLog().find("Initialization complete") != std::string::npos; },
                           std::chrono::milliseconds(30000)))
        << hostLog();

    // The connection's state changes reach a subscriber.
    Process events({WLANCTL, "events"});
    int status = -1;
    const std::string profile = std::string("ssid=open") + kSep + "key_mngmt=NONE";
    ctl({"set", "128", profile}, &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(eventually(
        [&] {
            Process cli(ns.command({WPA_CLI_PROGRAM, "-g", root_ + "/dev/socket/wpa_wlan0", "IFNAME=wlan0",
                                    "list_networks"}));
            std::string out, line;
            while (cli.readLine(line)) out += line + "\n";
            cli.wait(std::chrono::milliseconds(20000));
            return out.find("\topen\t") != std::string::npos;
        },
        std::chrono::milliseconds(20000)));
    // A connect request names the network as the supplicant shows it.
    ctl({"set", "119", std::string("ssid=\"open\"") + kSep + "key_mngmt=NONE"}, &status);
    EXPECT_EQ(status, 0);
    std::string line, seen;
    while (seen.find("249 state=L2CONNECTED") == std::string::npos &&
           events.readLine(line, std::chrono::milliseconds(30000)))
        seen += line + "\n";
    EXPECT_NE(seen.find(std::string("249 state=L2CONNECTED") + kSep + "ssid=\"open\"" + kSep), std::string::npos)
        << seen << hostLog();
    ASSERT_TRUE(eventually([&] { return ctl({"get", "7"}) == "L2CONNECTED\n"; }, std::chrono::milliseconds(30000)));
    EXPECT_NE(ctl({"get", "11"}).find("ssid=open"), std::string::npos);

    // The supplicant dies under the host: the daemon starts it once again,
    // and the saved profile connects on the new one.
    ctl({"set", "135"}, &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(eventually(
        [&] { return fileText(root_ + "/data/misc/wifi/wpa_supplicant.conf").find("ssid=\"open\"") != std::string::npos; },
        std::chrono::milliseconds(20000)));
    const int supplicant = childNamed(initd.pid(), "wpa_supplicant");
    ASSERT_GT(supplicant, 0);
    ASSERT_EQ(kill(supplicant, SIGKILL), 0);
    // The loss reaches the subscriber. The new supplicant may connect to the
    // saved network on its own at once, so the state queried may already be
    // connected again.
    seen.clear();
    while (seen.find("249 state=DISCONNECTED") == std::string::npos &&
           events.readLine(line, std::chrono::milliseconds(30000)))
        seen += line + "\n";
    ASSERT_NE(seen.find("249 state=DISCONNECTED"), std::string::npos) << seen << hostLog();
    ASSERT_TRUE(eventually(
        [&] {
            const int again = childNamed(initd.pid(), "wpa_supplicant");
            return again > 0 && again != supplicant;
        },
        std::chrono::milliseconds(30000)))
        << hostLog();
    // Asked again until the new supplicant has the saved profile loaded.
    ASSERT_TRUE(eventually(
        [&] {
            ctl({"set", "119", std::string("ssid=\"open\"") + kSep + "key_mngmt=NONE"});
            return eventually([&] { return ctl({"get", "7"}) == "L2CONNECTED\n"; }, std::chrono::milliseconds(3000));
        },
        std::chrono::milliseconds(40000)))
        << hostLog();
    seen.clear();
    while (seen.find("249 state=L2CONNECTED") == std::string::npos &&
           events.readLine(line, std::chrono::milliseconds(30000)))
        seen += line + "\n";
    EXPECT_NE(seen.find("249 state=L2CONNECTED"), std::string::npos) << seen << hostLog();
    EXPECT_EQ(count(hostLog(), "ev=Restart Supplicant"), 1u) << hostLog();

    // Refusals keep their status values.
    ctl({"get", "17"}, &status);
    EXPECT_EQ(status, 1);
    ctl({"set", "119", "ssid="}, &status);
    EXPECT_EQ(status, 1);
}

TEST_F(HostRealTest, WithoutASupplicantTheHostEndsCleanlyAndIsStartedAgain) {
    NetNamespace ns(UJO_NETNS, root_);
    UJO_REQUIRE_NETNS(ns);
    prepare(false);
    // Each start attempt waits for the supplicant's service and then retries
    // the connection to it; shortened, the attempts and the end are the same.
    property_set("ujo.wifi.supplicant_start_ms", "100");
    property_set("ujo.wifi.connect_retry_ms", "10");
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToFile;
    options.stderrFile = root_ + "/initd.err";
    options.setEnv = {"PORT_LOG_LEVEL=2"};
    Process initd(ns.command({UJO_INITD, "--restart-delay-ms", "10", root_ + "/services"}), options);
    struct Ending {
        Process &initd;
        ~Ending() { initd.kill(SIGTERM); }
    } ending{initd};
    ASSERT_EQ(initd.waitLine("ready"), "ready");
    // One life: three start attempts, the manager's fatal end, exit 0, and
    // the service manager's start of the next life.
    const std::string ended = "initd: wlan_host ended (status 0)";
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = hostLog();
            const size_t end = log.find(ended);
            return end != std::string::npos && log.find("initd: started wlan_host", end) != std::string::npos;
        },
        std::chrono::milliseconds(120000)))
        << hostLog();
    const std::string log = hostLog();
    const size_t end = log.find(ended);
    EXPECT_EQ(count(log.substr(0, end), "Fail to start supplicant. wifisvc will exit"), 3u) << log;
    EXPECT_EQ(count(log.substr(0, end), "Could not connect to supplicant."), 3u) << log;
    EXPECT_NE(log.find("thread failed: WifiManager"), std::string::npos);
    EXPECT_LT(log.find("service daemon restarts"), log.find(ended));
    EXPECT_EQ(log.find("wlan_host: the daemon did not start"), std::string::npos);
}

}  // namespace
