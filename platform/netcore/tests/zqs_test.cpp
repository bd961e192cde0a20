// Zero-touch setup against a scripted Wi-Fi host: candidates start and
// stop a hidden soft access point, expire on the osal clock, and the
// provisionee events reach a subscriber of the Wi-Fi service (group 6).
#include "netsvc_internal.h"
#include "zqs.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_eventmgr.h"
#include "ujo_osal.h"
#include "ujo_wifihal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace netcore;
using port::testing::eventually;

// Exercises candidate handling from both sides: the requests that reach the driver, recorded by
// the scripted host, and the events that reach a subscriber. Tests add candidates with add() and
// zqsRemove(), or feed provisionee events straight into onZqsHalEvent. The host answers table
// queries only with what table() last set, so a test has to keep that answer in step with the
// candidates it adds and removes. Expiry follows the virtual clock, while events and access point
// changes are waited for with eventually().
constexpr int kHostAdd = 140, kHostRemove = 141, kHostHide = 142;
constexpr uint16_t kApStopped = 1, kApStarted = 2;
const std::string kSep(1, '\x19');

struct Event {
    uint32_t code;
    std::string payload;
    // Cuts a fixed-size field at its first zero byte; without one, find gives npos and the whole
    // field is kept. substr throws if `at` lies past the end, so the payload size is asserted
    // first.
    std::string text(size_t at, size_t size) const {
        const std::string s = payload.substr(at, size);
        return s.substr(0, s.find('\0'));
    }
};

