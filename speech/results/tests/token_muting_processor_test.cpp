// Muted words leave the lattice (as epsilon arcs) and the one hypothesis;
// previews-only muting; payloads with nothing to mute; the list's shape.
#include "ravix/results/token_muting_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/results/nbest_list_event.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using Payload = LargeVocabResultPayloadPtr;

// Takes the place of the context's meta stream sink. Every element goes into owned, so the plain
// pointers in lists stay valid for as long as the recorder lives; elements of other types fail the
// cast and are only owned.
class Recorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override {
    if (auto* list = dynamic_cast<const NbestListEvent*>(element.get())) lists.push_back(list);
    owned.push_back(element);
  }
  std::vector<const NbestListEvent*> lists;
  std::vector<boost::shared_ptr<const MetaDataElement>> owned;
};

// Stands at the end of the chain. A payload arrives here only if the processor published it, so an
// empty received list proves that it was held back.
class Collector : public ProcessorObserver<Payload> {
 public:
  std::vector<Payload> received;

 protected:
  void process(Payload payload) override { received.push_back(payload); }
};

// Zero is left free because it is the epsilon label. The values run from 1 without gaps, as
// sentence() also derives state numbers from them.
enum : int32_t { kA = 1, kUm = 2, kB = 3 };

// a um b, each arc with its own weight and transition ids.
CompactLattice sentence() {
  CompactLattice lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  lattice.SetStart(0);
  for (int32_t w : {kA, kUm, kB}) {
    // The arc of word w goes from state w - 1 to state w. For um (2) that is 1 to 2, with weight
    // (2, 4) and transition ids {2, 2}. Since no two arcs share a weight, a lost or swapped one
    // shows up in fst::Equal.
    lattice.AddArc(w - 1, CompactLatticeArc(w, w, CompactLatticeWeight(LatticeWeight(w, 2 * w), {w, w}), w));
  }
  lattice.SetFinal(3, CompactLatticeWeight::One());
  return lattice;
}

// The posterior, index and confidenceV2 are set to unusual values on purpose. A hypothesis that
// was edited in place would still carry them, while one built anew does not.
Hypothesis hypothesisOf(const std::vector<int32_t>& words) {
  std::vector<ResultToken> tokens;
  for (int32_t w : words) {
    tokens.emplace_back();
    tokens.back().tokenId = w;
    // Derived from the word, so b gets 103, and a test can tell a kept token from one that was
    // renumbered.
    tokens.back().arcId = 100 + w;
  }
  Hypothesis h(tokens, 0.25f);
  h.index = 4;
  h.confidenceV2 = 0.5f;
  return h;
}

// The processor is built inside run(), not in SetUp, so a test may replace muted or pass another
// previewsOnly value first and have it take effect.
class TokenMutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context->setMetaStreamSink(recorder);
    fst::SymbolTable words("words");
    words.AddSymbol("<eps>", 0);
    words.AddSymbol("a", kA);
    words.AddSymbol("um", kUm);
    words.AddSymbol("b", kB);
    vocabulary = std::make_shared<SharedRuntimeSymbolTable>(&words);
  }
  // Sends one payload through a fresh processor and expects exactly one to come out. The payload
  // is changed through the shared pointer, so the returned one is the same object the caller
  // passed in.
  Payload run(bool previewsOnly, Payload payload) {
    collector->received.clear();
    TokenMutingProcessor processor(context, muted, vocabulary, previewsOnly);
    processor.addObserver(collector);
    processor.receive(payload);
    EXPECT_EQ(collector->received.size(), 1u);
    return payload;
  }
  // The words shape the hypothesis only; the lattice is "a um b" whatever they are.
  static Payload payloadOf(AsrResultType type, const std::vector<int32_t>& words) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = type;
    payload->lattice = boost::make_shared<CompactLattice>(sentence());
    payload->nbest = boost::make_shared<std::vector<Hypothesis>>(1, hypothesisOf(words));
    return payload;
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
  boost::shared_ptr<Collector> collector = boost::make_shared<Collector>();
  std::shared_ptr<const std::unordered_set<std::string>> muted =
      std::make_shared<std::unordered_set<std::string>>(std::unordered_set<std::string>{"um"});
  std::shared_ptr<const RuntimeSymbolTable> vocabulary;
};

