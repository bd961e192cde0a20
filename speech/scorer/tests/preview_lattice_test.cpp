// Previews from the decoder's lattice: the best path's words over the
// current segment (boundary words left out), sent on as events; final
// results pass as payloads; the post-processing forwards both kinds.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/scorer/preview_lattice_processors.h"

namespace ravix {
namespace {

using Result = boost::shared_ptr<LargeVocabResultPayload>;
// A small handmade lattice with a known best path goes first through extractOneBest alone and then
// through PreviewLatticeToNBest, which reads the boundary settings from the context. The sink
// keeps payloads and events in separate lists, so the tests can tell which way a result left a
// processor. This id ties the parts together: the lattice and the settings must use the same one,
// or the boundary would count as a word.
constexpr int32_t kBoundaryWord = 7;

class Sink : public ProcessorObserver<Result> {
 public:
  std::vector<Result> payloads;
  std::vector<Result> events;

 protected:
  void process(Result payload) override { payloads.push_back(payload); }
  // any_cast throws when the event holds another type, so an event of the wrong kind fails the
  // test here.
  void processEvent(boost::any event) override { events.push_back(boost::any_cast<Result>(event)); }
};

// An arc lasts as many frames as its vector has entries. The entries are all 1, and the expected
// frame numbers come from the lengths alone.
kaldi::CompactLatticeArc Arc(int32_t word, float graphCost, float acousticCost, int32_t frames, int next) {
  return kaldi::CompactLatticeArc(
      word, word, kaldi::CompactLatticeWeight(kaldi::LatticeWeight(graphCost, acousticCost), std::vector<int32_t>(frames, 1)),
      next);
}

// Best path: word 5 (frames 0-2), boundary (3-4), epsilon (5), word 9
// (6-9); a costlier word 6 competes with word 5.
boost::shared_ptr<kaldi::CompactLattice> Lattice() {
  auto lattice = boost::make_shared<kaldi::CompactLattice>();
  for (int i = 0; i < 5; ++i) lattice->AddState();
  lattice->SetStart(0);
  lattice->AddArc(0, Arc(5, 1.0f, 2.0f, 3, 1));
  // Same states and same three frames as word 5, but a cost of 4 + 4 = 8 against 1 + 2 = 3, so the
  // choice rests on cost only.
  lattice->AddArc(0, Arc(6, 4.0f, 4.0f, 3, 1));
  lattice->AddArc(1, Arc(kBoundaryWord, 0.5f, 0.5f, 2, 2));
  lattice->AddArc(2, Arc(0, 0.0f, 0.25f, 1, 3));
  lattice->AddArc(3, Arc(9, 0.25f, 3.0f, 4, 4));
  // The final weight One adds neither cost nor frames, so the path spans 3 + 2 + 1 + 4 = 10
  // frames.
  lattice->SetFinal(4, kaldi::CompactLatticeWeight::One());
  return lattice;
}

WordBoundarySettings Boundaries() {
  WordBoundarySettings settings;
  settings.boundaryWordIds = {kBoundaryWord};
  return settings;
}

TEST(ExtractOneBestTest, BestPathWordsWithTheirFramesInsideTheRange) {
  const Hypothesis whole = extractOneBest(*Lattice(), {0, 9}, Boundaries());
  ASSERT_EQ(whole.tokens.size(), 2u);
  EXPECT_EQ(whole.tokens[0].tokenId, 5);
  EXPECT_EQ(whole.tokens[0].startFrame, 0.0f);
  // The end frame is one past the word's last frame: word 5 covers 0 to 2 and ends at 3. Word 9
  // starts after 3 + 2 + 1 = 6 frames and ends at 10.
  EXPECT_EQ(whole.tokens[0].endFrame, 3.0f);
  // The value is the arc's graph cost plus its acoustic cost, 1 + 2.
  EXPECT_EQ(whole.tokens[0].negLogPosterior, 3.0f);
  EXPECT_EQ(whole.tokens[1].tokenId, 9);
  EXPECT_EQ(whole.tokens[1].startFrame, 6.0f);
  EXPECT_EQ(whole.tokens[1].endFrame, 10.0f);
  // A segment starting after word 5 keeps only word 9; one ending before
  // word 9 starts keeps only word 5.
  const Hypothesis later = extractOneBest(*Lattice(), {3, 9}, Boundaries());
  ASSERT_EQ(later.tokens.size(), 1u);
  EXPECT_EQ(later.tokens[0].tokenId, 9);
  const Hypothesis earlier = extractOneBest(*Lattice(), {0, 5}, Boundaries());
  ASSERT_EQ(earlier.tokens.size(), 1u);
  EXPECT_EQ(earlier.tokens[0].tokenId, 5);
  // Without boundary settings the boundary id is a word.
  EXPECT_EQ(extractOneBest(*Lattice(), {0, 9}, WordBoundarySettings()).tokens.size(), 3u);
  // No final state: no path, no words.
  kaldi::CompactLattice dead = *Lattice();
  // A weight of Zero makes state 4 non-final. The arcs remain, but no path is complete any more.
  dead.SetFinal(4, kaldi::CompactLatticeWeight::Zero());
  EXPECT_TRUE(extractOneBest(dead, {0, 9}, Boundaries()).tokens.empty());
  // A lattice without any state has no start either, and must also give an empty result.
  EXPECT_TRUE(extractOneBest(kaldi::CompactLattice(), {0, 9}, Boundaries()).tokens.empty());
}

class PreviewLatticeToNBestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = makeDefaultRecognitionContext();
    context_->setWordBoundarySettings(Boundaries());
    sink_ = boost::make_shared<Sink>();
  }
  // Each call builds its own lattice, so a test can change the type or drop the lattice without
  // affecting another result. Frames 3 to 9 are the range that leaves only word 9.
  Result Preview() {
    auto result = boost::make_shared<LargeVocabResultPayload>();
    result->resultType = ASR_SPECULATIVE;
    result->lattice = Lattice();
    result->segmentStartFrame = 3;
    result->lastDecodedFrame = 9;
    return result;
  }
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<Sink> sink_;
};

