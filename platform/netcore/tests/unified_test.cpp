// The unified network status at a subscriber of module 34 (group 3): the
// conditions broadcast from interface reports, reachability results and the
// disconnect timers on the osal clock, with their count metrics.
#include "netsvc_internal.h"
#include "unified.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "port/port_fs.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_wifihal.h"
#include "ujo_eventmgr.h"
#include "ujo_metric_reader.h"
#include "ujo_osal.h"
#include "ujohal_kv_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace netcore;
using port::testing::eventually;

// Drives the unified status through its handler functions and checks the broadcasts that a real
// event subscriber receives. The fixture's wifi() builds a report and hands it to
// unifiedHandleNetStateEvent, and callback() then stores what comes back in got_ under a lock.
// Delivery is waited for, so a test calls have(n) before it indexes got(). Time moves only through
// ujoOsal_virtualTimeAdvance, which lets an hour's deadline be tested to the millisecond. Each
// test calls unifiedInit itself, so it can first prepare the store or a scripted host.
struct Broadcast {
    uint32_t code;
    std::string payload;
    // Reads at a byte offset without a bounds check, so the payload must hold at least four bytes
    // from there.
    uint32_t word(size_t at) const { return readU32(payload.data() + at); }
    // `info` is where the connection information starts in the payload: 8 in a connected
    // broadcast, 12 in a disconnect one. The SSID lies at +6 and its length at +38; the cast keeps
    // the length byte from being read as a negative char.
    std::string ssidAt(size_t info) const { return std::string(payload.data() + info + 6, uint8_t(payload[info + 38])); }
};

class Unified : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // Comes before the services start, so that the timers they arm follow the clock the tests
        // advance.
        ujoOsal_virtualTimeEnable(1);
        ujoEventMgr_subscriberParams_t params{};
        // The fixture itself is the callback's context, so it has to stay alive until TearDown
        // deregisters the subscriber.
        ujoEventMgr_setCallbackSubscribeParams(&params, callback, this);
        ASSERT_EQ(ujoEventMgr_registerSubscriber(34, &params, &sub_), 0);
        ASSERT_EQ(ujoEventMgr_subscribe(&sub_, 3, 0), 0);
        ASSERT_EQ(netSvcInit(), 0);
        ASSERT_EQ(wifiSvcInit(), 0);
        wlan_.type = kIfWifi;
        wlan_.if_id = 1;
        std::strcpy(wlan_.name, "wlan0");
    }
    void TearDown() override {
        unifiedDeinit();
        if (sub_) ujoEventMgr_deregisterSubscriber(&sub_);
        PortRootTest::TearDown();
    }
    static void callback(ujoEventMgr_eventParams_t *p, void *self) {
        auto *t = static_cast<Unified *>(self);
        std::lock_guard<std::mutex> lock(t->mutex_);
        // Built from pointer and length because payloads contain zero bytes; a C-string copy would
        // stop at the first one. An event without payload becomes an empty string.
        t->got_.push_back({p->eventId, p->payload ? std::string(static_cast<char *>(p->payload), p->length) : ""});
    }
    // Returns a copy, so a test can index the list without holding the lock while callback() may
    // still append.
    std::vector<Broadcast> got() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }
    // Waits for `n` broadcasts in all; a settled count is checked through
    // the last code the status itself kept.
    bool have(size_t n) {
        return eventually([&] { return got().size() == n; });
    }
    // A Wi-Fi report as the service publishes it: the interface record and
    // the connection information.
    void wifi(uint32_t code, const char *ssid, uint32_t reason = 3) {
        uint8_t data[kIfRecordSize + 76] = {};
        encodeIf(wlan_, data);
        uint8_t *info = data + kIfRecordSize;
        const uint8_t bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(info, bssid, 6);
        // The SSID has bytes 6 to 37 of the information, so at most 32 characters; a longer one
        // would run into the length byte at 38. No terminator is copied, the length byte delimits
        // it.
        std::memcpy(info + 6, ssid, std::strlen(ssid));
        info[38] = static_cast<uint8_t>(std::strlen(ssid));
        writeU32(info + 68, reason);
        unifiedHandleNetStateEvent(wlan_, code, data, sizeof data);
    }
    // Gives the names of this status's own metrics in file order. The member check comes first
    // because rapidjson's operator[] must not be used on a member that does not exist.
    std::vector<std::string> metricTexts() {
        std::vector<std::string> out;
        for (const auto &doc : port::metrics::readRecords(port::metrics::qmetFile()))
            if (doc->HasMember("source") && std::string((*doc)["source"].GetString()) == "net-unified-status")
                out.push_back((*doc)["name"].GetString());
        return out;
    }

    ujoNetSvc_intf_t wlan_{};
    ujoEventMgr_subscriberHandle_t sub_ = nullptr;
    std::mutex mutex_;
    std::vector<Broadcast> got_;
};