class Zqs : public ::testing::Test {
protected:
    void SetUp() override {
        ujoOsal_virtualTimeEnable(1);
        root_ = std::make_unique<port::testing::TempRoot>("zq");
        root_->makeDir("/run");
        host_ = std::make_unique<port::wlanhost::ScriptedHost>(root_->at("/run/wlan_host"));
        // The host and this answer are in place before ujoWifiHal_init, which connects to it.
        host_->answer(7, "READY");
        ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
        ujoEventMgr_subscriberParams_t params{};
        ujoEventMgr_setCallbackSubscribeParams(&params, callback, this);
        ASSERT_EQ(ujoEventMgr_registerSubscriber(13, &params, &sub_), 0);
        ASSERT_EQ(ujoEventMgr_subscribe(&sub_, 6, 0), 0);
        ASSERT_EQ(netSvcInit(), 0);
        ASSERT_EQ(wifiSvcInit(), 0);
        ASSERT_EQ(registerPublishers(), 0);
        softApInit();
        ASSERT_EQ(wifiDispatcherInit(), 0);
    }
    // Takes things down in reverse: the dispatcher and the Wi-Fi layer stop while the host still
    // exists, and the host goes before the temporary root that holds its path.
    void TearDown() override {
        wifiDispatcherDeInit();
        ujoWifiHal_stop();
        if (sub_) ujoEventMgr_deregisterSubscriber(&sub_);
        host_.reset();
        root_.reset();
    }
    static void callback(ujoEventMgr_eventParams_t *p, void *self) {
        auto *t = static_cast<Zqs *>(self);
        std::lock_guard<std::mutex> lock(t->mutex_);
        // Copies by length, so the zero padding survives and the tests can check exact sizes of 51
        // and 52 bytes.
        t->events_.push_back({p->eventId, std::string(static_cast<char *>(p->payload), p->length)});
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The driver's candidate table: MAC and SSID per line.
    void table(const std::vector<std::pair<std::string, std::string>> &rows) {
        std::string text;
        for (const auto &r : rows) text += "mac=" + r.first + kSep + "ssid=" + r.second + "\n";
        host_->answer(13, text);
    }
    // Fills the 160-byte request: SSID at 0, key at 33, MAC at 98, "dev" at 116, expiry in
    // milliseconds at 144 and "x" at 148. The zeroed buffer terminates each string.
    int add(const std::string &mac, const std::string &ssid, uint32_t expiryMs) {
        uint8_t request[160] = {};
        std::memcpy(request, ssid.data(), ssid.size());
        std::memcpy(request + 33, "key", 3);
        std::memcpy(request + 98, mac.data(), mac.size());
        std::memcpy(request + 116, "dev", 3);
        writeU32(request + 144, expiryMs);
        std::memcpy(request + 148, "x", 1);
        return zqsAdd(request, sizeof request);
    }
    // Texts of the 's' requests with this code, in the order the host recorded them.
    std::vector<std::string> texts(int code) {
        std::vector<std::string> out;
        for (const auto &r : host_->requests())
            if (r.op == 's' && r.code == code) out.push_back(r.text);
        return out;
    }

    std::unique_ptr<port::testing::TempRoot> root_;
    std::unique_ptr<port::wlanhost::ScriptedHost> host_;
    ujoEventMgr_subscriberHandle_t sub_ = nullptr;
    std::mutex mutex_;
    std::vector<Event> events_;
};

const std::string kCam = "aa:bb:cc:00:00:01";

TEST_F(Zqs, ACandidateStartsAHiddenAccessPointAndTheLastRemovalStopsIt) {
    table({});
    ASSERT_EQ(softApInState(kApStopped), 1);
    ASSERT_EQ(add(kCam, "cam", 60000), 0);
    // The driver gets MAC, SSID and the three strings but no expiry; the time limit is kept on
    // this side.
    EXPECT_EQ(texts(kHostAdd), (std::vector<std::string>{kCam + " cam key dev x"}));
    ASSERT_TRUE(eventually([] { return softApInState(kApStarted) == 1; }));
    ASSERT_TRUE(eventually([&] { return texts(kHostHide).size() == 1; }));

    // The driver now lists the candidate, and the removed event takes its SSID from that table.
    // With an empty table the event is blank, as the last test shows.
    table({{kCam, "cam"}});
    ASSERT_EQ(zqsRemove(kCam.c_str()), 0);
    EXPECT_EQ(texts(kHostRemove), (std::vector<std::string>{kCam}));
    ASSERT_TRUE(eventually([] { return softApInState(kApStopped) == 1; }));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    const Event removed = events()[0];
    EXPECT_EQ(removed.code, 8u);  // provisionee removed
    // 33 bytes of SSID and 18 of MAC, each with its terminator.
    ASSERT_EQ(removed.payload.size(), 51u);
    EXPECT_EQ(removed.text(0, 33), "cam");
    EXPECT_EQ(removed.text(33, 18), kCam);
}

TEST_F(Zqs, AnAccessPointAlreadyRunningIsLeftAlone) {
    uint8_t config[100] = {};
    std::memcpy(config, "speaker", 7);
    config[32] = 7;
    // Reports a running access point named "speaker", its name length at 32, before any candidate
    // exists.
    softApEvent(9, config, sizeof config);
    ASSERT_TRUE(eventually([] { return softApInState(kApStarted) == 1; }));
    table({});
    ASSERT_EQ(add(kCam, "cam", 60000), 0);
    table({{kCam, "cam"}});
    ASSERT_EQ(zqsRemove(kCam.c_str()), 0);
    // The removed event marks the end of the removal, so the state is looked at only after it.
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    EXPECT_EQ(softApInState(kApStarted), 1);
    EXPECT_TRUE(texts(kHostHide).empty());
}

TEST_F(Zqs, CandidatesExpireAndAReAddRestartsTheirTimer) {
    table({{kCam, "cam"}});
    ASSERT_EQ(add(kCam, "cam", 5000), 0);
    ujoOsal_virtualTimeAdvance(4000);
    ASSERT_EQ(add(kCam, "cam", 5000), 0);
    // The clock stands at 8999. The first add would have expired at 5000, but the re-add at 4000
    // moved the deadline to 9000, which the next millisecond reaches.
    ujoOsal_virtualTimeAdvance(4999);
    EXPECT_TRUE(texts(kHostRemove).empty());
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(eventually([&] { return texts(kHostRemove).size() == 1; }));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));

    // Eight timers at most: a ninth candidate reaches the driver but never
    // expires here.
    table({});
    for (int i = 0; i < 9; ++i) ASSERT_EQ(add("aa:bb:cc:00:01:0" + std::to_string(i), "d", 1000), 0);
    // Two adds of the first candidate and nine new ones.
    EXPECT_EQ(texts(kHostAdd).size(), 11u);
    ujoOsal_virtualTimeAdvance(1000);
    // One earlier removal and eight from the timers. The first candidate has expired by now, so
    // all eight timers were free for the new ones.
    ASSERT_TRUE(eventually([&] { return texts(kHostRemove).size() == 9; }));
    ujoOsal_virtualTimeAdvance(10000);
    EXPECT_EQ(texts(kHostRemove).size(), 9u);
    // Only the common prefix is compared, so the test does not depend on the order in which equal
    // deadlines fire.
    EXPECT_EQ(texts(kHostRemove).back().substr(0, 14), "aa:bb:cc:00:01");
    for (const std::string &m : texts(kHostRemove)) EXPECT_NE(m, "aa:bb:cc:00:01:08");
}

