// Sliding windows and the window scorer processor's delay, flush and
// upsampling choice, with a scorer that records what it is asked.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/primitives/audio_payload.h"
#include "ravix/scorer/processor_builders.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Scores every frame by the first feature of window row 0.
class RowZeroScorer : public ScorerAbc {
 public:
  // The windows are tested alone first, then SlidingFeatureWindowScorerProcessor is run with a
  // scorer whose single score is the first feature in row 0. Numbered() puts the frame index into
  // that feature, so a published score names the frame it was computed from. Window, scorer and
  // processor share one window object, and the sink sees the outcome. The last test covers how
  // FramePayload stores shelves and scored features.
  class Shelf : public ScoreShelfAbc {
   public:
    int numScores() override { return 1; }
    const float* data() override { return &value; }
    const float* posteriorsData() override { return nullptr; }
    int getUpsamplingMode() override { return 1; }
    float computeScore(int) override { return value; }
    float value = 0;
  };

  explicit RowZeroScorer(boost::shared_ptr<SlidingFirstOrderFeatureWindow> window) : window_(std::move(window)) {}
  int numScores() override { return 1; }
  // Row 0 of a full window is its oldest frame. With four rows, the first score comes on the
  // fourth push and belongs to frame 0.
  void computeScores() override { shelf_->value = window_->getFeatureMatrix()(0, 0); }
  bool done() override { return false; }
  void reset() override { ++resets; }
  void setUpsamplingMode(int mode) override { modes.push_back(mode); }
  // Gives the same row that computeScores reads, so features and score belong to one frame.
  FeatureRowView getCurrentFeatures() override {
    return FeatureRowView{static_cast<size_t>(window_->getFeatureMatrix().numCols()), window_->getFeatureMatrix().row(0)};
  }
  // The same shelf is returned for every frame and the next computeScores overwrites its value, so
  // a score must be read when its frame is published.
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override { return shelf_; }

  std::vector<int> modes;
  int resets = 0;

 private:
  boost::shared_ptr<SlidingFirstOrderFeatureWindow> window_;
  boost::shared_ptr<Shelf> shelf_ = boost::make_shared<Shelf>();
};

struct WindowFixture {
  explicit WindowFixture(int n, bool upsampling = false, uint32_t threshold = 0xffffffffu)
      : window(boost::make_shared<SlidingFirstOrderFeatureWindow>(n)),
        scorer(boost::make_shared<RowZeroScorer>(window)),
        processor(boost::make_shared<SlidingFeatureWindowScorerProcessor>(makeDefaultRecognitionContext(), window,
                                                                           scorer, upsampling, threshold)),
        sink(boost::make_shared<ScoreSink>()) {
    processor->addObserver(sink);
  }
  // Each published frame must carry its own features in row 0.
  void expectOwnScores() const {
    // By now the shared shelf holds the latest score, so this loop can only check that each frame
    // still answers with a non-negative value. The exact comparison below uses the values
    // ScoreSink copied on publication.
    for (const auto& frame : sink->frames) {
      EXPECT_EQ(frame->scores(primitives::FeatureTypeT(), DECODING_SCORES)->getScore(0) >= 0, true);
    }
    for (size_t i = 0; i < sink->scores.size(); ++i) {
      EXPECT_EQ(sink->scores[i][0], static_cast<float>(sink->frames[i]->frameIndex()));
    }
  }
  // Members are initialised in the order declared here: the scorer needs the window, and the
  // processor needs both.
  boost::shared_ptr<SlidingFirstOrderFeatureWindow> window;
  boost::shared_ptr<RowZeroScorer> scorer;
  boost::shared_ptr<SlidingFeatureWindowScorerProcessor> processor;
  boost::shared_ptr<ScoreSink> sink;
};

TEST(SlidingWindowTest, BatchSizeZeroIsRefused) {
  EXPECT_EQ(ThrownText<std::runtime_error>([] { SlidingFirstOrderFeatureWindow window(0); }),
            "Scorer batch size must be greater than 0");
}

