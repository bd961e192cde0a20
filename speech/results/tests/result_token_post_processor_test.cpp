// Rewriting hypotheses through a tokenizer: the worked cases (words merged,
// a word split with its time shared by bytes, output unchanged, output of
// spaces only, epsilon words, overlapping times), the skipped inputs, the
// phonemes shared, the scores, the counts and the list event.
#include "ravix/results/result_token_post_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Payload = LargeVocabResultPayloadPtr;
using Vocabulary = LockableRuntimeSymbolTable<boost::recursive_mutex>;

// Answers each text it knows with its spans, any other with the text's
// words unchanged; records what it was asked.
class FakeTokenizer : public zarn::Tokenizer {
 public:
  std::map<std::string, std::vector<zarn::Span>> answers;
  std::vector<std::string> asked;

 protected:
  void tokenizeText(const std::string& text, std::vector<zarn::ScoredSpans>* out) override {
    asked.push_back(text);
    const auto found = answers.find(text);
    if (found != answers.end()) {
      out->push_back({found->second, 0.0});
      return;
    }
    zarn::ScoredSpans same;
    size_t start = 0;
    while (start <= text.size()) {
      const size_t end = std::min(text.find(' ', start), text.size());
      same.spans.push_back({static_cast<int32_t>(start), static_cast<int32_t>(end), text.substr(start, end - start)});
      start = end + 1;
    }
    out->push_back(same);
  }
  void tokenizeSpans(const std::vector<zarn::Span>&, std::vector<zarn::ScoredSpans>*) override {}
};

using Sink = test_support::PublishedRecorder<Payload>;
using test_support::MetricsRecorder;
class ListRecorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override {
    if (dynamic_cast<const NbestListEvent*>(element.get()) != nullptr) lists.push_back(element);
  }
  std::vector<boost::shared_ptr<const MetaDataElement>> lists;
};

class PostProcessorTest : public ::testing::Test {
 protected:
  PostProcessorTest() {
    fst::SymbolTable words("words");
    for (const char* word : {"<eps>", "twenty", "five", "xyz", "hello", "world", "uh"}) words.AddSymbol(word);
    vocabulary_ = std::make_shared<Vocabulary>(&words);
    context_->setMetricsSink(metrics_);
    context_->setMetaStreamSink(lists_);
  }

  int32_t id(const std::string& text) const { return static_cast<int32_t>(vocabulary_->Find(text)); }
  std::string text(int32_t label) const { return vocabulary_->findSymbol(label).text; }

  ResultToken token(const std::string& word, float start, float end, float confidence = 0.5f) const {
    ResultToken made;
    made.arcId = 9;
    made.tokenId = word.empty() ? 0 : id(word);
    made.startFrame = start;
    made.endFrame = end;
    made.confidence = confidence;
    made.confidenceV2 = confidence / 2;
    made.posterior = confidence;
    made.negLogPosterior = 1 - confidence;
    made.flagA = made.flagB = true;
    return made;
  }

