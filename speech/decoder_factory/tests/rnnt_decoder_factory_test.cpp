// The transducer decoder factory over fake stores and fake transducer
// parts: the word ids and the subword table it resolves, what each
// assembled decoder is built from, the end-point promoter checks and the
// refusals of broken configurations.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "ravix/config/rescorer_lm_config.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder/rnnt_travelogue_factory.h"
#include "ravix/decoder/subword_symbol_table.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/decoder_factory/rnnt_decoder_factory.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/e2e_decoder/ep_promoter.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/processing/processor.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace e2e_decoder {
namespace {

// This must match both the symbol with id 1 in the fixture's table and the prefix of its
// word-starting subwords.
constexpr char kDelimiter[] = "_";

// Runs the body and returns the exception's text, or "no error" when it returns normally, so a
// test can check for success by comparing with that string. Something thrown that is not a
// std::exception passes through.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Puts a recording logger under the empty name for as long as the scope lives and registers null
// there at the end. The scope must be opened before the calls whose lines are wanted, and the
// lines read through sink before it closes.
struct LogScope {
  LogScope() : sink(boost::make_shared<test_support::RecordingLogger>()) { util::registerLogger(sink, ""); }
  ~LogScope() { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<test_support::RecordingLogger> sink;
};

// AddSymbol numbers new symbols from 0 upwards, so a symbol's place in the list is its id. A
// repeated symbol would keep its first id and shift the ids of all that follow.
std::shared_ptr<fst::SymbolTable> tableOf(const std::vector<std::string>& symbols) {
  auto table = std::make_shared<fst::SymbolTable>();
  for (const auto& symbol : symbols) table->AddSymbol(symbol);
  return table;
}

// Symbol tables by name, from memory.
class FakeSymbolTables : public SymbolTableElementsSource {
 public:
  using SymbolTableElementsSource::load;
  // An unknown name gives null, which is how a test makes the factory see a missing table. The
  // shared table itself is returned, not a copy.
  std::shared_ptr<fst::SymbolTable> load(const std::string& name, const std::string&, bool) override {
    const auto found = tables.find(name);
    return found == tables.end() ? nullptr : found->second;
  }
  std::map<std::string, std::shared_ptr<fst::SymbolTable>> tables;
};

// Records the paths asked for, in order; every network is a fresh one.
class FakeNetworks : public DnnRtSource {
 public:
  // The returned networks carry nothing of the path, so tests tell which files were wanted, and in
  // what order, from paths alone.
  boost::shared_ptr<inference::Network> load(const std::string& path) override {
    paths.push_back(path);
    return boost::make_shared<inference::Network>();
  }
  std::vector<std::string> paths;
};

// Records the FSTs asked for; each is a one-state FST.
class FakeFsts : public FstElementsSource {
 public:
  Elements load(const std::string& type, const std::string& path, const std::string&,
                const fst::FstReadOptions::FileReadMode&, bool, bool) override {
    // Type and path are joined into one string, as in "open-fst:b.fst", so one list comparison
    // covers both and their order.
    loads.push_back(type + ":" + path);
    auto fst = std::make_shared<fst::StdVectorFst>();
    fst->SetStart(fst->AddState());
    Elements elements;
    elements.fst = fst;
    return elements;
  }
  // This and the two loaders below return empty results and record nothing, so loads lists only
  // what came through the plain load.
  Elements loadByHeader(const std::string&, const std::string&, const std::string&,
                        const fst::FstReadOptions::FileReadMode&, bool, bool) override {
    return {};
  }
  InterpolatedElements loadInterpolated(const std::string&, const std::string&, bool, bool) override { return {}; }
  boost::shared_ptr<DynamicFstMap> loadDynamicFstMap(const std::string&) override { return {}; }
  std::vector<std::string> loads;
};

class FakeSearchCore : public SearchCore {};

class FakeProcessor : public ProcessorBase {
 public:
  using ProcessorBase::ProcessorBase;
  int backlogCount() override { return 0; }
  void waitUntilIdle() override {}
};

// What the fake makers were handed.
struct Assembly {
  std::vector<SearchCoreInputs> cores;
  std::vector<RnntDecoderInputs> decoders;
  std::vector<LatticeConstructorInputs> lattices;
  // Copied while the search core is being made, because the factory's switches can differ from one
  // createDecoder call to the next.
  std::vector<DownstreamModelSwitches> switchesSeenByCore;
  std::vector<std::string> contextNames;
  int joins = 0;
  // Unlike the other members, this is set by a test before the call: it makes the decoder maker
  // return an empty result.
  bool decoderGivesNothing = false;
};

// The makers hold a reference to seen, not a copy, so it must outlive every factory built with
// them. Each maker appends what it was handed, so after one createDecoder call a list that was
// empty has one entry for each time that maker was called.
RnntDecoderMakers fakeMakers(Assembly& seen) {
  RnntDecoderMakers makers;
  makers.searchCore = [&seen](const SearchCoreInputs& inputs) {
    seen.cores.push_back(inputs);
    // The switches are read through the factory pointer, so the factory must have set them before
    // it asks for the search core.
    seen.switchesSeenByCore.push_back(inputs.factory->downstreamModelSwitches());
    return boost::make_shared<FakeSearchCore>();
  };
  makers.decoder = [&seen](RnntDecoderInputs inputs) {
    seen.decoders.push_back(inputs);
    // Both pointers start out null, so returning this early stands for a maker that could not
    // build a decoder.
    DecoderProcessor made;
    if (seen.decoderGivesNothing) return made;
    made.processor = boost::make_shared<FakeProcessor>("RnntDecoder");
    // Any decoder object will do: the joiner only passes it on.
    made.decoder = boost::shared_ptr<DecoderInterface>(reinterpret_cast<DecoderInterface*>(&seen), [](void*) {});
    return made;
  };
  makers.latticeConstructor = [&seen](const LatticeConstructorInputs& inputs) {
    seen.lattices.push_back(inputs);
    return boost::make_shared<FakeProcessor>("RnntLatticeConstructor");
  };
  // Handing back the decoder it was given means that a non-null result of createDecoder has gone
  // through this joiner. The count shows whether joining was reached at all.
  makers.joiner = [&seen](const DecoderProcessor& decoder, const boost::shared_ptr<ProcessorBase>&) {
    ++seen.joins;
    return decoder.decoder;
  };
  // Only the name is recorded. The null context it returns is enough here, as nothing in these
  // tests runs a network.
  makers.inferenceContext = [&seen](const inference::Network&, const std::string& name) {
    seen.contextNames.push_back(name);
    return boost::shared_ptr<inference::Context>();
  };
  return makers;
}

// Holds one complete, valid transducer configuration together with the fakes behind it. A test
// changes the configuration first and then calls factory(), because the ids, the subword table and
// the networks are resolved while the factory is being built.
class RnntDecoderFactoryTest : public ::testing::Test {
 protected:
  RnntDecoderFactoryTest() {
    // 0 blank, 1 the delimiter alone, 2 start word, 3-5 subwords, 6 optional.
    symbols_->tables["subwords"] = tableOf({"<blank>", "_", "<s>", "_he", "llo", "_w", "<opt>"});
    prediction_->networkPath = "prediction.dnn";
    prediction_->startWord = "<s>";
    joint_->symbolTableName = "subwords";
    joint_->networkPath = "joint.dnn";
    // Id 0 is "<blank>" in the table above. This word is given by id, while the start word and the
    // delimiter are given as text and must be looked up.
    joint_->transitionWordId = 0;
    joint_->wordDelimiter = kDelimiter;
    joint_->subNetworkPaths = {"sub0.dnn", "sub1.dnn"};
    model_->predictionNetwork = prediction_;
    model_->jointNetwork = joint_;
    decoder_->decoderType = "rnnt";
    decoder_->modelConfig = model_;
    search_.numBest = 3;
    search_.decoderConfig = decoder_;
  }

