// The HAL client against a host that speaks the Wi-Fi host's protocol on
// its socket: the requests the calls make and the HAL events the host's
// events become.
#include "ujo_wifihal.h"

#include "cutils/properties.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "port/wlanhost/protocol.h"
#include "port/wlanhost/scripted_host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace port::wlanhost;
using port::testing::eventually;

// A control byte as separator lets values contain spaces, as in "open net" below.
const std::string kSep(1, '\x19');

// Holds a copy of the event's bytes, so a test can read them after the handler has returned. The
// string may contain zero bytes.
struct Event {
    int event;
    std::string data;
};
// Guards gEvents, which the handler fills while the tests poll it. Both are global because the
// handler is a plain function with no context argument.
std::mutex gEventsMutex;
std::vector<Event> gEvents;

// An event without data is stored with an empty string, whatever its length says.
void onEvent(int event, void *data, uint32_t length) {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.push_back({event, data ? std::string(static_cast<char *>(data), length) : std::string()});
}

size_t eventCount() {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    return gEvents.size();
}

// Returns a copy, so the lock need not be held while the test looks at it. An index past the end
// throws and fails the test.
Event eventAt(size_t i) {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    return gEvents.at(i);
}

// Reads a little-endian value: bytes 85 09 00 00 give 0x0985, 2437. The unsigned view keeps bytes
// above 0x7F from being sign-extended. The string must hold at least four bytes from the offset.
uint32_t u32(const std::string &s, size_t at) {
    const auto *b = reinterpret_cast<const uint8_t *>(s.data() + at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Runs the client against a scripted host. SetUp leaves exactly the ready event as the first one
// in the list, so the events a test causes are counted from index 1.
class WifiHalHost : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<port::testing::TempRoot>("wh");
        root_->makeDir("/run");
        host_ = std::make_unique<ScriptedHost>(socketPath());
        // Has to be scripted before the start below, which asks query 7 and reports ready from the
        // answer.
        host_->answer(7, "READY");
        {
            // The list outlives a single test, so events of the one before are dropped. The lock
            // ends with this block: the handler takes the same mutex, which is not recursive, and
            // holding it through the start could deadlock.
            std::lock_guard<std::mutex> lock(gEventsMutex);
            gEvents.clear();
        }
        ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
        ASSERT_EQ(ujoWifiHal_registerEventHandler(onEvent), 0);
        ASSERT_EQ(ujoWifiHal_start(), 0);
        // Waits for the subscription as well as the ready event; a host event sent before the
        // client subscribes could be missed.
        ASSERT_TRUE(eventually([&] { return host_->subscribers() == 1 && eventCount() >= 1; }));
    }
    // Undoes SetUp in reverse: the client stops while its host still exists, and the directory
    // goes last.
    void TearDown() override {
        ujoWifiHal_stop();
        host_.reset();
        root_.reset();
    }
    // Needs at least one recorded request, which the start in SetUp provides. The tests call it
    // right after a HAL call without waiting, so they rely on the request being recorded by the
    // time the call returns.
    Request lastRequest() { return host_->requests().back(); }
    std::unique_ptr<port::testing::TempRoot> root_;
    std::unique_ptr<ScriptedHost> host_;
};

// The order matters: the start command 117 goes out first, then the state query 7.
TEST_F(WifiHalHost, StartAsksTheDaemonToStartAndReportsReady) {
    const auto requests = host_->requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].op, kCommand);
    EXPECT_EQ(requests[0].code, 117);
    EXPECT_EQ(requests[1].op, kQuery);
    EXPECT_EQ(requests[1].code, 7);
    EXPECT_EQ(eventAt(0).event, UJO_WIFIHAL_EVT_READY);
    EXPECT_EQ(ujoWifiHal_start(), 0);  // already started: no second subscription
}

