/*
 * Builds rescoring language models from configurations and checks their names, costs, log lines
 * and failure texts. The fixture writes a small dash model to a temporary folder and fills
 * resources_ with the caches, readers, word table and sources a factory draws on; tests replace or
 * clear entries before calling create(). Each create() makes a new factory, so what carries over
 * between calls lives in resources_, above all the model cache whose file reads are counted in
 * reads_. Two tests at the end exercise the FST describer and the embedding vector cache directly,
 * without a factory.
 */
#include "ravix/decoder/lm_rescorer_factory.h"

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <fst/arcsort.h>

#include <atomic>
#include <map>
#include <sstream>
#include <fstream>
#include <thread>

#include "dash_test_model.h"
#include "ravix/decoder/lm_adaptors.h"
#include "ravix/decoder/remote_lm.h"
#include "ravix/fstext/hash_ngram_quant_lm.h"
#include "ravix/lm_readers/ravix_dash_hash_lm_reader.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"
#include "srgs/smc_registry.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// The context is made as a std::shared_ptr but the factory takes a boost one. The deleter frees
// nothing itself: it holds a copy of the std pointer, so the context lives until the last boost
// pointer lets go of the deleter.
boost::shared_ptr<const RecognitionContext> recognition() {
  const std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  return boost::shared_ptr<const RecognitionContext>(context.get(), [context](const RecognitionContext*) {});
}

// A remote server that answers every word with cost 1.5 and the next
// state, and records the words it was sent.
class FakeRemoteClient : public remote_lm::RemoteLmImplBase {
 public:
  explicit FakeRemoteClient(std::shared_ptr<std::vector<std::string>> words) : words_(std::move(words)) {}
  int64_t startSession(const RecognitionContext&) override { return 42; }
  void terminateSession(int64_t) override {}
  // The next state is derived from the given one, so a test can tell which state was asked: from 3
  // the answer is 4, from 5 it is 6.
  std::pair<float, int32_t> getTransition(int32_t state, const std::string& word) override {
    words_->push_back(word);
    return {1.5f, state + 1};
  }
  float getFinal(int32_t) override { return 2.0f; }
  int32_t getStartState() const override { return 3; }

 private:
  std::shared_ptr<std::vector<std::string>> words_;
};

// FSTs by name from a table.
class NamedFsts : public UniversalFstSource {
 public:
  // The base class gets null sources because lookupFst() is overridden here and reads the table
  // alone.
  NamedFsts() : UniversalFstSource(nullptr, nullptr) {}
  // A name that is not in the table gives a null FST instead of an exception, so the factory has
  // to deal with the miss.
  FstAndKind lookupFst(const std::string& name) const override {
    const auto found = fsts.find(name);
    return found == fsts.end() ? FstAndKind{nullptr, 0} : FstAndKind{found->second, 0};
  }
  std::map<std::string, ConstStdFstPtr> fsts;
};

// A configuration kind no factory knows.
class UnknownKindConfig : public RescorerLmConfig {
 public:
  // Outside the kinds the factory handles; the number comes back in the text of the exception.
  Type getType() const override { return static_cast<Type>(13); }
};

class LmRescorerFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fst = fsts_.compile("trigram", test_support::dashTrigramText());
    dashPath_ = fsts_.folder() + "/trigram.dash";
    test_support::buildDashModel(*fst)->write(dashPath_);
    resources_.dashHashNgrams = boost::make_shared<DashHashNgramCache>();
    // Wraps the real reader to count reads of the file. The counter is atomic because one test
    // creates models from two threads.
    resources_.dashHashReader = [this](const std::string& path) {
      ++reads_;
      return RavixDashHashLmReader()(path);
    };
    resources_.words = words_;
    // Answers with the same table whatever path is asked, so the vocabulary path in customVocab()
    // need not exist.
    resources_.symbolTables = [this](const std::string&) -> std::shared_ptr<const fst::SymbolTable> {
      return words_;
    };
  }

  RescorerLmConfigPtr dash() const {
    auto config = boost::make_shared<CostConditionedLmConfig>();
    config->bigLmType = "dash-hash-ngram";
    config->bigLmFilePath = dashPath_;
    config->bigLmFilePathAsWritten = "trigram.dash";
    return config;
  }
  // The weights pair with the members by position. A weight of 0 drops its member before it is
  // built.
  RescorerLmConfigPtr multi(std::vector<RescorerLmConfigPtr> members, std::vector<float> weights) const {
    auto config = boost::make_shared<MultiLmConfig>();
    config->subLms = std::move(members);
    config->lmWeights = std::move(weights);
    return config;
  }
  RescorerLmConfigPtr cache(RescorerLmConfigPtr nested) const {
    auto config = boost::make_shared<CacheLmConfig>();
    config->nestedLm = std::move(nested);
    return config;
  }
  RescorerLmConfigPtr customVocab(RescorerLmConfigPtr nested) const {
    auto config = boost::make_shared<CustomVocabLmConfig>();
    auto unk = boost::make_shared<ConstScaleUnkModelConfig>();
    unk->unkToken = "<unk>";
    config->unkModel = unk;
    config->vocabulary.filePath = "/models/words.syms";
    config->nestedLm = std::move(nested);
    return config;
  }
  RescorerLmConfigPtr remote(const std::string& version) const {
    auto config = boost::make_shared<RemoteLmConfig>();
    config->host = "localhost";
    config->port = "8080";
    config->version = version;
    return config;
  }
  // The factory is a local, so the returned model outlives it. The default caller is evaluated
  // anew for each call, which gives each model its own recognition; pass null to build without
  // one.
  boost::shared_ptr<LanguageModel> create(RescorerLmConfigPtr config,
                                          boost::shared_ptr<const RecognitionContext> caller = recognition()) {
    LmRescorerFactory factory(std::move(config), SupplementalModelCompilerConfig(), resources_);
    return factory.createRescorer(caller);
  }

  test_support::CompiledFsts fsts_;
  std::string dashPath_;
  std::atomic<int> reads_{0};
  // Labels are handed out from 0 in the order listed: "<eps>" 0, "one" 1, "two" 2, "three" 3,
  // "<unk>" 4, "<oov>" 5. Tests use these numbers directly, so new words belong at the end.
  std::shared_ptr<fst::SymbolTable> words_ = [] {
    auto table = std::make_shared<fst::SymbolTable>();
    for (const char* word : {"<eps>", "one", "two", "three", "<unk>", "<oov>"}) table->AddSymbol(word);
    return table;
  }();
  LmRescorerResources resources_;
};

TEST_F(LmRescorerFactoryTest, BuildsEachKindFromItsConfiguration) {
  struct Case {
    RescorerLmConfigPtr config;
    std::string kind;
    float costOfOne;
  };
  // Word 1 costs 1.0 from the start of the dash model, and a combination gives the weighted sum:
  // 0.5 + 1.5 = 2.0 for two members, 5.0 for five of weight 1. Two members and five give
  // differently named models, and a combination of a single member comes out as that member
  // itself. In the last row the weights 0.5 and 0.5 bring the cost back to 1.0 through all the
  // wrappers.
  const std::vector<Case> cases{
      {dash(), "dash-hash-ngram", 1.0f},
      {multi({dash(), dash()}, {0.5f, 1.5f}), "Multi-lm-with-n-lms", 2.0f},
      {multi({dash(), dash(), dash(), dash(), dash()}, {1, 1, 1, 1, 1}), "Multi-lm", 5.0f},
      {multi({dash()}, {1.0f}), "dash-hash-ngram", 1.0f},
      {cache(dash()), "Cache-lm", 1.0f},
      {customVocab(dash()), "Custom-vocab-lm", 1.0f},
      {cache(customVocab(multi({dash(), dash()}, {0.5f, 0.5f}))), "Cache-lm", 1.0f},
  };
  for (const Case& c : cases) {
    const auto lm = create(c.config);
    ASSERT_TRUE(lm) << c.kind;
    EXPECT_EQ(lm->name(), c.kind);
    // The model answers for its current state, so the state has to be set before a transition is
    // asked for.
    lm->setCurrentState(lm->start());
    EXPECT_NEAR(lm->transition(1).cost, c.costOfOne, 1e-4) << c.kind;
  }
}

