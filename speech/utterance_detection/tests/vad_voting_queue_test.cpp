// Voting over VAD verdicts: windows and thresholds from milliseconds, the
// windowed counts with strides, lower bounds and full windows, starts and
// ends of utterances bounding the count, the VAD-based resetter, and a
// query that waits for a verdict another thread stores.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/utterance_detection/uttdet_vad_feature_extractor.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

VoteFrameModel FullResolution() { return VoteFrameModel{true, 3, 10000}; }

// In-utterance verdicts: 's' speech, 'n' non-speech, '.' none, from frame 0.
void FeedIn(UttdetVadFeatureExtractor& x, const std::string& verdicts, uint64_t from = 0) {
  for (size_t i = 0; i < verdicts.size(); ++i)
    if (verdicts[i] != '.') x.visit(VadDecisionForInUttFrames(from + i, verdicts[i] == 's'));
}
void FeedOut(UttdetVadFeatureExtractor& x, const std::string& verdicts) {
  for (size_t i = 0; i < verdicts.size(); ++i)
    if (verdicts[i] != '.') x.visit(VadDecisionForOutUttFrames(i, verdicts[i] == 's'));
}

CountingQuery Query(bool isEnd, uint64_t window, uint64_t threshold, bool strict, bool full) {
  CountingQuery q;
  q.isEnd = isEnd;
  q.window = window;
  q.threshold = threshold;
  q.strict = strict;
  q.requireFullWindow = full;
  q.timeout = std::chrono::milliseconds(0);
  return q;
}

TEST(VadVotingQueue, WindowsAndCountsFromMilliseconds) {
  struct Case {
    bool ms;
    uint32_t window, count;
    VoteFrameModel model;
    uint64_t wantWindow, wantThreshold;
  };
  const Case cases[] = {{true, 30, 20, FullResolution(), 3, 2},
                        {true, 30, 25, FullResolution(), 3, 3},
                        {true, 100, 31, VoteFrameModel{false, 3, 10000}, 3, 2},  // 30 ms decoder frames
                        {false, 7, 4, FullResolution(), 7, 4}};
  for (const Case& c : cases) {
    VadQueueDetectionSpec spec;
    spec.countsInMilliseconds = c.ms;
    spec.window = c.window;
    spec.count = c.count;
    const CountingQuery q = makeCountingQuery(true, spec, true, false, c.model);
    EXPECT_EQ(q.window, c.wantWindow) << c.window;
    EXPECT_EQ(q.threshold, c.wantThreshold) << c.count;
    EXPECT_EQ(q.lowerBound, 0u);
    ASSERT_TRUE(q.timeout);
    EXPECT_EQ(q.timeout->count(), 0);
  }
}

TEST(VadVotingQueue, EndQueriesCountNonSpeechInTheWindow) {
  auto x = makeUttdetVadFeatureExtractor(true, FullResolution());
  FeedIn(*x, "ssnsnnss");  // frames 0-7
  struct Case {
    uint64_t frame, window, threshold;
    bool strict, full, ended;
  };
  const Case cases[] = {
      {5, 3, 2, true, true, true},     // frames 3-5: s n n
      {5, 3, 3, true, true, false},    // two non-speech frames only
      {7, 4, 2, true, true, true},     // frames 4-7: n n s s
      {2, 5, 1, true, true, false},    // the window would start before frame 0
      {2, 5, 1, true, false, true},    // frames 0-2 counted: one non-speech
      {20, 3, 1, false, true, true},   // not strict: clamped to frame 7, frames 5-7
      {20, 3, 2, false, true, false},  // n s s: one only
  };
  for (const Case& c : cases) {
    VadVotingQueue queue(x, Query(true, c.window, c.threshold, c.strict, c.full));
    EXPECT_EQ(queue.decide(c.frame), c.ended) << "frame " << c.frame << " window " << c.window << " threshold "
                                              << c.threshold;
  }
}

