// A timed scope on a recognition's metrics timeline: the time the test clock
// moved while the scope was open comes out of the timeline's document under
// the scope's name and the result's utterance; previews record nothing.
#include "ravix/util/metrics_timeline_scope.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/metrics/metrics_timeline.h"
#include "ravix/metrics/metrics_timeline_serializer.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr int64_t kOpenedNsec = 5000000;
constexpr int64_t kElapsedNsec = 2500000;
constexpr int64_t kNsecPerUsec = 1000;

class ManualClock : public util::SteadyClock {
 public:
  int64_t nowNsec() const override { return now; }
  int64_t now = kOpenedNsec;
};

class MetricsTimelineScopeTest : public ::testing::Test {
 protected:
  void SetUp() override { context->setMetricsSink(timeline); }

  // The timeline as written: the utterance section of its document.
  boost::shared_ptr<Json> utteranceData() const {
    MetricsTimelineRectangularSerializer serializer;
    timeline->visitAll(serializer);
    auto document = Json::newObject();
    serializer.serialize(*document, false, 0);
    return document->getMember("PerUtteranceData");
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<MetricsTimeline> timeline = boost::make_shared<MetricsTimeline>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(MetricsTimelineScopeTest, RecordsTheElapsedTimeUnderItsNameAndUtterance) {
  struct Case {
    uint64_t resultIndex;
    const char* column;
  };
  // A later result of the utterance keeps its own columns beside the first's.
  const Case cases[] = {{0, "mbr_decode"}, {3, "mbr_decode_result3"}};
  constexpr uint64_t kUtterance = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    timeline = boost::make_shared<MetricsTimeline>();
    context->setMetricsSink(timeline);
    clock->now = kOpenedNsec;
    {
      MetricsTimelineScope scope(context, true, kUtterance, c.resultIndex, "mbr_decode", clock);
      clock->now += kElapsedNsec;
    }
    ASSERT_EQ(timeline->size(), 2u);
    const auto data = utteranceData();
    const auto start = data->getMember(std::string(c.column) + "_StartTimestampDeltaMicrosec");
    const auto end = data->getMember(std::string(c.column) + "_EndTimestampDeltaMicrosec");
    ASSERT_EQ(start->size(), kUtterance + 1);
    ASSERT_EQ(end->size(), kUtterance + 1);
    EXPECT_TRUE(start->at(0)->isNull());
    EXPECT_EQ(start->at(kUtterance)->asInt64(), kOpenedNsec / kNsecPerUsec);
    EXPECT_EQ(end->at(kUtterance)->asInt64() - start->at(kUtterance)->asInt64(), kElapsedNsec / kNsecPerUsec);
  }
}

TEST_F(MetricsTimelineScopeTest, PreviewOrMissingContextRecordsNothing) {
  {
    MetricsTimelineScope preview(context, false, 1, 0, "mbr_decode", clock);
    clock->now += kElapsedNsec;
    preview.end();
  }
  { MetricsTimelineScope detached(nullptr, true, 1, 0, "mbr_decode", clock); }
  EXPECT_EQ(timeline->size(), 0u);
  EXPECT_FALSE(utteranceData()->hasMember("mbr_decode_StartTimestampDeltaMicrosec"));
}

// Ended early, the scope's time stops there; left by an error, it still
// closes; either way exactly one end is recorded.
TEST_F(MetricsTimelineScopeTest, EndsExactlyOnce) {
  {
    MetricsTimelineScope scope(context, true, 0, 0, "early", clock);
    clock->now += kElapsedNsec;
    scope.end();
    clock->now += kElapsedNsec;
    scope.end();
  }
  try {
    MetricsTimelineScope scope(context, true, 0, 0, "failed", clock);
    clock->now += kElapsedNsec;
    throw std::runtime_error("decoding failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(timeline->size(), 4u);
  const auto data = utteranceData();
  EXPECT_EQ(data->getMember("early_EndTimestampDeltaMicrosec")->at(0)->asInt64() -
                data->getMember("early_StartTimestampDeltaMicrosec")->at(0)->asInt64(),
            kElapsedNsec / kNsecPerUsec);
  EXPECT_EQ(data->getMember("failed_EndTimestampDeltaMicrosec")->at(0)->asInt64() -
                data->getMember("failed_StartTimestampDeltaMicrosec")->at(0)->asInt64(),
            kElapsedNsec / kNsecPerUsec);
}

}  // namespace
}  // namespace ravix