  Payload run(std::vector<std::vector<ResultToken>> hypotheses, AsrResultType type = ASR_FINISHED) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = type;
    payload->resultIndex = 2;
    payload->nbest = boost::make_shared<std::vector<Hypothesis>>();
    for (auto& tokens : hypotheses) payload->nbest->emplace_back(std::move(tokens), 0.5f);
    ResultTokenPostProcessor processor(vocabulary_, tokenizer_, context_);
    auto sink = boost::make_shared<Sink>();
    processor.addObserver(sink);
    processor.receive(payload);
    EXPECT_EQ(sink->received.size(), 1u);
    return payload;
  }

  std::map<std::string, int> counts() const {
    std::map<std::string, int> values;
    for (const auto& event : metrics_->events) {
      const auto* kv = dynamic_cast<const KeyValueMetricsEvent<IntMetricValue>*>(event.get());
      if (kv == nullptr) continue;
      EXPECT_EQ(kv->getIndex(), 2);
      EXPECT_EQ(kv->getEntries().size(), 1u);
      for (const auto& entry : kv->getEntries()) values[entry.first] = entry.second.get();
    }
    values.erase("result_token_post_processor_latency_msec");
    return values;
  }
  static std::map<std::string, int> expectedCounts(int modified, int removed, int inexact) {
    return {{"result_token_post_processor_hypotheses_modified_count", modified},
            {"result_token_post_processor_hypotheses_removed_count", removed},
            {"result_token_post_processor_inexact_token_boundaries_count", inexact}};
  }

  struct Piece {
    std::string text;
    float start;
    float end;
    bool exactStart;
    bool exactEnd;
    bool operator==(const Piece& o) const {
      return text == o.text && start == o.start && end == o.end && exactStart == o.exactStart &&
             exactEnd == o.exactEnd;
    }
  };
  std::vector<Piece> pieces(const Hypothesis& h) const {
    std::vector<Piece> out;
    for (const ResultToken& t : h.tokens) out.push_back({text(t.tokenId), t.startFrame, t.endFrame, t.flagA, t.flagB});
    return out;
  }

  std::shared_ptr<Vocabulary> vocabulary_;
  boost::shared_ptr<FakeTokenizer> tokenizer_ = boost::make_shared<FakeTokenizer>();
  std::shared_ptr<RecognitionContext> context_ = makeDefaultRecognitionContext();
  boost::shared_ptr<MetricsRecorder> metrics_ = boost::make_shared<MetricsRecorder>();
  boost::shared_ptr<ListRecorder> lists_ = boost::make_shared<ListRecorder>();
};

TEST_F(PostProcessorTest, TwoWordsBecomeOneTokenOverBoth) {
  tokenizer_->answers["twenty five"] = {{0, 11, "25"}};
  const Payload payload = run({{token("twenty", 0, 10, 0.75f), token("five", 10, 20, 0.25f)}});
  ASSERT_EQ(payload->nbest->size(), 1u);
  const Hypothesis& h = payload->nbest->front();
  EXPECT_EQ(pieces(h), (std::vector<Piece>{{"25", 0, 20, true, true}}));
  const ResultToken& t = h.tokens[0];
  EXPECT_EQ(t.confidence, 0.25f);
  EXPECT_EQ(t.confidenceV2.value_or(-1), 0.125f);
  EXPECT_FALSE(t.confidenceStable);
  EXPECT_EQ(t.posterior, 0.25f);
  EXPECT_EQ(t.negLogPosterior, 0.75f);
  EXPECT_EQ(t.arcId, 0u);
  EXPECT_TRUE(t.phonemes.empty());
  EXPECT_EQ(vocabulary_->findSymbol(t.tokenId).type, 5) << "a new symbol of the post-processing";
  EXPECT_EQ(counts(), expectedCounts(1, 0, 0));
  ASSERT_EQ(lists_->lists.size(), 1u);
  const auto& list = static_cast<const NbestListEvent&>(*lists_->lists[0]);
  EXPECT_EQ(list.name(), "ResultTokenPostProcessor");
  ASSERT_EQ(list.hypotheses().size(), 1u);
  EXPECT_EQ(list.hypotheses()[0].at(0).text, "25");
}

TEST_F(PostProcessorTest, OneWordSplitSharesItsTimeByBytes) {
  tokenizer_->answers["xyz"] = {{0, 1, "x"}, {1, 3, "yz"}};
  const Payload payload = run({{token("xyz", 0, 30)}});
  EXPECT_EQ(pieces(payload->nbest->front()),
            (std::vector<Piece>{{"x", 0, 10, true, false}, {"yz", 10, 30, false, true}}));
  EXPECT_EQ(counts(), expectedCounts(1, 0, 2));
}

