// Playback and seek requests from a D-Bus publisher in another process, as
// the playback router receives them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "vantor/interaction/LocalControlManager.h"
#include "vantorutil/MipcWrapper.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using port::testing::ProgramSession;
using Strings = std::vector<std::string>;

class Router : public LocalPlaybackControl {
public:
    bool localOperation(LocalOperation operation) override {
        add("operation " + std::to_string(operation));
        return true;
    }
    bool localSeekTo(int64_t positionMs, bool fromStart) override {
        add("seek " + std::to_string(positionMs) + (fromStart ? " fromStart" : ""));
        return true;
    }
    Strings calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    Strings m_calls;
};

// Counts the events it is given, on a connection of its own.
class Witness : public util::EventSubscriber {
public:
    void onEvent(util::EventWrapper&, const std::string&) override { ++count; }
    std::atomic<int> count{0};
};

class LocalControlManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(player.waitFor("READY"), "READY");
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        ASSERT_TRUE(mipc);
    }
    void send(const std::string& event) {
        ASSERT_TRUE(player.send("event " + event));
        ASSERT_EQ(player.waitFor("SENT"), "SENT 1") << event;
    }

    port::testing::LogCapture log;
    ProgramSession player{UX_PEER, {"mipc", "com.corvane.vantor.player"}};
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<Router> router = std::make_shared<Router>();
};

TEST_F(LocalControlManagerTest, NoManagerWithoutItsParts) {
    EXPECT_FALSE(LocalControlManager::create(nullptr, router));
    EXPECT_TRUE(log.contains("failed to create, null MipcWrapper"));
    EXPECT_FALSE(LocalControlManager::create(mipc, nullptr));
    EXPECT_TRUE(log.contains("failed to create, null PlaybackRouter"));
}

// Each request in order; the ones the manager cannot read or does not know
// are logged and reach nobody. The last event marks the end.
TEST_F(LocalControlManagerTest, RequestsBecomeRouterCalls) {
    auto manager = LocalControlManager::create(mipc, router);
    ASSERT_TRUE(manager);
    for (const char* event :
         {"playback s:pause", "playback s:resume", "playback s:transient", "playback s:stop", "playback s:Pause",
          "playback i:1", "playback", "seekTo i:1500", "seekTo i:-1", "seekTo s:90000", "seekTo s:-42abc",
          "seekTo s:abc", "seekTo", "playback s:stop"}) {
        send(event);
    }
    const Strings expected{"operation 1",      "operation 2",          "operation 3",        "operation 0",
                           "seek 1500 fromStart", "seek -1 fromStart", "seek 90000 fromStart", "seek -42 fromStart",
                           "seek 0 fromStart",  "operation 0"};
    ASSERT_TRUE(eventually([&] { return router->calls().size() == expected.size(); })) << log.dump();
    EXPECT_EQ(router->calls(), expected);
    EXPECT_TRUE(log.contains("UnknownOperation=Pause"));
    EXPECT_TRUE(log.containsAll({"playbackCallback", "MipcGetStringParamFailed reason"}));
    EXPECT_TRUE(log.containsAll({"seekCallback", "MipcGetInt64ParamFailed reason"}));
    EXPECT_TRUE(log.containsAll({"seekCallback", "MipcGetIntParamFailed reason"}));
    EXPECT_TRUE(log.containsAll({"seekCallback", "MipcGetStringParamFailed reason"}));

    // Gone, it hears nothing more. A sent event is only written towards the
    // bus, which may route it after a later subscription: a witness on its
    // own connection shows when the bus has routed the last of them.
    auto witnessBus = util::MipcWrapper::create("com.corvane.vantor.witness");
    ASSERT_TRUE(witnessBus);
    auto witness = std::make_shared<Witness>();
    auto watched = witnessBus->subscribe("com.corvane.vantor.player", "seekTo", witness);
    ASSERT_TRUE(watched);
    manager.reset();
    send("playback s:pause");
    send("seekTo i:5");
    ASSERT_TRUE(eventually([&] { return witness->count == 1; }));
    auto again = LocalControlManager::create(mipc, router);  // a fresh one as the marker
    ASSERT_TRUE(again);
    send("playback s:resume");
    ASSERT_TRUE(eventually([&] { return router->calls().size() == expected.size() + 1; }));
    EXPECT_EQ(router->calls().back(), "operation 2");
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