TEST_F(Unified, DisconnectionBroadcastsAfterTenMinutesAndAfterAnHour) {
    ASSERT_EQ(unifiedInit(), 0);
    wifi(2, "home");
    ASSERT_TRUE(have(1));
    EXPECT_EQ(got()[0].code, kUnifiedConnected);
    EXPECT_EQ(got()[0].word(0), 0u);
    EXPECT_EQ(got()[0].ssidAt(8), "home");

    wifi(8, "home");
    // One millisecond before the deadline. The last code is read from the status directly, since
    // an empty wait on the subscriber could not tell "not sent" from "not yet delivered".
    ujoOsal_virtualTimeAdvance(kUnifiedShortMs - 1);
    EXPECT_EQ(unifiedLastCode(), kUnifiedConnected);
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(have(2));
    const Broadcast shortOne = got()[1];
    EXPECT_EQ(shortOne.code, kUnifiedShortDisconnect);
    EXPECT_EQ(shortOne.payload.size(), kUnifiedPayloadSize);
    // The word at 8 of a disconnect broadcast carries the length of the time-out that expired.
    EXPECT_EQ(shortOne.word(8), kUnifiedShortMs);
    EXPECT_EQ(shortOne.ssidAt(12), "home");
    EXPECT_EQ(shortOne.payload[88], 0);

    wifi(8, "home");  // a repeated report while the time-out stands
    // The advances since the first loss now add up to exactly kUnifiedLongMs. Had the repeated
    // report restarted the long timer, it would still have kUnifiedShortMs to run and the third
    // broadcast would not come.
    ujoOsal_virtualTimeAdvance(kUnifiedLongMs - kUnifiedShortMs);
    ASSERT_TRUE(have(3));
    EXPECT_EQ(got()[2].code, kUnifiedLongDisconnect);
    EXPECT_EQ(got()[2].word(8), kUnifiedLongMs);
    // One metric per broadcast, in order: 1 for connected, 3 for the short time-out, 4 for the
    // long one.
    EXPECT_EQ(metricTexts(), (std::vector<std::string>{"key=wifi;metadata=1", "key=wifi;metadata=3",
                                                        "key=wifi;metadata=4"}));

    // The last network survives a restart, in the store.
    uint8_t stored[76] = {};
    // The stored value has the same 76-byte layout as the connection information in a report, with
    // the SSID at 6.
    ASSERT_EQ(ujoKeyValueDsHal_get(kLastKnownKey, stored, sizeof stored), 76);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(stored) + 6, 4), "home");
}

TEST_F(Unified, WrongPasswordIsBroadcastOnceAndStopsTheTimers) {
    ASSERT_EQ(unifiedInit(), 0);
    wifi(8, "home");  // timers run
    wifi(8, "home", 1);
    wifi(8, "home", 1);
    ASSERT_TRUE(have(1));
    EXPECT_EQ(got()[0].code, kUnifiedWrongPassword);
    // Passes the deadlines of both timers the first loss had started; if either still ran, the
    // last code would change.
    ujoOsal_virtualTimeAdvance(kUnifiedLongMs);
    EXPECT_EQ(unifiedLastCode(), kUnifiedWrongPassword);
    EXPECT_EQ(got().size(), 1u);
}

