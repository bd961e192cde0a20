/*
 * Checks how raw nanosecond timestamps become a timeline that starts at zero or at the offset
 * given to reset. One normalizer keeps its state through each test, so every expectation depends
 * on the calls before it and their order matters.
 */
#include "media/demux/TimestampNormalizer.h"

#include <gtest/gtest.h>

using Media::Demuxer::TimestampNormalizer;

TEST(TimestampNormalizerTest, ContinuousTimelineFromTheOffset) {
    auto config = Media::Common::MediaConfigBuilder("1", "").build();
    TimestampNormalizer normalizer(config, TimestampNormalizer::kDefaultGapThreshold);
    EXPECT_EQ(0, normalizer.getNormalizedTimestamp(3000000000LL, 0));
    EXPECT_EQ(23219955, normalizer.getNormalizedTimestamp(3023219955LL, 0));
    EXPECT_EQ(0, normalizer.getNormalizedTimestamp(2900000000LL, 0));  // earlier than the first: 0
    normalizer.reset(2000000000LL);
    EXPECT_EQ(2000000000LL, normalizer.getNormalizedTimestamp(77, 0));
    normalizer.reset(0);
    EXPECT_EQ(0, normalizer.getNormalizedTimestamp(-1, 0));
    EXPECT_EQ(5000000000LL, normalizer.getNormalizedTimestamp(5000000000LL, 0));  // exactly the threshold: no gap
}

TEST(TimestampNormalizerTest, GapsContinueWhereTheLastFrameEnded) {
    auto config = Media::Common::MediaConfigBuilder("1", "").build();
    TimestampNormalizer normalizer(config, TimestampNormalizer::kDefaultGapThreshold);
    EXPECT_EQ(0, normalizer.getNormalizedTimestamp(9000000000LL, 0));
    EXPECT_EQ(1000000000LL, normalizer.getNormalizedTimestamp(10000000000LL, 0));
    EXPECT_EQ(1000000000LL, normalizer.getNormalizedTimestamp(4000000000LL, 0));  // 6 s back: a gap
    EXPECT_EQ(1020000000LL, normalizer.getNormalizedTimestamp(4020000000LL, 20000000));
    // The previous call passed a duration of 20000000, so this jump resumes at 1020000000 +
    // 20000000. At the earlier gap the last duration was 0, so the time stayed at 1000000000.
    EXPECT_EQ(1040000000LL, normalizer.getNormalizedTimestamp(90000000000LL, 0));  // continues after the last duration
}