TEST(VadVotingQueue, StartQueriesCountSpeechAndLowerBounds) {
  auto x = makeUttdetVadFeatureExtractor(true, FullResolution());
  FeedOut(*x, "nssnnnsn");
  EXPECT_TRUE(VadVotingQueue(x, Query(false, 3, 2, true, true)).decide(2));   // 0-2: n s s
  EXPECT_FALSE(VadVotingQueue(x, Query(false, 3, 2, true, true)).decide(5));  // 3-5: n n n
  EXPECT_FALSE(VadVotingQueue(x, Query(false, 3, 2, true, true)).decide(1));  // window before frame 0
  // A final end of utterance at frame 2 keeps earlier frames out of strict
  // starts; a speculative one does not.
  CountingQuery q = Query(false, 3, 2, true, false);
  EXPECT_TRUE(VadVotingQueue(x, q).decide(2));
  x->add(boost::make_shared<const EndOfUtteranceDiscoveryFrameMetricsEvent>(0, 0, 1, 3, 0, 0.0f));
  EXPECT_TRUE(VadVotingQueue(x, q).decide(2));
  x->add(boost::make_shared<const EndOfUtteranceDiscoveryFrameMetricsEvent>(0, 0, 2, 2, 0, 0.0f));
  EXPECT_FALSE(VadVotingQueue(x, q).decide(2));  // frame 2 only: one speech frame
  q.lowerBound = 6;
  EXPECT_FALSE(VadVotingQueue(x, q).decide(7));
}

TEST(VadVotingQueue, AnEndQueryAfterAStartCountsOnlyLaterFrames) {
  auto x = makeUttdetVadFeatureExtractor(true, FullResolution());
  FeedIn(*x, "nnnnss");
  VadVotingQueue queue(x, Query(true, 4, 2, true, false));
  EXPECT_TRUE(queue.decide(5));  // frames 2-5: n n s s
  x->add(boost::make_shared<const StartOfUtteranceDiscoveryMetricsEvent>(0, 3, 4800));
  EXPECT_FALSE(queue.decide(5));  // frames 4-5 only
  EXPECT_EQ(x->countNonSpeech(4, 5).sum, 1u);  // counting from the start frame itself: 3-5
  EXPECT_EQ(x->countNonSpeech(4, 5).framesVisited, 3u);
}

TEST(VadVotingQueue, StridedWindowsVisitEveryStrideFrame) {
  auto x = makeUttdetVadFeatureExtractor(true, VoteFrameModel{false, 3, 10000});
  // Non-speech at frames 3, 9 and 12 among 0-12.
  FeedIn(*x, "sssnsssssnssn");
  const auto count = x->countNonSpeech(4, 12);  // frames 3, 6, 9, 12
  EXPECT_TRUE(count.valid);
  EXPECT_EQ(count.framesVisited, 4u);
  EXPECT_EQ(count.sum, 3u);
  // Strict counts need every visited frame.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { x->countNonSpeech(4, 15); }),
                       "PerFrameVadEvent at frame '15' has not been collected."));
  // Empty slots are visited and add nothing.
  auto gaps = makeUttdetVadFeatureExtractor(true, FullResolution());
  FeedIn(*gaps, "n.n");
  EXPECT_EQ(gaps->countNonSpeech(3, 2).sum, 2u);
  EXPECT_EQ(gaps->countNonSpeech(3, 2).framesVisited, 3u);
}

TEST(VadVotingQueue, VerdictsAreStoredOnceAndTheBaseExtractorLooksUpOnly) {
  auto x = makeUttdetVadFeatureExtractor(false, FullResolution());
  FeedIn(*x, "ns");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { x->visit(VadDecisionForInUttFrames(0, true)); }),
                       "PerFrameVadEvent at frame '0' has already been collected."));
  EXPECT_FALSE(x->isBelowNonSpeechThreshold(0, CountingQuery()));  // the first verdict stays
  EXPECT_TRUE(x->isBelowNonSpeechThreshold(1, CountingQuery()));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { x->isAtSpeechThreshold(0, CountingQuery()); }),
                       "PerFrameVadEvent at frame '0' has not been collected."));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { x->countNonSpeech(1, 1); }),
                       "countNonSpeech is not implemented in this base class"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { VadVotingQueue(nullptr, CountingQuery()); }),
                       "assertion \"mCollector\" failed"));
}