TEST_F(LmRescorerFactoryTest, FiniteStateKindsFindTheirFsts) {
  // 0 -1/0.5-> 1 -2/1.25-> 0, final 0; sorted on input labels.
  auto compiled = fsts_.compile("g", "0 1 1 0.5\n1 0 2 1.25\n0 0\n");
  // A mutable copy, because the compiled FST is const and sorting works in place.
  auto sorted = std::make_shared<fst::StdVectorFst>(*compiled);
  fst::ArcSort(sorted.get(), fst::ILabelCompare<fst::StdArc>());
  // Shares ownership with the sorted FST: the deleter does nothing but hold the pointer, so no
  // second free takes place.
  const ConstStdFstPtr g(sorted.get(), [sorted](const fst::StdFst*) {});
  auto named = boost::make_shared<NamedFsts>();
  named->fsts["g"] = g;
  resources_.fstSource = named;
  std::string stored;
  // Stands in for the model store. It notes the last type and key asked for and knows a single
  // file, answering null for others.
  resources_.models = [&](const std::string& type, const std::string& key) -> std::shared_ptr<const fst::StdFst> {
    stored = type + " " + key;
    return key == "/models/g.fst" ? sorted : nullptr;
  };

  auto deterministic = boost::make_shared<DeterministicFstLmConfig>();
  deterministic->fstName = "g";
  auto byName = boost::make_shared<FstMatcherConfig>();
  byName->fstName = "g";
  byName->fstType = "open-fst";
  auto byFile = boost::make_shared<FstMatcherConfig>();
  byFile->fstType = "open-fst";
  byFile->fstFilePath = "/models/g.fst";
  struct Case {
    RescorerLmConfigPtr config;
    std::string kind;
  };
  // Wraps a matcher in the configuration of a generic FST model. A null matcher is let through, as
  // one of the empty cases below needs it.
  const auto generic = [](boost::shared_ptr<const MatcherConfig> matcher) {
    auto config = boost::make_shared<GenericFstLmConfig>();
    config->matcher = std::move(matcher);
    return config;
  };
  for (const Case& c : {Case{deterministic, "Deterministic-fst-lm"}, Case{generic(byName), "Generic-fst-lm"},
                        Case{generic(byFile), "Generic-fst-lm"}}) {
    const auto lm = create(c.config);
    ASSERT_TRUE(lm) << c.kind;
    EXPECT_EQ(lm->name(), c.kind);
    lm->setCurrentState(lm->start());
    // Follows both arcs in turn: word 1 leads from the start to state 1 at 0.5, and word 2 from
    // there at 1.25. Using the returned state shows that the model's states can be fed back to it.
    const rescore::Transition one = lm->transition(1);
    EXPECT_FLOAT_EQ(one.cost, 0.5f) << c.kind;
    lm->setCurrentState(one.nextState);
    EXPECT_FLOAT_EQ(lm->transition(2).cost, 1.25f) << c.kind;
  }
  // The file case runs last, so this is its request: the matcher's type and path reach the store
  // unchanged.
  EXPECT_EQ(stored, "open-fst /models/g.fst");

  // The configurations are edited in place, now that the cases built from them are done.
  deterministic->fstName = "missing";
  byFile->fstFilePath = "/models/missing.fst";
  auto unnamed = boost::make_shared<FstMatcherConfig>();
  struct Empty {
    RescorerLmConfigPtr config;
    std::string line;
  };
  // A source that has no such FST is not an error: the factory returns null and logs one line at
  // info level. The null matcher has no type name to print, which leaves the two spaces in its
  // line.
  for (const Empty& c : {Empty{deterministic, "Rescoring deterministic FST (missing) was not found."},
                         Empty{generic(byFile), "failed to build the fst matcher for Rescoring generic FST LM, "
                                                "underlying fst (/models/missing.fst) was not found or has bad start "
                                                "state."},
                         Empty{generic(nullptr), "Unknown matcher type  for rescoring generic FST LM."}}) {
    // Made anew in each round, so a round sees its own lines and not those of the one before.
    test_support::ScopedLogSink log;
    EXPECT_FALSE(create(c.config));
    EXPECT_EQ(log.sink->lines(), (std::vector<test_support::RecordingLogger::Line>{{util::LOG_INFO, c.line}}));
  }
  // With neither a name nor a type and path there is nothing to look up. That is treated as a
  // broken configuration and throws, unlike an FST that is merely missing.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(generic(unnamed)); }),
            "assertion \"!config->fstName.empty() || (!config->fstType.empty() && !config->fstFilepath.empty())\" "
            "failed at decoder/lm_rescorer_factory:143");
}