  // Each call makes a new provider over the same three fakes, so the recorded paths and loads add
  // up over all the factories of one test.
  boost::shared_ptr<const RescorerConfigProvider> provider() {
    RescorerConfigProviderResources resources;
    resources.symbolTableSource = symbols_;
    resources.networkSource = networks_;
    resources.fstStore = fsts_;
    return boost::make_shared<RescorerConfigProvider>(RescorerConfigProvider::RescorerConfigList{}, nullptr,
                                                      VersioningInfo(), resources, SupplementalModelCompilerConfig(),
                                                      nullptr, nullptr);
  }

  // Builds a new factory from the configuration as it stands at this moment. Without an argument
  // there is no end-point promoter. The factory's makers write to seen_, so several factories in
  // one test share one record.
  boost::shared_ptr<RnntDecoderFactory> factory(boost::shared_ptr<const EpPromoterConfig> promoter = nullptr) {
    return boost::make_shared<RnntDecoderFactory>(provider(), decoder_, search_, true, std::move(promoter),
                                                  fakeMakers(seen_));
  }

  // Gives the arguments of an ordinary request: a context and the word symbols, with everything
  // else at its default. Tests remove or replace single members to reach the other cases.
  DecoderCreationArgs args() const {
    DecoderCreationArgs made;
    made.context = makeDefaultRecognitionContext();
    made.wordSymbolTable = words_;
    return made;
  }