TEST(VadVotingQueue, AQueryWaitsForTheVerdictAnotherThreadStores) {
  auto x = makeUttdetVadFeatureExtractor(true, FullResolution());
  CountingQuery q = Query(true, 2, 2, true, true);
  q.timeout = boost::none;  // waits as long as it takes
  VadVotingQueue queue(x, q);
  std::thread decoder([&] { FeedIn(*x, "snn"); });
  EXPECT_TRUE(queue.decide(2));
  decoder.join();
  // With a budget that runs out, a strict query names the missing frame.
  q.timeout = std::chrono::milliseconds(1);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { VadVotingQueue(x, q).decide(3); }),
                       "PerFrameVadEvent at frame '3' has not been collected."));
}

class Marks : public ProcessorObserver<FramePtr> {
 public:
  std::vector<int64_t> resetFrames;

 protected:
  void process(FramePtr frame) override {
    if (frame->isResetRequested(primitives::FeatureTypeT())) resetFrames.push_back(frame->frameIndex());
  }
};

TEST(VadResetProcessor, ResetsAfterEnoughNonSpeechAndCountsAgainAfterwards) {
  auto context = contextOrDefault(nullptr);
  const auto model = makeDefaultFrameModel();
  auto x = makeUttdetVadFeatureExtractor(true, FullResolution());
  VadResetConfig config;
  config.enabled = true;
  config.spec.window = 3;
  config.spec.count = 2;
  Pipeline pipeline;
  auto processor = buildVadResetProcessor(pipeline, context, -1, *model, {primitives::FeatureTypeT()}, x, config);
  ASSERT_TRUE(processor);
  auto marks = boost::make_shared<Marks>();
  processor->addObserver(marks);
  const std::string verdicts = "ssnnsnnnnss";
  FeedIn(*x, verdicts);
  for (size_t f = 0; f < verdicts.size(); ++f) {
    auto frame = boost::make_shared<FramePayload>(static_cast<int64_t>(f), 1);
    frame->setChannelFeature(boost::make_shared<kaldi::Vector<float>>(1), primitives::FeatureTypeT(), 0);
    processor->receive(frame);
  }
  // Two non-speech frames among the last three, counted from the last
  // reset's frame on: 3 (1-3), 5 (3-5), then every frame to 8 (its own
  // and the one before), none in the speech at the end.
  EXPECT_EQ(marks->resetFrames, (std::vector<int64_t>{3, 5, 6, 7, 8}));
}

TEST(VadResetProcessor, BuilderCombinesPeriodicAndVadResetters) {
  auto context = contextOrDefault(nullptr);
  const auto model = makeDefaultFrameModel();
  auto x = makeUttdetVadFeatureExtractor(true, voteFrameModel(*model));
  Pipeline pipeline;
  EXPECT_FALSE(buildVadResetProcessor(pipeline, context, -1, *model, {}, x, VadResetConfig()));
  EXPECT_TRUE(pipeline.getProcessors().empty());
  // 1000 ms at 10 ms frames: a reset every 100 frames.
  auto periodic = buildVadResetProcessor(pipeline, context, 1000, *model, {primitives::FeatureTypeT()}, nullptr,
                                         VadResetConfig{true, {}});
  ASSERT_TRUE(periodic);
  auto marks = boost::make_shared<Marks>();
  periodic->addObserver(marks);
  for (int64_t f = 0; f < 201; ++f) {
    auto frame = boost::make_shared<FramePayload>(f, 1);
    frame->setChannelFeature(boost::make_shared<kaldi::Vector<float>>(1), primitives::FeatureTypeT(), 0);
    periodic->receive(frame);
  }
  EXPECT_EQ(marks->resetFrames, (std::vector<int64_t>{100, 200}));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         buildVadResetProcessor(pipeline, context, 5, *model, {}, nullptr, VadResetConfig());
                       }),
                       "Got reset interval of [0]."));
  EXPECT_EQ(pipeline.getProcessors().size(), 1u);
}

}  // namespace
}  // namespace ravix
