#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "port/testing/eventually.h"
#include "wlancore/Clock.h"
#include "wlancore/Events.h"
#include "wlancore/ManagerTypes.h"

namespace wlan {
namespace {

using port::testing::eventually;

TEST(Events, NamesOfEachKind) {
    const struct {
        std::shared_ptr<BaseEvent> event;
        const char *name;
    } cases[] = {
        {std::make_shared<WifiEvent>(201), "Associating"},
        {std::make_shared<WifiEvent>(215), "ChannelSwitch"},
        {std::make_shared<WifiEvent>(216), "<WifiEvent Not found>"},
        {std::make_shared<WifiEvent>(999), "<WifiEvent Not found>"},
        {std::make_shared<NetEvent>(303), "IfUpOk"},
        {std::make_shared<NetEvent>(301), "<NetEvent Not found>"},
        {std::make_shared<SystemEvent>(13), "InitComplete"},
        {std::make_shared<SystemEvent>(11, std::string("WifiManager")), "ThreadFatal"},
        {std::make_shared<SystemEvent>(0), "<SystemEvent Not found>"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.event->str(), c.name) << c.event->id();
}

TEST(Events, ProfileActionNames) {
    EXPECT_EQ(ProfileAction(ProfileAction::PROFILE_ADDED).str(), "PROFILE_ADDED");
    EXPECT_EQ(ProfileAction(ProfileAction::PROFILE_DELETED).str(), "PROFILE_DELETED");
    EXPECT_EQ(ProfileAction(ProfileAction::PROFILE_CHANGED).str(), "PROFILE_CHANGED");
    EXPECT_EQ(ProfileAction(static_cast<ProfileAction::Action>(3)).str(), "");
}

TEST(Events, ParametersAreTypedAndBounded) {
    WifiEvent event(WifiEvent::NetworkUpdateOk);
    event.add(std::string("Home"));
    event.add(std::string("WPA-PSK"));
    event.add(ProfileAction(ProfileAction::PROFILE_ADDED).str());
    ASSERT_EQ(event.count(), WifiEvent::NUM_PARAMS_PROFILE_UPDATE_OK_EVENT);
    EXPECT_EQ(event.textParam(0), "Home");
    EXPECT_EQ(event.textParam(2), "PROFILE_ADDED");
    EXPECT_THROW(event.intParam(0), bad_any_cast);
    EXPECT_THROW(event.textParam(3), std::out_of_range);

    WifiEvent state(WifiEvent::ConnectionStateChanged);
    state.add(State::Associated);
    EXPECT_EQ(state.param<State>(0), State::Associated);
    EXPECT_THROW(state.intParam(0), bad_any_cast);

    const WifiEvent withInt(WifiEvent::Disconnected, -3);
    EXPECT_EQ(withInt.intParam(0), -3);
    EXPECT_THROW(withInt.intParam(1), std::out_of_range);
    try {
        withInt.textParam(0);
        FAIL();
    } catch (const std::bad_cast &error) {
        EXPECT_STREQ(error.what(), "bad_any_cast: failed conversion using any_cast");
    }
    EXPECT_THROW(any_cast<int>(Any()), bad_any_cast);
}

TEST(EventQueue, TakesInPostingOrderAndTimesOutOnTheDaemonsClock) {
    ManualClock clock;
    EventQueueManager queue;
    EXPECT_EQ(queue.get(), nullptr);
    for (int id : {201, 202, 203}) queue.post(new WifiEvent(id));
    for (int id : {201, 202, 203}) {
        std::unique_ptr<BaseEvent> event(queue.waitUntil(30));
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->id(), id);
    }
    std::atomic<bool> returned{false};
    BaseEvent *fourth = reinterpret_cast<BaseEvent *>(1);
    std::thread taker([&] {
        fourth = queue.waitUntil(30);
        returned = true;
    });
    ASSERT_TRUE(eventually([] { return clockNextWaitNs() != UINT64_MAX; }));
    EXPECT_EQ(clockNextWaitNs(), clock.nowNs() + 30000000ull);
    clock.advance(std::chrono::milliseconds(30));
    taker.join();
    EXPECT_EQ(fourth, nullptr);
}

TEST(EventQueue, APostWakesAWaitingTaker) {
    ManualClock clock;
    EventQueueManager queue;
    for (const bool timed : {true, false}) {
        std::unique_ptr<BaseEvent> taken;
        std::thread taker([&] { taken.reset(timed ? queue.waitUntil(60000) : queue.wait()); });
        if (timed) ASSERT_TRUE(eventually([] { return clockNextWaitNs() != UINT64_MAX; }));
        queue.post(new SystemEvent(SystemEvent::InitComplete));
        taker.join();
        ASSERT_NE(taken, nullptr) << timed;
        EXPECT_EQ(taken->id(), SystemEvent::InitComplete);
    }
}

TEST(EventQueue, PostsFromManyThreadsAreAllDeliveredOnce) {
    EventQueueManager queue;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&queue, t] {
            for (int i = 0; i < 200; ++i) queue.post(new WifiEvent(WifiEvent::ChannelSwitch, t * 1000 + i));
        });
    }
    std::vector<int> seen(4, -1);
    for (int taken = 0; taken < 800; ++taken) {
        std::unique_ptr<BaseEvent> event(queue.wait());
        const int value = static_cast<ContainerEvent &>(*event).intParam(0);
        EXPECT_GT(value % 1000, seen[value / 1000]);
        seen[value / 1000] = value % 1000;
    }
    for (std::thread &poster : posters) poster.join();
    EXPECT_EQ(queue.count(), 0u);
}

// The sanitizer's leak check sees events left behind.
TEST(EventQueue, ClearAndDestructionDeleteWhatIsLeft) {
    EventQueueManager queue;
    queue.post(new WifiEvent(205));
    queue.clear();
    EXPECT_EQ(queue.count(), 0u);
    queue.post(new WifiEvent(206));
}

TEST(EventQueue, FreeFunctionsUseTheProcessQueue) {
    postEvent(new SystemEvent(SystemEvent::ThreadFatal, std::string("wifi_mntr")));
    std::unique_ptr<BaseEvent> event(getEvent());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(static_cast<ContainerEvent &>(*event).textParam(0), "wifi_mntr");
    EXPECT_EQ(getEvent(), nullptr);
    postEvent(new WifiEvent(205));
    event.reset(waitEvent());
    EXPECT_EQ(event->id(), 205);
}

}  // namespace
}  // namespace wlan