// Eight host events follow the ready event, which makes nine. They are checked by index, so the
// client must also keep their order.
TEST_F(WifiHalHost, HostEventsBecomeHalEvents) {
    host_->sendEvent(249, "state=CONNECTING" + kSep + "ssid=home");
    host_->sendEvent(249, "state=L2CONNECTED" + kSep + "ssid=home" + kSep + "key_mgmt=WPA2-PSK" + kSep +
                              "bssid=02:00:00:00:01:00" + kSep + "freq=2437");
    host_->sendEvent(249, "state=DISCONNECTED" + kSep + "reason=1");
    host_->sendEvent(250, "");
    host_->sendEvent(251, "");
    host_->sendEvent(252, "essid=home" + kSep + "smethod=WPA-PSK" + kSep + "profileAction=ADD");
    host_->sendEvent(252, "essid=home" + kSep + "smethod=WPA-PSK" + kSep + "profileAction=1");
    host_->sendEvent(254, "state=P2P_STA_CONNECTED");
    ASSERT_TRUE(eventually([] { return eventCount() == 9; }));
    const Event connecting = eventAt(1), link = eventAt(2), gone = eventAt(3);
    EXPECT_EQ(connecting.event, UJO_WIFIHAL_EVT_NETWORK_STATE);
    EXPECT_EQ(u32(connecting.data, 0), uint32_t(UJO_WIFIHAL_NET_CONNECTING));
    // A network event is a 32-bit state followed by the connection record, hence the 4 added to
    // each record offset below.
    ASSERT_EQ(link.data.size(), 4u + UJO_WIFIHAL_CONNINFO_SIZE);
    EXPECT_EQ(u32(link.data, 0), uint32_t(UJO_WIFIHAL_NET_LINK_CONNECTED));
    EXPECT_EQ(link.data.substr(4 + 6, 4), "home");
    EXPECT_EQ(link.data[4 + 38], 4);
    EXPECT_EQ(u32(link.data, 4 + 40), 3u);
    // The casts are needed because 2437 has the low byte 0x85, which is negative where char is
    // signed.
    EXPECT_EQ(static_cast<uint8_t>(link.data[4 + 64]) | static_cast<uint8_t>(link.data[4 + 65]) << 8, 2437);
    EXPECT_EQ(u32(gone.data, 0), uint32_t(UJO_WIFIHAL_NET_DISCONNECTED));
    // The disconnect text carried no ssid, and the conversion alone would leave the name empty.
    // The client has to remember the name from the earlier states.
    EXPECT_EQ(gone.data.substr(4 + 6, 4), "home");  // the network it left
    EXPECT_EQ(u32(gone.data, 4 + 68), 1u);           // authentication failure
    EXPECT_EQ(eventAt(4).event, UJO_WIFIHAL_EVT_SCAN_DONE);
    EXPECT_EQ(eventAt(5).event, UJO_WIFIHAL_EVT_SCAN_STARTED);
    EXPECT_EQ(eventAt(6).event, UJO_WIFIHAL_EVT_PROFILE_UPDATE);
    // The profile record has the name at 0 and the action at 40. The action arrives as a word
    // (ADD) or as a number (1).
    EXPECT_EQ(eventAt(6).data.size(), 44u);
    EXPECT_EQ(eventAt(6).data.substr(0, 4), "home");
    EXPECT_EQ(u32(eventAt(6).data, 40), 0u);  // added
    EXPECT_EQ(u32(eventAt(7).data, 40), 1u);  // the daemon's action 1: removed
    EXPECT_EQ(eventAt(8).event, UJO_WIFIHAL_EVT_NO_DATA);
}

