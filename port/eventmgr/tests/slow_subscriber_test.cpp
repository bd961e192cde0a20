// A subscriber that does not read until thirty large events have all been
// handed over (its socket fills, and the rest wait for it): every one
// arrives, in order.
#include "ujo_eventmgr.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kEvents = 30;

// Publications the event manager has handed to every subscriber socket, or
// queued for one that is full.
std::atomic<int> handedOver{0};

void countHandedOver(ujoEventMgr_eventParams_s *, void *) { ++handedOver; }

struct SlowReader {
    std::mutex m;
    std::vector<uint32_t> events;
    std::atomic<bool> held{false};
    std::atomic<bool> heldUntilAllHandedOver{false};
    // The first event holds the reading thread until the publisher is done
    // with all of them, so nothing is read meanwhile.
    static void callback(ujoEventMgr_eventParams_s *p, void *ud) {
        auto *self = static_cast<SlowReader *>(ud);
        if (!self->held.exchange(true))
            self->heldUntilAllHandedOver =
                port::testing::eventually([] { return handedOver.load() == kEvents; }, 10000ms);
        std::lock_guard<std::mutex> lock(self->m);
        self->events.push_back(p->eventId);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return events.size();
    }
};

class EventMgrSlowSubscriber : public port::testing::PortRootTest {};

TEST_F(EventMgrSlowSubscriber, EveryEventReachesASubscriberThatStopsReading) {
    SlowReader reader;
    ujoEventMgr_subscriberParams_t params{};
    ASSERT_EQ(ujoEventMgr_setCallbackSubscribeParams(&params, SlowReader::callback, &reader), 0);
    ujoEventMgr_subscriberHandle_t sub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(1030, params, &sub), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&sub, 7, 0xFFFFFFFFu), 0);
    handedOver = 0;
    ujoEventMgr_publisherOptions_t options{};
    ASSERT_EQ(ujoEventMgr_setPublishNotifications(countHandedOver, nullptr, 1, &options), 0);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisherEx(1030, &options, &pub), 0);

    const std::string payload(UJO_EVENTMGR_MAX_PAYLOAD, 'x');
    for (int i = 1; i <= kEvents; ++i) {
        ujoEventMgr_publishParams_t p{};
        ASSERT_EQ(ujoEventMgr_setPublishParams(payload.data(), uint32_t(payload.size()), &p), 0);
        ASSERT_EQ(ujoEventMgr_publish(&pub, 7, uint32_t(i), &p), 0);
    }
    EXPECT_TRUE(port::testing::eventually([&] { return reader.count() == size_t(kEvents); }, 10000ms))
        << reader.count() << " of " << kEvents << " events arrived";
    EXPECT_TRUE(reader.heldUntilAllHandedOver) << handedOver.load() << " of " << kEvents << " handed over";
    {
        std::lock_guard<std::mutex> lock(reader.m);
        for (size_t i = 0; i < reader.events.size(); ++i) EXPECT_EQ(reader.events[i], i + 1);
    }
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&sub), 0);
}

}  // namespace
