// Splitting n-best tokens at a delimiter: the pieces' time shares by UTF-8
// characters, tokens of delimiters only removed, new pieces added to the
// vocabulary, positions renumbered, and the counts of a non-preview result.
#include "ravix/results/result_token_splitter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <map>
#include <string>
#include <vector>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Result = boost::shared_ptr<LargeVocabResultPayload>;
using Vocabulary = LockableRuntimeSymbolTable<boost::recursive_mutex>;

// Keeps the payloads the splitter hands on. Events sent to the observer are dropped, so the tests
// here see results and metrics only.
class Sink : public ProcessorObserver<Result> {
 public:
  std::vector<Result> results;

 protected:
  void process(Result payload) override { results.push_back(payload); }
  void processEvent(boost::any) override {}
};

// Stores events under their base type; counts() later casts them to the integer key-value kind to
// read them.
class MetricsRecorder : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
};

class ResultTokenSplitterTest : public ::testing::Test {
 protected:
  // AddSymbol numbers the words from 0 in list order, so "<eps>" gets label 0 and "new_york" gets
  // 1. The list holds "new", "york" and "a" but not "\xC3\xA9t\xC3\xA9", "ne" or "ork", so tests
  // can meet both known pieces and pieces that have to be added.
  ResultTokenSplitterTest() {
    fst::SymbolTable words("words");
    for (const char* word :
         {"<eps>", "new_york", "_york", "__", "york", "new", "\xC3\xA9t\xC3\xA9_a", "play", "a_", "a"}) {
      words.AddSymbol(word);
    }
    vocabulary_ = std::make_shared<Vocabulary>(&words);
  }

  int32_t id(const std::string& text) const { return static_cast<int32_t>(vocabulary_->Find(text)); }
  std::string text(int32_t label) const { return vocabulary_->findSymbol(label).text; }

  // The arc id 40 is a marker: renumbering counts positions from 0, so a token that still has 40
  // sits in a hypothesis that was not renumbered. The four scores differ from one another, so a
  // piece with two of them swapped would fail the comparison.
  ResultToken token(const std::string& word, float start, float end) const {
    ResultToken made;
    made.arcId = 40;
    made.tokenId = id(word);
    made.negLogPosterior = 0.25f;
    made.posterior = 0.75f;
    made.confidence = 0.5f;
    made.confidenceV2 = 0.125f;
    made.startFrame = start;
    made.endFrame = end;
    return made;
  }

  Result result(std::vector<std::vector<ResultToken>> hypotheses, AsrResultType type = ASR_FINISHED) const {
    auto made = boost::make_shared<LargeVocabResultPayload>();
    made->resultType = type;
    // 0x100000003 is 2^32 + 3, so its low 32 bits are 3, the index that counts() expects on the
    // events.
    made->resultIndex = 0x100000003ull;  // only the low 32 bits index the counts
    made->nbest = boost::make_shared<std::vector<Hypothesis>>();
    for (auto& tokens : hypotheses) made->nbest->emplace_back(std::move(tokens), 1.0f);
    return made;
  }

  // Each call builds a new splitter, but vocabulary_ and metrics_ belong to the fixture, so added
  // symbols and recorded events last across calls within one test. The metrics sink has to be in
  // the context before receive(), or the counts would not reach the recorder.
  Result run(const Result& payload, const std::string& delimiter = "_") {
    ResultTokenSplitter splitter(vocabulary_, delimiter);
    splitter.getContext()->setMetricsSink(metrics_);
    auto sink = boost::make_shared<Sink>();
    splitter.addObserver(sink);
    splitter.receive(payload);
    EXPECT_EQ(sink->results.size(), 1u);
    // EXPECT_EQ does not stop the test, so the empty case is handled here to avoid indexing an
    // empty vector.
    return sink->results.empty() ? nullptr : sink->results[0];
  }

  // Flattens the recorded events into one map by entry name. A later event with the same name
  // overwrites the earlier value instead of adding to it, so the map suits tests that call run()
  // once.
  std::map<std::string, int> counts() const {
    std::map<std::string, int> values;
    for (const auto& event : metrics_->events) {
      const auto* kv = dynamic_cast<const KeyValueMetricsEvent<IntMetricValue>*>(event.get());
      if (!kv) continue;
      EXPECT_EQ(kv->getIndex(), 3);
      for (const auto& entry : kv->getEntries()) values[entry.first] = entry.second.get();
    }
    return values;
  }