// Each call is checked by the command code and the text that reach the host. The record offsets
// are the name at 0 with its length at 32 and, for a connect, the security at 40.
TEST_F(WifiHalHost, StationAndProfileCallsBecomeDaemonCommands) {
    uint8_t connect[UJO_WIFIHAL_CONNECT_SIZE] = {};
    std::memcpy(connect, "cafe", 4);
    connect[32] = 4;
    connect[40] = 3;
    ASSERT_EQ(ujoWifiHal_connect(connect), 0);
    EXPECT_EQ(lastRequest().code, 119);
    // A connect puts the name in quotes, whereas adding and removing a profile send it bare.
    EXPECT_EQ(lastRequest().text, "ssid=\"cafe\"" + kSep + "key_mngmt=WPA-PSK");
    // An empty name is refused with -11.
    connect[32] = 0;
    EXPECT_EQ(ujoWifiHal_connect(connect), -11);

    uint8_t scan[UJO_WIFIHAL_SCAN_SIZE] = {};
    scan[0] = 1;
    // Byte 41 selects the scanonly text. With it cleared the request carries no text at all, which
    // is different from an empty text.
    scan[41] = 1;
    ASSERT_EQ(ujoWifiHal_startScan(scan), 0);
    EXPECT_EQ(lastRequest().code, 131);
    EXPECT_EQ(lastRequest().text, "scanonly=1");
    scan[41] = 0;
    ASSERT_EQ(ujoWifiHal_startScan(scan), 0);
    EXPECT_FALSE(lastRequest().hasText);

    // The security at 208 stays 0, which gives key_mngmt=NONE and no password field.
    uint8_t profile[UJO_WIFIHAL_PROFILE_SIZE] = {};
    std::memcpy(profile, "open net", 8);
    profile[32] = 8;
    profile[412] = 4;
    ASSERT_EQ(ujoWifiHal_addNetwork(profile), 0);
    EXPECT_EQ(lastRequest().code, 128);
    EXPECT_EQ(lastRequest().text, "ssid=open net" + kSep + "key_mngmt=NONE" + kSep + "priority=4");
    ASSERT_EQ(ujoWifiHal_removeNetwork("open net", 6), 0);
    EXPECT_EQ(lastRequest().code, 130);
    EXPECT_EQ(lastRequest().text, "ssid=open net");

    // Calls without arguments differ just in their command code, so one table covers them.
    struct Plain {
        int (*call)();
        int code;
    };
    const Plain plain[] = {{ujoWifiHal_disconnect, 121}, {ujoWifiHal_reconnect, 120},
                           {ujoWifiHal_enableAllNetworks, 126}, {ujoWifiHal_disableAllNetworks, 127},
                           {ujoWifiHal_saveConfig, 135}, {ujoWifiHal_switchAntenna, 143},
                           {ujoWifiHal_zqsInit, 138}, {ujoWifiHal_zqsDeinit, 139}};
    for (const Plain &p : plain) {
        ASSERT_EQ(p.call(), 0);
        EXPECT_EQ(lastRequest().code, p.code);
        EXPECT_EQ(lastRequest().op, kCommand);
    }
    EXPECT_EQ(ujoWifiHal_setCountryCode("DE", 2), 0);
    EXPECT_EQ(lastRequest().code, 134);
    char country[4] = {};
    // No answer was scripted for this, so the code read back is the one set above. Codes of other
    // lengths, such as the three letters below, give -11.
    EXPECT_EQ(ujoWifiHal_getCountryCode(country, sizeof country), 0);
    EXPECT_STREQ(country, "DE");
    EXPECT_EQ(ujoWifiHal_setCountryCode("DEU", 3), -11);
}

// Query 0 gives the driver's statistics and query 14 the signal alone. While the first has no
// answer, the call falls back to the second and says so with the partial result.
TEST_F(WifiHalHost, StatisticsComeFromTheDriverOrArePartial) {
    host_->answer(14, "-61");
    uint8_t stats[UJO_WIFIHAL_STATS_SIZE];
    EXPECT_EQ(ujoWifiHal_getCoreWifiStats(stats), UJO_WIFIHAL_PARTIAL);  // the signal alone
    EXPECT_EQ(static_cast<int8_t>(stats[36]), -61);
    // Both queries have answers now; the driver's -55 must win over the -61 that is still
    // scripted.
    host_->answer(0, "channel=11;txframes=7;txfail=1;rxframes=9;rxcrc=2;noise=-90;lastrxdatarssi=-55\n");
    ASSERT_EQ(ujoWifiHal_getCoreWifiStats(stats), 0);
    EXPECT_EQ(static_cast<int8_t>(stats[36]), -55);
    EXPECT_EQ(stats[39], 11);
    EXPECT_EQ(stats[12], 9);
}

// There is no partial result here: without driver statistics the call fails with -6, since the
// signal says nothing about band or standard.
TEST_F(WifiHalHost, CapabilityIsKnownOnlyFromTheDriver) {
    char capability[20];
    EXPECT_EQ(ujoWifiHal_getWifiCapability(capability, sizeof capability), -6);  // no statistics
    host_->answer(0, "channel=44;phymode=802.11ac;lastrxdatarssi=-50\n");
    // One byte less than the 20-byte record is refused, even though the statistics are available.
    EXPECT_EQ(ujoWifiHal_getWifiCapability(capability, sizeof capability - 1), -11);
    ASSERT_EQ(ujoWifiHal_getWifiCapability(capability, sizeof capability), 0);
    EXPECT_EQ(capability[0], 1);  // 5 GHz
    EXPECT_EQ(capability[4], 3);  // 11ac
}

