// The command line end to end on Debian's supplicant: ujo mw wifi_cli ->
// the network service in netsvc_host -> wlan_host's daemon -> the
// supplicant, in a Wi-Fi namespace under the service manager; wpa_cli is
// the independent reader.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

namespace {

using port::testing::eventually;
using port::testing::NetNamespace;
using port::testing::Process;

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliRealTest : public port::testing::PortRootTest {};

TEST_F(CliRealTest, AnOpenProfileIsAddedAndConnects) {
    NetNamespace ns(UJO_NETNS, root_);
    UJO_REQUIRE_NETNS(ns);
    ASSERT_EQ(system(("mkdir -p " + root_ + "/system/etc/wifi " + root_ + "/data/misc/wifi " + root_ +
                      "/dev/socket " + root_ + "/run").c_str()), 0);
    property_set("ujo.wifi.system_id", std::to_string(getuid()).c_str());
    property_set("ujo.wifi.wifi_id", std::to_string(getgid()).c_str());
    std::ofstream(root_ + "/system/etc/wifi/wpa_supplicant.conf") << "update_config=1\nap_scan=0\n";
    std::ofstream(root_ + "/dev/wmtWifi").flush();
    // The chip's driver answers its statistics requests on wlan0.
    ASSERT_EQ(system(("mkdir -p " + root_ + "/port/wlan/wlan0").c_str()), 0);
    std::ofstream(root_ + "/port/wlan/wlan0/frequency") << "5180";
    std::ofstream(root_ + "/port/wlan/wlan0/stats")
        << "\n[Statistics]\nTx success = 90\nTx fail to Rcv ACK after retry = 10\nRx success = 2045\n"
           "Rx with CRC = 12, PER=3, FCS=0\nPhyMode: 802.11ac\nRSSI = -58\nRSSI = -90\n";
    {
        std::ofstream table(root_ + "/services");
        table << "wlan_host start " << WLAN_HOST << " --library " << WLAN_LIBRARY << "\n";
        table << "p2p_supplicant oneshot " << WPA_SUPPLICANT_PROGRAM
              << " -D wired -i wlan0 -c {/data/misc/wifi/wpa_supplicant.conf} -g {/dev/socket/wpa_wlan0}"
                 " -e {/data/misc/wifi/entropy.bin}\n";
    }
    // The address a DHCP server would lease on wlan0.
    for (const std::vector<std::string> &ip : {std::vector<std::string>{"ip", "link", "set", "wlan0", "up"},
                                               std::vector<std::string>{"ip", "addr", "add", "192.168.60.2/24",
                                                                        "dev", "wlan0"}}) {
        const auto argv = ns.command(ip);
        ASSERT_EQ(port::testing::runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end())).code, 0);
    }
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
    ASSERT_TRUE(eventually([&] { return fileText(root_ + "/initd.err").find("Initialization complete") !=
                                        std::string::npos; },
                           std::chrono::milliseconds(30000)));
    Process::Options svcOptions;
    svcOptions.stderrTo = Process::Options::Stderr::ToFile;
    svcOptions.stderrFile = root_ + "/netsvc.err";
    Process service(ns.command({NETSVC_HOST, "--library", NETCORE_LIBRARY}), svcOptions);
    // Its socket file appears at bind, before it listens: wait until a
    // connection is taken.
    ASSERT_TRUE(port::testing::waitForUnixSocket(root_ + "/dev/vipc/1/ss"));
    setenv("UJO_WLAN_LIBRARY", WLAN_LIBRARY_CLI, 1);
    const auto cli = [](const std::vector<std::string> &words) {
        std::vector<std::string> args = {"mw", "wifi_cli"};
        args.insert(args.end(), words.begin(), words.end());
        return port::testing::runProgram(UJO_SHELL, args);
    };
    const auto wpaCli = [&](const std::vector<std::string> &words) {
        std::vector<std::string> command = {WPA_CLI_PROGRAM, "-g", root_ + "/dev/socket/wpa_wlan0", "IFNAME=wlan0"};
        command.insert(command.end(), words.begin(), words.end());
        const auto argv = ns.command(command);
        return port::testing::runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end())).output;
    };
    // The supplicant's id of the network named `ssid`, or "" when it has none.
    const auto networkId = [&](const std::string &ssid) {
        std::istringstream lines(wpaCli({"list_networks"}));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && line.compare(tab + 1, ssid.size() + 1, ssid + "\t") == 0)
                return line.substr(0, tab);
        }
        return std::string();
    };
    const auto listed = [&] { return !networkId("open").empty(); };
    // On a loaded machine the daemon may still be bringing its supplicant
    // up (or up again): the request is repeated until the supplicant has it.
    ASSERT_TRUE(eventually(
        [&] {
            const auto r = cli({"add_network", "ssid=open"});
            return r.code == 0 && eventually(listed, std::chrono::milliseconds(5000));
        },
        std::chrono::milliseconds(60000)))
        << fileText(root_ + "/initd.err") << fileText(root_ + "/netsvc.err");
    ASSERT_TRUE(eventually(
        [&] {
            cli({"connect", "open", "open"});
            return eventually(
                [&] { return cli({"get_net_state"}).output.find("networkState: CONNECTED\n") != std::string::npos; },
                std::chrono::milliseconds(5000));
        },
        std::chrono::milliseconds(60000)))
        << fileText(root_ + "/initd.err") << fileText(root_ + "/netsvc.err");
    auto r = cli({"get_conn_info"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("SSID : open\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("IP : 192.168.60.2\n"), std::string::npos) << r.output;

    // The driver's statistics and what they tell of the chip, through the
    // daemon's report.
    r = cli({"get_statistic"});
    EXPECT_EQ(r.code, 0) << r.output;
    for (const char *line : {"txSuccessCount:   90\n", "txFailCount = 10\n", "rxSuccessCount = 2045\n",
                             "rxCRCErrorCount = 12\n", "rssi = -58\n", "ch = 36\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
    r = cli({"get_capability"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("band:      5G\nphy Mode:  11ac\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ENTERPRISE"), std::string::npos) << r.output;

    // A secured profile reaches the supplicant with its key management:
    // the text the HAL writes for it is the one the daemon reads.
    r = cli({"add_network", "ssid=home", "psk=secret123"});
    ASSERT_EQ(r.code, 0) << r.output;
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = networkId("home")).empty(); }, std::chrono::milliseconds(10000)))
        << wpaCli({"list_networks"});
    const auto attribute = [&](const std::string &name) {
        std::string value = wpaCli({"get_network", id, name});
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        return value;
    };
    EXPECT_EQ(attribute("key_mgmt"), "WPA-PSK");
    EXPECT_EQ(attribute("proto"), "RSN");
}

}  // namespace