TEST_F(Unified, AConnectionStopsOnlyTheShortTimerAGoodResultTheLongOne) {
    ASSERT_EQ(unifiedInit(), 0);
    wifi(8, "home");
    wifi(2, "home");
    ASSERT_TRUE(have(1));
    // Passes both deadlines, yet only one broadcast follows: the connection had stopped the short
    // timer and left the long one running.
    ujoOsal_virtualTimeAdvance(kUnifiedLongMs);
    ASSERT_TRUE(have(2));
    EXPECT_EQ(got()[1].code, kUnifiedLongDisconnect);

    wifi(2, "home");
    ASSERT_TRUE(have(3));
    wifi(8, "home");  // both timers again
    wifi(2, "home");
    ASSERT_TRUE(have(4));
    // Reachability describes the active interface.
    uint8_t report[kStateReportSize] = {};
    // The state report has the interface name at 0 and the state word at 16.
    std::strcpy(reinterpret_cast<char *>(report), "wlan0");
    writeU32(report + 16, kNetConnected);
    interfaceController(report, sizeof report);
    ASSERT_TRUE(have(5));  // the controller's own connected report
    ASSERT_EQ(unifiedHandleGoodConnection(), 0);
    ASSERT_EQ(unifiedHandleGoodConnection(), 0);  // repeated: ignored
    ASSERT_TRUE(have(6));
    EXPECT_EQ(got()[5].code, kUnifiedGood);
    EXPECT_EQ(got()[5].word(0), 0u);
    EXPECT_EQ(got()[5].payload.size(), kUnifiedPayloadSize);
    // A whole hour after the good result nothing more is sent, so this time the long timer was
    // stopped as well.
    ujoOsal_virtualTimeAdvance(kUnifiedLongMs);
    EXPECT_EQ(unifiedLastCode(), kUnifiedGood);
    EXPECT_EQ(got().size(), 6u);

    // Local only: broadcast after an hour of it; bad: at once, once.
    ASSERT_EQ(unifiedHandleLocalConnection(), 0);
    // Stops one millisecond short of the local-only deadline; the next single millisecond triggers
    // the broadcast.
    ujoOsal_virtualTimeAdvance(kUnifiedInetMs - 1);
    EXPECT_EQ(got().size(), 6u);
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(have(7));
    EXPECT_EQ(got()[6].code, kUnifiedLocal);
    ASSERT_EQ(unifiedHandleBadConnection(), 0);
    ASSERT_EQ(unifiedHandleBadConnection(), 0);
    ASSERT_TRUE(have(8));
    EXPECT_EQ(got()[7].code, kUnifiedBad);
    EXPECT_EQ(unifiedLastCode(), kUnifiedBad);
}

TEST_F(Unified, APersistedNetworkStartsBothTimersAtStartUp) {
    uint8_t info[76] = {};
    std::memcpy(info + 6, "cafe", 4);
    info[38] = 4;
    // The store has to be filled before unifiedInit, because the timers are expected to start
    // there without any Wi-Fi report.
    ASSERT_EQ(ujoKeyValueDsHal_set(kLastKnownKey, info, sizeof info), 0);
    ASSERT_EQ(unifiedInit(), 0);
    ujoOsal_virtualTimeAdvance(kUnifiedShortMs);
    ASSERT_TRUE(have(1));
    EXPECT_EQ(got()[0].code, kUnifiedShortDisconnect);
    EXPECT_EQ(got()[0].ssidAt(12), "cafe");
    wifi(2, "cafe");  // connected, but no good result follows
    // Completes kUnifiedLongMs counted from unifiedInit. The connection was broadcast number two,
    // so the long time-out is the third, at index 2.
    ujoOsal_virtualTimeAdvance(kUnifiedLongMs - kUnifiedShortMs);
    ASSERT_TRUE(have(3));
    EXPECT_EQ(got()[2].code, kUnifiedLongDisconnect);
    EXPECT_EQ(got()[2].ssidAt(12), "cafe");
}