TEST(SlidingWindowTest, RowsMoveUpAndSquaresFollow) {
  SlidingFirstAndSecondDiagOrderFeatureWindow window(3);
  EXPECT_EQ(window.framesToFill(), 3);
  kaldi::Vector<float> x(5);
  // Four pushes into three rows drop the first, leaving 2, 3 and 4 in rows 0 to 2. Row 1 of the
  // squares is therefore 9, and the view from row 1 begins with 3.
  for (int f = 1; f <= 4; ++f) {
    x.Set(static_cast<float>(f));
    window.pushFrame(x);
  }
  EXPECT_EQ(window.framesToFill(), 0);
  const TwoDimArray<float>& m = window.getFeatureMatrix();
  EXPECT_EQ(m.stride(), 8);  // padded to 16 bytes
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data()) % 16, 0u);
  EXPECT_EQ(m(0, 4), 2.0f);
  EXPECT_EQ(m(2, 0), 4.0f);
  EXPECT_EQ(window.getSquaredFeatureMatrix()(1, 3), 9.0f);
  EXPECT_EQ(window.getFrameView(1)->row(0)[0], 3.0f);
  // Reset returns the number of frames needed before the window is full again, here all three.
  EXPECT_EQ(window.reset(), 3);
  EXPECT_TRUE(window.getFeatureMatrix().empty());
}

TEST(SlidingWindowTest, QuantisedWindowRequantisesEveryRow) {
  auto quantizer = boost::make_shared<FixedPointQuantizer>(16.0f);
  QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow window(2, quantizer);
  kaldi::Vector<float> x(13);
  x.Set(0.5f);
  window.pushFrame(x);
  x.Set(-1.0f);
  window.pushFrame(x);
  EXPECT_EQ(window.getQuantizedFeatureMatrix().numCols(), 16);
  // 0.5 x 16 = 8 and -1 x 16 = -16. Column 13 is the first padding column, which stays zero.
  EXPECT_EQ(window.getQuantizedFeatureMatrix()(0, 0), 8);
  EXPECT_EQ(window.getQuantizedFeatureMatrix()(1, 12), -16);
  EXPECT_EQ(window.getQuantizedFeatureMatrix()(1, 13), 0);
  EXPECT_EQ(window.getQuantizedSquaredMatrix()(0, 0), -2);  // 16 x (0.25 x -0.5)
  // This matrix holds the square negated and halved: 16 x (1 x -0.5) = -8.
  EXPECT_EQ(window.getQuantizedSquaredMatrix()(1, 0), -8);
}

TEST(SlidingWindowProcessorTest, ScoresWithTheWindowDelayAndFlushesHeldFrames) {
  struct Case {
    int n;
    int pushed;
    size_t beforeFlush;
  };
  // A window of n rows has published pushed - n + 1 frames before the flush, or none if that is
  // negative: 7 - 4 + 1 = 4, but 2 pushes into 4 rows give 0. The last case flushes with nothing
  // held; it must publish nothing and still reset the scorer once.
  for (const Case& c : {Case{1, 3, 3}, Case{4, 2, 0}, Case{4, 4, 1}, Case{4, 7, 4}, Case{3, 0, 0}}) {
    WindowFixture f(c.n);
    for (int i = 0; i < c.pushed; ++i) f.processor->receive(Numbered(i));
    EXPECT_EQ(f.sink->frames.size(), c.beforeFlush) << c.n << " " << c.pushed;
    f.processor->receiveSessionEnd();
    EXPECT_EQ(f.sink->frames.size(), static_cast<size_t>(c.pushed)) << c.n << " " << c.pushed;
    EXPECT_EQ(f.processor->heldFrames(), 0u);
    EXPECT_EQ(f.scorer->resets, 1);
    // After the flush the window is empty again, so a new session starts with the full delay.
    EXPECT_EQ(f.window->framesToFill(), c.n);
    f.expectOwnScores();
    for (size_t i = 0; i < f.sink->frames.size(); ++i) EXPECT_EQ(f.sink->frames[i]->frameIndex(), static_cast<int64_t>(i));
  }
}

TEST(SlidingWindowProcessorTest, FlushEventPublishesHeldFramesFirst) {
  WindowFixture f(3);
  for (int i = 0; i < 4; ++i) f.processor->receive(Numbered(i));
  // 4 - 3 + 1 = 2 frames are out, and frames 2 and 3 are still held.
  ASSERT_EQ(f.sink->frames.size(), 2u);
  auto flush = Numbered(99);
  f.processor->receiveEvent(boost::any(flush));
  // The two held frames make four. Frame 99 travels only as the event and is not scored.
  EXPECT_EQ(f.sink->frames.size(), 4u);
  ASSERT_EQ(f.sink->events.size(), 1u);
  EXPECT_EQ(boost::any_cast<FramePtr>(f.sink->events[0]), flush);
  f.expectOwnScores();
}

