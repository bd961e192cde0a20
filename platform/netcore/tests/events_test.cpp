// What subscribers of the Wi-Fi service (module 13) and the network service
// (module 34) receive when the HAL reports a connection and its loss.
#include "netsvc_internal.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace netcore;
using port::testing::eventually;

struct Received {
    uint32_t module;
    uint8_t group;
    uint32_t event;
    std::string payload;
};

struct Subscriber {
    std::mutex mutex;
    std::vector<Received> events;
    ujoEventMgr_subscriberHandle_t handle = nullptr;

    static void callback(ujoEventMgr_eventParams_t *p, void *self) {
        auto *s = static_cast<Subscriber *>(self);
        std::lock_guard<std::mutex> lock(s->mutex);
        // The payload is copied into a string under the lock, so nothing depends on the event's
        // buffer after the callback returns. An event without payload is stored as an empty
        // string.
        s->events.push_back({p->moduleId, p->groupId, p->eventId,
                             p->payload ? std::string(static_cast<char *>(p->payload), p->length) : std::string()});
    }
    void subscribe(uint32_t module, std::initializer_list<uint8_t> groups) {
        ujoEventMgr_subscriberParams_t params{};
        // The object's own address is registered as the callback argument, so a Subscriber must
        // not move while it is registered.
        ujoEventMgr_setCallbackSubscribeParams(&params, callback, this);
        ASSERT_EQ(ujoEventMgr_registerSubscriber(module, &params, &handle), 0);
        for (uint8_t g : groups) ASSERT_EQ(ujoEventMgr_subscribe(&handle, g, 0), 0);
    }
    ~Subscriber() {
        // Ends the registration before the mutex and the vector are destroyed, since a later
        // callback would use them. The handle is null if registration was never reached.
        if (handle) ujoEventMgr_deregisterSubscriber(&handle);
    }
    // Returns a copy and does not empty the list, so sizes are running totals; that is why the
    // wait after the loss expects 5 and 3.
    std::vector<Received> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

TEST(NetSvcEvents, ConnectionAndLossReachBothModules) {
    port::testing::TempRoot root("ev");
    Subscriber wifi, net;
    // Both subscribe before the services start, so that the first event, ready, is not missed.
    wifi.subscribe(13, {1, 2, 5});
    net.subscribe(34, {1});
    ASSERT_EQ(netSvcInit(), 0);
    ASSERT_EQ(wifiSvcInit(), 0);
    ASSERT_EQ(registerPublishers(), 0);
    wifiSvcReset();
    ASSERT_EQ(wifiDispatcherInit(), 0);
    ASSERT_EQ(netDispatcherInit(), 0);

    stationEvent(121, nullptr, 0);            // enabled: the HAL asked to start
    ASSERT_EQ(onHalEvent(0, nullptr, 0), 0);  // ready
    // A 32-bit event code followed by the 76-byte connection record. Inside the record the network
    // name starts at 6 and its length is at 38.
    uint8_t event[4 + 76] = {};
    writeU32(event, 1);  // link up
    std::memcpy(event + 4 + 6, "home", 4);
    event[4 + 38] = 4;
    writeU32(event + 4 + 40, 3);
    ASSERT_EQ(onHalEvent(2, event, sizeof event), 0);
    writeU32(event, 2);  // IP obtained
    ASSERT_EQ(onHalEvent(2, event, sizeof event), 0);
    uint8_t profile[44] = {};
    std::memcpy(profile, "home", 4);
    writeU32(profile + 40, 1);  // removed
    ASSERT_EQ(onHalEvent(4, profile, sizeof profile), 0);
    // Events may arrive on another thread, so the test waits for the totals before indexing. Ready
    // and the profile update reach only the Wi-Fi subscriber, while link up and connected reach
    // both, which makes 4 and 2.
    ASSERT_TRUE(eventually([&] { return wifi.take().size() == 4 && net.take().size() == 2; }));

    auto w = wifi.take();
    EXPECT_EQ(w[0].group, 1);
    EXPECT_EQ(w[0].event, 1u);  // ready
    EXPECT_EQ(w[1].group, 2);
    EXPECT_EQ(w[1].event, 32u);  // link up, obtaining an address
    EXPECT_EQ(w[2].group, 2);
    EXPECT_EQ(w[2].event, 2u);  // connected
    ASSERT_EQ(w[2].payload.size(), 76u);
    EXPECT_EQ(w[2].payload.substr(6, 4), "home");  // kept from the link report
    EXPECT_EQ(w[3].group, 5);
    EXPECT_EQ(w[3].event, 2u);  // profile update type 1
    EXPECT_EQ(w[3].payload.size(), 44u);
    auto n = net.take();
    EXPECT_EQ(n[0].event, 1u << 5);  // link up on wlan0
    EXPECT_EQ(n[1].group, 1);
    EXPECT_EQ(n[1].event, 1u << kNetConnected);
    // The network service puts 24 bytes of its own before the same 76-byte record, with the
    // interface name at offset 4; the network name is therefore found at 24 + 6.
    ASSERT_EQ(n[1].payload.size(), 24u + 76u);
    EXPECT_STREQ(n[1].payload.c_str() + 4, "wlan0");
    EXPECT_EQ(n[1].payload[20], 1);
    EXPECT_EQ(n[1].payload.substr(24 + 6, 4), "home");

    writeU32(event, 3);
    ASSERT_EQ(onHalEvent(2, event, sizeof event), 0);
    ASSERT_TRUE(eventually([&] { return wifi.take().size() == 5 && net.take().size() == 3; }));
    EXPECT_EQ(wifi.take()[4].event, 8u);  // disconnected
    EXPECT_EQ(net.take()[2].event, 1u << kNetDisconnected);

    // The dispatchers are shut down before the publishers are deregistered, so that no dispatcher
    // is left publishing through one that is gone.
    netDispatcherDeInit();
    wifiDispatcherDeInit();
    deregisterPublishers();
}

}  // namespace