TEST_F(TokenMutingTest, MutedWordLeavesLatticeAndHypothesis) {
  // This second owner of the list stays outside the payload, so the test can look at it after
  // muting and see that all three tokens are still there.
  const auto before = boost::make_shared<std::vector<Hypothesis>>(1, hypothesisOf({kA, kUm, kB}));
  Payload payload = payloadOf(ASR_FINISHED, {});
  payload->nbest = before;
  run(false, payload);
  CompactLattice expected = sentence();
  // State 1 has a single arc, the one for um, so the iterator already stands on the arc to change.
  // Only the labels are cleared; weight, transition ids and target state must survive.
  fst::MutableArcIterator<CompactLattice> um(&expected, 1);
  CompactLatticeArc arc = um.Value();
  arc.ilabel = arc.olabel = 0;
  um.SetValue(arc);
  EXPECT_TRUE(fst::Equal(*payload->lattice, expected)) << "um is an epsilon arc with its weight";
  ASSERT_EQ(payload->nbest->size(), 1u);
  const Hypothesis& h = payload->nbest->front();
  ASSERT_EQ(h.tokens.size(), 2u);
  EXPECT_EQ(h.tokens[0].tokenId, kA);
  EXPECT_EQ(h.tokens[1].tokenId, kB);
  EXPECT_EQ(h.tokens[1].arcId, 100u + kB) << "kept tokens keep their fields";
  // The list had 0.25, 0.5 and 4 in these fields. The values expected here are those of a
  // hypothesis built from just the kept tokens and a posterior of 1.
  EXPECT_EQ(h.posterior, 1.0f);
  EXPECT_EQ(h.confidence, 1.0f);
  EXPECT_FALSE(h.confidenceV2);
  EXPECT_EQ(h.index, 0u);
  EXPECT_EQ(before->front().tokens.size(), 3u) << "the earlier list is not changed";
  ASSERT_EQ(recorder->lists.size(), 1u);
  EXPECT_EQ(recorder->lists[0]->name(), "token_muter");
  ASSERT_EQ(recorder->lists[0]->hypotheses().size(), 1u);
  EXPECT_EQ(recorder->lists[0]->hypotheses()[0].size(), 2u);
}

// With previewsOnly set, the result type decides before lattice or list is looked at, even though
// both hold a muted word here.
TEST_F(TokenMutingTest, PreviewsOnlyPassesOtherResultsUntouched) {
  for (AsrResultType type : {ASR_SPECULATIVE, ASR_FINISHED}) {
    Payload payload = payloadOf(type, {kA, kUm});
    const auto list = payload->nbest;
    run(true, payload);
    EXPECT_TRUE(fst::Equal(*payload->lattice, sentence()));
    // Compares pointers: the payload must still hold the same list object, not an equal copy.
    EXPECT_EQ(payload->nbest, list);
    EXPECT_EQ(payload->nbest->front().tokens.size(), 2u);
  }
  EXPECT_TRUE(recorder->lists.empty());
  Payload preview = payloadOf(ASR_PREVIEW, {kA, kUm});
  run(true, preview);
  EXPECT_EQ(preview->nbest->front().tokens.size(), 1u) << "previews are muted";
  EXPECT_TRUE(recorder->lists.empty()) << "list events are of finished results only";
}

// Neither lattice nor nbest is set, so both must be tested for null before use. The payload still
// has to be published once, which run() checks.
TEST_F(TokenMutingTest, NothingToMutePassesAndPostsNothing) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->resultType = ASR_FINISHED;
  run(false, payload);
  EXPECT_FALSE(payload->lattice);
  EXPECT_FALSE(payload->nbest);
  EXPECT_TRUE(recorder->lists.empty());
}

// The list keeps its one hypothesis even when no token is left, so later stages can still rely on
// a size of 1.
TEST_F(TokenMutingTest, OnlyMutedWordsLeaveAnEmptyHypothesis) {
  Payload payload = run(false, payloadOf(ASR_FINISHED, {kUm, kUm}));
  ASSERT_EQ(payload->nbest->size(), 1u);
  EXPECT_TRUE(payload->nbest->front().tokens.empty());
  EXPECT_EQ(payload->nbest->front().posterior, 1.0f);
}

// The hypothesis count is asserted before a new list is built. With 0 or 2 hypotheses receive()
// throws, and nothing reaches the collector.
TEST_F(TokenMutingTest, ListOfOtherThanOneHypothesisStopsThePayload) {
  for (size_t count : {0, 2}) {
    Payload payload = payloadOf(ASR_FINISHED, {});
    payload->nbest = boost::make_shared<std::vector<Hypothesis>>(count, hypothesisOf({kA}));
    // Built here rather than through run(), which expects one published payload.
    TokenMutingProcessor processor(context, muted, vocabulary, false);
    processor.addObserver(collector);
    try {
      processor.receive(payload);
      ADD_FAILURE() << count;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("assertion \"nbest->size() == 1\" failed"), std::string::npos);
    }
  }
  EXPECT_TRUE(collector->received.empty());
}

TEST_F(TokenMutingTest, UnknownWordHasTheEmptyText) {
  muted = std::make_shared<std::unordered_set<std::string>>(std::unordered_set<std::string>{""});
  // No symbol was added for 77, so this covers a token id the vocabulary does not know. The list
  // of muted words was replaced just before, and only token a may remain.
  Payload payload = payloadOf(ASR_PREVIEW, {kA, 77});
  run(false, payload);
  ASSERT_EQ(payload->nbest->front().tokens.size(), 1u);
  EXPECT_EQ(payload->nbest->front().tokens[0].tokenId, kA);
}

}  // namespace
}  // namespace ravix