TEST_F(PreviewLatticeToNBestTest, PreviewsGetTheSegmentsOneBestAndTravelAsEvents) {
  PreviewLatticeToNBest processor(context_, true);
  EXPECT_EQ(processor.getName(), "preview_l2nb");
  processor.addObserver(sink_);
  processor.receive(Preview());
  // The preview went in as a payload, so finding it among the events shows that the processor
  // itself changed its route.
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_TRUE(sink_->payloads.empty());
  ASSERT_TRUE(sink_->events[0]->nbest);
  ASSERT_EQ(sink_->events[0]->nbest->size(), 1u);
  const auto& tokens = sink_->events[0]->nbest->front().tokens;
  ASSERT_EQ(tokens.size(), 1u);  // the segment starts after word 5
  EXPECT_EQ(tokens[0].tokenId, 9);

  // A final result passes as a payload, its n-best list untouched.
  auto final = Preview();
  // Only the type differs from the preview above. The lattice is still there, so the missing
  // n-best list is due to the type alone.
  final->resultType = LargeVocabResultPayload::kFinalResultType;
  processor.receive(final);
  ASSERT_EQ(sink_->payloads.size(), 1u);
  EXPECT_EQ(sink_->payloads[0], final);
  EXPECT_FALSE(final->nbest);
}

TEST_F(PreviewLatticeToNBestTest, DisabledOrWithoutALatticeAPreviewIsForwardedWithoutOneBest) {
  PreviewLatticeToNBest disabled(context_, false);
  disabled.addObserver(sink_);
  disabled.receive(Preview());
  PreviewLatticeToNBest enabled(context_, true);
  enabled.addObserver(sink_);
  auto bare = Preview();
  bare->lattice.reset();
  enabled.receive(bare);
  // Both processors share the sink: the first event is from the disabled one, the second from the
  // enabled one that got no lattice.
  ASSERT_EQ(sink_->events.size(), 2u);
  EXPECT_FALSE(sink_->events[0]->nbest);
  EXPECT_FALSE(sink_->events[1]->nbest);
}

TEST(PreviewLatticePostProcessingTest, ForwardsPayloadsAndPreviewEvents) {
  PreviewLatticePostProcessing processor(makeDefaultRecognitionContext());
  EXPECT_EQ(processor.getName(), "preview_pp");
  auto sink = boost::make_shared<Sink>();
  processor.addObserver(sink);
  // This result has no lattice and no n-best list; forwarding needs neither. The same object is
  // sent both ways, and the sink's two lists tell the routes apart.
  auto result = boost::make_shared<LargeVocabResultPayload>();
  processor.receive(result);
  processor.receiveEvent(boost::any(result));
  ASSERT_EQ(sink->payloads.size(), 1u);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->payloads[0], result);
  EXPECT_EQ(sink->events[0], result);
}

}  // namespace
}  // namespace ravix
