// Pronunciations for the words of an n-best list: lexicon entries, words
// assembled from their subwords, G2P answers and failures, skipped words,
// the metrics of a final result and the missing-source refusals.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <set>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/scorer/pronunciation_generation_processor.h"
#include "ravix/testing/recording_logger.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

using Result = boost::shared_ptr<LargeVocabResultPayload>;

// Results with one hypothesis go through PronunciationGenerationProcessor, which fills in phonemes
// from the small dictionaries made in SetUp or from the G2p class. A test picks its sources by
// changing `sources` before it calls Run, because Run hands them to a new processor at
// construction. Run gives back the forwarded result, Metrics() reads what the context's sink
// collected, and warnings are caught by a logger registered around the call.
class Sink : public ProcessorObserver<Result> {
 public:
  std::vector<Result> results;

 protected:
  void process(Result payload) override { results.push_back(payload); }
  void processEvent(boost::any) override {}
};

class MetricsRecorder : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
};

// Answers for "zzz" only.
class G2p : public srgs::PronProvider {
 public:
  // The word is noted before it is answered, so `asked` also shows failed requests and their
  // order. An empty list is the failure answer.
  std::vector<srgs::Pronunciation> getPronunciations(const std::string& word) override {
    asked.push_back(word);
    if (word == "zzz") return {{{"z", 9}, {"z", 9}}};
    return {};
  }
  std::vector<std::string> asked;
};

std::vector<std::string> Phones(const PhonemeResult& result) { return result.symbols(); }

class PronunciationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto words = std::make_shared<fst::SymbolTable>();
    // Ids follow the order of adding: <eps> 0, cat 1, abcd 2, zzz 3, mute 4, dog 5. The tests
    // refer to words by these numbers, so a new word belongs at the end.
    for (const char* w : {"<eps>", "cat", "abcd", "zzz", "mute", "dog"}) words->AddSymbol(w);
    sources.wordSymbols = words;
    auto lexicon = boost::make_shared<srgs::PronsDict>();
    lexicon->addPronunciations("cat", {{{"k", 1}, {"ae", 2}, {"t", 3}}, {{"k", 1}, {"a", 4}, {"t", 3}}});
    sources.lexicon = lexicon;
    // The empty first entry makes "ab" subword 1 and "cd" subword 2, the ids used in the breakdown
    // that Words() attaches.
    sources.subwordSymbols = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"", "ab", "cd"});
    auto subwords = boost::make_shared<srgs::PronsDict>();
    subwords->addPronunciations("ab", {{{"a", 5}, {"b", 6}}});
    subwords->addPronunciations("cd", {{{"c", 7}, {"d", 8}}});
    // Kept outside `sources`, so a test has to opt in. The missing-source cases and the G2P test
    // depend on its absence.
    subwordLexicon = subwords;
    sources.skippedWords =
        std::make_shared<const std::unordered_set<std::string>>(std::unordered_set<std::string>{"mute"});
    context->setMetricsSink(metrics);
  }

  // Type 2, the default, produces metrics, while type 0 is a preview and produces none. The result
  // index 7 is the one Metrics() expects on the event.
  Result Words(std::vector<int32_t> ids, int32_t resultType = 2) {
    auto result = boost::make_shared<LargeVocabResultPayload>();
    result->resultType = static_cast<AsrResultType>(resultType);
    result->resultIndex = 7;
    std::vector<ResultToken> tokens;
    for (int32_t id : ids) {
      ResultToken token;
      token.tokenId = id;
      tokens.push_back(token);
    }
    result->nbest = boost::make_shared<std::vector<Hypothesis>>(1, Hypothesis(tokens, 1.0f));
    // Only word 2 has a breakdown, into subwords 1 and 2. Any other word that is not in the
    // lexicon fails when subwords are the source.
    result->subwordsByWordId = boost::make_shared<std::map<int32_t, std::vector<int32_t>>>(
        std::map<int32_t, std::vector<int32_t>>{{2, {1, 2}}});
    return result;
  }

  Result Run(Result result) {
    PronunciationGenerationProcessor processor(context, sources);
    auto sink = boost::make_shared<Sink>();
    processor.addObserver(sink);
    processor.receive(result);
    // ASSERT_EQ cannot be used in a function that returns a value, so the empty case is handled
    // separately below.
    EXPECT_EQ(sink->results.size(), 1u);
    return sink->results.empty() ? nullptr : sink->results[0];
  }

  // The metric entries of the one event, by name.
  std::map<std::string, int> Metrics() {
    std::map<std::string, int> values;
    EXPECT_EQ(metrics->events.size(), 1u);
    for (const auto& event : metrics->events) {
      const auto* kv = dynamic_cast<const KeyValueMetricsEvent<IntMetricValue>*>(event.get());
      // Events with other value types are skipped. If none matches, the map stays empty and a
      // later at() throws.
      if (!kv) continue;
      EXPECT_EQ(kv->getIndex(), 7);
      for (const auto& entry : kv->getEntries()) values[entry.first] = entry.second.get();
    }
    return values;
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<MetricsRecorder> metrics = boost::make_shared<MetricsRecorder>();
  boost::shared_ptr<const srgs::PronsDict> subwordLexicon;
  PronunciationSources sources;
};

