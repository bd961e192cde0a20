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
    EXPECT_TRUE(config == builder.build());
}

TEST(MediaConfigTest, TempDirIsStoredUnlessEmpty) {
    EXPECT_EQ("/tmp", MediaConfigBuilder("1", "n").setTempDir("").build().tempDir);
    EXPECT_EQ("/var/x", MediaConfigBuilder("1", "n").setTempDir("/var/x").build().tempDir);
}
