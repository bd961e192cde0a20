#include "wlancore/EventDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "wlancore/Monitor.h"

namespace wlan {
namespace {

using port::testing::LogCapture;

struct HostEvent {
    int type;
    bool hasPayload;
    std::string payload;
};

std::mutex received_lock;
std::vector<HostEvent> received;
std::atomic<int> ended{-1};

ujo_status_t record(_wifidEventType type, const char *payload, unsigned int length) {
    std::lock_guard<std::mutex> hold(received_lock);
    received.push_back({type, payload != nullptr, payload ? std::string(payload, length) : std::string()});
    return 0;
}

std::vector<HostEvent> taken() {
    std::lock_guard<std::mutex> hold(received_lock);
    std::vector<HostEvent> out;
    out.swap(received);
    return out;
}

void recordEnd(int status) { ended = status; }

std::string fields(std::initializer_list<const char *> parts) {
    std::string out;
    for (const char *part : parts) {
        if (!out.empty()) out += '\x19';
        out += part;
    }
    return out;
}

WifiEvent *wifi(int id, std::vector<Any> params = {}) {
    auto *event = new WifiEvent(id);
    for (const auto &p : params) event->add(p);
    return event;
}

// A dispatcher whose events are handed in directly, with no thread running.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        taken();
        ended = -1;
        dispatcher.init(record);
        // The thread idles on an empty queue; the test dispatches itself.
    }

    void dispatch(BaseEvent *event) {
        dispatcher.dispatch(event);
        delete event;
    }
    std::string state() {
        std::string out;
        dispatcher.getCurrentState(out);
        return out;
    }

    // Declared first, so the process end is restored only after the
    // dispatcher's thread has ended.
    struct EndHook {
        EndHook() { EventDispatcher::setProcessEnd(recordEnd); }
        ~EndHook() { EventDispatcher::setProcessEnd(nullptr); }
    } hook;
    EventDispatcher dispatcher;
};

TEST_F(Dispatcher, EachEventAsTheHostSeesIt) {
    const struct {
        BaseEvent *event;
        int type;  // -1: nothing sent
        bool hasPayload;
        std::string payload;
    } cases[] = {
        {new SystemEvent(SystemEvent::InitComplete), 248, true, "state=1"},
        {wifi(203), 249, true, fields({"state=DISCONNECTED", "reason=-1"})},
        {wifi(203, {-3}), 249, true, fields({"state=DISCONNECTED", "reason=-3"})},
        {wifi(204, {-4}), 249, true, fields({"state=DISCONNECTED", "reason=-4"})},
        {wifi(205), 249, true, fields({"state=DISCONNECTED", "reason=1"})},
        {wifi(206), 250, false, ""},
        {wifi(216), 251, false, ""},
        {wifi(207, {1}), -1, false, ""},
        {wifi(208, {std::string("Home"), std::string("WPA-PSK"), std::string("PROFILE_ADDED")}), 252, true,
         fields({"essid=Home", "smethod=WPA-PSK", "profileAction=PROFILE_ADDED"})},
        {wifi(208, {std::string("Home"), std::string(""), std::string("PROFILE_ADDED")}), 252, true,
         fields({"essid=Home", "smethod=", "profileAction=PROFILE_ADDED"})},
        {wifi(208, {std::string("Home"), std::string("WPA-PSK")}), -1, false, ""},
        {wifi(208, {std::string(""), std::string("WPA-PSK"), std::string("PROFILE_ADDED")}), -1, false, ""},
        {wifi(208, {std::string("Home"), std::string("WPA-PSK"), std::string("")}), -1, false, ""},
        {wifi(209), 253, false, ""},
        {wifi(210, {std::string("P2P_GO_STARTED"), std::string("p2p0")}), 254, true,
         fields({"state=P2P_GO_STARTED", "ifname=p2p0"})},
        {wifi(210), -1, false, ""},
        {wifi(211), 254, true, "state=P2P_STA_CONNECTED"},
        {wifi(212, {std::string("Setup"), std::string("02:00:00:00:00:01"), std::string("-50")}), 255, true,
         fields({"ssid=Setup", "rssi=-50", "mac=02:00:00:00:00:01"})},
        {wifi(212, {std::string("Setup")}), -1, false, ""},
        {wifi(213, {std::string("peer joined")}), 256, true, "peer joined"},
        {wifi(214, {std::string("peer left")}), 257, true, "peer left"},
        {wifi(213), -1, false, ""},
        {wifi(215, {2437}), -1, false, ""},  // not connected
        {new SystemEvent(SystemEvent::ResetConfig), -1, false, ""},
        {new NetEvent(NetEvent::IfUpOk), -1, false, ""},
        {wifi(299), -1, false, ""},
    };
    for (const auto &c : cases) {
        const std::string name = c.event->str() + " " + std::to_string(c.event->id());
        dispatch(c.event);
        const auto sent = taken();
        if (c.type < 0) {
            EXPECT_TRUE(sent.empty()) << name;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << name;
        EXPECT_EQ(sent[0].type, c.type) << name;
        EXPECT_EQ(sent[0].hasPayload, c.hasPayload) << name;
        EXPECT_EQ(sent[0].payload, c.payload) << name;
    }
}

TEST_F(Dispatcher, FailureReasonsAsDisplayTexts) {
    dispatch(wifi(209, {-3}));
    const auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 253);
    EXPECT_EQ(sent[0].payload, dispstr(static_cast<ReasonCode>(-3)));
    EXPECT_FALSE(sent[0].payload.empty());
}

