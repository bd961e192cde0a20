// Forced alignment's word alignment and the token times, phonemes and
// per-frame phones it writes back.
#include "forced_alignment_fixture.h"

namespace ravix {
namespace {

// An aligned path: one arc per (word, transition ids), then a final state.
kaldi::CompactLattice pathLattice(const std::vector<std::pair<int32_t, std::vector<int32_t>>>& arcs) {
  // The word label sits on both sides of each arc, and the transition ids travel in the weight's
  // string. The length of that string is the arc's duration in frames.
  kaldi::CompactLattice lattice;
  int32_t state = lattice.AddState();
  lattice.SetStart(state);
  for (const auto& arc : arcs) {
    const int32_t next = lattice.AddState();
    lattice.AddArc(state, kaldi::CompactLatticeArc(arc.first, arc.first,
                                                   kaldi::CompactLatticeWeight(kaldi::LatticeWeight::One(), arc.second),
                                                   next));
    state = next;
  }
  // The final weight carries no transition ids, so the path's frames are exactly those of its
  // arcs.
  lattice.SetFinal(state, kaldi::CompactLatticeWeight::One());
  return lattice;
}

// `frames` frames of one phone: its forward transition, then self-loops.
std::vector<int32_t> phoneFrames(int32_t phone, size_t frames) {
  std::vector<int32_t> ids(frames, selfLoopOf(phone));
  // Zero frames give an empty list; front() on it would be undefined.
  if (frames > 0) ids.front() = forwardOf(phone);
  return ids;
}

std::vector<int32_t> concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds the same utterance in two forms for two entry points: an already aligned path for
// updateTokenTimes, and score frames for alignHypothesis, which has to search and align first.
// Both should lead to the same token times.
class ForcedAlignmentTokensTest : public ForcedAlignmentTest {
 protected:
  // Arcs (0, 3 frames), (5, 4), (0, 2), (7, 5), (0, 3).
  static kaldi::CompactLattice workedPath() {
    // The lengths add up to boundaries at 3, 7, 9, 14 and 17. The silence arc in the middle has no
    // token in the worked hypothesis, so its two frames must be skipped without disturbing the
    // match of the words around it.
    return pathLattice({{0, phoneFrames(kSil, 3)},
                        {5, concat(phoneFrames(1, 2), phoneFrames(2, 2))},
                        {0, phoneFrames(kSil, 2)},
                        {7, concat(phoneFrames(3, 3), phoneFrames(4, 2))},
                        {0, phoneFrames(kSil, 3)}});
  }
  // The same path as score frames.
  static std::vector<CollectedScoreFrame> workedFrames() {
    return framesOf({kSil, kSil, kSil, 1, 1, 2, 2, kSil, kSil, 3, 3, 3, 4, 4, kSil, kSil, kSil}, 100);
  }
};

TEST_F(ForcedAlignmentTokensTest, WorkedPathGivesEachTokenItsFrames) {
  struct Case {
    const char* name;
    float lastTokenEndOffset;
    Times expected;
  };
  // The offset applies to token 7, the last real word, and not to the closing label-0 token. Ten
  // frames off 114 would give 104, before the word's start, so the end is held at 109 and the word
  // becomes empty.
  const std::vector<Case> cases = {
      {"no offsets", 0.0f, {{100, 103}, {103, 107}, {109, 114}, {114, 117}}},
      {"the last word ends earlier", 2.0f, {{100, 103}, {103, 107}, {109, 112}, {114, 117}}},
      {"an offset beyond the word's length", 10.0f, {{100, 103}, {103, 107}, {109, 109}, {114, 117}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = alignmentMembers();
    m.lastTokenEndOffsetFrames = c.lastTokenEndOffset;
    ForcedAlignmentProcessor processor(nullptr, m);
    Hypothesis hypothesis = workedHypothesis();
    // The path gives durations alone; the range start, 100, turns them into frame indices. The
    // wide range end keeps clamping out of these cases.
    ASSERT_TRUE(processor.updateTokenTimes(workedPath(), Range(100, 200), hypothesis));
    EXPECT_EQ(timesOf(hypothesis), c.expected);
  }
}

TEST_F(ForcedAlignmentTokensTest, TimesScaleWithTheFramesOfADecodedFrameAndStayInsideTheRange) {
  auto m = alignmentMembers();
  // The factors 3 and 2 multiply to six front-end frames per path frame.
  m.frameModel = RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 3, 2));
  // An end is the start of the token's last path frame plus one: the first token ends at 100 + 2 *
  // 6 + 1 - 4 = 109. The last word's end uses its own offset, zero here, instead of this one, so
  // it is 100 + 13 * 6 + 1 = 179.
  m.timeOffsetFrames = 4.0f;
  ForcedAlignmentProcessor processor(nullptr, m);
  Hypothesis hypothesis = workedHypothesis();
  ASSERT_TRUE(processor.updateTokenTimes(workedPath(), Range(100, 190), hypothesis));
  // Six front-end frames per path frame, four taken off every time: the
  // first start held at the range start, the last end at its end.
  EXPECT_EQ(timesOf(hypothesis), (Times{{100, 109}, {114, 133}, {150, 179}, {180, 190}}));
  // Without time reduction the factor drops from six to three, so the second token starts at 100 +
  // 3 * 3 - 4 = 105. The closing token would start at 100 + 14 * 3 - 4 = 138, but the last word
  // ends at 140, and the start is held there so that the two don't overlap.
  m.timeReduced = false;
  ForcedAlignmentProcessor unreduced(nullptr, m);
  // A fresh hypothesis, so that the times checked below can't be left over from the first
  // processor.
  hypothesis = workedHypothesis();
  ASSERT_TRUE(unreduced.updateTokenTimes(workedPath(), Range(100, 190), hypothesis));
  EXPECT_EQ(timesOf(hypothesis), (Times{{100, 103}, {105, 115}, {123, 140}, {140, 145}}));
}

TEST_F(ForcedAlignmentTokensTest, APathThatDisagreesWithTheTokensFailsAndKeepsTheirTimes) {
  struct Case {
    const char* name;
    kaldi::CompactLattice path;
    std::string message;
  };
  // Both paths match word 5 first and go wrong afterwards: one runs out of arcs with 7 still to
  // find, the other offers 8 in its place.
  const std::vector<Case> cases = {
      {"ends before the last word", pathLattice({{5, phoneFrames(1, 4)}, {0, phoneFrames(kSil, 2)}}),
       "Forced alignment produced an aligned lattice path with missing tokens (never found 7) for utterance 2, "
       "result 9, hypothesis index 1"},
      {"another second word", pathLattice({{5, phoneFrames(1, 4)}, {8, phoneFrames(3, 2)}}),
       "Forced alignment produced an aligned lattice path with the wrong sequence of tokens (expected 7 but found 8) "
       "for utterance 2, result 9, hypothesis index 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForcedAlignmentProcessor processor(nullptr, alignmentMembers());
    processor.description() = AlignmentDescription{2, 9, 1};
    Hypothesis hypothesis = hypothesisOf({wordToken(5, {{"a"}}), wordToken(7, {{"c"}})});
    // Recognisable values set beforehand show whether a failed call wrote anything. Word 5 does
    // match before the failure, yet its start of 1 has to survive, so no partial result may reach
    // the tokens.
    hypothesis.tokens[0].startFrame = 1.0f;
    hypothesis.tokens[1].endFrame = 2.0f;
    LogScope logs;
    EXPECT_FALSE(processor.updateTokenTimes(c.path, Range(0, 50), hypothesis));
    EXPECT_EQ(logs.count(c.message), 1) << ::testing::PrintToString(logs.sink->texts());
    EXPECT_EQ(timesOf(hypothesis), (Times{{1, 0}, {0, 2}}));
  }
}

// A second arc at a state is warned about and the first one followed.
TEST_F(ForcedAlignmentTokensTest, BranchingArcsAreWarnedAboutAndTheFirstIsFollowed) {
  kaldi::CompactLattice lattice = pathLattice({{5, phoneFrames(1, 3)}, {7, phoneFrames(3, 2)}});
  const int32_t aside = lattice.AddState();
  // State 1 already has its arc for word 7, so this one comes second. It leads to a state that is
  // not final, and following it would miss word 7.
  lattice.AddArc(1, kaldi::CompactLatticeArc(8, 8, kaldi::CompactLatticeWeight(kaldi::LatticeWeight::One(), {4}), aside));
  ForcedAlignmentProcessor processor(nullptr, alignmentMembers());
  processor.description() = AlignmentDescription{0, 4, 0};
  LogScope logs;
  Hypothesis hypothesis = hypothesisOf({wordToken(5, {{"a"}}), wordToken(7, {{"c"}})});
  // The branch is no failure: the first arcs give three frames and then two.
  ASSERT_TRUE(processor.updateTokenTimes(lattice, Range(0, 10), hypothesis));
  EXPECT_EQ(timesOf(hypothesis), (Times{{0, 3}, {3, 5}}));
  LargeVocabResultPayload payload;
  // Walks the same lattice separately and logs a warning of its own, which is why two different
  // messages are expected below.
  processor.writeFramePhones(lattice, payload);
  EXPECT_EQ(payload.phoneSequence, (std::vector<int32_t>{1, 1, 1, 3, 3}));
  const std::string description = "utterance 0, result 4, hypothesis index 0";
  EXPECT_EQ(logs.count("Encountered an aligned lattice with branching arcs when updating the hypothesis during forced "
                       "alignment for " + description),
            1);
  EXPECT_EQ(logs.count("Discovered an aligned lattice with branching arcs when generating phonemes during forced "
                       "alignment for " + description),
            1);
}

TEST_F(ForcedAlignmentTokensTest, UpdatedPhonemesComeFromTheWordArcUnlessItHasNoFrames) {
  auto m = alignmentMembers();
  // With this set, a token's pronunciations are replaced by the phones found on its arc.
  m.updatePhonemes = true;
  ForcedAlignmentProcessor processor(nullptr, m);
  Hypothesis hypothesis = hypothesisOf({wordToken(5, {{"c"}, {"d"}}), wordToken(7, {{"b"}})});
  // The first arc holds the ids 2 1 4, that is "a" for two frames and "b" for one. Repeated frames
  // collapse, so the token's two old pronunciations give way to the single "a b". The second arc
  // has no frames to read phones from, so word 7 keeps its "b".
  const auto path = pathLattice({{5, concat(phoneFrames(1, 2), phoneFrames(2, 1))}, {7, {}}});
  ASSERT_TRUE(processor.updateTokenTimes(path, Range(0, 50), hypothesis));
  ASSERT_EQ(hypothesis.tokens[0].phonemes.size(), 1u);
  EXPECT_EQ(hypothesis.tokens[0].phonemes[0].symbols(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hypothesis.tokens[0].phonemes[0].ids(), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(hypothesis.tokens[1].phonemes.size(), 1u);
  EXPECT_EQ(hypothesis.tokens[1].phonemes[0].symbols(), (std::vector<std::string>{"b"}));
}

// Through the search and the word aligner: both decoders give the worked
// times; only the first result fills the payload's per-frame phones, and
// only while they are empty.
TEST_F(ForcedAlignmentTokensTest, AlignedHypothesesGetTheWorkedTimesAndTheFirstFillsTheFramePhones) {
  const std::vector<int32_t> phones = {kSil, kSil, kSil, 1, 1, 2, 2, kSil, kSil, 3, 3, 3, 4, 4, kSil, kSil, kSil};
  for (int32_t type : {kForcedAlignmentFaster, kForcedAlignmentLattice}) {
    SCOPED_TRACE(type);
    ForcedAlignmentProcessor processor(nullptr, alignmentMembers(type));
    LargeVocabResultPayload payload;
    // Aligned first with the flag off, so that the frame phones are still empty when the flagged
    // call comes.
    Hypothesis second = workedHypothesis();
    ASSERT_TRUE(processor.alignHypothesis(second, workedFrames(), Range(100, 200), false, payload));
    EXPECT_TRUE(payload.phoneSequence.empty());
    Hypothesis first = workedHypothesis();
    ASSERT_TRUE(processor.alignHypothesis(first, workedFrames(), Range(100, 200), true, payload));
    EXPECT_EQ(timesOf(first), (Times{{100, 103}, {103, 107}, {109, 114}, {114, 117}}));
    EXPECT_EQ(timesOf(second), timesOf(first));
    EXPECT_EQ(payload.phoneSequence, phones);
    // A value the path could not produce, so overwriting it would show at once.
    payload.phoneSequence = {9};
    // The call still succeeds; it just leaves the phones that are already there alone.
    ASSERT_TRUE(processor.alignHypothesis(first, workedFrames(), Range(100, 200), true, payload));
    EXPECT_EQ(payload.phoneSequence, (std::vector<int32_t>{9}));
  }
}

TEST_F(ForcedAlignmentTokensTest, WithoutAPronunciationDictionaryTheAssertionFails) {
  auto m = alignmentMembers();
  // The other tests pass a dictionary without words, which is enough; a null pointer is not.
  m.pronsDict.reset();
  ForcedAlignmentProcessor processor(nullptr, m);
  LargeVocabResultPayload payload;
  Hypothesis hypothesis = workedHypothesis();
  const std::string text = ThrownText<std::runtime_error>(
      [&] { processor.alignHypothesis(hypothesis, workedFrames(), Range(100, 200), true, payload); });
  // Compares the start of the text alone, since more may follow the asserted expression.
  EXPECT_EQ(text.rfind("assertion \"mPronsDict\" failed", 0), 0u) << text;
}

// A cached graph found by the run-together text of another split: the
// custom pronunciations then meet a symbol the table lacks, the token goes
// without one, and the word aligner cannot place it.
TEST_F(ForcedAlignmentTokensTest, ACustomPronunciationSymbolTheTableLacksLeavesTheTokenWithout) {
  // One processor serves both calls, because the second depends on the graph the first leaves in
  // its cache.
  ForcedAlignmentProcessor processor(nullptr, alignmentMembers());
  processor.description() = AlignmentDescription{1, 0, 0};
  LargeVocabResultPayload payload;
  // Caches a graph under label 5 with the text "ab".
  Hypothesis split = hypothesisOf({wordToken(5, {{"a", "b"}})});
  const auto frames = framesOf({1, 2});
  ASSERT_TRUE(processor.alignHypothesis(split, frames, Range(0, 2), true, payload));
  // A single symbol "ab" gives the same key, so the search reuses that graph and never has to look
  // the symbol up. The lookup happens later, when the pronunciation is added for word alignment,
  // and fails there.
  Hypothesis joined = hypothesisOf({wordToken(5, {{"ab"}})});
  LogScope logs;
  // The missing symbol is logged without ending the call; the return value comes from the word
  // aligner, which then has no pronunciation to match with word 5. Hence one message from each
  // step.
  EXPECT_FALSE(processor.alignHypothesis(joined, frames, Range(0, 2), false, payload));
  EXPECT_EQ(logs.count("No label found for phoneme symbol ab, unable to add custom pron in non-final case for "
                       "utterance 1, result 0, hypothesis index 0"),
            1);
  EXPECT_EQ(logs.count("Forced alignment failed to align the words on the lattice for utterance 1, result 0, "
                       "hypothesis index 0"),
            1);
}

}  // namespace
}  // namespace ravix