// Profiles are returned back to back in 416-byte records, so the second one's fields are at 416
// plus the offset. The scan buffer has room for exactly one plain record after its count.
TEST_F(WifiHalHost, QueriesAreReadFromTheDaemonsTexts) {
    host_->answer(8, "ssid=\"home\"" + kSep + "hidden=0" + kSep + "proto=RSN" + kSep + "key_mgmt=WPA-PSK" + kSep +
                         "priority=5" + kSep + "status=[CURRENT]\n" + "ssid=\"old\"" + kSep + "hidden=1" + kSep +
                         "proto=" + kSep + "key_mgmt=OPEN" + kSep + "status=[DISABLED]\n");
    // Static because room for the full number of profiles is large for a stack.
    static uint8_t list[UJO_WIFIHAL_MAX_PROFILES * UJO_WIFIHAL_PROFILE_SIZE];
    uint32_t count = 0;
    ASSERT_EQ(ujoWifiHal_getConfiguredNetworks(&count, list), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(list), 4), "home");
    EXPECT_EQ(list[412], 5);
    // WPA-PSK together with proto=RSN is reported as 3, the value for WPA2.
    EXPECT_EQ(list[208], 3);
    EXPECT_EQ(list[416 + 212], 1);
    EXPECT_EQ(list[416 + 216], 1);

    host_->answer(9, "ssid=a" + kSep + "smethod=WPA2-PSK" + kSep + "rssi=-45\n");
    uint8_t scan[4 + 44];
    ASSERT_EQ(ujoWifiHal_getScanResults(scan, sizeof scan), 0);
    EXPECT_EQ(scan[0], 1);
    host_->answer(14, "-57");
    int8_t rssi = 0;
    ASSERT_EQ(ujoWifiHal_getRssi(&rssi), 0);
    EXPECT_EQ(rssi, -57);
    uint8_t stats[UJO_WIFIHAL_STATS_SIZE];
    // Query 0 was not scripted in this test, so the signal from query 14 is all there is.
    EXPECT_EQ(ujoWifiHal_getCoreWifiStats(stats), UJO_WIFIHAL_PARTIAL);
    EXPECT_EQ(static_cast<int8_t>(stats[36]), -57);
    host_->answer(12, "02:00:00:00:00:01");
    char mac[18];
    ASSERT_EQ(ujoWifiHal_getMacAddress(mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "02:00:00:00:00:01");
    // A short buffer is no error: four characters and the terminator fit, and the call still
    // returns 0.
    char small[5];
    ASSERT_EQ(ujoWifiHal_getMacAddress(small, sizeof small), 0);
    EXPECT_STREQ(small, "02:0");
}