// Three outputs of two words: the middle one straddles both and so has no
// exact boundary; its frames stay within the words'.
TEST_F(PostProcessorTest, OutputStraddlingTwoWordsHasInexactBoundaries) {
  tokenizer_->answers["hello world"] = {{0, 3, "hel"}, {3, 8, "lo wo"}, {8, 11, "rld"}};
  const Payload payload = run({{token("hello", 0, 10), token("world", 12, 20)}});
  EXPECT_EQ(pieces(payload->nbest->front()),
            (std::vector<Piece>{{"hel", 0, 10, true, false}, {"lo wo", 10, 20, false, false},
                                {"rld", 20, 20, false, true}}));
  EXPECT_EQ(counts(), expectedCounts(1, 0, 4));
}

TEST_F(PostProcessorTest, UnchangedOutputLeavesTheHypothesisUncounted) {
  const std::vector<ResultToken> input{token("hello", 0, 10), token("world", 10, 20)};
  const Payload payload = run({input});
  ASSERT_EQ(payload->nbest->size(), 1u);
  EXPECT_EQ(pieces(payload->nbest->front()), pieces(Hypothesis(input, 1)));
  EXPECT_EQ(payload->nbest->front().tokens[0].arcId, 9u) << "the original tokens";
  EXPECT_EQ(counts(), expectedCounts(0, 0, 0));
}

TEST_F(PostProcessorTest, OutputOfSpacesOnlyRemovesTheHypothesis) {
  tokenizer_->answers["uh"] = {{0, 2, "  "}};
  const Payload payload = run({{token("uh", 0, 5)}, {token("hello", 0, 5)}});
  ASSERT_EQ(payload->nbest->size(), 1u);
  EXPECT_EQ(text(payload->nbest->front().tokens.at(0).tokenId), "hello") << "the others keep their order";
  EXPECT_EQ(counts(), expectedCounts(0, 1, 0));
}

TEST_F(PostProcessorTest, EpsilonTokensNeverReachTheTokenizerAndLeaveRewrittenHypotheses) {
  tokenizer_->answers["twenty five"] = {{0, 11, "25"}};
  const Payload payload = run({{token("", 0, 2), token("twenty", 2, 10), token("", 10, 10), token("five", 10, 20)}});
  EXPECT_EQ(tokenizer_->asked, std::vector<std::string>{"twenty five"});
  EXPECT_EQ(pieces(payload->nbest->front()), (std::vector<Piece>{{"25", 2, 20, true, true}}));
}

// Skipped hypotheses keep their tokens and are not counted.
TEST_F(PostProcessorTest, UnusableInputIsSkippedWithItsMessage) {
  struct Case {
    const char* name;
    std::vector<ResultToken> tokens;
    std::string message;
  };
  ResultToken inexactEnd = token("world", 10, 20);
  inexactEnd.flagB = false;
  const Case cases[] = {
      {"overlapping times", {token("hello", 0, 12), token("world", 10, 20)},
       "Result token post-processing detected invalid frame numbers, skipping"},
      {"timed then untimed", {token("hello", 0, 10), token("world", -1, -1)},
       "Result token post-processing detected invalid frame numbers, skipping"},
      {"an inexact boundary", {token("hello", 0, 10), inexactEnd},
       "Result token post-processing detected inexact frame boundaries, skipping"},
      {"no spans", {token("uh", 0, 10)}, "Result token post-processing spans vector empty"},
  };
  tokenizer_->answers["uh"] = {};
  for (const Case& c : cases) {
    test_support::ScopedLogSink log;
    const Payload payload = run({c.tokens});
    EXPECT_EQ(pieces(payload->nbest->front()), pieces(Hypothesis(c.tokens, 1))) << c.name;
    EXPECT_TRUE(log.sink->has(c.message)) << c.name;
  }
  EXPECT_EQ(counts(), expectedCounts(0, 0, 0));
}