  // A promoter that feeds the encoder outputs to "enc" and reads "out".
  static boost::shared_ptr<EpPromoterConfig> promoter() {
    auto config = boost::make_shared<EpPromoterConfig>();
    config->networkPath = "promoter.dnn";
    config->downstream.useEncoderOutputs = true;
    // The keys are the fixed names the promoter checks look for, and the values are the layer
    // names of the network. With useEncoderOutputs on, the key transcription_input_layer must be
    // present or the promoter is disabled.
    config->inputComponents = {{"transcription_input_layer", "enc"}};
    config->outputComponents = {{"output_layer", "out"}};
    return config;
  }

  // The test keeps its own pointers to the fakes, so it can change the tables and read the
  // recordings after the provider has taken them.
  boost::shared_ptr<FakeSymbolTables> symbols_ = boost::make_shared<FakeSymbolTables>();
  boost::shared_ptr<FakeNetworks> networks_ = boost::make_shared<FakeNetworks>();
  boost::shared_ptr<FakeFsts> fsts_ = boost::make_shared<FakeFsts>();
  boost::shared_ptr<PredictionNetworkConfig> prediction_ = boost::make_shared<PredictionNetworkConfig>();
  boost::shared_ptr<JointNetworkConfig> joint_ = boost::make_shared<JointNetworkConfig>();
  boost::shared_ptr<RnntModelConfig> model_ = boost::make_shared<RnntModelConfig>();
  boost::shared_ptr<SingleDecoderConfig> decoder_ = boost::make_shared<SingleDecoderConfig>();
  boost::shared_ptr<const fst::SymbolTable> words_ = boost::make_shared<fst::SymbolTable>(*tableOf({"<eps>", "hello", "w"}));
  SearchConfig search_;
  // A test that needs a clean record assigns a new value to this member. The makers refer to this
  // very object and so keep writing to the right place.
  Assembly seen_;
};

TEST(SubwordSymbolTable, StripsTheDelimiterOfWordStartsOnly) {
  // Each entry is one rule. "_he" loses its delimiter and starts a word, "_x_y" loses only the
  // first one, and "a_b" is left alone because its delimiter is not in front. A lone "_" stays
  // whole and starts no word, but "__" is a delimiter followed by "_", so it becomes "_" and does
  // start one.
  const auto raw = tableOf({"<blank>", "_", "_he", "llo", "_x_y", "a_b", "__"});
  const SubwordSymbolTable table(raw.get(), kDelimiter);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"<blank>", false}, {"_", false},  {"he", true}, {"llo", false},
      {"x_y", true},      {"a_b", false}, {"_", true}, {"<artifical_delimiter>", false}};
  // Seven raw symbols and the added artificial delimiter make eight. The check must stop the test
  // on failure, since the loop below uses every id up to that size.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t id = 0; id < expected.size(); ++id) {
    EXPECT_EQ(table.symbol(id), expected[id].first) << id;
    EXPECT_EQ(table.startsWord(id), expected[id].second) << id;
  }
  // Raw ids run from 0 to 6, so the artificial delimiter takes the next id, 7, which equals the
  // number of raw symbols.
  EXPECT_EQ(table.artificialDelimiterIndex(), raw->NumSymbols());
  // A longer delimiter is matched whole.
  const auto words = tableOf({"##a", "#b"});
  const SubwordSymbolTable hashes(words.get(), "##");
  // "##a" has the whole delimiter in front and becomes "a". "#b" has only its first character and
  // so stays as it is and starts no word.
  EXPECT_EQ(hashes.symbol(0), "a");
  EXPECT_TRUE(hashes.startsWord(0));
  EXPECT_EQ(hashes.symbol(1), "#b");
  EXPECT_FALSE(hashes.startsWord(1));
}