// The subword form: the root's words are spelled in subword units, a word
// end closing each.
TEST_F(LmRescorerFactoryTest, SubwordReplaceMatcherSpellsTheRootsWords) {
  // The keys are set by hand because the acceptor text below refers to words by number: "ab" is 1
  // at cost 1, "c" is 2 at cost 0.5.
  auto words = std::make_shared<fst::SymbolTable>();
  for (const auto& [text, key] : std::vector<std::pair<std::string, int64_t>>{{"<eps>", 0}, {"ab", 1}, {"c", 2}}) {
    words->AddSymbol(text, key);
  }
  resources_.words = words;
  auto compiled = fsts_.compile("sr", "0 1 1 1\n0 1 2 0.5\n1 0\n");
  auto sorted = std::make_shared<fst::StdVectorFst>(*compiled);
  fst::ArcSort(sorted.get(), fst::ILabelCompare<fst::StdArc>());
  auto named = boost::make_shared<NamedFsts>();
  named->fsts["root"] = ConstStdFstPtr(sorted.get(), [sorted](const fst::StdFst*) {});
  resources_.fstSource = named;
  // One past the last subword unit: the units added below take labels 0 to 3.
  constexpr int32_t kWordEnd = 4;
  resources_.subwordWordEndLabel1 = kWordEnd;

  auto matcher = boost::make_shared<SubwordMatcherConfig>();
  matcher->fstName = "root";
  auto config = boost::make_shared<GenericFstLmConfig>();
  config->matcher = matcher;
  config->subwordRescorer = true;
  // Without subword units nothing applies.
  EXPECT_FALSE(create(config));
  resources_.subwordUnits =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"<eps>", "a", "b", "c"});
  // The same configuration that gave null above now gives a model, the subword units being the one
  // thing that changed.
  const auto lm = create(config);
  ASSERT_TRUE(lm);
  EXPECT_EQ(lm->name(), "Generic-fst-lm");
  // Walks the labels from the start state and adds the final cost. A next state of -1 means that
  // no path continues, and the walk stops there, since -1 cannot be set as the current state.
  const auto cost = [&](const std::vector<int32_t>& labels) {
    int32_t state = lm->start();
    float total = 0.0f;
    for (const int32_t label : labels) {
      lm->setCurrentState(state);
      const rescore::Transition t = lm->transition(label);
      if (t.nextState == -1) return rescore::INFINITE_COST;
      total += t.cost;
      state = t.nextState;
    }
    return total + lm->finalCost(state);
  };
  // Units 1 and 2 spell "ab" and the word end closes it, for the word's cost of 1. Unit 3 spells
  // "c" for 0.5. Unit 2 alone spells "b", which starts no word of the root, so the cost is
  // infinite.
  EXPECT_NEAR(cost({1, 2, kWordEnd}), 1.0f, 1e-5);
  EXPECT_NEAR(cost({3, kWordEnd}), 0.5f, 1e-5);
  EXPECT_EQ(cost({2, kWordEnd}), rescore::INFINITE_COST);

  // A subword matcher inside a configuration not marked as subword is a contradiction and throws,
  // where missing subword units merely gave null.
  config->subwordRescorer = false;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(config); }),
            "assertion \"!!genericFstLmConfig->isSubwordRescorer()\" failed at decoder/lm_rescorer_factory:920");
}

