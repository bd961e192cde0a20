// The multi-decoder factory over an fstcompiled graph: the decoders it
// builds decode to one combined result, sequentially and on threads; the
// configurations it refuses; LM sub-FST configurations shared or not.
#include "ravix/decoder_factory/multi_decoder_factory.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/config/recognizer_config.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder/multi_decoder.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::ThrownText;

boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  // Each phone has one emitting state with a loop and an exit, so it owns two transition ids: 1
  // and 2, 3 and 4, 5 and 6.
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  kaldi::HmmTopology topology({entry}, {1, 2, 3}, {0, 0, 0});
  // The last number of each tuple is the pdf, one less than the phone, and picks the phone's entry
  // in the score vector of frame().
  return boost::make_shared<const kaldi::TransitionModel>(
      topology, std::vector<kaldi::TransitionModel::Tuple>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}});
}

class Results : public ProcessorObserver<LargeVocabResultPayloadPtr> {
 public:
  std::vector<LargeVocabResultPayloadPtr> results;

 protected:
  void process(LargeVocabResultPayloadPtr result) override { results.push_back(result); }
};

class MultiDecoderFactoryTest : public ::testing::Test {
 protected:
  MultiDecoderFactoryTest() {
    // Transition ids 1, 3, 5 are phones 1, 2, 3: word 1 or the dearer
    // word 3, then word 2; a second graph prefers word 3.
    compile("0 1 1 1 0.5\n0 1 5 3 0.25\n1 2 3 2 0.5\n2\n", "graph0.fst");
    // With the scores of frame(), word 1 costs 4.5 + 1 here and word 3 costs 0.25 + 3, so this
    // graph alone would answer 3 2.
    compile("0 1 1 1 4.5\n0 1 5 3 0.25\n1 2 3 2 0.5\n2\n", "graph1.fst");
    std::ofstream(root_.path() + "/words.txt") << "<eps> 0\none 1\ntwo 2\nthree 3\na 4\nb 5\n";
  }
  void compile(const std::string& text, const std::string& name) {
    std::ofstream(root_.path() + "/" + name + ".txt") << text;
    const auto compiled = port::testing::runProgram(
        "/usr/bin/fstcompile", {root_.path() + "/" + name + ".txt", root_.path() + "/" + name}, "", true);
    // A failure returns from compile() only; the constructor that called it goes on, with the test
    // already marked as failed.
    ASSERT_EQ(compiled.code, 0) << compiled.output;
  }
  // With a name, one static LM sub-FST of that name.
  boost::shared_ptr<SingleDecoderConfig> sub(int graph, const std::string& lmSubfst = "") const {
    auto node = boost::make_shared<StandardFstConfig>();
    node->model = {"open-fst", root_.path() + "/graph" + std::to_string(graph) + ".fst", "graph.fst"};
    // An empty name leaves supplemental null, so the subunit has no LM sub-FSTs.
    if (!lmSubfst.empty()) {
      auto supplemental = boost::make_shared<SupplementalFstConfig>();
      constexpr int32_t kStatic = 1;
      // The path is the same whatever the name, so the sub-FST lists of two configurations made
      // here can differ by name alone.
      supplemental->lm_subfsts_config = boost::make_shared<LmSubfstConfigList>(
          LmSubfstConfigList{{lmSubfst, "open-fst", root_.path() + "/graph0.fst", kStatic}});
      node->supplemental = supplemental;
    }
    auto decoder = boost::make_shared<SingleDecoderConfig>();
    decoder->decoderType = "kaldi-lattice";
    decoder->beam = 50.0f;
    decoder->latticeBeam = 8.0f;
    decoder->modelConfig = node;
    return decoder;
  }
  boost::shared_ptr<RescorerConfigProvider> provider() const {
    RescorerConfigProviderResources resources;
    resources.fstStore = boost::make_shared<FstElementsFileSource>();
    resources.symbolTableSource = boost::make_shared<SymbolTableElementsFileSource>();
    return boost::make_shared<RescorerConfigProvider>(RescorerConfigProvider::RescorerConfigList{}, nullptr,
                                                      VersioningInfo(), resources, SupplementalModelCompilerConfig(),
                                                      nullptr, nullptr);
  }
  boost::shared_ptr<MultiDecoderFactory> factory(std::vector<boost::shared_ptr<SingleDecoderConfig>> subs,
                                                 const std::string& parallelism = "none") {
    auto config = boost::make_shared<MultiDecoderConfig>();
    config->parallelism = parallelism;
    // Copies the pointers into the list of base-class configs; their order here sets the subunit
    // numbers.
    config->subDecoders.assign(subs.begin(), subs.end());
    SearchConfig search;
    search.foreignWordIndexBoundary = 2;
    search.vocabularyFilepath = root_.path() + "/words.txt";
    search.wordSymsFilepath = root_.path() + "/words.txt";
    return boost::make_shared<MultiDecoderFactory>(provider(), config, search, model_);
  }
  static boost::shared_ptr<FramePayload> frame(int64_t index) {
    auto payload = boost::make_shared<FramePayload>(index, 1);
    // The scores are the same in each frame, so the acoustic side favours phone 1 throughout and
    // only the graph makes word 2 come second.
    payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{-1, -2, -3}),
                           primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
    return payload;
  }
  // The combined result of two frames.
  static std::vector<LargeVocabResultPayloadPtr> decode(MultiDecoderFactory& made) {
    DecoderCreationArgs args;
    args.context = makeDefaultRecognitionContext();
    fst::SymbolTable words("words");
    // The symbols get the keys 0 to 3 in this order, which matches the labels in the graphs and in
    // words.txt.
    for (const char* w : {"<eps>", "one", "two", "three"}) words.AddSymbol(w);
    args.wordSymbolTable = boost::make_shared<const fst::SymbolTable>(words);
    auto decoder = boost::dynamic_pointer_cast<MultiDecoder>(made.createDecoder(args));
    EXPECT_TRUE(decoder);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded above
    // and an empty list goes back.
    if (!decoder) return {};
    auto results = boost::make_shared<Results>();
    // The test sees results only through this observer, so it has to be attached before frames go
    // in.
    decoder->addObserver(results);
    decoder->setupComplete();
    decoder->receive(frame(0));
    decoder->receive(frame(1));
    // The event refers to the last frame received, index 1, and carries no scores; reset and
    // shutdown follow it before the collected results are read.
    decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(1, 1)));
    decoder->reset();
    decoder->signalShutdown();
    return results->results;
  }

  port::testing::TempRoot root_{"multi_factory"};
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
};

