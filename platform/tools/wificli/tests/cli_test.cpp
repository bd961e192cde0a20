// The Wi-Fi command line as an operator runs it: "ujo mw wifi_cli <words>"
// against the network service (netsvc_host) on a scripted Wi-Fi host.
#include <cutils/properties.h>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_eventmgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using port::testing::eventually;
using port::wlanhost::Request;

// One byte, 0x19, stands between the fields of a record, and a newline ends the record. It is
// defined ahead of kProfiles because constants at namespace scope are built in the order they
// stand in the file, and kProfiles is joined from it.
const std::string kSep(1, '\x19');
// The daemon's stored profiles.
const std::string kProfiles = "ssid=\"home\"" + kSep + "hidden=0" + kSep + "proto=RSN" + kSep + "key_mgmt=WPA-PSK" +
                              kSep + "priority=5" + kSep + "status=[CURRENT]\n" + "ssid=\"lobby\"" + kSep +
                              "hidden=1" + kSep + "proto=" + kSep + "key_mgmt=NONE" + kSep + "status=[DISABLED]\n";

// True when stat succeeds, whatever kind of entry the path names. A failure of any sort reads as
// absent, so the tests that wait for a file to go away use the negated result.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One temporary root, scripted host, service and namespace serve all the tests of the suite, so
// state carries over from test to test. The host's request record keeps growing: a test looks at
// the last request of a code, or notes the record's size first and examines only what came after.
// A test that changes an answer or the link has to put it back for those that follow.
class WifiCli : public ::testing::Test {
protected:
    // Builds things in the order they depend on each other: the root that holds the sockets, the
    // namespace, the host with its answers, then the service that talks to it. A failed ASSERT
    // returns from here at once and leaves the later pointers null.
    static void SetUpTestSuite() {
        root_ = new port::testing::TempRoot("wc");
        root_->makeDir("/run");
        // Set before any child is started, so that children inheriting this environment find the
        // library.
        setenv("UJO_WLAN_LIBRARY", WLAN_LIBRARY, 1);
        // The service runs in the Wi-Fi namespace, whose "wlan0" has the
        // address a DHCP server would have leased.
        netns_ = new port::testing::NetNamespace(UJO_NETNS, root_->path());
        // Leaves host_ and service_ null. SetUp checks the namespace ahead of each test, before a
        // body could use them.
        if (!netns_->available()) return;
        for (const std::vector<std::string> &ip :
             {std::vector<std::string>{"ip", "link", "set", "wlan0", "up"},
              std::vector<std::string>{"ip", "addr", "add", "192.168.50.2/24", "dev", "wlan0"}}) {
            // The namespace returns one full command line, while runProgram takes the program and
            // its arguments apart, hence the split after the first element.
            const auto argv = netns_->command(ip);
            const auto r = port::testing::runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
            ASSERT_EQ(r.code, 0) << r.output;
        }
        // The host and its answers are in place before the service starts, so the service's first
        // requests already find them.
        host_ = new port::wlanhost::ScriptedHost(root_->at("/run/wlan_host"));
        host_->answer(7, "READY");
        host_->answer(12, "02:11:22:33:44:55");
        host_->answer(8, kProfiles);
        // An empty smethod is an open network: lobby is expected as OPEN in the scan listing, home
        // as WPA2-PSK.
        host_->answer(9, "ssid=home" + kSep + "smethod=WPA2-PSK" + kSep + "rssi=-48\n" + "ssid=lobby" + kSep +
                             "smethod=" + kSep + "rssi=-71\n");
        service_ = new port::testing::Process(netns_->command({NETSVC_HOST, "--library", NETCORE_LIBRARY}));
        // Its socket file appears at bind, before it listens: wait until a
        // connection is taken.
        ASSERT_TRUE(port::testing::waitForUnixSocket(root_->at("/dev/vipc/1/ss")));
        // Events sent with sendEvent need a listener, and the service's subscription is the one
        // expected here. Waiting for it keeps a later event from being sent before anybody
        // listens.
        ASSERT_TRUE(eventually([] { return host_->subscribers() == 1; }, std::chrono::milliseconds(10000)));
        // The service refuses the interface's requests until the HAL has
        // reported ready and the station is enabled: a subscribed HAL is not
        // yet a ready one.
        ASSERT_TRUE(eventually([] { return cli({"get_wifi_ready"}).code == 0; }, std::chrono::milliseconds(10000)))
            << cli({"get_wifi_ready"}).output;
    }
    // Takes things down in the reverse of their dependence: the service first, then the host it
    // talks to, the namespace, and last the root with their files. Deleting the null pointers of a
    // set-up that ended early does nothing.
    static void TearDownTestSuite() {
        delete service_;
        delete host_;
        delete netns_;
        delete root_;
    }
    void SetUp() override { UJO_REQUIRE_NETNS(*netns_); }

    // Runs the command line; its output and exit code.
    static port::testing::ProgramResult cli(const std::vector<std::string> &words) {
        // Each call is a process of its own, so nothing the client holds in memory survives to the
        // next call. What a later command reports about an earlier one has to come from the
        // service, the host or the files under the root.
        std::vector<std::string> args = {"mw", "wifi_cli"};
        args.insert(args.end(), words.begin(), words.end());
        return port::testing::runProgram(UJO_SHELL, args);
    }

    static bool contains(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }

    // Static because the suite's set-up and tear-down are static functions and gtest makes a new
    // fixture object for each test.
    static port::testing::TempRoot *root_;
    static port::wlanhost::ScriptedHost *host_;
    static port::testing::Process *service_;
    static port::testing::NetNamespace *netns_;
};
port::testing::NetNamespace *WifiCli::netns_ = nullptr;

port::testing::TempRoot *WifiCli::root_ = nullptr;
port::wlanhost::ScriptedHost *WifiCli::host_ = nullptr;
port::testing::Process *WifiCli::service_ = nullptr;