TEST_F(Unified, LongTimeoutIsSetThroughTheServiceBelowAnHour) {
    ASSERT_EQ(unifiedInit(), 0);
    struct Case {
        uint32_t ms;
        int status;
    };
    // The upper bound is exclusive: 3600000 is refused and 3599999 accepted. 60000 has to stay
    // last, as the loss below runs on the value accepted last.
    for (const Case &c : {Case{3600000, kFail}, Case{3599999, kOk}, Case{60000, kOk}}) {
        SCOPED_TRACE(c.ms);
        uint8_t request[4];
        writeU32(request, c.ms);
        uint32_t length = sizeof request;
        EXPECT_EQ(rpcSyncHandler(0, 13, request, &length), c.status);
    }
    uint32_t length = 2;
    uint8_t small[2] = {};
    // Two bytes cannot hold the four-byte time-out word.
    EXPECT_EQ(rpcSyncHandler(0, 13, small, &length), kInvalid);
    // The last accepted value (one minute) times the next Wi-Fi loss.
    wifi(8, "home");
    // One minute is less than the short time-out, so the long disconnect is the first and only
    // broadcast here.
    ujoOsal_virtualTimeAdvance(60000);
    ASSERT_TRUE(have(1));
    EXPECT_EQ(got()[0].code, kUnifiedLongDisconnect);
}

TEST_F(Unified, MalformedWifiReportsAreRefused) {
    ASSERT_EQ(unifiedInit(), 0);
    uint8_t data[kIfRecordSize + 76] = {};
    encodeIf(wlan_, data);
    // Nothing at all, the interface record without connection information, and one byte less than
    // the full report.
    for (size_t length : {size_t(0), size_t(kIfRecordSize), sizeof data - 1}) {
        unifiedHandleNetStateEvent(wlan_, 2, data, length);
        unifiedHandleNetStateEvent(wlan_, 8, data, length);
    }
    unifiedHandleNetStateEvent(wlan_, 2, nullptr, sizeof data);
    // Had one of the refused losses started a timer, it would expire within this advance.
    ujoOsal_virtualTimeAdvance(kUnifiedLongMs);
    EXPECT_EQ(unifiedLastCode(), kUnifiedNone);
    EXPECT_TRUE(got().empty());
}

TEST_F(Unified, AKnownAccessPointAnnouncingAnotherSsidMarksTheTimeOut) {
    ASSERT_TRUE(port::makeFolders(root_ + "/run"));
    port::wlanhost::ScriptedHost host(root_ + "/run/wlan_host");
    ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
    ASSERT_EQ(unifiedInit(), 0);
    wifi(2, "home");  // the last-known network: BSSID 02:11:22:33:44:55
    ASSERT_TRUE(have(1));
    // Kept as a separate string because a hex escape takes every hex digit that follows: in
    // "\x19bssid" the b would become part of the number.
    const std::string sep(1, '\x19');
    const std::string renamed = "ssid=cafe" + sep + "bssid=02:11:22:33:44:55" + sep + "smethod=" + sep + "rssi=-50\n";
    // The last-known name from a different access point. Its presence in the scan does not prevent
    // the mark, which goes by the BSSID.
    const std::string other = "ssid=home" + sep + "bssid=02:99:99:99:99:99" + sep + "smethod=" + sep + "rssi=-60\n";
    host.answer(10, renamed + other);
    for (int i = 0; i < 3; ++i) unifiedHandleScanDone();
    wifi(8, "home");
    ujoOsal_virtualTimeAdvance(kUnifiedShortMs);
    ASSERT_TRUE(have(2));
    // Byte 88 says that the last-known BSSID was seen under another SSID; the metric says the same
    // with its "-SSID" suffix.
    EXPECT_EQ(got()[1].payload[88], 1);
    EXPECT_EQ(metricTexts().back(), "key=wifi;metadata=3-SSID");

    // Seen again under its own name: the count starts over.
    host.answer(10, "ssid=home" + sep + "bssid=02:11:22:33:44:55" + sep + "smethod=" + sep + "rssi=-50\n");
    unifiedHandleScanDone();
    // The loss was never followed by a connection, so the long timer still runs and its broadcast
    // shows the cleared mark.
    ujoOsal_virtualTimeAdvance(kUnifiedLongMs - kUnifiedShortMs);
    ASSERT_TRUE(have(3));
    EXPECT_EQ(got()[2].payload[88], 0);
    EXPECT_EQ(metricTexts().back(), "key=wifi;metadata=4");
    // Done here and not in TearDown, because the scripted host is a local and is gone once the
    // test body returns.
    ujoWifiHal_stop();
}

}  // namespace
