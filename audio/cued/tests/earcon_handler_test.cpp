// Earcon handlers on the daemon's two players over the one provider.
#include "EarconHandler.h"

#include "ProviderPeers.h"
#include "RecordingPlayer.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantorutil/MetricsQueue.h"

#include <gtest/gtest.h>

namespace {

using chimebridgetest::RecordingPlayer;

TEST(EarconHandlerTest, HandlersOnTwoPlayersShareTheProviderButNotTheirSources) {
    port::testing::TempRoot root("cuedearc");
    port::testing::LogCapture log;
    root.writeFile("/system/local/share/earcon/base/wake.wav", "wake");
    const auto artifacts = std::make_shared<chimebridgetest::NoArtifacts>();
    const auto vipc = std::make_shared<chimebridgetest::FakeVipc>();
    auto provider = cued::earconsAudioProvider(artifacts, vipc);
    ASSERT_NE(nullptr, provider);
    EXPECT_EQ(provider, cued::earconsAudioProvider(nullptr, nullptr));

    auto normal = std::make_shared<RecordingPlayer>();
    auto preemptive = std::make_shared<RecordingPlayer>();
    preemptive->nextId = 21;
    auto first = cued::EarconHandler::create(normal, provider);
    auto second = cued::EarconHandler::create(preemptive, provider);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);

    EXPECT_EQ(7u, first->playEarcon("wake.wav", "", "", std::chrono::milliseconds(250)));
    // Stopping it through the other handler reaches the other player only.
    EXPECT_TRUE(second->stopEarcon(7));
    EXPECT_EQ((std::vector<std::string>{"setSource wake repeat=0 type=2", "seekTo 7 250 1", "play 7"}), normal->calls);
    EXPECT_EQ((std::vector<std::string>{"stop 7"}), preemptive->calls);
    EXPECT_TRUE(first->stopEarcon(7));
    EXPECT_EQ("stop 7", normal->calls.back());
    // Failures come back unchanged.
    EXPECT_EQ(0u, second->playEarcon("missing.wav", "", "", std::chrono::milliseconds(0)));
    EXPECT_FALSE(second->stopEarcon(0));

    EXPECT_EQ(nullptr, cued::EarconHandler::create(nullptr, provider));
    EXPECT_TRUE(log.contains("EarconHandler:createFailed:reason=nullMediaPlayer"));
    EXPECT_EQ(nullptr, cued::EarconHandler::create(normal, nullptr));
    EXPECT_TRUE(log.contains("EarconHandler:createFailed:reason=nullEarconsAudioPlayer"));

    // The missing earcon is counted on the process's metrics queue: it is out
    // before the root goes, or, written while the root is being removed, it
    // makes its folder again (the root outlives the test) or lands in the
    // next test's root.
    EXPECT_TRUE(corvane::util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
}

}  // namespace