TEST_F(MultiDecoderFactoryTest, DecodersOfTwoSubunitsGiveOneCombinedResult) {
  for (const std::string parallelism : {"none", "threads"}) {
    auto made = factory({sub(0), sub(1)}, parallelism);
    ASSERT_EQ(made->subFactories().size(), 2u);
    // The second run takes a new decoder from the same factory, so nothing left over from the
    // first may change the outcome.
    for (int run = 0; run < 2; ++run) {
      const auto results = decode(*made);
      ASSERT_EQ(results.size(), 1u) << parallelism;
      EXPECT_TRUE(results[0]->resultFlag);
      // Subunit 0's 1 2 (1.0 of graph cost) beats subunit 1's 3 2 (0.75)
      // only through the acoustic costs: -1 of phone 1 against -3.
      EXPECT_EQ(results[0]->oneBestWords, (std::vector<int32_t>{1, 2})) << parallelism;
    }
  }
}

// A decoder that builds its own lattices comes last and goes straight to
// OOV merging and the joiner.
TEST_F(MultiDecoderFactoryTest, ATarvekSubunitJoinsTheOthers) {
  auto tarvek = sub(1);
  tarvek->decoderType = "tarvek";
  auto made = factory({sub(0), tarvek});
  const auto results = decode(*made);
  ASSERT_EQ(results.size(), 1u);
  // Taken alone, the tarvek subunit's graph prefers 3 2, so this answer shows that subunit 0's
  // path took part in the join.
  EXPECT_EQ(results[0]->oneBestWords, (std::vector<int32_t>{1, 2}));
}