TEST(SlidingWindowProcessorTest, UpsamplingModeFollowsTheBacklog) {
  struct Case {
    bool allow;
    uint32_t threshold;
    int64_t backlog;
    int mode;
  };
  // Mode 1 means upsampling is not allowed. Otherwise the mode is 2 and becomes 3 when the backlog
  // exceeds the threshold: 100 stays at 2, 101 gives 3. A threshold of 0 gives 3 even with no
  // backlog, and -1 stands for a frame without audio information.
  for (const Case& c : {Case{false, 0, 500, 1}, Case{true, 0, 0, 3}, Case{true, 100, 50, 2}, Case{true, 100, 100, 2},
                        Case{true, 100, 101, 3}, Case{true, 100, -1, 2}}) {
    // With a single row the first frame is scored at once, so one receive() is enough to record
    // one mode.
    WindowFixture f(1, c.allow, c.threshold);
    f.processor->receive(Numbered(0, c.backlog));
    ASSERT_EQ(f.scorer->modes.size(), 1u);
    EXPECT_EQ(f.scorer->modes[0], c.mode) << c.allow << " " << c.threshold << " " << c.backlog;
  }
}

TEST(SlidingWindowProcessorTest, TheBuilderWiresItsParts) {
  auto window = boost::make_shared<SlidingFirstOrderFeatureWindow>(2);
  auto scorer = boost::make_shared<RowZeroScorer>(window);
  SlidingFeatureWindowScorerProcessorBuilder builder(window, scorer, makeDefaultRecognitionContext(), true, 0);
  const auto processor = builder.build();
  EXPECT_EQ(processor->getName(), "SlidingFeatureWindowScorer");
  EXPECT_EQ(processor->getScorer(), scorer);
  auto sink = boost::make_shared<ScoreSink>();
  processor->addObserver(sink);
  for (int i = 0; i < 3; ++i) processor->receive(Numbered(i));
  // Two rows delay the output by one frame, so the third frame is still held.
  EXPECT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(scorer->modes, (std::vector<int>{3, 3}));  // upsampling allowed, threshold 0
}

TEST(FramePayloadScoresTest, ShelvesByTypePosteriorAndComponent) {
  FramePayload frame(0, 1);
  const primitives::FeatureTypeT type;
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { frame.scores(type, 0); }),
                       "No scoreShelf for FeatureType "));
  auto a = boost::make_shared<RowZeroScorer::Shelf>();
  auto b = boost::make_shared<RowZeroScorer::Shelf>();
  frame.addScoreShelf(a, type, 0, "a");
  EXPECT_EQ(frame.scores(type, 0), a);  // the only component
  // From here on, a lookup without a component name is ambiguous and throws; a named one still
  // works.
  frame.addScoreShelf(b, type, 0, "b");
  EXPECT_EQ(frame.scores(type, 0, "b"), b);
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { frame.scores(type, 0); }), "multiple component names"));
  // An unknown component is a missing key of the components by name.
  EXPECT_EQ(ThrownText<std::out_of_range>([&] { frame.scores(type, 0, "c"); }), "unordered_map::at: key not found");
  frame.addScoreShelf(a, type, 0, "b");  // replaces b
  EXPECT_EQ(frame.scores(type, 0, "b"), a);
  EXPECT_TRUE(frame.hasScores(type, 0));
  EXPECT_FALSE(frame.hasScores(type, 1));
  const float values[] = {1, 2, 3};
  frame.recordScoredFeatures(values, 3, 0);
  // The first call set the length to 3. Two values fit and leave the third in place, while the
  // four values below do not fit and are refused.
  frame.recordScoredFeatures(values, 2, 0);
  EXPECT_EQ(frame.scoredFeatures(0)[2], 3.0f);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { frame.recordScoredFeatures(values, 4, 0); }),
                       "assertion \"dstBegin + srcVec.size() <= mSize\" failed"));
  // The frame was built with one channel, so 0 is its only valid index.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { frame.recordScoredFeatures(values, 3, 1); }),
                       "Invalid channel index 1"));
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