  // (text, start, end, arc id) of each token.
  struct Piece {
    std::string text;
    float start;
    float end;
    uint64_t arcId;
    // Floats are compared exactly. This works because the tests that use it pick spans whose
    // boundaries are whole frames.
    bool operator==(const Piece& o) const {
      return text == o.text && start == o.start && end == o.end && arcId == o.arcId;
    }
  };
  std::vector<Piece> pieces(const Hypothesis& hypothesis) const {
    std::vector<Piece> out;
    for (const auto& t : hypothesis.tokens) out.push_back({text(t.tokenId), t.startFrame, t.endFrame, t.arcId});
    return out;
  }

  std::shared_ptr<Vocabulary> vocabulary_;
  boost::shared_ptr<MetricsRecorder> metrics_ = boost::make_shared<MetricsRecorder>();
};

TEST_F(ResultTokenSplitterTest, PiecesShareTheSpanByCharactersAndTheLastEndsWithTheToken) {
  const auto out = run(result({{token("play", 0, 10), token("new_york", 10, 26)}}));
  const auto& hypothesis = out->nbest->at(0);
  // 16 frames over 8 characters: new takes 3 of them.
  EXPECT_EQ(pieces(hypothesis), (std::vector<Piece>{{"play", 0, 10, 0}, {"new", 10, 16, 1}, {"york", 16, 26, 2}}));
  const ResultToken& piece = hypothesis.tokens[1];
  EXPECT_EQ(piece.tokenId, id("new")) << "a known text keeps its label";
  EXPECT_FLOAT_EQ(piece.negLogPosterior, 0.25f);
  EXPECT_FLOAT_EQ(piece.posterior, 0.75f);
  EXPECT_FLOAT_EQ(piece.confidence, 0.5f);
  // The ASSERT stops the test here when the value is absent, because the next check dereferences
  // it.
  ASSERT_TRUE(piece.confidenceV2);
  EXPECT_FLOAT_EQ(*piece.confidenceV2, 0.125f);
  EXPECT_FALSE(piece.confidenceStable);
  EXPECT_TRUE(piece.flagA && piece.flagB);
  EXPECT_TRUE(piece.phonemes.empty());
  EXPECT_FALSE(hypothesis.tokens[0].flagA) << "an unsplit token is copied as it was";
  // The count is of tokens that were split, not of pieces: one token became two pieces and counts
  // 1.
  EXPECT_EQ(counts(), (std::map<std::string, int>{{"result_token_splitter_tokens_split_count", 1},
                                                   {"result_token_splitter_tokens_removed_count", 0}}));
}

// Each \xC3\xA9 is one character in two bytes, so the word has 7 bytes but 5 characters. Shares by
// bytes would end the first piece near 10 * 5/7 = 7.1 instead of 6.
TEST_F(ResultTokenSplitterTest, MultiByteCharactersCountOnceEach) {
  const auto out = run(result({{token("\xC3\xA9t\xC3\xA9_a", 0, 10)}}));
  // été_a is 5 characters: été gets 3/5 of the span, a the rest.
  EXPECT_EQ(pieces(out->nbest->at(0)), (std::vector<Piece>{{"\xC3\xA9t\xC3\xA9", 0, 6, 0}, {"a", 6, 10, 1}}));
  EXPECT_EQ(utf8CharacterCount("\xC3\xA9t\xC3\xA9_a"), 5u);
}

TEST_F(ResultTokenSplitterTest, NewPiecesJoinTheVocabularyOnce) {
  const auto before = vocabulary_->numOovSymbols();
  // Two hypotheses carry the same token, so the second has to find the piece that the first one
  // added.
  const auto out = run(result({{token("\xC3\xA9t\xC3\xA9_a", 0, 10)}, {token("\xC3\xA9t\xC3\xA9_a", 0, 10)}}));
  EXPECT_EQ(vocabulary_->numOovSymbols(), before + 1) << "a is known, \xC3\xA9t\xC3\xA9 added once";
  EXPECT_EQ(out->nbest->at(0).tokens[0].tokenId, out->nbest->at(1).tokens[0].tokenId);
  EXPECT_EQ(text(out->nbest->at(1).tokens[0].tokenId), "\xC3\xA9t\xC3\xA9");
}