TEST_F(Dispatcher, StateFollowsDisconnectsAndChannelSwitchNeedsAConnection) {
    EXPECT_EQ(state(), "NA");
    dispatch(wifi(203));
    EXPECT_EQ(state(), "READY");
    taken();
    dispatch(wifi(215, {2437}));
    EXPECT_TRUE(taken().empty());
    // A connection report of the wrong shape still marks the link up,
    // with an empty payload.
    dispatch(wifi(202));
    auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].hasPayload);
    EXPECT_EQ(sent[0].payload, "");
    EXPECT_EQ(state(), "L2CONNECTED");
    dispatch(wifi(215, {2437}));
    sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 258);
    EXPECT_EQ(sent[0].payload, fields({"state=L2CONNECTED", "freq=2437"}));
}

TEST_F(Dispatcher, UnknownEventNamesAreLogged) {
    LogCapture log;
    dispatch(wifi(216));
    dispatch(new SystemEvent(SystemEvent::ResetConfig));
    EXPECT_TRUE(log.contains("wifi_event_dispatcher: code=<WifiEvent Not found>"));
    EXPECT_TRUE(log.contains("uprocessed: system-ev=12"));
}

TEST_F(Dispatcher, AFatalThreadEndsTheProcessWithSuccess) {
    LogCapture log;
    dispatch(new SystemEvent(SystemEvent::ThreadFatal, std::string("WifiManager")));
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(log.contains("thread failed: WifiManager", 4));
    EXPECT_TRUE(log.contains("service daemon restarts"));
    EXPECT_TRUE(taken().empty());
}

TEST(DispatcherThread, DeliversQueuedEventsAndEndsOnABadOne) {
    taken();
    ended = -1;
    EventDispatcher::setProcessEnd(recordEnd);
    LogCapture log;
    {
        EventDispatcher dispatcher;
        dispatcher.init(record);
        postEvent(new SystemEvent(SystemEvent::InitComplete));
        ASSERT_TRUE(port::testing::eventually([] {
            std::lock_guard<std::mutex> hold(received_lock);
            return !received.empty();
        }));
        // A state report missing its interface cannot be read.
        postEvent(wifi(210, {std::string("P2P_GO_STARTED")}));
        ASSERT_TRUE(port::testing::eventually([] { return ended.load() == 0; }));
    }
    EXPECT_TRUE(log.contains("virtual void EventDispatcher::run()", 4));
    EXPECT_TRUE(log.contains("EventDispatcher exited", 4));
    const auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 248);
    EventDispatcher::setProcessEnd(nullptr);
}

}  // namespace
}  // namespace wlan
