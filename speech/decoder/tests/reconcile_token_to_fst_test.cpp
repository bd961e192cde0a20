/*
 * Tests how a token becomes a pronunciation FST: generated and cached per word, built from a
 * custom dictionary, or picked by tokenPairFst from several sources. The tests tell the paths
 * apart by the FST read back, by the labels of the recorded spans and by how often the generator
 * was asked. Two kinds of negative answer are kept distinct throughout: a null pointer means that
 * nothing was made, while a non-null FST without a start state means that generation was tried and
 * gave nothing.
 */
#include "ravix/decoder/reconcile_token_to_fst.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <set>
#include <thread>

#include "pron_fst_fixture.h"
#include "ravix/decoder/stored_fst_source.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

using testing::PronFstTables;
using testing::SpanRecorder;
using testing::TablePronProvider;
using testing::Texts;
using Answers = std::map<std::string, Texts>;

constexpr int kError = 2;

class ReconcileTokenToFstTest : public ::testing::Test {
 protected:
  // Replaces generator_, so asked() counts only from the latest call on. The sink is passed at
  // this moment, so a test that wants a fresh recorder must assign sink_ before calling.
  SharedReconcileTokenToFst make(Answers answers) {
    generator_ = boost::make_shared<TablePronProvider>(std::move(answers));
    return tables_.tokenToFst(sink_, generator_);
  }
  int errorLines(const test_support::ScopedLogSink& log) {
    int count = 0;
    for (const auto& line : log.sink->lines()) count += line.first == kError;
    return count;
  }
  // A map entry holding the generated FST of `word`.
  fst::PronsFstInfo entryOf(const std::string& word, const Texts& prons) {
    // The null sink and the private generator keep this preparatory work out of the spans and
    // counts that a test checks.
    const auto fst = tables_.tokenToFst(nullptr, boost::make_shared<TablePronProvider>(Answers{{word, prons}}))(word);
    fst::PronsFstInfo info;
    info.nonterminalLabel = -1;
    info.fst = std::make_shared<fst::StdVectorFst>(*fst);
    return info;
  }

  PronFstTables tables_;
  std::shared_ptr<SpanRecorder> sink_ = std::make_shared<SpanRecorder>();
  boost::shared_ptr<TablePronProvider> generator_;
};

TEST_F(ReconcileTokenToFstTest, GeneratedFstsAreCachedPerWord) {
  const auto tokenToFst = make({{"cat", {"k ae t", "k aa t s"}}});
  const auto first = tokenToFst("cat");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type(), "vector");
  EXPECT_EQ(tables_.readBack(*first), (std::map<std::string, Texts>{{"cat", {"k ae t", "k aa t s"}}}));
  const SharedReconcileTokenToFst copy = tokenToFst;
  // Comparing pointers shows that the very same FST object comes back, not an equal one built
  // again.
  EXPECT_EQ(copy("cat"), first) << "copies share the cache";
  EXPECT_EQ(generator_->asked("cat"), 1);
  EXPECT_EQ(sink_->startedLabels(), Texts{"oov"});

  // A word the generator cannot pronounce is cached as an empty FST.
  const auto unknown = tokenToFst("dog");
  ASSERT_TRUE(unknown);
  // An FST without a start state is the empty answer; the pointer itself is set, unlike the null
  // result without a generator.
  EXPECT_EQ(unknown->Start(), fst::kNoStateId);
  EXPECT_EQ(tokenToFst("dog"), unknown);
  EXPECT_EQ(generator_->asked("dog"), 1);
  EXPECT_EQ(tokenToFst.numCachedWords(), 2u);
}

TEST_F(ReconcileTokenToFstTest, WithoutGeneratorNothingIsMadeAndThatIsCached) {
  const auto tokenToFst = tables_.tokenToFst(sink_, nullptr);
  EXPECT_FALSE(tokenToFst("cat"));
  EXPECT_FALSE(tokenToFst("cat"));
  // The null answer takes a cache entry too, so two lookups of "cat" leave one entry.
  EXPECT_EQ(tokenToFst.numCachedWords(), 1u);
  EXPECT_TRUE(sink_->spans().empty()) << "nothing was generated";
}

