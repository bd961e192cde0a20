// fakewpad over its socket through the daemon's control client, alone and in
// front of Debian's wpa_supplicant (in a network namespace), where the
// commands both answer must give the same replies and notifications.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "connection.h"

namespace {

using port::testing::NetNamespace;
using port::testing::Process;
namespace wpa = port::wpa;

using wpa_test::Conn;
using wpa_test::kAddress;

// The reply text, or "<no answer>".
std::string ask(wpa::Connection *c, const std::string &command, size_t size = 4096) {
    const wpa_test::Reply reply = wpa_test::ask(c, command, size);
    return reply.result == 0 ? reply.text : "<no answer>";
}

// The next notification within a bounded wait, or "".
std::string next(wpa::Connection *monitor) {
    if (!port::testing::eventually([&] { return wpa::pending(monitor) > 0; })) return "";
    char buffer[4096];
    size_t length = sizeof buffer;
    return wpa::recv(monitor, buffer, &length) == 0 ? std::string(buffer, length) : "";
}

// Notifications until one contains `text` (or none comes).
std::string nextWith(wpa::Connection *monitor, const std::string &text) {
    for (std::string event; !(event = next(monitor)).empty();)
        if (event.find(text) != std::string::npos) return event;
    return "";
}

class FakewpadTest : public port::testing::PortRootTest {
protected:
    std::unique_ptr<Process> startFake(const std::vector<std::string> &extra = {}) {
        mkdir((root_ + "/dev").c_str(), 0755);
        mkdir((root_ + "/dev/socket").c_str(), 0770);
        std::vector<std::string> argv = {FAKEWPAD};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(wpa::socketPath(kAddress));
        auto fake = std::make_unique<Process>(argv);
        EXPECT_EQ(fake->waitLine("ready"), "ready");
        return fake;
    }
    static void script(Process &fake, const std::string &line) {
        ASSERT_TRUE(fake.writeLine(line));
        std::string answer;
        ASSERT_TRUE(fake.readLine(answer));
        while (answer.rfind("cmd ", 0) == 0) ASSERT_TRUE(fake.readLine(answer));
        ASSERT_EQ(answer, "ok") << line;
    }
};

TEST_F(FakewpadTest, AnswersFromItsScriptAndTellsTheCommandsItGot) {
    std::ofstream(root_ + "/script") << "reply SIGNAL_POLL\tRSSI=-52\\nLINKSPEED=65\\n\n"
                                        "reply-prefix DRIVER \tOK\\n\n"
                                        "reply SCAN\tOK\\n\n"
                                        "after SCAN\tIFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS \n";
    auto fake = startFake({"--script", root_ + "/script"});
    Conn control(wpa::open(kAddress)), monitor(wpa::open(kAddress));
    ASSERT_TRUE(control && monitor);
    ASSERT_EQ(wpa::attach(monitor.get()), 0);
    EXPECT_EQ(ask(control.get(), "IFNAME=wlan0 PING"), "PONG\n");
    EXPECT_EQ(ask(control.get(), "IFNAME=wlan0 SIGNAL_POLL"), "RSSI=-52\nLINKSPEED=65\n");
    EXPECT_EQ(ask(control.get(), "IFNAME=wlan0 DRIVER COUNTRY US"), "OK\n");
    EXPECT_EQ(ask(control.get(), "IFNAME=wlan0 ADD_NETWORK"), "UNKNOWN COMMAND\n");
    EXPECT_EQ(ask(control.get(), "IFNAME=wlan0 SCAN"), "OK\n");
    EXPECT_EQ(next(monitor.get()), "IFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS ");
    // What the daemon sent, in order, as the fake printed it.
    for (const char *sent : {"ATTACH", "IFNAME=wlan0 PING", "IFNAME=wlan0 SIGNAL_POLL",
                             "IFNAME=wlan0 DRIVER COUNTRY US", "IFNAME=wlan0 ADD_NETWORK", "IFNAME=wlan0 SCAN"})
        EXPECT_EQ(fake->waitLine("cmd "), std::string("cmd ") + sent);
    // A notification from the input goes to every monitor, once applied.
    script(*fake, "event IFNAME=wlan0 <3>CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"x\" reason=WRONG_KEY");
    EXPECT_EQ(next(monitor.get()), "IFNAME=wlan0 <3>CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"x\" reason=WRONG_KEY");
    // A later reply to a command replaces the earlier one.
    script(*fake, "reply SIGNAL_POLL\tRSSI=-70\\n");
    EXPECT_EQ(ask(control.get(), "IFNAME=wlan0 SIGNAL_POLL"), "RSSI=-70\n");
    ASSERT_EQ(wpa::detach(monitor.get()), 0);
    script(*fake, "event IFNAME=wlan0 <3>after detach");
    script(*fake, "event IFNAME=wlan0 <3>still served");
    EXPECT_EQ(ask(control.get(), "PING"), "PONG\n");
    EXPECT_EQ(wpa::pending(monitor.get()), 0);
}

TEST_F(FakewpadTest, PagesTwoHundredAccessPointsCutAtTheClientsBuffer) {
    auto fake = startFake();
    for (int n = 0; n < 200; ++n) {
        char bssid[18];
        snprintf(bssid, sizeof bssid, "02:00:00:00:%02x:%02x", n / 256, n % 256);
        script(*fake, std::string("ap ") + bssid + "\t2412\t-" + std::to_string(30 + n % 60) +
                          "\t[WPA2-PSK-CCMP][ESS]\tnetwork number " + std::to_string(n));
    }
    Conn control(wpa::open(kAddress));
    ASSERT_TRUE(control);
    // Reading as the daemon does: each page up to its last whole entry, the
    // next from the id of the entry cut at its end.
    int first = 0, pages = 0, cut = 0;
    std::vector<std::string> ssids;
    for (;;) {
        std::string page = ask(control.get(), "IFNAME=wlan0 BSS RANGE=" + std::to_string(first) + "- MASK=0x21887", 8192);
        if (page.empty()) break;
        ASSERT_LE(page.size(), 8192u);
        ++pages;
        const size_t end = page.rfind("====\n");
        ASSERT_NE(end, std::string::npos) << "page " << pages << " from " << first << ": " << page.substr(0, 100);
        if (end + 5 < page.size()) ++cut;
        std::string whole = page.substr(0, end + 5);
        for (size_t at = 0; (at = whole.find("ssid=", at)) != std::string::npos; at += 5)
            if (at == 0 || whole[at - 1] == '\n') ssids.push_back(whole.substr(at + 5, whole.find('\n', at) - at - 5));
        const size_t lastLine = whole.rfind("\nid=");
        const size_t lastId = lastLine == std::string::npos ? 0 : lastLine + 1;
        first = std::stoi(whole.substr(lastId + 3)) + 1;
    }
    EXPECT_GE(pages, 3);
    EXPECT_GE(cut, 2);
    ASSERT_EQ(ssids.size(), 200u);
    for (int n = 0; n < 200; ++n) EXPECT_EQ(ssids[n], "network number " + std::to_string(n));
}

TEST_F(FakewpadTest, ABadScriptIsRefused) {
    std::ofstream(root_ + "/script") << "reply PING\tPONG\\n\nreply STATUS\n";
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToOutput;
    Process fake({FAKEWPAD, "--script", root_ + "/script", root_ + "/sock"}, options);
    EXPECT_EQ(fake.waitLine("fakewpad"), "fakewpad: " + root_ + "/script:2: bad instruction: reply STATUS");
    int status = fake.wait(std::chrono::milliseconds(5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// Debian's supplicant in a namespace of its own, wired driver, on its global
// control socket at `socket`.
std::unique_ptr<Process> startSupplicant(const NetNamespace &ns, const std::string &folder,
                                         const std::string &socket) {
    std::ofstream(folder + "/wpa.conf") << "ctrl_interface=DIR=" << folder << "/ctrl\nap_scan=0\n";
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToFile;
    options.stderrFile = folder + "/wpa.err";
    auto supplicant = std::make_unique<Process>(
        ns.command({WPA_SUPPLICANT_PROGRAM, "-D", "wired", "-i", "wlan0", "-c", folder + "/wpa.conf", "-g", socket}),
        options);
    port::testing::eventually([&] {
        struct stat info;
        return stat(socket.c_str(), &info) == 0;
    }, std::chrono::milliseconds(10000));
    return supplicant;
}

// The shared commands, and what each leads to on the monitor ("" for none
// looked for).
struct Step {
    const char *command;
    const char *event;
};
const Step kShared[] = {
    {"IFNAME=wlan0 PING", ""},
    // Nothing seen on a wired link: the empty page that ends a listing.
    {"IFNAME=wlan0 BSS RANGE=0- MASK=0x21887", ""},
    {"IFNAME=wlan0 ADD_NETWORK", ""},
    {"IFNAME=wlan0 SET_NETWORK 0 ssid \"open net\"", ""},
    {"IFNAME=wlan0 SET_NETWORK 0 key_mgmt NONE", ""},
    {"IFNAME=wlan0 SET_NETWORK 0 psk \"short\"", ""},
    {"IFNAME=wlan0 GET_NETWORK 0 ssid", ""},
    {"IFNAME=wlan0 LIST_NETWORKS", ""},
    {"IFNAME=wlan0 ENABLE_NETWORK 0", "CTRL-EVENT-CONNECTED"},
    {"IFNAME=wlan0 DISCONNECT", "CTRL-EVENT-DISCONNECTED"},
    {"IFNAME=wlan0 REMOVE_NETWORK 7", ""},
    {"IFNAME=wlan0 LIST_NETWORKS", ""},
};

// Replies and the notifications looked for, one text per step.
std::vector<std::string> runShared(const std::string &address) {
    std::vector<std::string> seen;
    Conn control(wpa::open(address.c_str())), monitor(wpa::open(address.c_str()));
    if (!control || !monitor || wpa::attach(monitor.get()) != 0) return {"cannot connect"};
    for (const Step &step : kShared) {
        std::string text = ask(control.get(), step.command);
        if (*step.event) {
            // The event's text up to its first blank after the name's start.
            std::string event = nextWith(monitor.get(), step.event);
            text += " | " + event.substr(0, event.find(step.event) + strlen(step.event));
        }
        seen.push_back(step.command + std::string(" -> ") + text);
    }
    return seen;
}

TEST_F(FakewpadTest, CommandsBothAnswerGiveTheSameRepliesAndNotifications) {
    const std::string direct = root_ + "/direct", behind = root_ + "/behind";
    mkdir(direct.c_str(), 0755);
    mkdir((direct + "/dev").c_str(), 0755);
    mkdir((direct + "/dev/socket").c_str(), 0770);
    mkdir(behind.c_str(), 0755);
    NetNamespace nsDirect(UJO_NETNS, direct), nsBehind(UJO_NETNS, behind);
    UJO_REQUIRE_NETNS(nsDirect);
    ASSERT_TRUE(nsBehind.available());
    // The direct one is reached at the daemon's address through a root of its own.
    auto real = startSupplicant(nsDirect, direct, direct + "/dev/socket/wpa_wlan0");
    auto backend = startSupplicant(nsBehind, behind, behind + "/global");
    auto fake = startFake({"--backend", behind + "/global"});

    std::vector<std::string> throughFake = runShared(kAddress);
    setenv("PORT_ROOT", direct.c_str(), 1);
    std::vector<std::string> fromReal = runShared(kAddress);
    setenv("PORT_ROOT", root_.c_str(), 1);
    EXPECT_EQ(throughFake, fromReal);
    ASSERT_EQ(fromReal.size(), sizeof kShared / sizeof kShared[0]);
    EXPECT_EQ(fromReal[1], "IFNAME=wlan0 BSS RANGE=0- MASK=0x21887 -> ");
    EXPECT_EQ(fromReal[2], "IFNAME=wlan0 ADD_NETWORK -> 0\n");
    EXPECT_EQ(fromReal[8], "IFNAME=wlan0 ENABLE_NETWORK 0 -> OK\n | IFNAME=wlan0 <3>CTRL-EVENT-CONNECTED");
}

}  // namespace