TEST(SubwordSymbolTable, RefusesNoTableAndAnEmptyDelimiter) {
  const auto raw = tableOf({"a"});
  // Both refusals come from the constructor, so a table object that exists has had a raw table and
  // a delimiter that is not empty.
  EXPECT_TRUE(contains(errorOf([] { SubwordSymbolTable(nullptr, kDelimiter); }), "\"rawSubwordSymbolTable\""));
  EXPECT_TRUE(contains(errorOf([&] { SubwordSymbolTable(raw.get(), ""); }), "\"!wordDelimiter.empty()\""));
}

TEST_F(RnntDecoderFactoryTest, ResolvesWordIdsTableAndNetworks) {
  // Set before the factory is built, because the id of the optional word is looked up in the
  // constructor.
  joint_->optionalWord = "<opt>";
  const auto made = factory();
  EXPECT_EQ(made->transitionWordId(), 0);
  EXPECT_EQ(made->startWordId(), 2);
  EXPECT_EQ(made->wordDelimiterId(), 1);
  EXPECT_EQ(made->getOptionalWordId(), boost::optional<int32_t>(6));
  const auto subwords = made->getSubwordSymbolTable();
  ASSERT_TRUE(subwords);
  // The fixture's seven symbols plus the artificial delimiter, which therefore has id 7 in the
  // subword configuration below.
  EXPECT_EQ(subwords->size(), 8u);
  EXPECT_EQ(subwords->symbol(3), "he");
  EXPECT_EQ(made->subwordConfig().wordDelimiterId, 1);
  EXPECT_EQ(made->subwordConfig().artificialDelimiterIndex, 7);
  // The configuration shares the factory's table; it does not hold a second one.
  EXPECT_EQ(made->subwordConfig().symbols, subwords);
  // This is the full list in order: prediction network, joint network, then the joint's
  // sub-networks as configured. It also shows that no promoter network is asked for when there is
  // no promoter.
  EXPECT_EQ(networks_->paths, (std::vector<std::string>{"prediction.dnn", "joint.dnn", "sub0.dnn", "sub1.dnn"}));
  EXPECT_EQ(made->jointSubNetworks().size(), 2u);
  EXPECT_FALSE(made->epPromoterNetwork());
  EXPECT_TRUE(made->rescorerFsts().empty());
}

TEST_F(RnntDecoderFactoryTest, WithoutAnOptionalWordTheIdIsEngagedMinusOne) {
  // The optional is engaged and holds -1. Callers cannot take an engaged value to mean that an
  // optional word exists; they have to compare it with -1.
  EXPECT_EQ(factory()->getOptionalWordId(), boost::optional<int32_t>(-1));
  // An optional word the table lacks is not found either.
  joint_->optionalWord = "<absent>";
  EXPECT_EQ(factory()->getOptionalWordId(), boost::optional<int32_t>(-1));
}

TEST_F(RnntDecoderFactoryTest, BrokenConfigurationsAreRefused) {
  // Each entry breaks one part of a valid configuration and names the condition that must then
  // fail. An unknown start word or delimiter is refused, in contrast to an unknown optional word,
  // which only yields -1.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { joint_->wordDelimiter = "|"; }, "mWordDelimiterId != SYMBOL_NOT_FOUND"},
      {[&] { joint_->transitionWordId = -1; }, "mTransitionWordId != SYMBOL_NOT_FOUND"},
      {[&] { prediction_->startWord = "<none>"; }, "mStartWordId != SYMBOL_NOT_FOUND"},
      {[&] { joint_->symbolTableName = "missing"; }, "rawSubwordSymbolTable"},
      {[&] { model_->jointNetwork = nullptr; }, "!!jointNetworkConfig"},
      {[&] { model_->predictionNetwork = nullptr; }, "!!predictionNetworkConfig"},
      {[&] { decoder_->modelConfig = boost::make_shared<StandardFstConfig>(); }, "!!rnntModelConfig"},
  };
  for (const auto& entry : cases) {
    *joint_ = JointNetworkConfig{"subwords", "joint.dnn", 0, "", kDelimiter, {}};
    *prediction_ = PredictionNetworkConfig{"prediction.dnn", "<s>"};
    // The two pointers and the model must be put back as well as the values, because some cases
    // null a pointer or replace the model. Otherwise one case's damage would trigger the wrong
    // assertion in the next.
    model_->predictionNetwork = prediction_;
    model_->jointNetwork = joint_;
    decoder_->modelConfig = model_;
    // The change must come after the reset and before factory(), whose constructor does the
    // checking.
    entry.first();
    EXPECT_TRUE(contains(errorOf([&] { factory(); }), "assertion \"" + entry.second + "\" failed")) << entry.second;
  }
  // A null provider and a null decoder configuration are also refused at construction, each by its
  // own assertion, so no factory exists without them.
  EXPECT_TRUE(contains(errorOf([&] {
                         RnntDecoderFactory(nullptr, decoder_, search_, false, nullptr, fakeMakers(seen_));
                       }),
                       "!!mRescorerConfigProvider"));
  EXPECT_TRUE(contains(errorOf([&] {
                         RnntDecoderFactory(provider(), nullptr, search_, false, nullptr, fakeMakers(seen_));
                       }),
                       "!!mDecoderConfig"));
}