TEST_F(MultiDecoderFactoryTest, ConfigurationsItRefuses) {
  // Has to exist before the first call: the exception only points to the log, and the reason is
  // read from there.
  test_support::ScopedLogSink log;
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { factory({}); }),
            "Invalid multi-lattice decoder config (see logs for details)");
  EXPECT_TRUE(log.sink->has("Multi-lattice decoder config has no sub_decoder_configs"));
  auto config = boost::make_shared<MultiDecoderConfig>();
  config->subDecoders = {sub(0)};
  EXPECT_TRUE(test_support::Contains(
      ThrownText<std::runtime_error>([&] { MultiDecoderFactory(nullptr, config, SearchConfig(), model_); }),
      "assertion \"mRescorerConfigProvider\" failed"));
  // A sub-decoder has to be a SingleDecoderConfig; a multi-decoder config nested in another is
  // refused while the factory is being built.
  config->subDecoders = {boost::make_shared<MultiDecoderConfig>()};
  EXPECT_TRUE(test_support::Contains(
      ThrownText<std::runtime_error>([&] { MultiDecoderFactory(provider(), config, SearchConfig(), model_); }),
      "assertion \"subDecoder\" failed"));
  // Construction accepts this spelling; the strategy name is checked, by case, only when a decoder
  // is made.
  auto capital = factory({sub(0), sub(1)}, "Threads");
  DecoderCreationArgs args;
  args.context = makeDefaultRecognitionContext();
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { capital->createDecoder(args); }),
            "Unrecognized decoder parallelism strategy Threads");
}

TEST_F(MultiDecoderFactoryTest, SubunitsShareTheirLmSubfstModelOnlyWhileTheirConfigurationsAgree) {
  {
    // This sink ends with the block, so the count further down sees only the lines of the second
    // factory.
    test_support::ScopedLogSink log;
    auto same = factory({sub(0, "a"), sub(1, "a"), sub(0, "a")});
    EXPECT_TRUE(same->sharedLmSubfstModel());
    EXPECT_FALSE(log.sink->has("is inconsistent"));
  }
  test_support::ScopedLogSink log;
  // Subunits 0 and 1 agree and only 2 differs, yet the shared model is dropped for the whole
  // factory. The comparison is made against subunit 0, hence a single line in the log.
  auto differing = factory({sub(0, "a"), sub(1, "a"), sub(0, "b")});
  EXPECT_FALSE(differing->sharedLmSubfstModel());
  int lines = 0;
  for (const auto& line : log.sink->lines()) {
    if (line.second == "LM sub-FSTs config at subunit 2 is inconsistent with subunit 0") {
      EXPECT_EQ(line.first, util::LOG_ERROR);
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);
  // The disagreement is logged as an error but is not fatal: the sub-factories are all still
  // built.
  EXPECT_EQ(differing->subFactories().size(), 3u);
}

TEST_F(MultiDecoderFactoryTest, IsTheFactoryOfMultiLatticeDecoders) {
  {
    // The enclosing block closes the stream, so the model file is complete before create() reads
    // it.
    std::ofstream out(root_.path() + "/final.mdl", std::ios::binary);
    model_->Write(out, false);
  }
  SearchConfig search;
  search.transFilepath = root_.path() + "/final.mdl";
  auto config = boost::make_shared<MultiDecoderConfig>();
  config->subDecoders = {sub(0), sub(1)};
  search.decoderConfig = config;
  // No factory class is named here: create() goes by the type of decoderConfig, and the transition
  // model comes from transFilepath instead of being passed in.
  const auto made = DecoderFactory::create(search, {}, {}, false, provider(), nullptr);
  ASSERT_TRUE(boost::dynamic_pointer_cast<MultiDecoderFactory>(made));
  // These two calls only have to return without throwing.
  made->serializePrecomputeData();
  made->dumpComposeCache();
  EXPECT_FALSE(made->getSubwordSymbolTable());
}

}  // namespace
}  // namespace ravix
