// The lattice search's own cases: language-model lookups per arc group,
// the token limit, the start state, empty queues, session ends, failsafe
// arcs and the trailing non-speech count.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>

#include "fst_acceptor_lm.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/engine_utils.h"

namespace kaldi {
namespace {

using ravix::test_support::FstAcceptorLm;
using ravix::test_support::ThrownText;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Phones 1 (sil) and 2 (speech): transition ids 1..4, pdf phone - 1.
boost::shared_ptr<const TransitionModel> makeTransitionModel() {
  using State = HmmTopology::HmmState;
  // State 0 loops on itself or leaves, at 0.5 each, and state -1 is the exit, which emits nothing.
  // Two transitions for each of two phones give the four ids: 1 and 2 belong to phone 1, 3 and 4
  // to phone 2. The graphs below rely on this numbering for their input labels.
  HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  HmmTopology topology({entry}, {1, 2}, {0, 0});
  return boost::make_shared<const TransitionModel>(topology, std::vector<TransitionModel::Tuple>{{1, 0, 0}, {2, 0, 1}});
}

// Every transition id scores 0 on every frame.
class FlatDecodable : public DecodableInterface {
 public:
  // With acoustics at zero, token costs come from graph and language-model weights alone, so the
  // expected numbers below can be added up by hand.
  float LogLikelihood(int32_t, int32_t) override { return 0.0f; }
  bool IsLastFrame(int32_t) const override { return false; }
};

// Builds small graphs from text and drives a search over them frame by frame. gtest makes a new
// fixture for each test, so each has its own temporary directory and can reuse names such as "g".
class LatticeSearchTest : public ::testing::Test {
 protected:
  // Within one test the names must differ, since a second call with the same name overwrites both
  // the text and the compiled file. A failed compile is reported but does not stop the test,
  // because a fatal assertion cannot be used in a function that returns a value.
  std::shared_ptr<const fst::StdVectorFst> compile(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // fstcompile opens it.
    std::ofstream(root_.path() + "/" + name + ".txt") << text;
    const auto result = port::testing::runProgram(
        "/usr/bin/fstcompile", {root_.path() + "/" + name + ".txt", root_.path() + "/" + name + ".fst"}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return std::shared_ptr<const fst::StdVectorFst>(fst::StdVectorFst::Read(root_.path() + "/" + name + ".fst"));
  }
  // The beam of 100 exceeds the arc weights in these graphs (50 at most), so nothing is pruned by
  // accident. A test that wants pruning narrows single fields of the returned copy.
  LatticeFasterDecoderConfig wide() const {
    LatticeFasterDecoderConfig options;
    options.beam = 100.0f;
    options.max_active = -1;
    options.rescoring_beam_delta = 1000.0f;
    return options;
  }
  // A template because the two searches are unrelated types. The order matters: reset, close frame
  // 0 over epsilon arcs, then for each frame emit first and follow epsilon arcs second. Frame 0
  // has no emitting step to supply a cutoff, hence infinity.
  template <class S>
  void decode(S& search, int frames) {
    search.ResetSearch();
    search.ProcessNonemitting(0, 0, kInfinity, false);
    for (int f = 1; f <= frames; ++f) {
      // Tokens of frame f - 1 are expanded into frame f. The second half of the result is the
      // cutoff that the epsilon step of the same frame must use.
      const auto emitted = search.ProcessEmitting(&decodable_, f, f - 1, false, 0);
      search.ProcessNonemitting(f, f - 1, emitted.second, false);
    }
  }

  port::testing::TempRoot root_;
  boost::shared_ptr<const TransitionModel> model_ = makeTransitionModel();
  FlatDecodable decodable_;
};

using LmSearch = LatticeFasterDecoderExt<boost::shared_ptr<ravix::LanguageModel>>;
using NullSearch = LatticeFasterDecoderExt<boost::shared_ptr<ravix::NullRescorer>>;

// The acceptor model, saying that it keeps the data of every state.
struct KeepingFstAcceptorLm : FstAcceptorLm {
  using FstAcceptorLm::FstAcceptorLm;
  // The wrapped model reports this value through keepsEveryState(), which the first test checks
  // for both kinds of model.
  static constexpr bool kKeepsEveryState = true;
};

TEST_F(LatticeSearchTest, ConsecutiveArcsWithOneWordShareOneLookup) {
  // Three emitting arcs from the start: words 1, 1, then 2.
  const auto graph = compile("g", "0 1 1 1 0.5\n0 2 1 1 0.7\n0 3 3 2 0.2\n1\n2\n3\n");
  // One state that loops on words 1 and 2, so the history never changes the score.
  const auto lm = compile("lm", "0 0 1 1 1.0\n0 0 2 2 2.0\n0\n");
  // The best token's arcs are walked twice (for the next cutoff, then to
  // expand): the second walk reuses the cached list, after one query that
  // brings the state back unless the state is retained or the model keeps
  // every state.
  struct Case {
    std::vector<int32_t> retained;
    bool keeping;
    int transitions;
  };
  for (const Case& c : {Case{{}, false, 3}, Case{{0}, false, 2}, Case{{}, true, 2}}) {
    // Fresh counters for each case, shared with the model, so that one case's queries do not add
    // to the next.
    auto counts = std::make_shared<FstAcceptorLm::Counts>();
    const auto model = c.keeping ? ravix::makeLanguageModel(std::make_unique<KeepingFstAcceptorLm>(lm, counts))
                                 : ravix::test_support::makeFstAcceptorLm(lm, counts);
    EXPECT_EQ(model->keepsEveryState(), c.keeping);
    LmSearch search(graph.get(), wide(), model, nullptr, model_, -1);
    search.retainLmStates(c.retained);
    decode(search, 1);
    // The runs of equal words are {1, 1} and {2}, which makes two lookups. Retaining the state
    // changes only the queries beneath them, so this number is the same in all three cases.
    EXPECT_EQ(search.emittingLmLookups(), 2u);
    // Words 1 and 2 cost one query each; the first case adds the query that restores the state,
    // giving 3.
    EXPECT_EQ(counts->transitions, c.transitions) << c.retained.size() << " " << c.keeping;
  }
}

// The cheap arc totals 0.5 + 1.0 = 1.5, and a beam of 5 above that lies far below 50, so the
// second arc is refused on its graph cost alone. Counting lookups as well as tokens shows it was
// dropped before the model was asked, not after.
TEST_F(LatticeSearchTest, AnArcAboveTheRescoringBoundNeverReachesTheModel) {
  // A cheap word arc and an expensive one: with a narrow beam and no
  // rescoring slack, the expensive one is never looked up.
  const auto graph = compile("g", "0 1 1 1 0.5\n0 2 3 2 50.0\n1\n2\n");
  const auto lm = compile("lm", "0 0 1 1 1.0\n0 0 2 2 2.0\n0\n");
  auto counts = std::make_shared<FstAcceptorLm::Counts>();
  LatticeFasterDecoderConfig options = wide();
  options.beam = 5.0f;
  options.rescoring_beam_delta = 0.0f;
  LmSearch search(graph.get(), options, ravix::test_support::makeFstAcceptorLm(lm, counts), nullptr, model_, -1);
  decode(search, 1);
  EXPECT_EQ(search.emittingLmLookups(), 1u);
  EXPECT_EQ(search.trellis()->ActiveTokens()[1].count, 1);
}

TEST_F(LatticeSearchTest, TokenLimitLowersTheCutoffAndCountsFrames) {
  // Five epsilon-reachable states with emitting arcs of rising cost.
  std::string text;
  // Each state s is reached at cost s without consuming a frame, and all five emit into state 6 at
  // no cost.
  for (int s = 1; s <= 5; ++s) {
    text += "0 " + std::to_string(s) + " 0 0 " + std::to_string(s) + "\n";
    text += std::to_string(s) + " 6 1 0 0\n";
  }
  text += "6\n";
  const auto graph = compile("g", text);
  LatticeFasterDecoderConfig options = wide();
  options.max_active = 3;
  NullSearch search(graph.get(), options, boost::make_shared<ravix::NullRescorer>(), nullptr, model_, -1);
  // The steps are called by hand instead of through decode(), which discards the statistics
  // checked below.
  search.ResetSearch();
  search.ProcessNonemitting(0, 0, kInfinity, false);
  const auto emitted = search.ProcessEmitting(&decodable_, 1, 0, false, 0);
  // Frame 0 holds six tokens against a limit of 3, so the single emitting step counts once in both
  // counters.
  EXPECT_EQ(search.maxActiveExceededFrames(), 1u);
  EXPECT_EQ(search.maxActiveCutoffFrames(), 1u);
  // Tokens 1, 2, 3 (costs 1..3) pass; the cutoff is the fourth cost.
  const auto* stats = emitted.first.get();
  ASSERT_TRUE(stats);
  // Sorted costs are 0, 1, 2, 3, 4, 5. The fourth is 3, and a token exactly on the cutoff still
  // passes, so four are considered, one more than the limit.
  EXPECT_EQ(emitted.first->nodesConsidered, 4);  // the start token and costs 1..3
}

// A graph without a start state is tolerated while the rescorer supplies one; with neither, the
// first epsilon step fails. A frame that holds no tokens fails too, with its number in the
// message.
TEST_F(LatticeSearchTest, StartStateAndEmptyQueueFailures) {
  fst::StdVectorFst empty;
  NullSearch noStart(&empty, wide(), boost::make_shared<ravix::NullRescorer>(), nullptr, model_, -1);
  noStart.ResetSearch();
  // A graph without a start state: only the null rescorer's state 0 is set.
  EXPECT_NO_THROW(noStart.ProcessNonemitting(0, 0, kInfinity, false));

  auto counts = std::make_shared<FstAcceptorLm::Counts>();
  fst::StdVectorFst emptyLm;
  auto lmWithoutStart =
      ravix::test_support::makeFstAcceptorLm(std::make_shared<const fst::StdVectorFst>(emptyLm), counts);
  LmSearch bothMissing(&empty, wide(), lmWithoutStart, nullptr, model_, -1);
  bothMissing.ResetSearch();
  // Only the beginning is compared, so whatever follows the colon may change freely.
  EXPECT_TRUE(ravix::test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { bothMissing.ProcessNonemitting(0, 0, kInfinity, false); }),
      "assertion \"start_state != fst::kNoStateId\" failed at decoder/lattice_faster_decoder_ext_inl:"));

