// The offline-mode toggle as a socket-IPC peer in another process hears it.
#include <gtest/gtest.h>

#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "vantor/interaction/OfflineModeSimulator.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::ProgramSession;

class OfflineModeSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(peer.waitFor("READY"), "READY");
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc);
    }
    void TearDown() override {
        if (vipc) vipc->deInitServer();
    }

    port::testing::TempRoot root{"oms"};
    port::testing::LogCapture log;
    ProgramSession peer{UX_PEER, {"vipc", "com.corvane.ledd"}};
    std::shared_ptr<util::VipcWrapper> vipc;
};

TEST_F(OfflineModeSimulatorTest, NoSimulatorWithoutTheWrapper) {
    EXPECT_FALSE(OfflineModeSimulator::create(nullptr));
    EXPECT_TRUE(log.contains("nullVipcWrapper"));
}

// Offline, then online again; a toggle that could not be sent keeps the
// mode, so the next one asks for the same mode again.
TEST_F(OfflineModeSimulatorTest, TogglesSendOneThenZeroAndAFailedSendIsRepeated) {
    auto simulator = OfflineModeSimulator::create(vipc);
    ASSERT_TRUE(simulator);

    // Not serving yet: nothing can be sent.
    EXPECT_FALSE(simulator->toggleConnectivityStatus());
    EXPECT_FALSE(simulator->isOfflineSimulated());
    EXPECT_TRUE(log.containsAll({"toggleConnectivityStatus", "failed to set mode from:", "online", "offline"}));

    ASSERT_TRUE(vipc->initServer(10));
    ASSERT_TRUE(peer.send("subscribe com.corvane.vantor simulateOfflineMode"));
    ASSERT_EQ(peer.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");

    // The payload leads with the event name, which the peer reads as such.
    const char* expected[] = {"EVENT simulateOfflineMode i:1",
                              "EVENT simulateOfflineMode i:0",
                              "EVENT simulateOfflineMode i:1"};
    for (const char* line : expected) {
        ASSERT_TRUE(simulator->toggleConnectivityStatus());
        EXPECT_EQ(peer.waitFor("EVENT"), line);
    }
    EXPECT_TRUE(simulator->isOfflineSimulated());
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