TEST_F(RnntDecoderFactoryTest, AssemblesOneDecoderFromItsParts) {
  joint_->optionalWord = "<opt>";
  // With this on, the lattice constructor is expected to get graph length normalization, while the
  // acoustic one stays off.
  model_->shallowFusionLengthNormalization = true;
  search_.dumpLattices = true;
  search_.latticesSaveDirectory = "/tmp/lattices";
  const auto made = factory();
  const auto decoder = made->createDecoder(args());
  ASSERT_TRUE(decoder);
  // One createDecoder call joins one decoder with one lattice constructor.
  EXPECT_EQ(seen_.joins, 1);

  ASSERT_EQ(seen_.cores.size(), 1u);
  const SearchCoreInputs& core = seen_.cores[0];
  // The search core gets a plain pointer to the factory that is making it, which is how it can
  // reach the factory's downstream switches.
  EXPECT_EQ(core.factory, made.get());
  EXPECT_EQ(core.prediction, prediction_);
  EXPECT_EQ(core.joint, joint_);
  // In order: transition word 0, optional word 6, start word 2 and delimiter 1, the positions of
  // these symbols in the fixture's table. Comparing them together shows a swap of two ids at once.
  EXPECT_EQ(std::vector<int32_t>({core.transitionWordId, core.optionalWordId, core.startWordId, core.wordDelimiterId}),
            std::vector<int32_t>({0, 6, 2, 1}));
  EXPECT_EQ(core.subwords, made->getSubwordSymbolTable());
  // The configuration has no rescorers, so the core gets no rescorer factory.
  EXPECT_FALSE(core.rescorerFactory);
  EXPECT_EQ(core.words, words_);

  ASSERT_EQ(seen_.decoders.size(), 1u);
  const RnntDecoderInputs& built = seen_.decoders[0];
  EXPECT_EQ(built.decoderConfig, decoder_);
  EXPECT_TRUE(built.frameEntropy);
  EXPECT_FALSE(built.promoter);
  // The first block's default strategy; the rescoring block names none.
  EXPECT_TRUE(built.dynamicPruning);
  EXPECT_FALSE(built.rescoringDynamicPruning);
  EXPECT_FALSE(built.travelogues);
  // The preview interval has a positive default even though this configuration sets none.
  EXPECT_GT(built.preview.intervalFrames, 0);

  ASSERT_EQ(seen_.lattices.size(), 1u);
  const LatticeConstructorInputs& lattice = seen_.lattices[0];
  // This is search_.numBest from the fixture, handed on unchanged.
  EXPECT_EQ(lattice.nBest, 3);
  EXPECT_EQ(lattice.latticeDumpDirectory, "/tmp/lattices");
  EXPECT_FALSE(lattice.acousticLengthNormalization);
  EXPECT_TRUE(lattice.graphLengthNormalization);
  EXPECT_EQ(std::vector<int32_t>({lattice.transitionWordId, lattice.optionalWordId, lattice.wordDelimiterId}),
            std::vector<int32_t>({0, 6, 1}));

  // The lattices are dumped only when dumping is on.
  search_.dumpLattices = false;
  // The save directory is still set at this point, so the empty result comes from the switch
  // alone. A new factory is built to pick up the changed setting.
  EXPECT_EQ(factory()->latticeDumpDirectory(), "");
}

