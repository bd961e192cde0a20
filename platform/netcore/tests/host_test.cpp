// The network service as the device runs it: netsvc_host loads the library,
// other processes call it over the socket IPC, SIGTERM stops it cleanly,
// and under virtual time a test moves its clock through the host's control
// socket.
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_metric_reader.h"
#include "ujo_vipc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string ask(const std::string &path, const std::string &line) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return "";
    }
    const std::string out = line + "\n";
    std::string reply;
    if (write(fd, out.data(), out.size()) == ssize_t(out.size())) {
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
    close(fd);
    return reply;
}

int networkState(int32_t client) {
    uint8_t buffer[8] = {0xEE};
    ujoVipc_rpcSyncParams_t call{};
    call.function_id = 11;
    call.request = buffer;
    call.request_length = 1;
    call.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    if (ujoVipc_rpcSync(client, &call) != 0 || call.response_mode != 0) return -1;
    return buffer[0];
}

TEST(NetSvcHost, ServesOtherProcessesAndStopsOnSigterm) {
    port::testing::TempRoot root("nh");
    root.makeDir("/run");
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root.path(), "UJO_OSAL_VIRTUAL_TIME=1"};
    port::testing::Process host({NETSVC_HOST, "--library", NETCORE_LIBRARY, "-x"}, options);
    ASSERT_TRUE(host.running());
    const std::string service = root.at("/dev/vipc/1/ss");
    const std::string control = root.at("/run/netsvc_host.ctl");
    // The service's socket file appears at bind, a moment before it
    // listens, and a client that comes in between waits for a folder event
    // that never comes: wait until a connection is taken.
    ASSERT_TRUE(port::testing::waitForUnixSocket(service));
    ASSERT_TRUE(port::testing::waitForUnixSocket(control, SOCK_STREAM));

    ujoVipc_clientConfig_t config{};
    config.service_uuid = 1;
    config.handler = [](ujoVipc_parameter_t *) { return 0; };
    int32_t client = -1;
    ASSERT_EQ(ujoVipc_connect(&client, &config), 0);
    EXPECT_EQ(networkState(client), 3);  // no active interface: disconnected

    EXPECT_EQ(ask(control, "advance 120000"), "ok");
    EXPECT_EQ(ask(control, "advance soon"), "error");
    EXPECT_EQ(ask(control, "jump 5"), "error");

    ujoVipc_disconnect(&client);
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    const int status = host.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop asked for while the service still starts (its manager not yet
// running) is kept: the host ends as soon as it may.
TEST(NetSvcHost, StopsOnSigtermDuringStartUp) {
    port::testing::TempRoot root("nh");
    root.makeDir("/run");
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root.path(), "UJO_OSAL_VIRTUAL_TIME=1"};
    port::testing::Process host({NETSVC_HOST, "--library", NETCORE_LIBRARY}, options);
    ASSERT_TRUE(host.running());
    // The control socket is served before the service starts, with the
    // stop signals already taken by the host.
    ASSERT_TRUE(port::testing::waitForUnixSocket(root.at("/run/netsvc_host.ctl"), SOCK_STREAM));
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    const int status = host.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The metrics service's records of one operation.
size_t recordsOf(const std::string &operation) {
    size_t n = 0;
    for (const auto &doc : port::metrics::readRecords(port::metrics::qmetFile()))
        if (doc->HasMember("source") && operation == (*doc)["source"].GetString()) ++n;
    return n;
}

size_t linesWith(const std::string &file, const std::string &part) {
    size_t n = 0;
    for (const std::string &line : port::testing::LogFile::read(file))
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The running service samples the link every two minutes of its clock while
// connected: the connection's own sample is reported at once, then every
// thirtieth (an hour of samples). Its clock moves only through the control
// socket, so the hour takes moments.
TEST(NetSvcHost, LinkIsSampledEveryTwoMinutesAndReportedHourly) {
    port::testing::TempRoot root("nm");
    root.makeDir("/run");
    port::testing::NetNamespace ns(UJO_NETNS, root.path());
    UJO_REQUIRE_NETNS(ns);
    for (const std::vector<std::string> &ip :
         {std::vector<std::string>{"ip", "link", "set", "wlan0", "up"},
          std::vector<std::string>{"ip", "addr", "add", "192.168.51.2/24", "dev", "wlan0"}}) {
        const auto argv = ns.command(ip);
        const auto r = port::testing::runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
        ASSERT_EQ(r.code, 0) << r.output;
    }
    const std::string sep(1, '\x19');
    port::wlanhost::ScriptedHost wlan(root.at("/run/wlan_host"));
    wlan.answer(7, "READY");
    wlan.answer(12, "02:11:22:33:44:55");
    wlan.answer(8, "ssid=\"home\"" + sep + "hidden=0" + sep + "proto=RSN" + sep + "key_mgmt=WPA-PSK" + sep +
                       "priority=5" + sep + "status=[CURRENT]\n");
    // The driver's statistics report: the samples and the PHY standard.
    wlan.answer(0,
                "channel=36;txframes=90;txfail=10;rxframes=2045;rxcrc=12;rxper=3;rxdrop=4;phymode=802.11ac;"
                "noise=;lasttxrate=72200000;lasttxpower=;lastrxrate=65000000;lastrxdatarssi=-60\n");
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root.path(), "UJO_OSAL_VIRTUAL_TIME=1", "PORT_LOG_LEVEL=1"};
    options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    options.stderrFile = root.at("/netsvc.err");
    port::testing::Process host(ns.command({NETSVC_HOST, "--library", NETCORE_LIBRARY}), options);
    const std::string control = root.at("/run/netsvc_host.ctl");
    ASSERT_TRUE(port::testing::waitForUnixSocket(root.at("/dev/vipc/1/ss")));
    ASSERT_TRUE(port::testing::waitForUnixSocket(control, SOCK_STREAM));
    const std::string log = root.at("/netsvc.err");
    const std::string sampleLine = "rssi=-60;";
    // Sampling starts once Wi-Fi is ready.
    ASSERT_TRUE(
        port::testing::eventually([&] { return linesWith(log, "WIFI_READY") > 0; }, std::chrono::milliseconds(10000)))
        << port::testing::LogFile::dump(log);

    ujoVipc_clientConfig_t config{};
    config.service_uuid = 1;
    config.handler = [](ujoVipc_parameter_t *) { return 0; };
    int32_t client = -1;
    ASSERT_EQ(ujoVipc_connect(&client, &config), 0);
    ASSERT_TRUE(wlan.sendEvent(249, "state=L2CONNECTED" + sep + "ssid=home" + sep + "key_mgmt=WPA2-PSK" + sep +
                                        "bssid=02:00:00:00:01:00" + sep + "freq=5180"));
    ASSERT_TRUE(port::testing::eventually([&] { return networkState(client) == 1; }));
    // The connection's sample, reported at once.
    ASSERT_TRUE(port::testing::eventually([&] { return linesWith(log, sampleLine) == 1; }));
    ASSERT_TRUE(port::testing::eventually([&] { return recordsOf("wifi-metrics-heartbeat") == 1; }));
    EXPECT_EQ(recordsOf("RSSILevel"), 1u);

    // The clock moves in steps until the metrics timer fires (its callback
    // has run, and logged, when the step is answered); the sample it asks
    // for is awaited before the clock moves on. A timer restarted once a
    // sample is done fires two minutes later at the earliest, so the steps
    // from one firing to the next add up to two minutes at least.
    constexpr uint64_t kPeriodMs = 120000, kStepMs = 10000;
    const auto nextSample = [&](size_t expected, uint64_t &waited) {
        const size_t fired = linesWith(log, "metrics_timer_cb");
        for (waited = kStepMs; waited <= 3 * kPeriodMs; waited += kStepMs) {
            if (ask(control, "advance " + std::to_string(kStepMs)) != "ok") return false;
            if (linesWith(log, "metrics_timer_cb") > fired)
                return port::testing::eventually([&] { return linesWith(log, sampleLine) >= expected; });
        }
        return false;
    };
    for (size_t sample = 2; sample <= 30; ++sample) {
        uint64_t waited = 0;
        ASSERT_TRUE(nextSample(sample, waited)) << sample << port::testing::LogFile::dump(log);
        EXPECT_GE(waited, kPeriodMs) << sample;
        EXPECT_EQ(linesWith(log, sampleLine), sample);
    }
    EXPECT_EQ(recordsOf("RSSILevel"), 1u);
    uint64_t waited = 0;
    ASSERT_TRUE(nextSample(31, waited));
    // The heartbeat follows the report's level records.
    ASSERT_TRUE(port::testing::eventually([&] { return recordsOf("wifi-metrics-heartbeat") == 2; }));
    EXPECT_EQ(recordsOf("RSSILevel"), 2u);
    // Once the next sample is taken that report is done: the access point's
    // vendor, the same within 12 hours, was recorded the first time only.
    ASSERT_TRUE(nextSample(32, waited));
    EXPECT_EQ(recordsOf("wifi-oui"), 1u);

    ujoVipc_disconnect(&client);
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    const int status = host.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status)) << status;
}

}  // namespace
