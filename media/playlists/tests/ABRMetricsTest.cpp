// Adaptive-bitrate metrics computed from a history, as the recording
// logger subscriber receives them.
#include "media/playlists/ABRMetrics.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using namespace Media;
using namespace Media::Sourcer;
using std::chrono::milliseconds;

namespace {
// The codecs default lets most tests vary the bitrate alone.
VariantInfo variant(uint32_t index, int bitrate, const std::string &codecs = "mp4a.40.2") {
    VariantInfo info;
    info.index = index;
    info.bitrate = bitrate;
    info.codecs = codecs;
    return info;
}

// Feeds a history and playback offsets to the metrics and looks up what the recorder received.
class ABRMetricsTest : public ::testing::Test {
protected:
    // Names carry the playlist type and the "MC" given to the config, so lookups work for HLS
    // histories only. -1 means the metric was not reported, which the tests keep apart from a
    // reported 0.
    long long metric(const std::string &base) {
        for (const auto &m : recorder.metrics()) {
            if (m.name == base + "_HLS_MC") return m.value;
        }
        return -1;
    }
    Common::MediaConfig config = Common::MediaConfigBuilder("1", "MC").build();
    ABRMetrics metrics{config};
    ABRHistory history;
    Testing::LogRecorder recorder;
};
}  // namespace

// The first report has no playlist type; the second has one but no playback, and still nothing is
// sent.
TEST_F(ABRMetricsTest, NothingWithoutTypeOrPlayback) {
    metrics.reportMetrics(history);
    history.updatePlaylistType(HLS);
    metrics.reportMetrics(history);
    EXPECT_TRUE(recorder.metrics().empty());
}

// With a single bitrate the whole time goes to the highest share, and the lowest share is not
// reported although the same variant is also the lowest.
TEST_F(ABRMetricsTest, OneBitrateIsAllHighest) {
    history.updatePlaylistType(HLS);
    history.setPlayableBitrateRange({64000, 64000});
    history.enableABR(milliseconds(0), variant(0, 64000));
    history.updateDownloadDuration(milliseconds(40000));
    history.end();
    metrics.updatePlaybackOffset("1", milliseconds(40000));
    EXPECT_EQ(40000, metrics.processABRHistory(history).count());
    metrics.reportMetrics(history);
    EXPECT_EQ(40000, metric("MediaPlaybackTime"));
    EXPECT_EQ(-1, metric("ABR_FormatChangesPerTrack"));
    EXPECT_EQ(100, metric("ABR_HighestBitratePlaybackPercentage"));
    EXPECT_EQ(40000, metric("ABR_rawPlaybackTime.highestQualityPlayed"));
    EXPECT_EQ(-1, metric("ABR_LowestBitratePlaybackPercentage"));
    EXPECT_EQ(100, metric("ABR_PercentageOfPlaybackTime.bitrate.less.150kbps"));
}

TEST_F(ABRMetricsTest, SwitchUpIsCountedAndShared) {
    history.updatePlaylistType(HLS);
    history.setPlayableBitrateRange({500000, 1000000});
    history.enableABR(milliseconds(0), variant(0, 500000));
    history.addBitrate(milliseconds(20000), variant(1, 1000000), 1000);
    // Playback is 5 s into the second stretch, which is still open. Only the closed one is
    // counted, so the result is 20000, which is also the time up to which the history can then be
    // purged.
    metrics.updatePlaybackOffset("1", milliseconds(25000));
    EXPECT_EQ(20000, metrics.processABRHistory(history).count());
    history.purgeABRHistory(milliseconds(20000));
    history.updateDownloadDuration(milliseconds(60000));
    history.end();
    // Downloads reach 60000 but playback only 50000, so the second stretch counts 30000. Together
    // with the 20000 counted before the purge, the shares are 20/50 = 40 and 30/50 = 60 percent.
    metrics.updatePlaybackOffset("1", milliseconds(50000));
    EXPECT_EQ(50000, metrics.processABRHistory(history).count());
    // Equal bitrates count as no limitation; the next call, from 1000000 to 2000000, is the one
    // that shows up as higher.
    metrics.abrLimited(variant(1, 1000000), variant(2, 1000000));
    metrics.abrLimited(variant(1, 1000000), variant(2, 2000000));
    metrics.reportMetrics(history);
    EXPECT_EQ(1, metric("ABR_FormatChangesPerTrack"));
    EXPECT_EQ(1, metric("ABR_FormatChangesPerTrack.bitrate.higher"));
    EXPECT_EQ(1, metric("ABR_FormatChangesInitial.bitrate.higher"));
    EXPECT_EQ(40, metric("ABR_PercentageOfPlaybackTime.bitrate.350-750kbps"));
    EXPECT_EQ(60, metric("ABR_PercentageOfPlaybackTime.bitrate.750-1150kbps"));
    EXPECT_EQ(0, metric("ABR_PercentageOfPlaybackTime.bitrate.greater.1550kbps"));
    EXPECT_EQ(40, metric("ABR_percentageOfPlaybackTime.lowestQualityPlayable"));
    EXPECT_EQ(60, metric("ABR_percentageOfPlaybackTime.highestQualityPlayable"));
    EXPECT_EQ(0, metric("ABR_percentageOfPlaybackTime.middleQualityPlayable"));
    EXPECT_EQ(60, metric("ABR_HighestBitratePlaybackPercentage"));
    EXPECT_EQ(40, metric("ABR_LowestBitratePlaybackPercentage"));
    EXPECT_EQ(-1, metric("ABR_MiddleBitratePlaybackPercentage"));
    EXPECT_EQ(1, metric("ABR_FormatChangesPerTrack.bitrate.higher.codecLimited"));
    EXPECT_EQ(-1, metric("ABR_FormatChangesPerTrack.bitrate.lower.codecLimited"));
}

// 1550000 itself belongs to the top band. The switch at 31 s is no longer an initial one, unlike
// the switch at 20 s in the test above.
TEST_F(ABRMetricsTest, LateSwitchAndBandEdges) {
    history.updatePlaylistType(HLS);
    history.enableABR(milliseconds(0), variant(0, 1550000));
    history.addBitrate(milliseconds(31000), variant(1, 64000), 10);
    history.updateDownloadDuration(milliseconds(40000));
    history.end();
    metrics.updatePlaybackOffset("1", milliseconds(40000));
    metrics.processABRHistory(history);
    metrics.reportMetrics(history);
    EXPECT_EQ(1, metric("ABR_FormatChangesPerTrack.bitrate.lower"));
    EXPECT_EQ(-1, metric("ABR_FormatChangesInitial.bitrate.lower"));
    EXPECT_EQ(31000, metric("ABR_rawPlaybackTime.bitrate.greater.1550kbps"));
    // 31000 of 40000 is 77.5 percent, and the fraction is dropped.
    EXPECT_EQ(77, metric("ABR_PercentageOfPlaybackTime.bitrate.greater.1550kbps"));
}
