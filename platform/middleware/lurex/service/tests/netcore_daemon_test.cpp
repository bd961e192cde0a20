// lurexd on the network core: the network service runs in a Wi-Fi
// namespace on a scripted Wi-Fi host, the daemon beside it; once the
// station connects, the daemon's polls read the link statistics and the
// diagnostics report through the service's clients, and its network
// analysis reports them.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_netmgr.h"
#include "ujo_wifimgr.h"

using port::testing::eventually;

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

const std::string kSep(1, '\x19');

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ipCommand(const port::testing::NetNamespace &ns, std::vector<std::string> words) {
    words.insert(words.begin(), "ip");
    return ns.command(words);
}

// The inference line of `analyzer` in an analysis of the network resource,
// empty when it has none.
std::string verdictOf(const std::string &analysis, const std::string &analyzer) {
    const size_t at = analysis.find(analyzer + " ");
    return at == std::string::npos ? std::string() : analysis.substr(at, analysis.find('\n', at) - at);
}

TEST(LurexdOnNetworkCore, PollsReadTheServicesLinkAndReport) {
    port::testing::TempRoot root("lrn");
    root.makeDir("/run");
    root.makeDir("/dev/vipc");
    root.writeFile("/devinfo.json", R"({"10":"SER9"})");
    port::testing::NetNamespace ns(UJO_NETNS, root.path());
    UJO_REQUIRE_NETNS(ns);
    for (const auto &words : {std::vector<std::string>{"link", "set", "wlan0", "up"},
                              std::vector<std::string>{"addr", "add", "192.168.50.2/24", "dev", "wlan0"}}) {
        const auto argv = ipCommand(ns, words);
        const auto r = port::testing::runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
        ASSERT_EQ(r.code, 0) << r.output;
    }
    port::wlanhost::ScriptedHost wlan(root.at("/run/wlan_host"));
    ASSERT_TRUE(wlan.ok());
    wlan.answer(7, "READY");
    wlan.answer(12, "02:11:22:33:44:55");
    wlan.answer(8, "ssid=\"home\"" + kSep + "proto=RSN" + kSep + "key_mgmt=WPA-PSK" + kSep + "status=[CURRENT]\n");
    wlan.answer(14, "-60");  // the signal level: 4 bars by the service's thresholds
    // The daemon first: it waits for the Wi-Fi's ready event (served once
    // subscribed) to initialise its managers.
    port::testing::Process::Options logged;
    logged.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    logged.stderrFile = root.at("/lurexd.log");
    logged.setEnv = {"PORT_LOG_LEVEL=2"};  // its start-up steps
    port::testing::Process daemon(ns.command({LUREXD}), logged);
    ASSERT_TRUE(port::testing::waitForUnixSocket(root.at("/dev/vipc/14/ss")));
    port::testing::Process service(ns.command({NETSVC_HOST, "--library", NETCORE_LIBRARY}));
    ASSERT_TRUE(port::testing::waitForUnixSocket(root.at("/dev/vipc/1/ss")));
    ASSERT_EQ(ujoWifiMgr_init(), 0);
    ASSERT_TRUE(eventually([] { return ujoWifiMgr_isWifiReady() == 1; }, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(eventually([&] {
        return readFile(logged.stderrFile).find("Network managers initialized") != std::string::npos;
    })) << readFile(logged.stderrFile);
    const auto analysis = [] { return port::testing::runProgram(LUREXQ, {"analyze", "1"}).output; };
    EXPECT_EQ(verdictOf(analysis(), "WifiSignalStrengthAnalyzer"),
              "WifiSignalStrengthAnalyzer WIFI_SIGNAL_STRENGTH_UNKNOWN UNKNOWN error");  // no connection yet

    ASSERT_EQ(ujoWifiMgr_connect("home", UJO_WIFIMGR_AUTH_WPA2_PSK), 0);
    ASSERT_TRUE(eventually([&] {
        port::wlanhost::Request sent;
        return wlan.lastRequest('s', 119, sent);
    }));
    ASSERT_TRUE(wlan.sendEvent(249, "state=L2CONNECTED" + kSep + "ssid=home" + kSep + "key_mgmt=WPA2-PSK" + kSep +
                                        "bssid=02:00:00:00:01:00" + kSep + "freq=2437"));
    // The connected event reaches the daemon, whose polls run at once: the
    // connection status comes from the service's report.
    std::string out;
    ASSERT_TRUE(eventually(
        [&] {
            out = analysis();
            return verdictOf(out, "ConnectionStatusAnalyzer") ==
                   "ConnectionStatusAnalyzer CONNECTION_STATUS_STATS INFO";
        },
        std::chrono::milliseconds(20000)))
        << out;
    EXPECT_EQ(verdictOf(out, "WifiSignalStrengthAnalyzer"),
              "WifiSignalStrengthAnalyzer WIFI_SIGNAL_STRENGTH_EXCELLENT INFO")
        << out;
    EXPECT_EQ(verdictOf(out, "WifiDiagsAnalyzer"), "WifiDiagsAnalyzer WIFI_SIGNAL_STRENGTH_GOOD INFO") << out;
    EXPECT_EQ(verdictOf(out, "WifiPacketLossAnalyzer"), "WifiPacketLossAnalyzer WIFI_PACKET_LOSS_STATS INFO") << out;
    ujoWifiMgr_deinit();
}

}  // namespace