// The hash-quantised replace form without sub-FSTs walks the big model: its
// costs from the start are the answers of the model tool's back-off walk.
TEST_F(LmRescorerFactoryTest, HashQuantReplaceMatcherWalksTheBigModel) {
  const std::string file = fsts_.folder() + "/big.hq";
  // The tool both writes the model file and prints its own answers, which are parsed below as the
  // reference.
  const auto tool = port::testing::runProgram(
      "/usr/bin/python3", {LM_MODELS_TEST_DIR "/ngram_lm_tool.py", "hash", "3", file, "--root", "self"}, "", true);
  ASSERT_EQ(tool.code, 0) << tool.output;
  auto matcher = boost::make_shared<HashQuantReplaceMatcherConfig>();
  matcher->bigLmFilePath = file;
  matcher->bigLmFilePathAsWritten = "big.hq";
  auto config = boost::make_shared<GenericFstLmConfig>();
  config->matcher = matcher;
  resources_.hashQuantNgrams = boost::make_shared<HashQuantNgramCache>();
  const auto lm = create(config);
  ASSERT_TRUE(lm);
  EXPECT_EQ(lm->name(), "Generic-fst-lm");
  // The file is read a second time, outside the factory, to learn which state number the tool's
  // answers use for the start.
  const auto model = HashNgramQuantLmReader(file)().first;
  const auto start = static_cast<int32_t>(model->counts[0]);
  std::istringstream answers(tool.output);
  std::string kind, cost;
  int checked = 0;
  // Lines of kind "t" hold state, label, cost and next state; the others hold a state and a cost
  // and are read just to move past them.
  while (answers >> kind) {
    int32_t state = 0, label = 0, next = 0;
    if (kind != "t") {
      answers >> state >> cost;
      continue;
    }
    answers >> state >> label >> cost >> next;
    // The cost is kept as text so that "inf" can be told apart before it is converted. Answers
    // from other states are skipped, because the test compares the start state alone.
    if (state != start || cost == "inf") continue;
    lm->setCurrentState(lm->start());
    EXPECT_NEAR(lm->transition(label).cost, std::stof(cost), 1e-4) << label;
    ++checked;
  }
  // Without this the test would pass if the output held no usable line.
  EXPECT_GT(checked, 0);

  // The configuration holds this same matcher object, so clearing the path here changes what
  // create() sees.
  matcher->bigLmFilePath.clear();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(config); }),
            "assertion \"!config->bigLmFilepath.empty()\" failed at decoder/lm_rescorer_factory:182");
  // Constructing a factory over the configuration with the cleared path does not throw: the path
  // is checked on creation. The loader checks the type name it is given even though the file
  // itself is good.
  LmRescorerFactory factory(config, SupplementalModelCompilerConfig(), resources_);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory.loadHashQuantLm(file, "dash-hash-ngram"); }),
            "Wrong type called expecting [hash-quant-ngram] as big lm type. at decoder/lm_rescorer_factory:134");
}

TEST_F(LmRescorerFactoryTest, RemoteModelAsksItsServer) {
  auto sent = std::make_shared<std::vector<std::string>>();
  // The client shares the vector with the test, so the words it receives can be read after the
  // factory has handed the client over.
  resources_.remoteClients = [sent](const RemoteLmConfig& config) {
    EXPECT_EQ(config.port, "8080");
    return std::make_unique<FakeRemoteClient>(sent);
  };
  const auto lm = create(remote("1.0"));
  ASSERT_TRUE(lm);
  EXPECT_EQ(lm->name(), "remote-lm");
  EXPECT_EQ(lm->start(), 3);
  EXPECT_FALSE(lm->singleState());
  lm->setCurrentState(3);
  // Label 2 is turned into the word "two" before it is sent. The fake answers cost 1.5 and state 3
  // + 1 = 4.
  const rescore::Transition t = lm->transition(2);
  EXPECT_FLOAT_EQ(t.cost, 1.5f);
  EXPECT_EQ(t.nextState, 4);
  EXPECT_EQ(*sent, (std::vector<std::string>{"two"}));
  // Asks for labels 1 and 3 from state 5 and for the final cost of state 5. Both transitions start
  // from the queried state, so the second gives 5 + 1 = 6 and not 7.
  const BatchQueryResult batch = lm->query({{{5, {1, 3}}}, {5}});
  EXPECT_EQ(batch.transitionResults[1].nextState, 6);
  EXPECT_EQ(batch.finalCosts, (std::vector<float>{2.0f}));
}

