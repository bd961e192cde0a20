/*
 * Pins the default values a MediaConfigBuilder produces and the way its setters change them. A
 * changed default shows up here as a failure, so such a change has to be made in both places.
 */
#include "media/common/MediaConfig.h"

#include <gtest/gtest.h>

using Media::Common::MediaConfigBuilder;

TEST(MediaConfigTest, BuilderGivesTheDefaults) {
    MediaConfigBuilder builder("42", "");
    auto config = builder.build();
    EXPECT_EQ("42", config.id);
    EXPECT_EQ("", config.name);
    EXPECT_EQ("/tmp", config.tempDir);
    EXPECT_EQ(8, config.connectTimeoutSeconds);
    EXPECT_EQ(0, config.maxReceiveSpeed);
    EXPECT_TRUE(config.httpHeaders.empty());
    EXPECT_EQ(10, config.stallThresholdSeconds.count());
    EXPECT_EQ(2u, config.stallsBeforeAbortOrRetry);
    EXPECT_EQ(1u, config.maxStallRetries);
    EXPECT_FALSE(config.retryOnTimeoutAtStart);
    EXPECT_TRUE(config.allowRetries);
    EXPECT_EQ(30, config.bufferTimeSec.count());
    EXPECT_EQ(2, config.fileOption);
    EXPECT_EQ(1024000u, config.maxPlaylistBytes);
    EXPECT_EQ(21600u, config.maxPlaylistEntries);
    EXPECT_EQ(16777216u, config.maxEncryptedSegmentBytes);
    EXPECT_EQ(3u, config.maxDecryptionFailuresInARow);
    EXPECT_EQ(2u, config.liveEdgeWaits);
    EXPECT_EQ(10, config.liveEdgeWaitSlack.count());
    // build can be called again and gives an equal config, so it does not use up the builder.
    EXPECT_TRUE(config == builder.build());
    Media::Common::LimitSettings tight;
    // Only one limit is changed, so the inequality below shows that comparison takes the limits
    // into account.
    tight.maxPlaylistEntries = 10;
    const auto limited = MediaConfigBuilder("42", "").setLimits(tight).build();
    EXPECT_EQ(10u, limited.maxPlaylistEntries);
    EXPECT_FALSE(limited == config);
}

TEST(MediaConfigTest, TempDirIsStoredUnlessEmpty) {
    // An empty directory keeps the default instead of clearing it.
    EXPECT_EQ("/tmp", MediaConfigBuilder("1", "n").setTempDir("").build().tempDir);
    EXPECT_EQ("/var/x", MediaConfigBuilder("1", "n").setTempDir("/var/x").build().tempDir);
}
