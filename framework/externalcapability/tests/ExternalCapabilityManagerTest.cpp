#include <gtest/gtest.h>

#include <memory>

#include "vantor/externalcapability/ExternalCapabilityManager.h"

using vantor::externalcapability::api::server::ExternalCapabilityManager;

namespace {

TEST(ExternalCapabilityManagerTest, StartsAndAnswersNoAgentsForAnyHost) {
    ExternalCapabilityManager manager;
    int builds = 0;
    manager.setEndpointInterfaces(nullptr, [&builds] { ++builds; return nullptr; }, nullptr);
    manager.provideDefaultClient(nullptr);
    EXPECT_FALSE(manager.isStarted());
    manager.start();
    manager.start();
    EXPECT_TRUE(manager.isStarted());
    EXPECT_TRUE(manager.getExternalCapabilityAgents("").empty());
    EXPECT_TRUE(manager.getExternalCapabilityAgents("media.host").empty());
    EXPECT_EQ(builds, 0) << "no endpoint is built while nothing registers";
}

TEST(ExternalCapabilityManagerTest, KeepsNoSpeechPlayer) {
    ExternalCapabilityManager manager;
    auto owner = std::make_shared<int>(0);
    // A handle sharing the owner's count stands in for a player.
    manager.setTtsPlayerInterface(std::shared_ptr<vantor::ttsplayer::TtsPlayerInterface>(owner, nullptr));
    manager.start();
    EXPECT_EQ(owner.use_count(), 1) << "the manager must not hold the player";
}

}  // namespace
