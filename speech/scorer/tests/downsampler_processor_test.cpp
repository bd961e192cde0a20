// The downsampler processor's keep rules, its events for dropped frames,
// the pipeline helper, and the node framework calls it relies on.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/config/config_set.h"
#include "ravix/node/event_handler.h"
#include "ravix/node/node_exceptions.h"
#include "ravix/scorer/downsampler_processor.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Feeds eight numbered frames through the downsampler processor and checks which it publishes and
// which leave as events. Collect is the observer at the end: it keeps the published frames in one
// list and the frames carried by events in another. Numbered writes a frame's index into its
// feature row too, so a test can tell which frame arrived and whether its data came along. The
// other two tests stand apart from that path, one on the pipeline helper and one on typed event
// handlers.
class Collect : public ProcessorObserver<FramePtr> {
 public:
  std::vector<FramePtr> frames;
  std::vector<boost::shared_ptr<FramePayload>> dropped;

 protected:
  void process(FramePtr payload) override { frames.push_back(payload); }
  void processEvent(boost::any event) override {
    // The cast must name the exact type the event holds, a std::shared_ptr to the payload;
    // boost::any_cast throws for another type instead of passing it over.
    dropped.push_back(boost::any_cast<std::shared_ptr<DownsampledFramePayload>>(event)->frame);
  }
};

FramePtr Numbered(int64_t index) {
  kaldi::Matrix<double> row(1, 2);
  row(0, 0) = static_cast<double>(index);
  return Frame(index, row, 0);
}

TEST(DownsamplerProcessorTest, KeepsOneFrameOfEachGroupAndSendsTheOthersAsEvents) {
  struct Case {
    uint32_t count;
    bool first;
    std::vector<int64_t> kept;
  };
  // Eight frames make groups 0-2, 3-5 and an unfinished 6-7. Keeping the first gives 0, 3, 6;
  // keeping the last gives only 2 and 5, since frame 8 never comes.
  for (const Case& c : {Case{3, true, {0, 3, 6}}, Case{3, false, {2, 5}}, Case{1, true, {0, 1, 2, 3, 4, 5, 6, 7}}}) {
    DownsamplerProcessor processor(makeDefaultRecognitionContext(), c.count, c.first);
    auto sink = boost::make_shared<Collect>();
    processor.addObserver(sink);
    std::vector<FramePtr> sent;
    for (int64_t i = 0; i < 8; ++i) {
      sent.push_back(Numbered(i));
      processor.receive(sent.back());
    }
    processor.receive(FramePtr());  // nothing happens
    ASSERT_EQ(sink->frames.size(), c.kept.size()) << c.count << " " << c.first;
    for (size_t i = 0; i < c.kept.size(); ++i) {
      // The published object is the incoming one, with its data back.
      EXPECT_EQ(sink->frames[i], sent[static_cast<size_t>(c.kept[i])]);
      EXPECT_EQ(sink->frames[i]->frameIndex(), c.kept[i]);
      EXPECT_FALSE(sink->frames[i]->downsampled());
      ASSERT_TRUE(sink->frames[i]->channelFeature(primitives::FeatureTypeT(), 0));
      EXPECT_EQ((*sink->frames[i]->channelFeature(primitives::FeatureTypeT(), 0))(0), c.kept[i]);
    }
    EXPECT_EQ(sink->dropped.size(), 8 - c.kept.size());
    for (const auto& frame : sink->dropped) {
      EXPECT_TRUE(frame->downsampled());
      // For groups of three the kept remainder is 0 or 2, so a dropped frame must show another
      // one. With groups of one nothing is dropped and this loop does not run.
      EXPECT_NE(frame->frameIndex() % static_cast<int64_t>(c.count), c.first ? 0 : c.count - 1);
      // Dropped frames keep their data for the counters downstream.
      ASSERT_TRUE(frame->channelFeature(primitives::FeatureTypeT(), 0));
      EXPECT_EQ((*frame->channelFeature(primitives::FeatureTypeT(), 0))(0), frame->frameIndex());
    }
  }
}

TEST(DownsamplerProcessorTest, APipelineGetsOneOnlyForGroupsOfTwoOrMore) {
  Pipeline pipeline;
  addDownsamplerProcessor(pipeline, makeDefaultRecognitionContext(), 1);
  addDownsamplerProcessor(pipeline, makeDefaultRecognitionContext(), 0);
  EXPECT_TRUE(pipeline.getProcessors().empty());
  addDownsamplerProcessor(pipeline, makeDefaultRecognitionContext(), 2);
  ASSERT_EQ(pipeline.getProcessors().size(), 1u);
  EXPECT_EQ(pipeline.getProcessors().front()->getName(), "Downsampler");
}

TEST(NodeEventsTest, RaisedEventsAndNullEventsReachTheHandler) {
  std::vector<std::string> seen;
  int nulls = 0;
  // A null event arrives as a null packet, so the pointer is tested before the values are read.
  node::TypedEventHandler<std::string> handler("strings", [&](node::TypedPacket<std::string>::UPtr packet) {
    if (!packet) {
      ++nulls;
      return;
    }
    for (const auto& value : packet->values) seen.push_back(value);
  });
  node::RaiseEvent(handler, std::make_unique<node::TypedPacket<std::string>>(std::vector<std::string>{"a", "b"}));
  node::RaiseNullEvent(handler);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(nulls, 1);
  EXPECT_TRUE(Contains(ThrownText<node::HandlerException>([] { node::CheckEventHandlerName(""); }),
                       "with empty name, and it is not allowed."));
  node::CheckEventHandlerName("named");
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