// Uses the loopback interface, whose address starts with 127, so no real network is needed. The
// interface name comes from the environment, and changing it between calls changes the result.
TEST_F(WifiHalHost, IpProvisioningReportsTheInterfacesAddress) {
    setenv("UJO_WIFIHAL_IFNAME", "lo", 1);
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(nullptr), 0);
    ASSERT_TRUE(eventually([] { return eventCount() == 2; }));
    const Event ip = eventAt(1);
    EXPECT_EQ(u32(ip.data, 0), uint32_t(UJO_WIFIHAL_NET_IP_OBTAINED));
    EXPECT_EQ(u32(ip.data, 4 + 44), 2u);
    EXPECT_EQ(static_cast<uint8_t>(ip.data[4 + 48]), 127);
    uint8_t info[UJO_WIFIHAL_IPINFO_SIZE];
    ASSERT_EQ(ujoWifiHal_getIpInfo(info), 0);
    EXPECT_EQ(info[8], 127);
    ASSERT_EQ(ujoWifiHal_stopIpProvisioning(), 0);
    // Stopping discards the lease, so asking for it fails with -6 until provisioning succeeds
    // again.
    EXPECT_EQ(ujoWifiHal_getIpInfo(info), -6);
    // The lease's times are settings; a failing DHCP never answers.
    property_set("persist.wifihal.lease_s", "3600");
    property_set("persist.wifihal.renewal_s", "1800");
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(nullptr), 0);
    ASSERT_TRUE(eventually([] { return eventCount() == 3; }));
    ASSERT_EQ(ujoWifiHal_getIpInfo(info), 0);
    // Copied into a string for u32. The lease time is at 124 and the renewal time at 128, both in
    // seconds.
    const std::string lease(reinterpret_cast<const char *>(info), sizeof info);
    EXPECT_EQ(u32(lease, 124), 3600u);
    EXPECT_EQ(u32(lease, 128), 1800u);
    property_set("persist.wifihal.dhcp", "fail");
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(nullptr), 0);
    // The start itself still returns 0; the failure shows by the missing fourth event, the count
    // staying at the three seen so far.
    EXPECT_EQ(eventCount(), 3u);
    // Cleared so that the next case fails for its missing interface alone.
    property_set("persist.wifihal.dhcp", "");
    // No address on the interface: no lease, no event.
    setenv("UJO_WIFIHAL_IFNAME", "nosuchif0", 1);
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(nullptr), 0);
    EXPECT_EQ(eventCount(), 3u);
    // The environment belongs to the whole process, so the name must not stay set for later tests.
    unsetenv("UJO_WIFIHAL_IFNAME");
}

// The access point record has the name at 0 with its length at 116, the key at 117 with its length
// at 199, and the frequency at 200, low byte first: 2437 is stored as 0x85, 0x09.
TEST_F(WifiHalHost, AccessPointTunnelAndNatAreRecorded) {
    uint8_t ap[UJO_WIFIHAL_AP_CONFIG_SIZE] = {};
    std::memcpy(ap, "setup", 5);
    ap[116] = 5;
    std::memcpy(ap + 117, "apsecret1", 9);
    ap[199] = 9;
    ap[200] = 2437 & 0xFF;
    ap[201] = 2437 >> 8;
    // A size that does not fit the record is refused before anything is announced: the next call's
    // event is still the second one.
    EXPECT_EQ(ujoWifiHal_createAP(ap, 10), -11);
    ASSERT_EQ(ujoWifiHal_createAP(ap, sizeof ap), 0);
    ASSERT_TRUE(eventually([] { return eventCount() == 2; }));
    EXPECT_EQ(eventAt(1).event, UJO_WIFIHAL_EVT_AP_STATE);
    EXPECT_EQ(u32(eventAt(1).data, 0), 1u);
    std::ifstream apFile(root_->at("/data/wifihal/ap"));
    std::stringstream text;
    text << apFile.rdbuf();
    EXPECT_EQ(text.str(), "ssid=setup\nkey_length=9\nfreq=2437\n");  // never the key
    ASSERT_EQ(ujoWifiHal_enableTcpTunnel("192.168.4.1", 8080, "10.0.0.2", 80), 0);
    std::ifstream tunnel(root_->at("/data/wifihal/tunnel"));
    std::stringstream t;
    t << tunnel.rdbuf();
    EXPECT_EQ(t.str(), "192.168.4.1:8080 10.0.0.2:80\n");
    ASSERT_EQ(ujoWifiHal_removeAP(), 0);
    ASSERT_EQ(ujoWifiHal_disableTcpTunnel(), 0);
    // Removal deletes the files, so opening them must fail.
    EXPECT_FALSE(std::ifstream(root_->at("/data/wifihal/ap")).good());
    EXPECT_FALSE(std::ifstream(root_->at("/data/wifihal/tunnel")).good());
}

// No scripted host runs here. Initialising succeeds without one, while calls that need the host
// return -1. A null result pointer gives -9 instead, so a caller can tell a wrong argument from an
// unreachable host.
TEST(WifiHalNoHost, UnreachableHostIsAFailure) {
    port::testing::TempRoot root("wn");
    ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
    EXPECT_EQ(ujoWifiHal_start(), -1);
    EXPECT_EQ(ujoWifiHal_disconnect(), -1);
    int8_t rssi;
    EXPECT_EQ(ujoWifiHal_getRssi(&rssi), -1);
    EXPECT_EQ(ujoWifiHal_getRssi(nullptr), -9);
}

}  // namespace