  const auto graph = compile("g", "0 1 1 0 0\n1\n");
  NullSearch search(graph.get(), wide(), boost::make_shared<ravix::NullRescorer>(), nullptr, model_, -1);
  decode(search, 1);
  // Decoding filled frames 0 and 1 only, so frame 5 has nothing to start from.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { search.ProcessNonemitting(5, 4, kInfinity, false); }),
            "Error in ProcessNonemitting: no surviving tokens: frame is 5");
}

// With the session-end flag set, running out of emitting tokens is an ordinary result: a cutoff of
// minus infinity, no links and no new frame.
TEST_F(LatticeSearchTest, SessionEndWithoutEmittingTokensLeavesTheTrellisAlone) {
  // State 1 has no arcs: after frame 1 nothing can emit.
  const auto graph = compile("g", "0 1 1 0 0\n1\n");
  NullSearch search(graph.get(), wide(), boost::make_shared<ravix::NullRescorer>(), nullptr, model_, -1);
  decode(search, 1);
  const size_t frames = search.trellis()->NumFrames();
  const auto result = search.ProcessEmitting(&decodable_, 2, 1, true, 1);
  EXPECT_EQ(result.second, -kInfinity);
  EXPECT_EQ(result.first->linksAdded, 0);
  EXPECT_EQ(search.trellis()->NumFrames(), frames);
  // The flag must be passed here as well: without it, a frame that has no tokens throws, as the
  // previous test shows.
  EXPECT_EQ(search.ProcessNonemitting(2, 1, result.second, true)->nodesQueued, 0);
}

