/*
 * Pins down what a ClientConfigDelegate answers when nothing overrides it, so that a changed
 * default fails here.
 */
#include <gtest/gtest.h>

#include "lyrant/ClientConfigDelegate.h"

using namespace lyrant;

namespace {

TEST(ClientConfigDelegateTest, TheBaseAnswersTheDefaults) {
    ClientConfigDelegate config;
    EXPECT_EQ("/tmp", config.getTempDir());
    EXPECT_EQ(nullptr, config.getCustomDecoderFactory());
    EXPECT_TRUE(config.useDemuxAudioFetcher());
    auto tracks = config.getTrackConfig();
    EXPECT_EQ(2500, tracks.first.initialBufferTimeMs);
    EXPECT_EQ(5000, tracks.first.underrunBufferTimeMs);
    EXPECT_EQ(5000, tracks.first.maxBufferTimeMs);
    EXPECT_EQ(500, tracks.second.initialBufferTimeMs);
    EXPECT_EQ(750, tracks.second.underrunBufferTimeMs);
    EXPECT_EQ(750, tracks.second.maxBufferTimeMs);
    // If the pair were shared state, this write would show in the next call, which still has to
    // answer 2500.
    tracks.first.initialBufferTimeMs = 1;  // a copy
    EXPECT_EQ(2500, config.getTrackConfig().first.initialBufferTimeMs);
}

}  // namespace