// The bare word "wifi" and an unknown word both end with exit code 1, but only after text that
// tells the operator what to type or what was not understood.
TEST_F(WifiCli, HelpAndUnknownCommands) {
    auto r = cli({"wifi"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.output, "Usage: wifi <command> <args>\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "    get_conn_info      " "  - get connection info\n\n"));
    r = cli({"frobnicate"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.output, "unknown command: frobnicate\n\n"));
    // "wifi" before the command is the same command; the MAC is wlan0's.
    r = cli({"wifi", "get_mac"});
    EXPECT_EQ(r.code, 0) << r.output;
    // Comparing the whole output with a second run proves the prefixed and the plain form equal
    // without fixing wlan0's address, which this test does not know.
    EXPECT_EQ(r.output, cli({"get_mac"}).output);
    EXPECT_TRUE(contains(r.output, "mac = ")) << r.output;
    EXPECT_FALSE(contains(r.output, "mac = 00:00:00:00:00:00")) << r.output;
}

// Each case runs one add_network and compares both ends: the summary shown to the operator, which
// must not hold the key, and the request the host recorded, which must.
TEST_F(WifiCli, AddNetworkSendsTheProfileAndNeverPrintsTheKey) {
    struct Case {
        std::vector<std::string> words;
        std::string summary;
        std::string payload;
    };
    // The words are applied from left to right, so their order matters. A psk selects WPA2
    // (proto=RSN); "auth=wpa" after it turns that into proto=WPA, as in the second case, while
    // "auth=wpa" before it is overridden by the psk, as in the third. Quotes around an SSID are
    // dropped, hidden is sent only when it is 1, and a priority not given goes out as 0.
    const Case cases[] = {
        {{"ssid=cafe", "psk=secret123"}, " auth_mode=WPA2-PSK hidden=0...",
         "ssid=cafe" + kSep + "key_mngmt=WPA-PSK" + kSep + "proto=RSN" + kSep + "password=secret123" + kSep + "priority=0"},
        {{"ssid=\"two words\"", "psk=secret123", "auth=wpa", "hidden=1", "prio=9"}, " auth_mode=WPA-PSK hidden=1...",
         "ssid=two words" + kSep + "key_mngmt=WPA-PSK" + kSep + "proto=WPA" + kSep + "password=secret123" + kSep +
             "hidden=1" + kSep + "priority=9"},
        {{"ssid=x", "auth=wpa", "psk=secret123"}, " auth_mode=WPA2-PSK hidden=0...",
         "ssid=x" + kSep + "key_mngmt=WPA-PSK" + kSep + "proto=RSN" + kSep + "password=secret123" + kSep + "priority=0"},
        {{"ssid=open"}, " auth_mode=OPEN hidden=0...", "ssid=open" + kSep + "key_mngmt=NONE" + kSep + "priority=0"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"add_network"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto r = cli(words);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(contains(r.output, c.summary)) << r.output;
        EXPECT_FALSE(contains(r.output, "secret123")) << r.output;
        Request sent;
        // Looked up once, without polling: the check counts on the command not returning before
        // the host has recorded the request. The payloads of neighbouring cases differ, so a
        // record left by the case before cannot pass for this one.
        ASSERT_TRUE(host_->lastRequest('s', 128, sent));
        // The whole text is compared, so a changed field order or an extra field fails as well as
        // a wrong value.
        EXPECT_EQ(sent.text, c.payload);
    }
}

// Covers a TLS profile whose certificates are large, a PEAP profile with a password, and two
// malformed profiles that must not reach the daemon.
TEST_F(WifiCli, EnterpriseProfilesTravelWithTheirParts) {
    struct Case {
        std::vector<std::string> words;
        std::string summary;
        std::string payload;
    };
    const std::string cert(24000, 'a');  // 12,000 bytes each as CA and client certificate: fragments
    // The payloads are complete, so they also show what is not in this request: neither the
    // identity nor the certificates appear in it. PEAP without a phase2 word is summarised as
    // MSCHAPV2, and the psk word becomes the password field.
    const Case cases[] = {
        {{"ssid=corp", "identity=alice", "eap=tls", "ca_cert=" + cert, "cert=" + cert, "pkey=c0ffee"},
         " auth_mode=TLS identity=alice hidden=0...", "ssid=corp" + kSep + "key_mngmt=WPA-EAP" + kSep + "priority=0"},
        {{"ssid=corp", "psk=eapsecret1", "identity=bob", "anonymous=anon", "eap=peap"},
         " auth_mode=PEAP identity=bob phase2=MSCHAPV2 hidden=0...",
         "ssid=corp" + kSep + "key_mngmt=WPA-EAP" + kSep + "password=eapsecret1" + kSep + "priority=0"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"add_eap_network"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto r = cli(words);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(contains(r.output, c.summary)) << r.output;
        EXPECT_FALSE(contains(r.output, "eapsecret1")) << r.output;
        Request sent;
        ASSERT_TRUE(host_->lastRequest('s', 128, sent));
        EXPECT_EQ(sent.text, c.payload);
    }
    // Taken after the good profiles were sent, so that their own 128 requests do not count against
    // the refusals below.
    const size_t before = host_->requests().size();
    auto r = cli({"add_eap_network", "ssid=corp", "eap=md5"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "ERROR: unsupported eap type md5\n")) << r.output;
    r = cli({"update_eap_network", "ssid=corp", "eap=tls", "ca_cert=abc"});
    EXPECT_EQ(r.code, 0) << r.output;  // ends the command, as the tool always did
    EXPECT_TRUE(contains(r.output, "ERROR: invalid hex string length 3 for ca_cert.\n")) << r.output;
    // Other codes may turn up in this stretch, since the service sends requests of its own. Only
    // 128, which carries a new profile, is ruled out.
    for (size_t i = before; i < host_->requests().size(); ++i) EXPECT_NE(host_->requests()[i].code, 128);
}

// Each case breaks one rule of the profile's words and must end with exit code 1, its own message,
// and no profile sent.
TEST_F(WifiCli, AddNetworkRefusals) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
        int code;
    };
    // The lengths sit just outside the limits: a psk of 7 or 65 characters where 8 to 64 are
    // allowed, an SSID of 33 where 32 is the most. Priority 256 no longer fits in a byte, 300 is
    // no part of an IPv4 address, and an address with a netmask but no gateway is not a complete
    // static configuration.
    const Case cases[] = {
        {{}, "Need 1 param: ssid=<ssid>", 1},
        {{"ssid=\"abc"}, "ERROR: ssid only single quotation mark", 1},
        {{"ssid=abc", "psk=1234567"}, "ERROR: invalid psk_length 7\n", 1},
        {{"ssid=abc", "psk=" + std::string(65, 'k')}, "ERROR: invalid psk_length 65\n", 1},
        {{"ssid=" + std::string(33, 's')}, "ERROR: ssid_length too long 33\n", 1},
        {{"psk=secret123"}, "Required param: ssid=<ssid>", 1},
        {{"ssid=abc", "ip=10.0.0.9", "netmask=255.0.0.0"}, "Too few params for static ip.", 1},
        {{"ssid=abc", "ip=10.0.0.300"}, "ERROR: could not convert ip 10.0.0.300\n", 1},
        {{"ssid=abc", "prio=256"}, "priority is out of range", 1},
        {{"ssid=abc", "wep5=abcde"}, "ERROR: invalid wep key index 5\n", 1},
    };
    // Marks the end of the record before the refusals, because earlier tests may have left 128
    // requests in it.
    const size_t before = host_->requests().size();
    for (const Case &c : cases) {
        std::vector<std::string> words = {"add_network"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto r = cli(words);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << c.message << "\n" << r.output;
    }
    // None of them reached the daemon.
    for (size_t i = before; i < host_->requests().size(); ++i) EXPECT_NE(host_->requests()[i].code, 128);
}

TEST_F(WifiCli, ProfilesAndScanResultsAreListed) {
    auto r = cli({"get_config"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, " #             SSID   HIDDEN      AUTH     STATUS    PRIORITY\n")) << r.output;
    // This row is worked out from kProfiles: proto=RSN with key_mgmt=WPA-PSK is shown as WPA2-PSK,
    // and status=[CURRENT] as ENABLED.
    EXPECT_TRUE(contains(r.output, " 0             home       0   WPA2-PSK    ENABLED           5\n")) << r.output;
    // The lobby record has no priority field, which lists as 0, and its key_mgmt=NONE becomes
    // OPEN.
    EXPECT_TRUE(contains(r.output, " 1            lobby       1       OPEN   DISABLED           0\n")) << r.output;
    r = cli({"scan"});
    EXPECT_EQ(r.code, 0) << r.output;
    // Polled because the request may reach the host only after the scan command has returned.
    ASSERT_TRUE(eventually([] {
        Request sent;
        return host_->lastRequest('s', 131, sent) && sent.text == "scanonly=1";  // a scan without connecting
    }));
    r = cli({"get_scan_results"});
    ASSERT_EQ(r.code, 0) << r.output;
    // The rows come from the host's fixed answer to request 9, not from the scan started above, so
    // the signal levels can be compared exactly.
    EXPECT_TRUE(contains(r.output, "Scan Results List:\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "  0                              home    WPA2-PSK  -48\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "  1                             lobby        OPEN  -71\n")) << r.output;
}

// Follows one link from "not connected" through the connect request, the daemon's event and the
// address, and back to disconnected. It starts from a station without a link, so an earlier test
// must not leave one up.
TEST_F(WifiCli, ConnectThenConnectionAndIpInformation) {
    auto r = cli({"get_conn_info"});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(contains(r.output, "Error getting connection info: wifi is not connected.\n")) << r.output;
    r = cli({"connect"});
    EXPECT_TRUE(contains(r.output, "Need param: <ssid> [open|wep|wpa|wpa2|eap]")) << r.output;
    r = cli({"connect", "home", "wpa2"});
    EXPECT_EQ(r.code, 0) << r.output;
    // The word wpa2 is translated to authentication number 3 before the call, and the command
    // prints the number rather than the word.
    EXPECT_TRUE(contains(r.output, "calling ujoWifiMgr_connect to home auth=3...\n")) << r.output;
    ASSERT_TRUE(eventually([] {
        Request sent;
        // Here the SSID travels in quotes, unlike in the add_network request. AccessPointModel
        // strips them for this reason before it looks a profile up.
        return host_->lastRequest('s', 119, sent) && sent.text == "ssid=\"home\"" + kSep + "key_mngmt=WPA-PSK";
    }));
    // The daemon reports the link; the station asks for an address and the
    // interface's is its lease.
    ASSERT_TRUE(host_->sendEvent(249, "state=L2CONNECTED" + kSep + "ssid=home" + kSep + "key_mgmt=WPA2-PSK" + kSep +
                                          "bssid=02:00:00:00:01:00" + kSep + "freq=2437"));
    // The event crosses from the host to the service on its own time, so each poll runs a fresh
    // command until the new state shows.
    ASSERT_TRUE(eventually([] { return contains(cli({"get_net_state"}).output, "networkState: CONNECTED\n"); }));
    r = cli({"get_conn_info"});
    ASSERT_EQ(r.code, 0) << r.output;
    // The bytes of the BSSID are printed in hex without leading zeros: 02:00:00:00:01:00 from the
    // event becomes 2:0:0:0:1:0. The address is the one the suite's set-up gave wlan0.
    EXPECT_TRUE(contains(r.output, "Connection Info\nSSID : home\nBSSID : 2:0:0:0:1:0\nFREQ : 2437\nAUTH : WPA2-PSK\n"
                                   "IP : 192.168.50.2\n"))
        << r.output;
    r = cli({"get_ip_info"});
    ASSERT_EQ(r.code, 0) << r.output;
    // The netmask is the /24 of the address assigned in the set-up, written out.
    EXPECT_TRUE(contains(r.output, "IP configuration\nIP address: 192.168.50.2\nNetmask: 255.255.255.0\n")) << r.output;
    // Also puts the shared service back to having no link, which the eval_captive case and this
    // test's own first check expect.
    ASSERT_TRUE(host_->sendEvent(249, "state=DISCONNECTED" + kSep + "reason=3"));
    ASSERT_TRUE(eventually([] { return contains(cli({"get_net_state"}).output, "networkState: DISCONNECTED\n"); }));
}

TEST_F(WifiCli, SsidDigestMatchesMd5sum) {
    // The system's md5sum reads the same eight characters on its standard input, without a
    // newline, which would change the digest.
    const auto reference = port::testing::runProgram("/usr/bin/md5sum", {}, "home net");
    ASSERT_EQ(reference.code, 0);
    // md5sum prints 32 hex digits, then the name of its input; only the digits are kept.
    const std::string digest = reference.output.substr(0, 32);
    auto r = cli({"get_md5", "ssid=home net", "len=8"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Output: " + digest + "\n")) << r.output;
    // A length beyond the text hashes the text only.
    r = cli({"get_md5", "ssid=home net", "len=40"});
    EXPECT_TRUE(contains(r.output, "Output: " + digest + "\n")) << r.output;
    r = cli({"get_md5", "ssid=home"});
    EXPECT_TRUE(contains(r.output, "Need param: ssid=<ssid> len=<len>")) << r.output;
}

// Commands other than add_network, each with a missing, short or malformed argument. The
// eval_captive case is refused for another reason, that no link is up, so it depends on the tests
// before it leaving the station disconnected.
TEST_F(WifiCli, ServiceCommandRefusals) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
        {{"create_ap", "ssid=" + std::string(33, 's')}, "ERROR: ssidLength too long 33\n"},
        {{"create_ap", "ssid=ap", "psk=short"}, "ERROR: invalid pskLength 5\n"},
        {{"create_ap", "ssid=ap", "psk=\"open"}, "ERROR: psk only single quotation mark"},
        {{"set_loglevel"}, "Need param:[verbose|debug|info|warning|error|fatal]"},
        {{"set_loglevel", "loud"}, "Need param:[verbose|debug|info|warning|error|fatal]"},
        {{"zqs_add", "ssid=short"}, "ERROR: ssid length not 32"},
        {{"zqs_add", "ssid=" + std::string(32, 's'), "psk=secret123", "mac=aa:bb"}, "ERROR: invalid mac length: 5\n"},
        {{"zqs_remove"}, "Need 1 param: <MAC>"},
        {{"lpm_dutycycle", "10"}, "Need two parameter, WiFi awake time and sleep time in seconds"},
        {{"set_power_save_mode", "1"}, "Need param: <0-disable|1-enable> <0-DEFAULT|1-PERIODICAL>"},
        {{"test_cmd_self_recovery"}, "Missing count (< 16 net-bounce, > 16 self-recovery)"},
        {{"eval_captive"}, "CPD status: WIFI_NOT_CONNECTED"},
    };
    for (const Case &c : cases) {
        const auto r = cli(c.words);
        EXPECT_EQ(r.code, 1) << c.words[0] << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << c.message << "\n" << r.output;
    }
}

TEST_F(WifiCli, ServiceCommandsReachTheService) {
    auto r = cli({"get_wifidiags"});
    ASSERT_EQ(r.code, 0) << r.output;
    // The counters are expected at zero, so no test ahead of this one may have run the diagnostics
    // in the shared service.
    EXPECT_TRUE(contains(r.output, "ujoWifiCli_runGetWifiDiagsReport::\nConnection = 0\nLocal: s= 0 f= 0 rtt= 0\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "HTTP: s= 0 f= 0 rtt= 0\n")) << r.output;

    r = cli({"set_loglevel", "warning"});
    EXPECT_EQ(r.code, 0) << r.output;
    r = cli({"get_loglevel"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Current ujo wifi log level is ")) << r.output;

    // By the command's own usage text, a count below 16 asks for the net-bounce and a larger one
    // for the self-recovery, so 3 takes the milder path.
    r = cli({"test_cmd_self_recovery", "3"});
    EXPECT_EQ(r.code, 0) << r.output;

    // The soft access point is recorded without its key.
    r = cli({"create_ap", "ssid=\"guest ap\"", "psk=topsecret9", "freq=2437"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "ssid=guest ap freq=2437")) << r.output;
    EXPECT_FALSE(contains(r.output, "topsecret9")) << r.output;
    // The file under the root stands for a running access point. It can appear after the command
    // has returned, so it is polled, and so is its removal.
    ASSERT_TRUE(eventually([] { return exists(root_->at("/data/wifihal/ap")); }));
    r = cli({"remove_ap"});
    EXPECT_EQ(r.code, 0) << r.output;
    ASSERT_TRUE(eventually([] { return !exists(root_->at("/data/wifihal/ap")); }));

    // A zero-touch candidate reaches the driver with its texts; the output
    // never shows its key.
    const std::string ssid(32, 'z');
    r = cli({"zqs_add", "ssid=" + ssid, "psk=zqssecret1", "mac=aa:bb:cc:00:11:22", "deviceId=dev1",
             "allowedHostPort=10.0.0.1:443", "timeout=60000"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "config contents ssid: " + ssid + "\nmac: aa:bb:cc:00:11:22\ndeviceId: dev1\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "zqssecret1")) << r.output;
    port::wlanhost::Request added;
    // Captured by reference because the request found by the last poll is compared after the wait
    // has ended.
    ASSERT_TRUE(eventually([&] { return host_->lastRequest('s', 140, added); }));
    // This request is a line of words separated by spaces, in a fixed order: MAC, SSID, key,
    // device id, host and port. It does not use kSep, and the timeout given on the command line is
    // not part of it.
    EXPECT_EQ(added.text, "aa:bb:cc:00:11:22 " + ssid + " zqssecret1 dev1 10.0.0.1:443");
    r = cli({"zqs_remove", "aa:bb:cc:00:11:22"});
    EXPECT_EQ(r.code, 0) << r.output;
    port::wlanhost::Request removed;
    ASSERT_TRUE(eventually([&] { return host_->lastRequest('s', 141, removed); }));
    // The MAC alone identifies the candidate to remove.
    EXPECT_EQ(removed.text, "aa:bb:cc:00:11:22");
}

}  // namespace

namespace {

// The static addressing is given along with the profile, but the daemon's profile requests in
// these tests have no field for it. It has to come back from what the service stored.
TEST_F(WifiCli, StaticAddressingIsKeptAndListed) {
    auto r = cli({"add_network", "ssid=home", "psk=secret123", "ip=10.0.0.9", "netmask=255.255.255.0",
                  "gateway=10.0.0.1", "dns1=8.8.8.8"});
    ASSERT_EQ(r.code, 0) << r.output;
    r = cli({"get_static_ip_profile"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "###  No 1. profile : \nSSID       : home\nAuth       : WPA2-PSK\n"
                                   "IP address : 10.0.0.9\nGateway    : 10.0.0.1\nNet mask   : 255.255.255.0\n"
                                   "dns1       : 8.8.8.8\n"))
        << r.output;
    // The host lists both home and lobby. Only home was given a static address, so lobby must not
    // show up here.
    EXPECT_FALSE(contains(r.output, "lobby")) << r.output;
    // Kept by the service in the key-value store.
    EXPECT_TRUE(exists(root_->at("/data/kv/WifiCred.config_0")));
}

// One address short of the four needed, the command answers with its usage. With all four, a file
// under the root marks the tunnel as open until disable_tcp removes it.
TEST_F(WifiCli, TunnelAndItsRefusal) {
    auto r = cli({"enable_tcp", "192.168.4.1", "8080", "10.0.0.2"});
    EXPECT_TRUE(contains(r.output, "Need 4 params: <srcIP> <srcPort> <destIP> <destPort>")) << r.output;
    r = cli({"enable_tcp", "192.168.4.1", "8080", "10.0.0.2", "80"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "calling ujoWifiMgr_enableTcpTunnel srcIp=192.168.4.1, srcPort=8080, "
                                   "destIp=10.0.0.2, destPort=80\n"))
        << r.output;
    ASSERT_TRUE(eventually([] { return exists(root_->at("/data/wifihal/tunnel")); }));
    r = cli({"disable_tcp"});
    EXPECT_EQ(r.code, 0) << r.output;
    ASSERT_TRUE(eventually([] { return !exists(root_->at("/data/wifihal/tunnel")); }));
}

}  // namespace

namespace {

// Checks the suite's command line only: a missing target, a bad slot index, and the -l listing,
// which names the tests without running them.
TEST_F(WifiCli, IntegrationSuiteUsageAndListing) {
    auto r = cli({"test_integration"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Please set a valid test profile on config 0.\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "ujo mw wifi_cli test_integration ssid=TestSSID psk=TestPSK config=0")) << r.output;
    r = cli({"test_integration", "ssid=home", "config=2"});
    EXPECT_TRUE(contains(r.output, "Invalid config index. Valid value 0-1\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Please set a valid test profile on config 0.\n")) << r.output;

    r = cli({"test_integration", "ssid=home", "psk=secret123", "-l"});
    EXPECT_EQ(r.code, 0) << r.output;
    size_t lines = 0;
    // Counts the "Test[" marks. Stepping one character past each hit keeps find from returning the
    // same one again.
    for (size_t at = 0; (at = r.output.find("Test[", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 19u) << r.output;
    EXPECT_TRUE(contains(r.output, "Test[0] : Prio[0] : test_init_deinit\n")) << r.output;
    // The position in the list and the number at the end of a test's name are separate: position
    // 12 holds the test whose name ends in 20. The -s mask counts positions.
    EXPECT_TRUE(contains(r.output, "Test[12] : Prio[2] : test_enableAllNetworks_20\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Test[18] : Prio[1] : test_scan_onSavedProfile\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "Group ")) << r.output;  // nothing ran
    // A selection lists only its tests, numbered among themselves.
    r = cli({"test_integration", "ssid=home", "psk=secret123", "-l", "-s", "0x6000"});
    // In the mask, bit n selects the test at position n of the full list. 0x6000 has bits 13 and
    // 14 set, which gives two tests, and the listing numbers them 0 and 1.
    EXPECT_EQ(r.output.find("Test[0] : Prio[0] : test_getMacAddress_23\nTest[1] : Prio[1] : "
                            "test_setCountryCode_malformed_string\n") != std::string::npos,
              true)
        << r.output;
}

// The good words ahead of the bad one do not save the profile: each case must show its own error
// and then the usage for an empty slot 0.
TEST_F(WifiCli, IntegrationSuiteConfigurationRefusals) {
    // A refused word ends the parsing with slot 0 left empty: the usage
    // follows and the suite is not started.
    const std::string usage = "Please set a valid test profile on config 0.\n";
    const struct {
        std::vector<std::string> words;
        std::string error;
    } cases[] = {
        {{"ssid=" + std::string(33, 's'), "psk=secret123"}, "ERROR: ssidLength too long 33\n"},
        {{"ssid=home", "psk=1234567"}, "ERROR: invalid pskLength 7\n"},
        {{"ssid=home", "psk=" + std::string(65, 'k')}, "ERROR: invalid pskLength 65\n"},
        {{"ssid=home", "wepIdx=4", "wep0=abcde"}, "ERROR: invalid wep key index 4\n"},
        {{"ssid=home", "wep7=abcde"}, "ERROR: invalid wep key index 7\n"},
        {{"ssid=home", "eap=md5", "identity=me"}, "ERROR: unsupported eap type md5\n"},
        {{"psk=secret123", "config=1"}, "Required param: ssid=<ssid>\n"},
        {{"ssid=home", "psk=secret123", "config=2"}, "Invalid config index. Valid value 0-1\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"test_integration"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto r = cli(words);
        // The exit code is 0 even for a refused configuration, so only the output tells a refusal
        // from a run.
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(contains(r.output, c.error)) << c.error << r.output;
        EXPECT_TRUE(contains(r.output, usage)) << c.error << r.output;
        // The suite's results are printed with this prefix, as the test that runs selected cases
        // shows, so its absence means that nothing was started.
        EXPECT_FALSE(contains(r.output, "wifi_mgr_tests:")) << c.error << r.output;
        EXPECT_FALSE(contains(r.output, "secret123")) << c.error << r.output;
    }
    // An enterprise profile is a valid target: the suite starts.
    const auto r = cli({"test_integration", "ssid=corp", "eap=peap", "identity=me", "anonymous=anon", "-l"});
    // The -l keeps this to a listing, so accepting the enterprise profile can be checked without
    // connecting to anything.
    EXPECT_FALSE(contains(r.output, usage)) << r.output;
    EXPECT_TRUE(contains(r.output, "Test[0] : Prio[0] : test_init_deinit\n")) << r.output;
}

TEST_F(WifiCli, IntegrationSuiteRefusedProfilesLeaveNoNetwork) {
    // With no profile stored, each malformed profile of the suite is
    // refused and the list stays empty.
    host_->answer(8, "");
    const auto r = cli({"test_integration", "ssid=home", "psk=secret123", "-s", "0x4"});
    // The shared host gets its usual list back before anything is checked, so that other tests
    // find home and lobby in it.
    host_->answer(8, kProfiles);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, ":test_addNetwork_02(RUN_TEST_NO_ARGS):PASS\n")) << r.output;
    // The mask 0x4 has only bit 2 set, hence one test.
    EXPECT_TRUE(contains(r.output, "1 Tests 0 Failures\nOK\n")) << r.output;
}

TEST_F(WifiCli, IntegrationSuiteRunsSelectedTests) {
    // Those that need no access point: the client's start and stop, the
    // ready-event registrations, the MAC address and a malformed country
    // code; their pauses on the suite's own virtual clock.
    const auto r = port::testing::runProgram("/usr/bin/env", {"UJO_OSAL_VIRTUAL_TIME=1", UJO_SHELL, "mw", "wifi_cli",
                                                              "test_integration", "ssid=home", "psk=secret123", "-s",
                                                              "0x6031"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "wifi_mgr_tests:")) << r.output;
    EXPECT_TRUE(contains(r.output, ":test_init_deinit(RUN_TEST_NO_ARGS):PASS\n")) << r.output;
    EXPECT_TRUE(contains(r.output, ":test_setCountryCode_malformed_string(RUN_TEST_NO_ARGS):PASS\n")) << r.output;
    EXPECT_TRUE(contains(r.output, ":test_registerWifiReadyEvent_09(RUN_TEST_NO_ARGS):PASS\n")) << r.output;
    EXPECT_TRUE(contains(r.output, ":test_registerWifiReadyEvent_10(RUN_TEST_NO_ARGS):PASS\n")) << r.output;
    EXPECT_TRUE(contains(r.output, ":test_getMacAddress_23(RUN_TEST_NO_ARGS):PASS\n")) << r.output;
    // 0x6031 has bits 0, 4, 5, 13 and 14 set, which makes the five tests named above. A different
    // total would mean the mask selected something else.
    EXPECT_TRUE(contains(r.output, "5 Tests 0 Failures\nOK\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "secret123")) << r.output;
}

}  // namespace

namespace {

// The daemon and its one access point as the suite meets them: profiles
// stored and listed, a scan that finds the access point, and a connection
// when the stored profile holds its passphrase; nothing answers a profile
// with another passphrase or an SSID nobody serves. A removal's answer
// waits until the service has published the disconnections sent before.
// As a daemon does, a request has changed what the daemon holds when it is
// answered: the service opens a connection per request, so a reaction left
// until after the answer could still be running when the next request (a
// connection to the profile just added) is served on another connection.
// Its events follow the answer.
class AccessPointModel {
public:
    // The test passes these two constants on the suite's command line as well, so the target
    // profile and the access point agree by construction.
    static constexpr const char *kSsid = "mts-ap";
    static constexpr const char *kPassphrase = "correct-horse";

    // Puts the model's answers in place first and its two hooks last, so that a request reaching a
    // hook finds the model complete. The answers to 8, 9 and 10 replace the fixture's and outlast
    // the model, so tests that expect home and lobby have to run before it.
    explicit AccessPointModel(port::wlanhost::ScriptedHost &host) : host_(host) {
        const std::string seen = "ssid=" + std::string(kSsid) + kSep + "smethod=WPA2-PSK" + kSep + "rssi=-50\n" +
                                 "ssid=neighbour" + kSep + "smethod=" + kSep + "rssi=-80\n";
        host_.answer(9, seen);
        host_.answer(10, seen);
        publishList();
        ujoEventMgr_subscriberParams_t params{};
        ujoEventMgr_setCallbackSubscribeParams(&params, onServiceEvent, this);
        // If registering fails, subscriber_ stays null and no disconnection is ever counted as
        // seen. A removal that follows one is then answered only when kHoldLimit has run out.
        if (ujoEventMgr_registerSubscriber(kWifiModule, &params, &subscriber_) == 0)
            ujoEventMgr_subscribe(&subscriber_, kStateGroup, kDisconnectedEvent);
        // Sending first, so every request applied is also sent.
        host_.onRequest([this](const Request &) { sendPending(); });
        host_.holdReplies([this](const Request &r) { hold(r); });
    }
    // Both hooks and the subscription carry a pointer to this object, so they are withdrawn before
    // its members go away.
    ~AccessPointModel() {
        host_.holdReplies(nullptr);
        host_.onRequest(nullptr);
        if (subscriber_) ujoEventMgr_deregisterSubscriber(&subscriber_);
    }

private:
    static constexpr uint32_t kWifiModule = 13;
    static constexpr uint8_t kStateGroup = 2;
    static constexpr uint32_t kDisconnectedEvent = 8;
    // Bounds the wait in hold(): a disconnection the service never publishes delays a removal by
    // ten seconds but does not block it for good.
    static constexpr auto kHoldLimit = std::chrono::milliseconds(10000);

    struct Event {
        int type;
        std::string text;
    };
    using Events = std::vector<Event>;
    // The events of the request this serving thread answers: made before
    // its answer, sent after it (the host runs both hooks on that thread),
    // in the order the requests were applied.
    struct Pending {
        // Needed because turn 0 is a real turn: without the flag, a thread holding no request
        // would look like one that holds the first.
        bool applied = false;
        unsigned turn = 0;
        Events events;
    };
    // One object per serving thread, so the two hooks hand the events over without a lock. It does
    // not belong to a model object, and sendPending() empties it each time so that nothing passes
    // to the thread's next request.
    static Pending &pending() {
        static thread_local Pending p;
        return p;
    }

    // The service's published disconnections, as any subscriber sees them.
    static void onServiceEvent(ujoEventMgr_eventParams_t *p, void *self) {
        auto *model = static_cast<AccessPointModel *>(self);
        if (p->groupId != kStateGroup || p->eventId != kDisconnectedEvent) return;
        std::lock_guard<std::mutex> lock(model->gateMutex_);
        // Counted rather than flagged, since several disconnections can be under way at once and a
        // removal must wait for all that were sent.
        ++model->disconnectsSeen_;
        model->gate_.notify_all();
    }

    // A removal is answered once the service has published every
    // disconnection sent so far: what the suite started before (a
    // connection it no longer listens to) has ended when its removal
    // returns, and cannot reach the next test's callbacks.
    // The request then changes what the daemon holds before it is answered.
    void hold(const Request &r) {
        if (r.code == 130) {
            // The lock lives only in this block. apply() can call leave(), which locks gateMutex_
            // again, and a std::mutex locked twice by one thread deadlocks.
            std::unique_lock<std::mutex> lock(gateMutex_);
            // With one disconnection sent and none seen, the removal waits until onServiceEvent()
            // raises the count to 1. A disconnection caused by this very removal is counted later,
            // in apply(), and sent after the answer, so the removal does not wait for itself.
            gate_.wait_for(lock, kHoldLimit, [this] { return disconnectsSeen_ >= disconnectsSent_; });
        }
        // apply() returns the events and writes the turn through the reference, both into this
        // thread's slot.
        pending().events = apply(r, pending().turn);
        pending().applied = true;
    }

    void sendPending() {
        Pending p;
        // Takes the slot's contents and leaves a fresh one behind, ready for the next request on
        // this thread.
        std::swap(p, pending());
        if (!p.applied) return;
        std::unique_lock<std::mutex> lock(turnMutex_);
        // Holds the events back until those of all earlier turns are out. If two threads applied
        // turns 4 and 5, the second sleeps until sendingTurn_ is 5, even if its answer went out
        // first. There is no time limit, so each turn given out in apply() must reach this
        // function or the later ones stay blocked.
        turnDone_.wait(lock, [&] { return sendingTurn_ == p.turn; });
        // Sent with turnMutex_ held, so the events of two requests cannot mix.
        for (const Event &e : p.events) host_.sendEvent(e.type, e.text);
        // Advanced for a request without events too; otherwise the turn after it would never come.
        ++sendingTurn_;
        // Several threads may be waiting, each for a turn of its own. Waking just one could pick a
        // thread whose turn has not come and leave the right one asleep.
        turnDone_.notify_all();
    }

    struct Profile {
        std::map<std::string, std::string> fields;
        // The same SSID with another key management is a separate profile, for example
        // "mts-ap/WPA-PSK" beside "mts-ap/NONE". Adding the same pair again replaces the stored
        // one.
        std::string key() const { return at("ssid") + "/" + at("key_mngmt"); }
        // A missing field reads as empty and is not inserted, so callers need not tell an absent
        // field from an empty one.
        std::string at(const std::string &name) const {
            auto it = fields.find(name);
            return it == fields.end() ? std::string() : it->second;
        }
    };

    // Splits a request's text at the 0x19 bytes and each item at its first '=', so a value may
    // itself contain '='. Items without '=' are dropped, and of a repeated name the last value
    // stays.
    static std::map<std::string, std::string> fieldsOf(const std::string &text) {
        std::map<std::string, std::string> out;
        size_t at = 0;
        while (at <= text.size()) {
            // Without a further separator, find returns npos and min turns it into the end of the
            // text. For "a=1", the separator and "b=2", seven bytes, the items start at 0 and 4;
            // then at becomes 8 and the loop ends.
            const size_t end = std::min(text.find('\x19', at), text.size());
            const std::string item = text.substr(at, end - at);
            const size_t eq = item.find('=');
            if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
            at = end + 1;
        }
        return out;
    }

    static std::string unquoted(const std::string &s) {
        // The length check keeps a lone quote, which is both first and last character, from being
        // taken for a pair.
        return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
    }

    // Rewrites the whole answer to request 8 from profiles_, so the next listing shows the change
    // just made. Callers hold mutex_, except the constructor, which runs before any hook is
    // installed.
    void publishList() {
        std::string text;
        for (const auto &entry : profiles_) {
            const Profile &p = entry.second;
            // Requests spell the field key_mngmt and the list spells it key_mgmt, so the value is
            // moved from one name to the other. Fields the profile lacks get the defaults NONE and
            // 0.
            const std::string keyMgmt = p.at("key_mngmt").empty() ? "NONE" : p.at("key_mngmt");
            text += "ssid=\"" + p.at("ssid") + "\"" + kSep + "hidden=" + (p.at("hidden").empty() ? "0" : p.at("hidden")) +
                    kSep + "proto=" + p.at("proto") + kSep + "key_mgmt=" + keyMgmt + kSep + "priority=" +
                    (p.at("priority").empty() ? "0" : p.at("priority")) + kSep + "status=[DISABLED]\n";
        }
        host_.answer(8, text);
    }

    // Whether the stored profile is the access point's, with its passphrase.
    bool joinable(const Profile &p) const {
        return p.at("ssid") == kSsid && p.at("key_mngmt") == "WPA-PSK" && p.at("proto") == "RSN" &&
               p.at("password") == kPassphrase;
    }

    // Callers hold mutex_ and have checked connected_. The flag is set when the request is
    // applied, ahead of the events, so another request handled before they go out already finds
    // the link taken.
    void join(Events &events) {
        connected_ = true;
        events.push_back({249, "state=CONNECTING" + kSep + "ssid=" + kSsid + kSep + "key_mgmt=WPA2-PSK"});
        events.push_back({249, "state=L2CONNECTED" + kSep + "ssid=" + kSsid + kSep + "key_mgmt=WPA2-PSK" + kSep +
                                   "bssid=02:00:00:00:01:00" + kSep + "freq=2437"});
    }

    // Counted as sent now, so a removal answered later waits for it.
    void leave(Events &events) {
        // Without a link there is neither an event nor a count. Counting one here would make the
        // next removal wait for a publication that never comes.
        if (!connected_) return;
        connected_ = false;
        {
            // Taken while the caller holds mutex_. The order is mutex_ first and gateMutex_
            // second; hold() lets go of the gate before it calls apply(), so the reverse order
            // does not occur.
            std::lock_guard<std::mutex> lock(gateMutex_);
            ++disconnectsSent_;
        }
        events.push_back({249, "state=DISCONNECTED" + kSep + "reason=3"});
    }

    // What `r` changes; the events it causes, to be sent at `turn`.
    Events apply(const Request &r, unsigned &turn) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbered under the same lock as the change itself, so the order of the events matches
        // the order in which the profiles and the link changed.
        turn = appliedTurns_++;
        Events events;
        const auto fields = fieldsOf(r.text);
        switch (r.code) {
        case 128: {  // a profile created
            Profile p{fields};
            profiles_[p.key()] = p;
            publishList();
            events.push_back({252, "essid=" + p.at("ssid") + kSep + "smethod=" + p.at("key_mngmt") + kSep +
                                       "profileAction=0"});
            break;
        }
        case 130: {  // removed
            Profile p{fields};
            auto it = profiles_.find(p.key());
            // Removing a profile that is not stored changes nothing and causes no event, but the
            // request is still answered and its turn still used.
            if (it == profiles_.end()) break;
            // Runs before the erase because it still reads the stored entry. It also puts the
            // disconnection ahead of the removal event.
            if (connected_ && it->second.at("ssid") == kSsid) leave(events);
            profiles_.erase(it);
            publishList();
            events.push_back({252, "essid=" + p.at("ssid") + kSep + "smethod=" + p.at("key_mngmt") + kSep +
                                       "profileAction=1"});
            break;
        }
        case 119: {  // connect to a stored profile
            Profile wanted{fields};
            // The request brings the SSID in quotes while the stored key has none: "mts-ap" in
            // quotes must become mts-ap to match "mts-ap/WPA-PSK".
            wanted.fields["ssid"] = unquoted(wanted.at("ssid"));
            auto it = profiles_.find(wanted.key());
            // A profile that is unknown or does not fit gets no event at all, so the client learns
            // of the failure only by waiting.
            if (it != profiles_.end() && joinable(it->second) && !connected_) join(events);
            break;
        }
        case 126:  // enable all: the stored profile that fits joins
            // join() sets connected_, so at most one profile joins however many would fit.
            for (const auto &entry : profiles_)
                if (joinable(entry.second) && !connected_) join(events);
            break;
        case 121:  // disconnect
        case 127:  // disable all
            leave(events);
            break;
        case 131:  // a scan
            // The events carry no text. The networks found are read by a separate request, from
            // the answer the constructor set.
            events.push_back({251, ""});
            events.push_back({250, ""});
            break;
        default:
            // Other codes change nothing, yet they have taken a turn above and go through
            // sendPending() like the rest.
            break;
        }
        return events;
    }

    port::wlanhost::ScriptedHost &host_;
    // Guards profiles_, connected_ and appliedTurns_, which requests on different connections
    // change.
    std::mutex mutex_;
    std::map<std::string, Profile> profiles_;
    bool connected_ = false;
    ujoEventMgr_subscriberHandle_t subscriber_ = nullptr;
    // Guards the two disconnection counts, which the request threads and the service's event
    // callback share.
    std::mutex gateMutex_;
    std::condition_variable gate_;
    unsigned appliedTurns_ = 0;  // under mutex_
    std::mutex turnMutex_;
    std::condition_variable turnDone_;
    // The turn whose events go out next, under turnMutex_. It starts at 0 like appliedTurns_, so
    // the first request applied can send at once.
    unsigned sendingTurn_ = 0;
    int disconnectsSent_ = 0;
    int disconnectsSeen_ = 0;
};

// Runs `argv` in the namespace, on `side`; its exit code.
int inNamespace(const port::testing::NetNamespace &ns, const std::vector<std::string> &argv,
                port::testing::NetNamespace::Side side = port::testing::NetNamespace::Side::Station) {
    const auto command = ns.command(argv, side);
    return port::testing::runProgram(command[0], std::vector<std::string>(command.begin() + 1, command.end())).code;
}

// Runs the whole suite against AccessPointModel, with a real gateway and web server on the far
// side of the link.
TEST_F(WifiCli, IntegrationSuitePassesAllItsCases) {
    // The access point's side: its address is wlan0's gateway, which the
    // diagnostics ping, and a web server the connection test reads.
    using Side = port::testing::NetNamespace::Side;
    ASSERT_EQ(inNamespace(*netns_, {"ip", "addr", "add", "192.168.50.1/24", "dev", "ap0"}, Side::AccessPoint), 0);
    ASSERT_EQ(inNamespace(*netns_, {"ip", "link", "set", "ap0", "up"}, Side::AccessPoint), 0);
    ASSERT_EQ(inNamespace(*netns_, {"ip", "route", "add", "default", "via", "192.168.50.1", "dev", "wlan0"}), 0);
    // The same text goes into the served file and into the property below, so the two cannot drift
    // apart.
    const std::string marker = "0123456789abcdef0123456789abcdef";
    root_->makeDir("/www");
    root_->writeFile("/www/HTTPConnTest.txt", marker);
    // Host and port must be those the web server below binds to.
    property_set("persist.acm.content_host", "192.168.50.1");
    property_set("persist.acm.http_port", "8080");
    property_set("persist.netsvc.content_marker", marker.c_str());
    port::testing::Process web(netns_->command({"/usr/bin/python3", "-m", "http.server", "8080", "--bind",
                                                "192.168.50.1", "--directory", root_->at("/www")},
                                               Side::AccessPoint));
    ASSERT_TRUE(eventually(
        [&] {
            // With -f, curl fails on an HTTP error as well, so success means the file itself was
            // served. It runs on the station's side and so tries the addresses too, and it is
            // repeated while the server starts up.
            return inNamespace(*netns_, {"/usr/bin/curl", "-sf", "-o", "/dev/null",
                                         "http://192.168.50.1:8080/HTTPConnTest.txt"}) == 0;
        },
        std::chrono::milliseconds(10000)));

    // Made before the suite starts, so that its first request already meets the model, and
    // destroyed at the end of the test while the fixture's host still exists.
    AccessPointModel ap(*host_);
    // The suite's process on virtual time: its pauses and the waits that
    // must run out pass on its clock at once (the four minutes of a run on
    // the wall clock take seconds).
    const auto r = port::testing::runProgram(
        "/usr/bin/env", {"UJO_OSAL_VIRTUAL_TIME=1", UJO_SHELL, "mw", "wifi_cli", "test_integration",
                         "ssid=" + std::string(AccessPointModel::kSsid),
                         "psk=" + std::string(AccessPointModel::kPassphrase)},
        "", true);
    EXPECT_EQ(r.code, 0) << r.output;
    // The same 19 tests the -l listing counts; a test added to the suite changes both numbers.
    EXPECT_TRUE(contains(r.output, "19 Tests 0 Failures\nOK\n")) << r.output;
    EXPECT_FALSE(contains(r.output, AccessPointModel::kPassphrase)) << r.output;
}

}  // namespace