TEST_F(RnntDecoderFactoryTest, ARescorerGetsItsFactoryAndItsFstsLoadedOnce) {
  auto multi = boost::make_shared<MultiLmConfig>();
  // The names are not in alphabetical order, so the expected list below shows that loading follows
  // the order of the sub-models in the configuration.
  for (const std::string path : {"b.fst", "a.fst"}) {
    auto matcher = boost::make_shared<FstMatcherConfig>();
    matcher->fstType = "open-fst";
    matcher->fstFilePath = path;
    auto generic = boost::make_shared<GenericFstLmConfig>();
    generic->matcher = matcher;
    multi->subLms.push_back(generic);
  }
  decoder_->rescorerConfigs = {multi};
  const auto made = factory();
  // No decoder has been made yet, so the FSTs are loaded while the factory is being built. The two
  // matchers sit inside a multi-model, so the search for FSTs has to descend into its parts.
  EXPECT_EQ(fsts_->loads, (std::vector<std::string>{"open-fst:b.fst", "open-fst:a.fst"}));
  EXPECT_EQ(made->rescorerFsts().size(), 2u);
  made->createDecoder(args());
  ASSERT_EQ(seen_.cores.size(), 1u);
  // A configured rescorer is what makes the factory pass a rescorer factory to the search core;
  // without one this pointer is null.
  EXPECT_TRUE(seen_.cores[0].rescorerFactory);
}

TEST_F(RnntDecoderFactoryTest, DownstreamSwitchesFollowTheDefaultArgumentWithoutAPromoter) {
  const auto made = factory();
  auto withDefault = args();
  withDefault.downstreamModelDefault = true;
  made->createDecoder(withDefault);
  // The second request goes to the same factory without the default, to show that nothing of the
  // first request's switches is left over.
  made->createDecoder(args());
  ASSERT_EQ(seen_.switchesSeenByCore.size(), 2u);
  // The argument does not turn on everything: of the seven switches the fifth and sixth stay off.
  EXPECT_EQ(seen_.switchesSeenByCore[0], (DownstreamModelSwitches{true, true, true, true, false, false, true}));
  EXPECT_EQ(seen_.switchesSeenByCore[1], DownstreamModelSwitches());
  // The decoder is also told the argument directly, besides its effect on the factory's switches.
  EXPECT_TRUE(seen_.decoders[0].downstreamModelDefault);
  EXPECT_FALSE(seen_.decoders[1].downstreamModelDefault);
}

TEST_F(RnntDecoderFactoryTest, AReplacementJointNetworkIsUsedAndMarkedInTheContext) {
  // A copy that differs only in its network path. The check below compares pointers, so the core
  // must get this object and not the factory's own configuration.
  auto replacement = boost::make_shared<JointNetworkConfig>(*joint_);
  replacement->networkPath = "other.dnn";
  auto creation = args();
  creation.jointNetworkOverride = replacement;
  factory()->createDecoder(creation);
  ASSERT_EQ(seen_.cores.size(), 1u);
  EXPECT_EQ(seen_.cores[0].joint, replacement);
  // The context tells later readers that this request did not use the configured joint network.
  EXPECT_EQ(creation.context->jointNetworkOverridden(), 1u);
  // This request has its own context and no replacement, so its mark stays at 0.
  const auto plain = args();
  factory()->createDecoder(plain);
  EXPECT_EQ(plain.context->jointNetworkOverridden(), 0u);
}

TEST_F(RnntDecoderFactoryTest, TraveloguesNeedAContextAndWordSymbols) {
  search_.decoderSettings.enableTravelogues = true;
  const auto made = factory();
  made->createDecoder(args());
  ASSERT_EQ(seen_.decoders.size(), 1u);
  // The decoder inputs hold the travelogue factory as a more general type, so the test casts it
  // down to read its symbols and sink. The cast also proves which kind was made.
  const auto travelogues = boost::dynamic_pointer_cast<RNNTTravelogueFactory>(seen_.decoders[0].travelogues);
  ASSERT_TRUE(travelogues);
  EXPECT_EQ(travelogues->wordSymbols(), words_);
  EXPECT_TRUE(travelogues->eventSink());

  auto noWords = args();
  noWords.wordSymbolTable = nullptr;
  // With travelogues on, word symbols are required when the decoder is created. The factory itself
  // was built without complaint, and the same one serves the next check too.
  EXPECT_TRUE(contains(errorOf([&] { made->createDecoder(noWords); }), "No (word) symbol table!"));
  auto noContext = args();
  noContext.context = nullptr;
  // The context is what is absent here, but the error is about the sink, so the travelogue check
  // is the one that reports it.
  EXPECT_TRUE(contains(errorOf([&] { made->createDecoder(noContext); }), "No Metadata Sink!"));

  // Without travelogues the word symbols may be missing; the context may not.
  search_.decoderSettings.enableTravelogues = false;
  EXPECT_EQ(errorOf([&] { factory()->createDecoder(noWords); }), "no error");
  // The same request now fails on the plain context check, because no travelogue factory is made
  // that could object first.
  EXPECT_TRUE(contains(errorOf([&] { factory()->createDecoder(noContext); }), "assertion \"context\" failed"));
}

