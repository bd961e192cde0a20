/*
 * Checks how a forwarding stage treats in-band events, and how repeated stage events of one frame
 * are named. The forwarding tests push payloads and events into small stages that publish what
 * they process, then read what a recording observer got. The metrics tests send events through a
 * real context into a sink that flattens each one to text, so names, frame, milestone and counter
 * index are compared together.
 */
#include "ravix/feproc_framework/forwarding_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ravix/feproc_framework/stage_metrics.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Frame = boost::shared_ptr<FramePayload>;

// A pointer to this type is a different type from Frame once boxed in boost::any, although it
// would convert to Frame.
struct SpecialFrame : FramePayload {
  SpecialFrame() : FramePayload(0, 1) {}
};

// Records what reaches it: payload frame indices and event texts.
class Sink : public ProcessorObserver<Frame> {
 public:
  std::vector<int64_t> frames;
  std::vector<std::string> events;

 protected:
  void process(Frame payload) override { frames.push_back(payload->frameIndex()); }
  void processEvent(boost::any event) override {
    // The pointer form of any_cast gives null on a mismatch instead of throwing, so an event of
    // another type is recorded by its type name.
    const auto* text = boost::any_cast<std::string>(&event);
    events.push_back(text ? *text : std::string(event.type().name()));
  }
};

// The third template argument is the type picked out of the event stream. receiveForwarded only
// records here, so such a frame does not go on to the observers.
class InBand : public ForwardingProcessor<Frame, Frame, Frame> {
 public:
  InBand() : ForwardingProcessor("in_band", makeDefaultRecognitionContext()) {}
  std::vector<int64_t> forwarded;
  void receiveForwarded(Frame payload) override { forwarded.push_back(payload->frameIndex()); }

 protected:
  void process(Frame payload) override { publish(payload); }
};

class Plain : public ForwardingProcessor<Frame, Frame> {
 public:
  Plain() : ForwardingProcessor("plain", makeDefaultRecognitionContext()) {}

 protected:
  void process(Frame payload) override { publish(payload); }
};

TEST(ForwardingProcessorTest, AnInBandPayloadOfExactlyTheExtraTypeIsReceivedOthersAreForwarded) {
  InBand stage;
  auto sink = boost::make_shared<Sink>();
  stage.addObserver(sink);
  stage.receiveEvent(Frame(boost::make_shared<FramePayload>(7, 1)));
  stage.receiveEvent(std::string("note"));
  // Boxed as the derived pointer, it fails the exact type match and goes on as an ordinary event.
  stage.receiveEvent(boost::shared_ptr<SpecialFrame>(boost::make_shared<SpecialFrame>()));
  stage.receive(boost::make_shared<FramePayload>(8, 1));
  EXPECT_EQ(stage.forwarded, (std::vector<int64_t>{7}));
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0], "note");
  EXPECT_EQ(sink->events[1], typeid(boost::shared_ptr<SpecialFrame>).name());
  EXPECT_EQ(sink->frames, (std::vector<int64_t>{8}));
}

TEST(ForwardingProcessorTest, TheTwoTypeFormForwardsEveryEventAndWorksWithoutObservers) {
  // Passes if none of the three calls throws or crashes with no observer attached.
  Plain alone;
  alone.receiveEvent(std::string("lost"));
  alone.receive(boost::make_shared<FramePayload>(1, 1));
  alone.receiveSessionEnd();

  Plain stage;
  auto sink = boost::make_shared<Sink>();
  stage.addObserver(sink);
  stage.receiveEvent(Frame(boost::make_shared<FramePayload>(2, 1)));
  ASSERT_EQ(sink->events.size(), 1u);
  // With no extra type named, even a Frame sent as an event reaches the observer as an event.
  EXPECT_EQ(sink->events[0], typeid(Frame).name());
}

class HistorySink : public MetricsSink {
 public:
  // Writes "name@frame/milestone/auxiliary", so "decode@12/1/2" is a start of frame 12 at counter
  // index 2. The assertion fails the test on any other event type.
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    const auto* history = dynamic_cast<const FrameHistoryMetricsEvent*>(event.get());
    ASSERT_NE(history, nullptr);
    names.push_back(*history->name() + "@" + std::to_string(history->frameIndex()) + "/" +
                    std::to_string(history->milestone()) + "/" + std::to_string(history->auxiliary()));
  }
  std::vector<std::string> names;
};

// The sink is set whether or not metrics are enabled, so an empty sink in a test is the work of
// the flag alone.
std::shared_ptr<RecognitionContext> contextWithMetrics(bool enabled, const boost::shared_ptr<MetricsSink>& sink) {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  auto context = std::make_shared<RecognitionContext>(
      "stage", makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 500, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(),
      boost::shared_ptr<ApiEventManager>(), enabled, std::unique_ptr<TensorProvider>());
  context->setMetricsSink(sink);
  return context;
}

TEST(StageMetricsTest, RepeatsOfAStageForOneFrameAreNamedApart) {
  auto sink = boost::make_shared<HistorySink>();
  const auto context = contextWithMetrics(true, sink);
  auto frame = boost::make_shared<FramePayload>(12, 1);
  // The three starts get repeats 0, 1 and 2. The end, the start at index 2 and the start of frame
  // 13 each use a fresh counter, so their names stay plain.
  for (int k = 0; k < 3; ++k) emitRepeatedStageMetricsEvent(context, frame, 1, "decode", 0);
  emitRepeatedStageMetricsEvent(context, frame, 0, "decode", 0);
  emitRepeatedStageMetricsEvent(context, frame, 1, "decode", 2);
  emitRepeatedStageMetricsEvent(context, boost::make_shared<FramePayload>(13, 1), 1, "decode", 0);
  EXPECT_EQ(sink->names, (std::vector<std::string>{"decode@12/1/0", "decode_1_@12/1/0", "decode_2_@12/1/0",
                                                   "decode@12/0/0", "decode@12/1/2", "decode@13/1/0"}));
}

TEST(StageMetricsTest, WithMetricsOffNothingIsMadeOrCounted) {
  auto sink = boost::make_shared<HistorySink>();
  auto frame = boost::make_shared<FramePayload>(4, 1);
  const auto off = contextWithMetrics(false, sink);
  emitRepeatedStageMetricsEvent(off, frame, 1, "decode", 0);
  emitRepeatedStageMetricsEvent(off, frame, 1, "decode", 0);
  EXPECT_TRUE(sink->names.empty());
  // The same frame gets the plain name, which shows that the two calls with metrics off counted
  // nothing.
  emitRepeatedStageMetricsEvent(contextWithMetrics(true, sink), frame, 1, "decode", 0);
  EXPECT_EQ(sink->names, (std::vector<std::string>{"decode@4/1/0"}));
}

TEST(StageMetricsTest, CountersWrapAfter256Repeats) {
  FramePayload frame(0, 1);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(nextStageEventRepeat(frame, "s", 1, 3), static_cast<uint8_t>(k));
  // The count is a uint8_t: after 255 it is back at 0, so the 257th call looks like a first one.
  // Index 0 has its own counter, still unused here.
  EXPECT_EQ(nextStageEventRepeat(frame, "s", 1, 3), 0);
  EXPECT_EQ(nextStageEventRepeat(frame, "s", 1, 0), 0);
}

}  // namespace
}  // namespace ravix