TEST_F(LmRescorerFactoryTest, EmptyResultsSayWhy) {
  struct Case {
    RescorerLmConfigPtr config;
    std::vector<std::string> lines;
    bool withCaller;
  };
  const std::string entry0 = "Rescoring multi-lm entry[0]: Dropped this rescorer since it ";
  const std::string entry1 = "Rescoring multi-lm entry[1]: Dropped this rescorer since it ";
  const std::string empty = "Rescoring multi-lm was empty so switching to a null rescorer.";
  // A remote model without a caller comes back null with no line of its own; whatever wraps it
  // reports the drop. The caller is tested before the client source, since with a caller the
  // missing source throws instead. Wrappers pass emptiness on: a combination left without members
  // becomes null, and so does a cache or custom vocabulary around a null model.
  const std::vector<Case> cases{
      {remote("1.0"), {}, false},
      {multi({dash(), dash()}, {0.0f, 0.0f}), {entry0 + "has 0 weight.", entry1 + "has 0 weight.", empty}, true},
      {multi({remote("1.0"), dash()}, {1.0f, 0.0f}), {entry0 + "failed to initialize.", entry1 + "has 0 weight.", empty},
       false},
      {cache(multi({dash()}, {0.0f})),
       {entry0 + "has 0 weight.", empty, "Rescoring cache lm was dropped as it wraps a null rescorer"}, true},
      {customVocab(remote("1.0")), {"Rescoring custom vocab lm was dropped as it wraps a null rescorer"}, false},
  };
  for (const Case& c : cases) {
    test_support::ScopedLogSink log;
    EXPECT_FALSE(create(c.config, c.withCaller ? recognition() : nullptr));
    std::vector<test_support::RecordingLogger::Line> expected;
    for (const std::string& line : c.lines) expected.emplace_back(util::LOG_INFO, line);
    EXPECT_EQ(log.sink->lines(), expected);
  }
  // Members of weight 0 were dropped without reading their file.
  EXPECT_EQ(reads_.load(), 0);
}

TEST_F(LmRescorerFactoryTest, FailuresNameTheirCause) {
  auto costSubtraction = boost::make_shared<CostSubtractionLmConfig>();
  auto hashQuant = boost::make_shared<CostConditionedLmConfig>();
  hashQuant->bigLmType = "hash-quant-ngram";
  struct Case {
    RescorerLmConfigPtr config;
    std::string text;
  };
  const std::string later = "Rescoring language models of kind ";
  // The exceptions differ in type from row to row, so they are caught by their common base and
  // compared by text.
  const std::vector<Case> cases{
      {nullptr, "assertion \"mRescorerConfig\" failed at decoder/lm_rescorer_factory:305"},
      {boost::make_shared<WordToSubwordLmConfig>(), "Sentencepiece is not available to support word-to-subword-lm"},
      {hashQuant, "Unsupported 0 with filetype [hash-quant-ngram]."},
      {boost::make_shared<UnknownKindConfig>(), "Unsupported rescorer type enum 13"},
      {remote("2.0"), "Unsupported RemoteLm version 2.0"},
      {costSubtraction, later + "1 (cost-subtraction) are not available in this build"},
      {boost::make_shared<NeuralWordLmConfig>(), later + "2 (neural word) are not available in this build"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownText<std::exception>([&] { create(c.config); }), c.text);
  }
  // Full-utterance models are built where a network source is given.
  EXPECT_TRUE(test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { create(boost::make_shared<FullUtteranceLmConfig>()); }),
      "assertion \"mDnnRtSource\" failed"));
  EXPECT_TRUE(test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { create(boost::make_shared<CompositionLmConfig>()); }),
      "assertion \"mDnnRtSource\" failed"));
  // The two checks below run with a source taken away: the custom vocabulary has no symbol tables
  // to read from, and no remote client source was set in this test.
  resources_.symbolTables = nullptr;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(customVocab(dash())); }),
            "assertion \"mSymbolTableElementsSource\" failed at decoder/lm_rescorer_factory:737");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { create(remote("1.0")); }),
            "No remote language-model client is available for tcp://localhost:8080");
}