TEST_F(RnntDecoderFactoryTest, ADecoderWithoutItsPartsIsRefused) {
  // The decoder maker now returns two null pointers, while the lattice constructor is still made
  // as usual.
  seen_.decoderGivesNothing = true;
  EXPECT_TRUE(contains(errorOf([&] { factory()->createDecoder(args()); }), "!!decoder && !!latticeConstructor"));
  // The parts are checked before the joiner is called, so a joiner is not handed an empty decoder.
  EXPECT_EQ(seen_.joins, 0);
}

TEST_F(RnntDecoderFactoryTest, APromoterGetsItsNetworkContextAndSwitches) {
  const auto made = factory(promoter());
  // The promoter network is loaded with the others while the factory is being built, and it comes
  // last.
  EXPECT_EQ(networks_->paths.back(), "promoter.dnn");
  EXPECT_TRUE(made->epPromoterNetwork());
  // Opened after the factory is built, so only lines logged during createDecoder are examined.
  LogScope log;
  made->createDecoder(args());
  ASSERT_EQ(seen_.decoders.size(), 1u);
  const auto& settings = seen_.decoders[0].promoter;
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->disabled);
  // The settings hold the network's own layer names, found through the component maps:
  // transcription_input_layer leads to "enc" and output_layer to "out".
  EXPECT_EQ(settings->transcriptionInputLayer, "enc");
  EXPECT_EQ(settings->outputLayer, "out");
  // One inference context is made for the one decoder, under this exact name.
  EXPECT_EQ(seen_.contextNames, std::vector<std::string>{"EpPromoter"});
  // With a promoter the switches come from its configuration and not from the default argument.
  // promoter() returns a new object here, so this is a comparison of values.
  EXPECT_EQ(seen_.switchesSeenByCore.at(0), promoter()->downstream);
  // Only ERROR lines count as a promoter problem; lines of other levels are allowed.
  for (const auto& line : log.sink->lines()) EXPECT_NE(line.first, util::LOG_ERROR) << line.second;
}