TEST_F(PostProcessorTest, UntimedInputGivesEveryOutputTheFirstStart) {
  tokenizer_->answers["xyz"] = {{0, 1, "x"}, {1, 3, "yz"}};
  const Payload payload = run({{token("xyz", -1, -1)}});
  EXPECT_EQ(pieces(payload->nbest->front()),
            (std::vector<Piece>{{"x", -1, -1, true, false}, {"yz", -1, -1, false, true}}));
}

// The words' first pronunciations are split among a run's outputs by
// their durations.
TEST_F(PostProcessorTest, PhonemesAreSharedByDuration) {
  tokenizer_->answers["xyz hello"] = {{0, 1, "x"}, {1, 3, "yz"}, {4, 9, "hi"}};
  ResultToken xyz = token("xyz", 0, 30);
  xyz.phonemes.push_back(PhonemeResult({{"k", 1}, {"s", 2}, {"y", 3}}));
  xyz.phonemes.push_back(PhonemeResult({{"z", 9}}));
  ResultToken hello = token("hello", 30, 40);
  hello.phonemes.push_back(PhonemeResult({{"h", 4}, {"l", 5}}));
  const Payload payload = run({{xyz, hello}});
  const Hypothesis& h = payload->nbest->front();
  ASSERT_EQ(h.tokens.size(), 3u);
  EXPECT_EQ(h.tokens[0].phonemes.at(0).ids(), std::vector<int32_t>{1}) << "10 of 30 frames";
  EXPECT_EQ(h.tokens[1].phonemes.at(0).ids(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(h.tokens[2].phonemes.at(0).ids(), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(h.tokens[2].phonemes.at(0).symbols(), (std::vector<std::string>{"h", "l"}));
}

TEST_F(PostProcessorTest, PreviewIsRewrittenButNotCounted) {
  tokenizer_->answers["twenty five"] = {{0, 11, "25"}};
  const Payload payload = run({{token("twenty", 0, 10), token("five", 10, 20)}}, ASR_PREVIEW);
  EXPECT_EQ(pieces(payload->nbest->front()), (std::vector<Piece>{{"25", 0, 20, true, true}}));
  EXPECT_TRUE(metrics_->events.empty());
  EXPECT_TRUE(lists_->lists.empty()) << "lists are posted for finished results";
}

TEST_F(PostProcessorTest, MissingPartsAreRefused) {
  const auto refused = [](const std::function<void()>& make) -> std::string {
    try {
      make();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "accepted";
  };
  EXPECT_NE(refused([&] { ResultTokenPostProcessor(nullptr, tokenizer_, context_); })
                .find("assertion \"mOutputSymbolTable != __null\" failed"),
            std::string::npos);
  EXPECT_NE(refused([&] { ResultTokenPostProcessor(vocabulary_, nullptr, context_); })
                .find("assertion \"tokenizer != __null\" failed"),
            std::string::npos);
  EXPECT_NE(refused([&] { ResultTokenPostProcessor(vocabulary_, tokenizer_, nullptr); })
                .find("assertion \"context != __null\" failed"),
            std::string::npos);
}

TEST(PhonemeResultTest, AppendAndSplitKeepEveryPhoneInOrder) {
  PhonemeResult all({{"a", 1}, {"b", 2}});
  all.append(PhonemeResult({{"c", 3}, {"d", 4}}));
  EXPECT_EQ(all.ids(), (std::vector<int32_t>{1, 2, 3, 4}));
  const auto parts = all.split({1, 1, 2});
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].ids(), std::vector<int32_t>{1});
  EXPECT_EQ(parts[1].ids(), std::vector<int32_t>{2});
  EXPECT_EQ(parts[2].symbols(), (std::vector<std::string>{"c", "d"}));
  const auto even = all.split({0, 0});
  EXPECT_EQ(even[0].ids(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(even[1].ids(), (std::vector<int32_t>{3, 4}));
}

}  // namespace
}  // namespace ravix