// The last constructor argument is the transition id for the failsafe arc, and -1 turns it off.
// The same dead end then either carries the token into frame 2 with a warning or trips an
// assertion.
TEST_F(LatticeSearchTest, NoEmittingTokensUseTheFailsafeArcOrFail) {
  ravix::test_support::ScopedLogSink log;
  const auto graph = compile("g", "0 1 1 0 0\n1\n");
  NullSearch failsafe(graph.get(), wide(), boost::make_shared<ravix::NullRescorer>(), nullptr, model_, 3);
  decode(failsafe, 1);
  const auto result = failsafe.ProcessEmitting(&decodable_, 2, 1, false, 0);
  EXPECT_EQ(result.second, -kInfinity);
  EXPECT_TRUE(failsafe.failsafeWarningLogged());
  EXPECT_TRUE(log.sink->has("ProcessEmitting has to generate a failsafe emitting arc from frame 1 to frame 2"));
  // Fatal on purpose, because the next lines dereference the token and its incoming link.
  ASSERT_EQ(failsafe.trellis()->ActiveTokens()[2].count, 1);
  const Trellis::Token* carried = failsafe.trellis()->ActiveTokens()[2].toks;
  EXPECT_EQ(carried->best_in_label, 3);
  EXPECT_FLOAT_EQ(carried->best_in_link->graph_cost, 1.0e10f);

  // Same graph and same frames as above; only the failsafe id differs.
  NullSearch off(graph.get(), wide(), boost::make_shared<ravix::NullRescorer>(), nullptr, model_, -1);
  decode(off, 1);
  EXPECT_TRUE(ravix::test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { off.ProcessEmitting(&decodable_, 2, 1, false, 0); }),
      "assertion \"bestItr != mEmittingToksQueue.end()\" failed at decoder/lattice_faster_decoder_ext_inl:"));
}