TEST_F(PronunciationTest, LexiconAndSubwordPronunciations) {
  sources.subwordLexicon = subwordLexicon;
  const Result result = Run(Words({0, 1, 2, 4}));
  const std::vector<ResultToken>& tokens = (*result->nbest)[0].tokens;
  EXPECT_TRUE(tokens[0].phonemes.empty());   // the epsilon
  ASSERT_EQ(tokens[1].phonemes.size(), 2u);  // both of the lexicon's, in its order
  // A set ignores order, so the two pronunciations may arrive either way round. The loop below
  // therefore picks the expected middle symbol from the middle id: 2 is "ae", 4 is "a".
  std::set<std::vector<int32_t>> ids{tokens[1].phonemes[0].ids(), tokens[1].phonemes[1].ids()};
  EXPECT_EQ(ids, (std::set<std::vector<int32_t>>{{1, 2, 3}, {1, 4, 3}}));
  for (const PhonemeResult& pron : tokens[1].phonemes) {
    EXPECT_EQ(Phones(pron), (std::vector<std::string>{"k", pron.ids()[1] == 2 ? "ae" : "a", "t"}));
  }
  ASSERT_EQ(tokens[2].phonemes.size(), 1u);  // ab then cd
  EXPECT_EQ(Phones(tokens[2].phonemes[0]), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The subwords' pronunciations are joined in breakdown order, {5, 6} and then {7, 8}.
  EXPECT_EQ(tokens[2].phonemes[0].ids(), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_TRUE(tokens[3].phonemes.empty());  // a skipped word
  const auto values = Metrics();
  EXPECT_EQ(values.count("prons_generation_cputime_msec"), 1u);
  // Only "cat" is a lexicon hit, yet the ratio is 100: the epsilon, the skipped word and the word
  // built from subwords do not lower it.
  EXPECT_EQ(values.at("prons_generation_lexicon_ratio"), 100);
  EXPECT_EQ(values.at("prons_generation_g2p_failures"), 0);
}

TEST_F(PronunciationTest, G2pAnswersAndFailures) {
  auto g2p = boost::make_shared<G2p>();
  sources.g2pPronProvider = g2p;
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  const Result result = Run(Words({1, 3, 5, 1}));
  // This comes before the first ASSERT, because a failed ASSERT leaves the test at once and the
  // recorder would stay registered for the tests after it.
  util::registerLogger(nullptr, "");
  const std::vector<ResultToken>& tokens = (*result->nbest)[0].tokens;
  ASSERT_EQ(tokens[1].phonemes.size(), 1u);
  EXPECT_EQ(Phones(tokens[1].phonemes[0]), (std::vector<std::string>{"z", "z"}));
  EXPECT_TRUE(tokens[2].phonemes.empty());
  // "cat" occurs twice and is never asked for, since the lexicon answers first.
  EXPECT_EQ(g2p->asked, (std::vector<std::string>{"zzz", "dog"}));
  EXPECT_TRUE(logger->has("Unable to generate prons for token:dog"));
  const auto values = Metrics();
  EXPECT_EQ(values.at("prons_generation_lexicon_ratio"), 50);  // 2 lexicon hits, 2 G2P uses
  // "dog" counts twice: as one of the two G2P uses in the ratio and as the failure here.
  EXPECT_EQ(values.at("prons_generation_g2p_failures"), 1);
}

TEST_F(PronunciationTest, PreviewsGetPronunciationsWithoutMetrics) {
  sources.subwordLexicon = subwordLexicon;
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  const Result result = Run(Words({1, 5}, 0));
  util::registerLogger(nullptr, "");
  EXPECT_EQ((*result->nbest)[0].tokens[0].phonemes.size(), 2u);
  EXPECT_TRUE((*result->nbest)[0].tokens[1].phonemes.empty());  // no breakdown of "dog"
  EXPECT_TRUE(logger->has("No subword breakdown found for word ID: 5."));
  EXPECT_TRUE(metrics->events.empty());
}

TEST_F(PronunciationTest, MissingSourcesPassTheResultOnUnchanged) {
  struct Case {
    bool subwords;
    bool lexicon;
    bool nbest;
    const char* message;
  };
  for (const Case& c :
       {Case{false, true, true, "Neither G2P Pron Provider nor Subword Lexicon not found"},
        Case{true, false, true, "Lexicon pronsDict not found"}, Case{true, true, false, "nbest list was not found"}}) {
    // The copy shares the dictionaries by pointer, so resetting its lexicon leaves the fixture's
    // alone. It is swapped in for the run and swapped back afterwards, so each case starts from
    // the same sources.
    PronunciationSources given = sources;
    if (c.subwords) given.subwordLexicon = subwordLexicon;
    if (!c.lexicon) given.lexicon.reset();
    std::swap(sources, given);
    Result input = Words({1, 2});
    if (!c.nbest) input->nbest.reset();
    const auto logger = boost::make_shared<test_support::RecordingLogger>();
    util::registerLogger(logger, "");
    const Result result = Run(input);
    util::registerLogger(nullptr, "");
    std::swap(sources, given);
    EXPECT_EQ(result, input);
    // Word 1 is "cat", which the lexicon could answer in the first case. It still gets nothing, so
    // one missing source stops the whole result and not just the words that need it.
    if (c.nbest) EXPECT_TRUE((*result->nbest)[0].tokens[0].phonemes.empty()) << c.message;
    EXPECT_TRUE(logger->has(c.message)) << c.message;
    EXPECT_TRUE(metrics->events.empty());
  }
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
