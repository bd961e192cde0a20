/*
 * Checks that metrics go to whichever delegate is installed, and how a metric's name is joined
 * with a player's name. The installed delegate is static state shared by the whole process, so the
 * first test sets null again before its own recorder is destroyed.
 */
#include <gtest/gtest.h>

#include "lyrant/MetricNames.h"
#include "lyrant/Metrics.h"
#include "lyrant/testing/Recorders.h"

using namespace lyrant;
namespace lt = lyrant::testing;

namespace {

TEST(MetricsRecorderTest, TheDummyServesBeforeAndAfterADelegateIsInstalled) {
    MetricsDelegate &before = MetricsRecorder::metrics();
    EXPECT_NE(nullptr, dynamic_cast<DummyMetricsDelegate *>(&before));
    // Nothing is asserted on these calls: the dummy only has to take them without failing.
    before.recordCount("x", 1, {});
    before.startTimer("t");
    before.recordEndTimer("t", {{"k", "v"}});

    lyrant::testing::RecordingMetricsDelegate recording;
    MetricsRecorder::setMetricsDelegate(&recording);
    EXPECT_EQ(&recording, &MetricsRecorder::metrics());
    MetricsRecorder::metrics().recordTime(composeMetricName("content", TRACK_PLAYED_COUNT), 3, {{"a", "b"}});
    MetricsRecorder::setMetricsDelegate(nullptr);
    // The same dummy object comes back, not a new one, so a reference taken earlier stays usable.
    EXPECT_EQ(&before, &MetricsRecorder::metrics());
    // Sent after the removal, so the single metric found below shows that it did not reach the old
    // delegate.
    MetricsRecorder::metrics().recordCount("dropped", 1, {});

    const auto metrics = recording.metrics();
    ASSERT_EQ(1u, metrics.size());
    EXPECT_EQ("TrackPlayedCount_content", metrics[0].name);
    EXPECT_EQ(3, metrics[0].value);
    EXPECT_EQ((MetricDimensions{{"a", "b"}}), metrics[0].dimensions);
}

TEST(ComposeMetricNameTest, SuffixesThePlayersNameWhenThereIsOne) {
    // An empty player name adds no underscore either.
    EXPECT_EQ("RendererFailedToFinish", composeMetricName("", TRACK_RENDERER_FAILED_TO_FINISH_ERROR));
    EXPECT_EQ("onAudioTrackWriteError_alerts", composeMetricName("alerts", TRACK_RENDERER_WRITE_ERROR));
}

}  // namespace