TEST_F(ReconcileTokenToFstTest, GenerationErrorsAreLoggedOnceAndCachedAsEmpty) {
  const auto tokenToFst = make({{"cat", {"k ae t"}}});
  test_support::ScopedLogSink log;
  // One letter repeated 501 times, the count that the expected message reports.
  const std::string tooLong(501, 'a');
  for (const std::string& word : {std::string("boom"), tooLong}) {
    // Only the first eight characters go into the trace, which keeps the long word out of failure
    // output.
    SCOPED_TRACE(word.substr(0, 8));
    const auto failed = tokenToFst(word);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Start(), fst::kNoStateId);
    EXPECT_EQ(tokenToFst(word), failed);
  }
  EXPECT_EQ(generator_->asked("boom"), 1);
  // Four lookups, two per word, give two error lines because the second lookup is answered from
  // the cache.
  EXPECT_EQ(errorLines(log), 2);
  EXPECT_TRUE(log.sink->has("Error generating OOV prons FST: generator broke"));
  EXPECT_TRUE(log.sink->has("Error generating OOV prons FST: GrxmlParserLongOovTokenException: Got an oov token with "
                            "number of graphemes = 501"));
}

TEST_F(ReconcileTokenToFstTest, WordCacheFromEightThreadsAndDistinctSpanIds) {
  Answers answers;
  const Texts words = {"cat", "hat", "sat", "hello", "low", "tack", "sock", "act"};
  const Texts prons = {"k ae t", "h ae t", "s ae t", "h eh l ow", "l ow", "t ae k", "s aa k", "ae k t"};
  for (size_t i = 0; i < words.size(); ++i) answers[words[i]] = {prons[i]};
  const auto tokenToFst = make(answers);
  constexpr int kThreads = 8;
  std::vector<std::vector<ConstStdFstPtr>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the threads run. Each thread
    // appends only to its own results[t], and the outer vector is sized beforehand, so the results
    // need no lock.
    threads.emplace_back([&, t]() {
      const SharedReconcileTokenToFst mine = tokenToFst;
      // Each thread starts one word further on, so different words are requested at the same time:
      // thread 3 begins with "hello" and at i = 6 asks for words[9 % 8], "hat".
      for (size_t i = 0; i < words.size(); ++i) results[t].push_back(mine(words[(i + t) % words.size()]));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(tokenToFst.numCachedWords(), words.size());
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < words.size(); ++i) {
      const size_t w = (i + t) % words.size();
      ASSERT_TRUE(results[t][i]);
      EXPECT_EQ(tables_.readBack(*results[t][i]), (std::map<std::string, Texts>{{words[w], {prons[w]}}}));
    }
  }
  // Every span started once under its own id and ended under it.
  std::map<int64_t, int> starts, ends;
  // Start and end records are counted in separate maps keyed by span id. Equal maps with every
  // start count at 1 mean that each id was opened once and closed once.
  for (const auto& span : sink_->spans()) ++(span.start ? starts : ends)[span.id];
  // A lower bound only, which leaves room for two threads generating the same word before either
  // result is cached.
  EXPECT_GE(starts.size(), words.size());
  EXPECT_EQ(starts, ends);
  for (const auto& start : starts) EXPECT_EQ(start.second, 1) << "id " << start.first;
}

TEST_F(ReconcileTokenToFstTest, CustomPronunciations) {
  const auto tokenToFst = make({});
  auto dict = boost::make_shared<srgs::PronsDict>();
  dict->addPronunciations("cat", {{{"k", 101}, {"aa", 103}, {"t", 104}}});
  dict->addPronunciations("c4t", {{{"k", 101}}});
  // Neither a missing dictionary nor a word absent from it falls back to the generator: both give
  // null, and no span is started.
  EXPECT_FALSE(tokenToFst("cat", boost::shared_ptr<const srgs::PronsDict>()));
  EXPECT_FALSE(tokenToFst("dog", dict));
  EXPECT_TRUE(sink_->spans().empty());

  const auto built = tokenToFst("cat", dict);
  ASSERT_TRUE(built);
  EXPECT_EQ(tables_.readBack(*built), (std::map<std::string, Texts>{{"cat", {"k aa t"}}}));
  EXPECT_EQ(sink_->startedLabels(), Texts{"custom"});
  EXPECT_EQ(tokenToFst.numCachedWords(), 0u) << "custom pronunciations are not cached";

  test_support::ScopedLogSink log;
  const auto failed = tokenToFst("c4t", dict);
  ASSERT_TRUE(failed);
  // A failed custom build gives the empty FST, so callers can tell it from a word that has no
  // custom entry.
  EXPECT_EQ(failed->Start(), fst::kNoStateId);
  EXPECT_TRUE(log.sink->has("Error generating custom prons FST: Not all graphmes are supported for custom pron: c4t"));
}