// Each row: the token, what replaces it, and the counts.
struct SplitCase {
  const char* name;
  const char* word;
  const char* delimiter;
  std::vector<std::string> texts;
  int split;
  // Expected values of the two metric counters. When both are 0 the test also expects the arc ids
  // to stay 40.
  int removed;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay in the
// same namespace as SplitCase. Failures then show the row's name.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitCaseTest : public ResultTokenSplitterTest, public ::testing::WithParamInterface<SplitCase> {};

// "play" goes in front of the token under test, so the replacement starts at index 1 and the list
// is not empty even when that token is removed.
TEST_P(SplitCaseTest, ReplacesTheTokenAndCountsIt) {
  const SplitCase& c = GetParam();
  const auto out = run(result({{token("play", 0, 4), token(c.word, 4, 12)}}), c.delimiter);
  const auto& tokens = out->nbest->at(0).tokens;
  std::vector<std::string> texts;
  for (size_t i = 1; i < tokens.size(); ++i) texts.push_back(text(tokens[i].tokenId));
  EXPECT_EQ(texts, c.texts);
  // The sum is evaluated before the conditional: (split + removed) ? i : 40. Any split or removal
  // renumbers the whole hypothesis, "play" included; otherwise both tokens keep 40.
  for (size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(tokens[i].arcId, c.split + c.removed ? i : 40u);
  // For "_york" over 4 to 12, a share by characters would be 4/5 of 8 frames, or 6.4. The lone
  // piece still has to cover all 8.
  if (texts.size() == 1 && c.split) {
    EXPECT_EQ(tokens[1].startFrame, 4);
    EXPECT_EQ(tokens[1].endFrame, 12) << "a single piece keeps the whole span";
  }
  EXPECT_EQ(counts(), (std::map<std::string, int>{{"result_token_splitter_tokens_split_count", c.split},
                                                   {"result_token_splitter_tokens_removed_count", c.removed}}));
}

// The last row cuts "new_york" at "w_y", which leaves "ne" and "ork", so the delimiter is matched
// as a whole string and not as a set of characters. Row names become test names, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Tokens, SplitCaseTest,
    ::testing::Values(SplitCase{"LeadingDelimiter", "_york", "_", {"york"}, 1, 0},
                      SplitCase{"TrailingDelimiter", "a_", "_", {"a"}, 1, 0},
                      SplitCase{"OnlyDelimiters", "__", "_", {}, 0, 1},
                      SplitCase{"NoDelimiter", "york", "_", {"york"}, 0, 0},
                      SplitCase{"DelimiterLongerThanTheText", "a_", "a_b_c", {"a_"}, 0, 0},
                      SplitCase{"MultiCharacterDelimiter", "new_york", "w_y", {"ne", "ork"}, 1, 0}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The piece count shows that a preview is still split; only the metrics event is left out.
TEST_F(ResultTokenSplitterTest, APreviewIsSplitWithoutMetrics) {
  const auto out = run(result({{token("new_york", 0, 8)}}, ASR_PREVIEW));
  EXPECT_EQ(out->nbest->at(0).tokens.size(), 2u);
  EXPECT_TRUE(metrics_->events.empty());
}

// Label 999 is outside the vocabulary and 0 is "<eps>". The arc id of 40 on the second token shows
// that the hypothesis was not renumbered either.
TEST_F(ResultTokenSplitterTest, TokensWithoutTextAreLeftAlone) {
  ResultToken unknown = token("play", 0, 2);
  unknown.tokenId = 999;
  ResultToken silence = token("play", 2, 4);
  silence.tokenId = 0;
  const auto out = run(result({{unknown, silence}}));
  EXPECT_EQ(out->nbest->at(0).tokens[0].tokenId, 999);
  EXPECT_EQ(out->nbest->at(0).tokens[1].arcId, 40u);
}

TEST_F(ResultTokenSplitterTest, AResultWithoutAListPassesWithNothingCounted) {
  // The reset makes the list pointer null, which is a different input from an empty list. The
  // payload must still be passed on, with both counters reported as 0.
  auto payload = result({});
  payload->nbest.reset();
  EXPECT_FALSE(run(payload)->nbest);
  EXPECT_EQ(counts(), (std::map<std::string, int>{{"result_token_splitter_tokens_split_count", 0},
                                                   {"result_token_splitter_tokens_removed_count", 0}}));
}

TEST(ResultTokenSplitterRefusalTest, AnEmptyDelimiterIsRefused) {
  const auto vocabulary = std::make_shared<LockableRuntimeSymbolTable<boost::recursive_mutex>>(nullptr);
  // The complete message is compared, including the location at its end, so a change to either
  // part fails the test.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { ResultTokenSplitter(vocabulary, ""); }),
            "assertion \"!delimiter.empty()\" failed at results/result_token_splitter:22");
}

}  // namespace
}  // namespace ravix