// Each problem switches the arbitrator off with its ERROR line; the
// decoder is still made.
TEST_F(RnntDecoderFactoryTest, PromoterProblemsDisableTheArbitratorOnly) {
  struct Case {
    // Edits a fresh copy of the valid promoter configuration, so each case has a single problem.
    std::function<void(EpPromoterConfig&)> change;
    // The exact ERROR lines in the order they are logged. Where a component name is absent, the
    // failed lookup logs one line and the feature that needed it logs a second.
    std::vector<std::string> messages;
    bool withVad = false;
  };
  // A switch that is on needs its input component, so clearing the inputs fails for the encoder
  // outputs and turning on another switch fails for its own layer. A speech posterior layer needs
  // a VAD collector, which args() does not give. Turning off the encoder outputs, the only input
  // in use, leaves the promoter with nothing to read even though its component is still listed.
  const std::vector<Case> cases = {
      {[](EpPromoterConfig& c) { c.inputComponents.clear(); },
       {"Could not find tensor name transcription_input_layer in EP Promoter config; disabling promoter",
        "Downstream model config specified using encoder outputs, but transcription_input_layer is not specified "
        "in EP Arbitrator's input components. Disabling arbitrator"}},
      {[](EpPromoterConfig& c) { c.downstream.useOneBestSubwords = true; },
       {"Could not find tensor name joint_input_layer in EP Promoter config; disabling promoter",
        "Downstream model config specified using one best subwords, but joint_input_layer is not specified in EP "
        "Arbitrator's input components. Disabling arbitrator"}},
      {[](EpPromoterConfig& c) { c.downstream.useFinalWordPosterior = true; },
       {"Could not find tensor name final_word_posterior_layer in EP Promoter config; disabling promoter",
        "Downstream model config specified using the final word posterior, but final_word_posterior_layer is not "
        "specified in EP Arbitrator's input components. Disabling arbitrator"}},
      {[](EpPromoterConfig& c) { c.outputComponents.clear(); },
       {"Could not find tensor name output_layer in EP Promoter config; disabling promoter",
        "Ep Arbitrator config did not specify output_layer in the output components. Disabling arbitrator."}},
      {[](EpPromoterConfig& c) { c.speechPosteriorInputLayer = "vad"; },
       {"Ep Arbitrator config specified a speech posterior input but no vad collector was provided"}},
      {[](EpPromoterConfig& c) { c.downstream.useEncoderOutputs = false; },
       {"No inputs used in EP Promoter config; disabling promoter"}},
  };
  for (const Case& entry : cases) {
    auto config = promoter();
    entry.change(*config);
    // The record is emptied for each case so that the size check below counts this case's decoder
    // alone.
    seen_ = Assembly();
    // A new scope in each round starts with no lines, so the errors compared below belong to this
    // case only. It is opened before the factory is built and so covers both building and
    // creating.
    LogScope log;
    ASSERT_TRUE(factory(config)->createDecoder(args())) << entry.messages.back();
    ASSERT_EQ(seen_.decoders.size(), 1u);
    // The settings are still handed to the decoder with a flag saying they are off. A null
    // pointer, in contrast, means that no promoter was configured.
    EXPECT_TRUE(seen_.decoders[0].promoter->disabled) << entry.messages.back();
    std::vector<std::string> errors;
    for (const auto& line : log.sink->lines()) {
      if (line.first == util::LOG_ERROR) errors.push_back(line.second);
    }
    // The whole list is compared, so an extra ERROR line, a missing one or a changed order fails
    // the case.
    EXPECT_EQ(errors, entry.messages);
  }
}

TEST_F(RnntDecoderFactoryTest, AnEndpointResultInputAloneIsAnInput) {
  auto config = promoter();
  config->downstream.useEncoderOutputs = false;
  // Without this line the configuration would equal the last problem case above and be disabled
  // for having no inputs. Naming the end-point result layer is enough to keep the promoter on.
  config->endpointResultInputLayer = "ep";
  factory(config)->createDecoder(args());
  ASSERT_EQ(seen_.decoders.size(), 1u);
  EXPECT_FALSE(seen_.decoders[0].promoter->disabled);
  EXPECT_EQ(seen_.decoders[0].promoter->endpointResultInputLayer, "ep");
}

TEST_F(RnntDecoderFactoryTest, MissingPromoterPartsAreRefused) {
  // Both the configuration and the network are null here, and the configuration is the one
  // reported. The next call supplies it and so gets as far as the network check.
  EXPECT_TRUE(contains(errorOf([&] { makeEpPromoterSettings(nullptr, nullptr, nullptr, fakeMakers(seen_)); }),
                       "\"!!epPromoterConfig\""));
  // A null network throws, unlike the problems in the configuration's contents, which only disable
  // the promoter.
  EXPECT_TRUE(contains(errorOf([&] { makeEpPromoterSettings(promoter(), nullptr, nullptr, fakeMakers(seen_)); }),
                       "\"!!epPromoterDnn\""));
}

// Without the transducer's own processors in the build, the factory made
// for "rnnt" refuses to make decoders instead of making broken ones.
TEST_F(RnntDecoderFactoryTest, TheFactoryFunctionMakesItForRnnt) {
  // This goes through the general factory function and passes no fake makers. The const is cast
  // away because the helper returns a pointer to a const provider and the function takes a
  // non-const one.
  const auto made = DecoderFactory::create(search_, {}, {}, false,
                                           boost::const_pointer_cast<RescorerConfigProvider>(provider()), nullptr);
  ASSERT_TRUE(boost::dynamic_pointer_cast<RnntDecoderFactory>(made));
  // Building the factory still works and resolves the subword table; only making a decoder is
  // refused.
  EXPECT_TRUE(made->getSubwordSymbolTable());
  EXPECT_TRUE(contains(errorOf([&] { made->createDecoder(args()); }), "not available in this build"));
}

}  // namespace
}  // namespace e2e_decoder
}  // namespace ravix