// A store that knows a single name, and only once fst is set. Requests are noted before the answer
// is decided, so misses show up in asked as well; asked is mutable because getFst is const.
class RecordingStore : public StoredFstSource {
 public:
  bool getFst(const std::string& name, SupplementalFstAndVersionTpl& out) const override {
    asked.push_back(name);
    if (!fst || name != "oov/hello.fst") return false;
    out.model = fst;
    return true;
  }
  ConstStdFstPtr fst;
  mutable Texts asked;
};

// Each source holds a different pronunciation of "hello", so the result reveals where it came
// from. The order is the generated map, the fetched map, the store, then generation. Within the
// fetched map, output text "ns:oov/hello.fst" selects key "ns:hello" ahead of the plain "hello";
// "ns:oov/world.fst" names another word, so the plain key is used.
TEST_F(ReconcileTokenToFstTest, TokenPairFstSourcesInOrder) {
  const auto hello = entryOf("hello", {"h eh l ow"});
  const auto other = entryOf("hello", {"h aa l ow"});
  const auto stored = entryOf("hello", {"h ae l ow"});
  struct Case {
    const char* what;
    std::string outputText;
    bool generated, fetchedPlain, fetchedNamespaced, store;
    Texts expected;         // the pronunciations of the result
    Texts spans;            // started span labels
    Texts storeAsked;
  };
  // In the first row every source could answer, and the later rows switch them off in turn. An
  // empty storeAsked means that a map hit ended the search before the store was reached.
  const std::vector<Case> cases = {
      {"generated first", "hello", true, true, true, true, {"h eh l ow"}, {"map"}, {}},
      {"fetched plain key", "hello", false, true, true, true, {"h aa l ow"}, {"map"}, {}},
      {"fetched namespaced key", "ns:oov/hello.fst", false, true, true, true, {"h eh l ow"}, {"map"}, {}},
      {"another word's name keeps the plain key", "ns:oov/world.fst", false, true, true, true, {"h aa l ow"},
       {"map"}, {}},
      {"store", "hello", false, false, true, true, {"h ae l ow"}, {"store"}, {"oov/hello.fst"}},
      {"generation last", "hello", false, false, false, false, {"h ow"}, {"oov"}, {"oov/hello.fst"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The new recorder has to exist before make() passes it on, so that each case sees only its
    // own spans.
    sink_ = std::make_shared<SpanRecorder>();
    const auto tokenToFst = make({{"hello", {"h ow"}}});
    auto generated = boost::make_shared<PronsFstMap>();
    auto fetched = boost::make_shared<PronsFstMap>();
    if (c.generated) (*generated)["hello"] = hello;
    if (c.fetchedPlain) (*fetched)["hello"] = other;
    if (c.fetchedNamespaced) (*fetched)["ns:hello"] = hello;
    auto store = boost::make_shared<RecordingStore>();
    if (c.store) store->fst = boost::shared_ptr<const fst::StdFst>(stored.fst->Copy());
    const auto result = tokenPairFst("hello", c.outputText, tokenToFst, generated, fetched, store);
    ASSERT_TRUE(result);
    EXPECT_EQ(tables_.readBack(*result), (std::map<std::string, Texts>{{"hello", c.expected}}));
    EXPECT_EQ(sink_->startedLabels(), c.spans);
    EXPECT_EQ(store->asked, c.storeAsked);
  }
  // Without any source or generator there is nothing to splice.
  const auto bare = tables_.tokenToFst(sink_, nullptr);
  EXPECT_FALSE(tokenPairFst("hello", "hello", bare, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace ravix
