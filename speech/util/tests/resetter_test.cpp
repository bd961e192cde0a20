/*
 * These tests check when feature resets fall due, first on the resetters alone and then through a
 * pipeline. A resetter is asked about a frame number and told through onReset when a reset
 * happened, which moves the start of its next period. In the pipeline, frames pass through the
 * reset processor to an observer, and the marks left on them are then inspected.
 */
#include "ravix/util/resetter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

class Collector : public ProcessorObserver<FramePtr> {
 public:
  std::vector<FramePtr> frames;

 protected:
  void process(FramePtr p) override { frames.push_back(p); }
};

TEST(ResetterTest, FrameBasedAndMulti) {
  FrameBasedResetter every3(3);
  EXPECT_FALSE(every3.shouldReset(2));
  EXPECT_TRUE(every3.isLastFrameBeforeReset(2));
  EXPECT_TRUE(every3.shouldReset(3));
  every3.onReset(3);
  // Counting restarts at 3, so frame 5 is only two frames into a period of three.
  EXPECT_FALSE(every3.shouldReset(5));
  std::vector<std::unique_ptr<Resetter>> members;
  members.push_back(std::make_unique<FrameBasedResetter>(5));
  members.push_back(std::make_unique<FrameBasedResetter>(2));
  MultiResetter multi(std::move(members));
  EXPECT_TRUE(multi.shouldReset(2));
  multi.onReset(2);
  // Frame 3 is one past the reset at 2, short of both members' periods.
  EXPECT_FALSE(multi.shouldReset(3));
  EXPECT_TRUE(multi.shouldReset(5));
}

TEST(ResetProcessorTest, MarksPeriodicResetsAndAppearingFeatures) {
  const FeatureTypeT lfbe(FeatureKind::LFBE, 20), mfcc(FeatureKind::MFCC);
  Pipeline pipeline;
  auto context = makeDefaultRecognitionContext();
  const auto model = makeDefaultFrameModel();
  // With the default model, 30 works out as a reset every three frames.
  addResetProcessor(pipeline, context, 30, *model, {lfbe, mfcc});
  ASSERT_EQ(pipeline.getProcessors().size(), 1u);
  EXPECT_EQ(pipeline.getProcessors().front()->getName(), "Resetter");
  auto reset = boost::dynamic_pointer_cast<ResetProcessor>(pipeline.getProcessors().front());
  auto sink = boost::make_shared<Collector>();
  reset->addObserver(sink);
  for (int f = 0; f < 7; ++f) {
    auto frame = boost::make_shared<FramePayload>(f, 1);
    if (f >= 4) frame->setChannelFeature(boost::make_shared<kaldi::Vector<float>>(2), mfcc, 0);
    reset->receive(frame);
  }
  // All frames arrive before the session ends: none is held back to learn whether its successor
  // resets.
  ASSERT_EQ(sink->frames.size(), 7u);
  EXPECT_TRUE(sink->frames[2]->nextFrameResets()[lfbe]);
  EXPECT_TRUE(sink->frames[3]->isResetRequested(lfbe));
  EXPECT_FALSE(sink->frames[1]->isResetRequested(lfbe));
  // MFCC appears at frame 4: a reset there, and the period restarts.
  EXPECT_TRUE(sink->frames[4]->isResetRequested(mfcc));
  // Counted from the reset at 4 the next would be 7; without the restart it would be 3 + 3 = 6.
  EXPECT_FALSE(sink->frames[6]->isResetRequested(lfbe));
  reset->receiveSessionEnd();
  EXPECT_THROW(addResetProcessor(pipeline, context, 5, *model, {lfbe}), std::runtime_error);
  // A period of -1 is accepted but adds no processor, so the count stays at 1.
  addResetProcessor(pipeline, context, -1, *model, {lfbe});
  EXPECT_EQ(pipeline.getProcessors().size(), 1u);
}

}  // namespace
}  // namespace ravix