TEST_F(Zqs, ProvisioneeEventsCarryTheConnectedCount) {
    table({{kCam, "cam"}});
    ASSERT_EQ(add(kCam, "cam", 60000), 0);
    char mac[18] = {};
    std::strcpy(mac, kCam.c_str());
    uint8_t found[UJO_WIFIHAL_ZQS_FOUND_SIZE] = {};
    std::memcpy(found, "cam", 3);
    std::memcpy(found + 33, kCam.data(), kCam.size());
    // A signed byte at 51, right after the SSID and MAC; the whole record must come through
    // unchanged.
    found[51] = static_cast<uint8_t>(-40);
    ASSERT_EQ(onZqsHalEvent(0, found), 0);
    ASSERT_EQ(onZqsHalEvent(1, mac), 0);
    char stranger[18] = "aa:bb:cc:99:99:99";
    ASSERT_EQ(onZqsHalEvent(1, stranger), 0);  // not a candidate: nothing
    ASSERT_EQ(onZqsHalEvent(2, mac), 0);
    ASSERT_EQ(onZqsHalEvent(2, mac), 0);  // the count stays at 0
    // An event code outside 0 to 2 is refused and sends nothing.
    EXPECT_EQ(onZqsHalEvent(3, mac), kFail);
    // One found, one connected and two disconnected events; the stranger and the refused code
    // added none.
    ASSERT_TRUE(eventually([&] { return events().size() == 4; }));
    const std::vector<Event> e = events();
    EXPECT_EQ(e[0].code, 1u);
    EXPECT_EQ(e[0].payload, std::string(reinterpret_cast<char *>(found), sizeof found));
    struct Expect {
        uint32_t code;
        uint8_t count;
    };
    // The event code and connected count after the connect and the two disconnects.
    const Expect expect[] = {{2, 1}, {4, 0}, {4, 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i + 1].code, expect[i].code);
        // The 51 bytes of SSID and MAC, then one byte for the count.
        ASSERT_EQ(e[i + 1].payload.size(), 52u);
        EXPECT_EQ(e[i + 1].text(0, 33), "cam");
        EXPECT_EQ(e[i + 1].text(33, 18), kCam);
        EXPECT_EQ(uint8_t(e[i + 1].payload[51]), expect[i].count);
    }
    EXPECT_EQ(zqsConnectedCount(), 0);
}

TEST_F(Zqs, RemovingAnUnknownCandidateStillAsksTheDriver) {
    table({});
    ASSERT_EQ(zqsRemove("aa:bb:cc:12:34:56"), 0);
    EXPECT_EQ(texts(kHostRemove), (std::vector<std::string>{"aa:bb:cc:12:34:56"}));
    ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
    // With no table row to copy from, even the MAC stays zero in the event, although the driver
    // request carried it.
    EXPECT_EQ(events()[0].payload, std::string(51, '\0'));
    uint8_t small[10] = {};
    EXPECT_EQ(zqsAdd(small, sizeof small), kInvalid);
}

}  // namespace