TEST_F(LmRescorerFactoryTest, TwoThreadsLoadACachedModelOnceAndAgainAfterItsLastUser) {
  const RescorerLmConfigPtr config = dash();
  // Each thread writes its own pointer, and both are read after the joins, so the pointers need no
  // lock.
  boost::shared_ptr<LanguageModel> first, second;
  std::thread a([&] { first = create(config); });
  std::thread b([&] { second = create(config); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  // Both threads asked for the same file, yet it was read once: the cache makes the later one
  // share the first one's model.
  EXPECT_EQ(reads_.load(), 1);
  // The cache does not keep a model alive by itself. With the first user gone the second still
  // holds it, so the next creation reads nothing.
  first.reset();
  EXPECT_TRUE(create(config));  // the second model still holds the file's model
  EXPECT_EQ(reads_.load(), 1);
  // This was the last user, the temporary above having died with its statement. The file's model
  // is gone and the next creation reads again, which makes two reads.
  second.reset();
  EXPECT_TRUE(create(config));
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(LmRescorerFactoryTest, SpellingLabelsComeFromTheWordTable) {
  // "<oov>" is the sixth word of the table and so has label 5. "</oov>" is not in it and gives -1,
  // the same answer as having no table at all.
  SupplementalModelCompilerConfig compiler;
  compiler.oovOptions.oovBoundaryBeginToken = "<oov>";
  compiler.oovOptions.oovBoundaryEndToken = "</oov>";
  const LmRescorerFactory withWords(dash(), compiler, resources_);
  EXPECT_EQ(withWords.oovBeginLabel(), 5);
  EXPECT_EQ(withWords.oovEndLabel(), -1);
  resources_.words = nullptr;
  const LmRescorerFactory withoutWords(dash(), compiler, resources_);
  EXPECT_EQ(withoutWords.oovBeginLabel(), -1);
}

TEST_F(LmRescorerFactoryTest, BigNgramModelsComeFromTheStore) {
  const LmRescorerFactory withoutStore(dash(), SupplementalModelCompilerConfig(), resources_);
  // Type names are compared with case, so the capital R is enough to be refused.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { withoutStore.loadBigLm("Ravix-ngram-g", "big"); }),
            "We currently only support [ravix-ngram-g] as big lm type. at decoder/lm_rescorer_factory:976");
  std::string asked;
  // Returns an FST that is not null but empty. The load still ends in the assertion below, so an
  // answer from the store is not enough by itself.
  resources_.models = [&](const std::string& type, const std::string& key) -> std::shared_ptr<const fst::StdFst> {
    asked = type + " " + key;
    return std::make_shared<fst::StdVectorFst>();
  };
  const LmRescorerFactory withStore(dash(), SupplementalModelCompilerConfig(), resources_);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { withStore.loadBigLm("ravix-ngram-g", "big"); }),
            "assertion \"!!bigLm\" failed at decoder/lm_rescorer_factory:980");
  // The store is asked under a type name other than the one passed to loadBigLm(), with the key
  // unchanged.
  EXPECT_EQ(asked, "ravix-const-ngram-fst big");
}

TEST(LmAdaptors, ExpensiveDescriberMarksWhatItDidNotWorkOut) {
  TrivialExpensiveTransitionDescriber describer("FullUtteranceLm");
  fst::StateDescription state;
  // The final weight of a real state is marked as Conflict instead of being computed, while -1,
  // which OpenFst uses for no state, gets Absent. A reader of the description can thus tell "not
  // worked out" from "not there".
  describer.describeState(3, nullptr, &state, false);
  EXPECT_EQ(state.Name(), std::optional<std::string>("FullUtteranceLm"));
  EXPECT_EQ(state.FinalWeight(), fst::OptionalWeight::Conflict());
  fst::StateDescription start;
  describer.describeState(-1, nullptr, &start, false);
  EXPECT_EQ(start.FinalWeight(), fst::OptionalWeight::Absent());
  std::vector<fst::StateDescription> targets;
  // The description is appended to the vector, whose weight again carries the Conflict mark.
  describer.describeTransition(0, nullptr, 1, 1, &targets, nullptr);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].Weight(), fst::OptionalWeight::Conflict());
}

TEST(LmAdaptors, EmbeddingVectorsAreReadOnceWhileHeld) {
  test_support::CompiledFsts folder;
  const std::string path = folder.folder() + "/embedding.txt";
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the first read.
  std::ofstream(path) << " [ 1 2.5 3 ]\n";
  KaldiVectorDataCache cache;
  int reads = 0;
  const auto read = [&]() {
    ++reads;
    return KaldiVectorReader()(path);
  };
  // Both results are kept in variables. The cached vector therefore has a user when the second
  // request comes, and the read function is not called again.
  const auto first = cache.getByKey(path, read);
  const auto second = cache.getByKey(path, read);
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(first->Dim(), 3);
  EXPECT_FLOAT_EQ((*first)(1), 2.5f);
  // Three floats of 4 bytes.
  EXPECT_EQ(cache.getSizeBytes(), 12u);
  EXPECT_THROW(KaldiVectorReader()(folder.folder() + "/missing.txt"), std::exception);
}

}  // namespace
}  // namespace ravix
