// The readiness gate and the process-wide factories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "palloxbus/Factories.h"
#include "palloxbus/Starter.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/quiet.h"

using namespace pallox::outreach;
using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::waitQuiet;

namespace {

class Counting : public IStarterReady {
public:
    void onStarterReady() override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(StarterTest, FiresWhenTheLastAwaitedNameIsReady) {
    Starter starter;
    auto listener = std::make_shared<Counting>();
    EXPECT_TRUE(starter.waitFor("a"));
    EXPECT_TRUE(starter.waitFor("b"));
    EXPECT_TRUE(starter.addReadyListener(listener));
    LogCapture log;
    EXPECT_FALSE(starter.waitFor("a"));
    EXPECT_TRUE(log.contains("waitFor:event=CannotWaitForService,reason=ServiceAlreadyBeingWaitedFor,serviceName=a"));
    EXPECT_FALSE(starter.addReadyListener(listener));
    EXPECT_TRUE(log.contains("addReadyListener:event=AddReadyListenerFailed,reason=ListenerAlreadyExists"));
    EXPECT_FALSE(starter.addReadyListener(std::weak_ptr<IStarterReady>()));
    EXPECT_FALSE(starter.ready("never"));
    std::atomic<bool> released{false};
    std::thread waiter([&]() {
        starter.awaitReady();
        released = true;
    });
    EXPECT_TRUE(starter.ready("a"));
    // Every other thread of the process asleep and not switched between two
    // looks: the waiter is blocked in awaitReady, or has returned from it
    // and set the flag on the way out.
    EXPECT_TRUE(waitQuiet({::getpid()}));
    EXPECT_FALSE(released.load());
    EXPECT_EQ(listener->calls, 0);
    EXPECT_TRUE(starter.ready("b"));
    waiter.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(listener->calls, 1);
    // After firing.
    EXPECT_FALSE(starter.waitFor("c"));
    EXPECT_TRUE(log.contains("waitFor:event=tWaitForService,reason=StarterAlreadyFired,serviceName=c"));
    auto late = std::make_shared<Counting>();
    EXPECT_TRUE(starter.addReadyListener(late));
    EXPECT_EQ(late->calls, 1);
    starter.awaitReady();  // returns at once
    EXPECT_EQ(listener->calls, 1);
}

TEST(StarterTest, ResetReleasesWaitersAndStartsANewCycle) {
    Starter starter;
    EXPECT_FALSE(starter.ready("x"));  // nothing awaited: does not fire
    std::atomic<bool> released{false};
    std::thread waiter([&]() {
        starter.awaitReady();
        released = true;
    });
    // Quiet (see above): blocked in awaitReady, or through it and flagged.
    EXPECT_TRUE(waitQuiet({::getpid()}));
    EXPECT_FALSE(released.load());
    starter.reset();
    waiter.join();
    EXPECT_TRUE(starter.waitFor("x"));
    EXPECT_TRUE(starter.ready("x"));
    starter.awaitReady();
}

TEST(FactoryTest, OneBridgeAndOneLeafPerName) {
    std::vector<std::shared_ptr<Bridge>> bridges(8);
    std::vector<std::thread> threads;
    for (auto& slot : bridges) threads.emplace_back([&slot]() { slot = BridgeFactory::getBridge(); });
    for (auto& thread : threads) thread.join();
    for (const auto& bridge : bridges) EXPECT_EQ(bridge, bridges.front());
    EXPECT_EQ(bridges.front()->getBridgeId(), "SmartHomeBridgeID");

    auto first = LeafFactory::getLeaf("FactoryA");
    EXPECT_EQ(LeafFactory::getLeaf("FactoryA"), first);
    auto second = LeafFactory::getLeaf("FactoryB");
    EXPECT_NE(second, first);
    ASSERT_TRUE(eventually([&]() { return first->isConnected() && second->isConnected(); }));
    EXPECT_EQ(first->getBridgeId(), "SmartHomeBridgeID");
    EXPECT_NE(first->getLeafId(), second->getLeafId());
    // Factory leaves live as long as the process; their tables go now.
    first->cleanup();
    second->cleanup();
}

}  // namespace