// The graph is a single chain, so each frame holds one token and the head of its list is the one
// to inspect. The count grows to 3 over ids 1, 2, 1 and falls back to 0 on id 3.
TEST_F(LatticeSearchTest, TrailingNonSpeechFramesCountSilenceAndResetOnSpeech) {
  // Silence (ids 1, 2) on three frames, then speech (ids 3, 4).
  const auto graph = compile("g", "0 1 1 0 0\n1 2 2 0 0\n2 3 1 0 0\n3 4 3 0 0\n4\n");
  // The phone numbers must agree with the transition model's phones 1 and 2, since that is how a
  // transition id is traced to its class.
  std::ofstream(root_.path() + "/phones.txt") << "<eps> 0\nsil 1\nspeech 2\n";
  std::ofstream(root_.path() + "/classes.txt") << "NONSPEECH_CLASS sil\n";
  auto table = boost::make_shared<ravix::Id2phone>(root_.path() + "/phones.txt", root_.path() + "/classes.txt", false);
  NullSearch search(graph.get(), wide(), boost::make_shared<ravix::NullRescorer>(), table, model_, -1);
  decode(search, 4);
  const auto& frames = search.trellis()->ActiveTokens();
  EXPECT_EQ(frames[3].toks->backporch_frame, 3u);
  EXPECT_EQ(frames[4].toks->backporch_frame, 0u);
}

// Both branches end in word 9, but only the first has 7 before it, so the whole phrase has to
// match and not just its last word. The second branch also ends on an arc without a word (label
// 0).
TEST_F(LatticeSearchTest, ContextualPhraseMatchesTheEndOfTheBestPath) {
  // Words 3, 7, 9 on one branch and 8, 9 on the other.
  const auto graph = compile("g",
                             "0 1 1 3 0\n1 2 1 7 0\n2 3 1 9 0\n"
                             "0 4 3 8 0.5\n4 5 3 9 0\n5 6 3 0 0\n3\n6\n");
  NullSearch search(graph.get(), wide(), boost::make_shared<ravix::NullRescorer>(), nullptr, model_, -1);
  // Set before decoding, so that the phrase is known while the tokens are being created.
  search.setContextualEndpointingPhrase({7, 9});
  decode(search, 3);
  int matched = 0;
  int unmatched = 0;
  // The branches end in different states, 3 and 6, so two tokens survive. Counting them avoids
  // depending on their order in the list.
  for (const Trellis::Token* t = search.trellis()->ActiveTokens()[3].toks; t != nullptr; t = t->next) {
    EXPECT_EQ(t->carried_flags[0], 1);
    (t->carried_flags[1] ? matched : unmatched)++;
  }
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(unmatched, 1);
}

}  // namespace
}  // namespace kaldi
