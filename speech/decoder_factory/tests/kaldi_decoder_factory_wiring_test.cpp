// What the graph-search decoder factory hands its decoders besides the
// search: travelogues of the search graph for the lattice decoder, and the
// endpoint logic's answers (its provider's modes and records too).
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <limits>
#include <tuple>

#include "fst/adapt/openfst.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/config/endpoint_uttdet_logic_config_provider.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder/ravix_fast.h"
#include "ravix/decoder/tarvek.h"
#include "ravix/decoder/ravix_lattice_fast.h"
#include "ravix/decoder/travelogue.h"
#include "ravix/decoder_factory/kaldi_decoder_factory.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// A body that throws nothing gives "no error", which lets a test check success the same way;
// exceptions not derived from std::exception pass through.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// One phone, two transition ids.
boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  // State 0 either repeats or leaves, each at 0.5, and these two transitions give the phone its
  // two ids. The second entry has no transitions and ends the phone.
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  kaldi::HmmTopology topology({entry}, {1}, {0});
  return boost::make_shared<const kaldi::TransitionModel>(topology,
                                                          std::vector<kaldi::TransitionModel::Tuple>{{1, 0, 0}});
}

class KaldiDecoderFactoryWiringTest : public ::testing::Test {
 protected:
  KaldiDecoderFactoryWiringTest() {
    // Transition id 1 brings word 7 at cost 0.5, and id 2 then loops on the final state without
    // output at 0.25. Two frames therefore end in state 1 with the one word at a graph cost of
    // 0.75.
    std::ofstream(root_.path() + "/graph.txt") << "0 1 1 7 0.5\n1 1 2 0 0.25\n1\n";
    const auto compiled = port::testing::runProgram(
        "/usr/bin/fstcompile", {root_.path() + "/graph.txt", root_.path() + "/graph.fst"}, "", true);
    // A constructor cannot use ASSERT, so a failed compilation is recorded here and construction
    // goes on.
    EXPECT_EQ(compiled.code, 0) << compiled.output;
  }

  boost::shared_ptr<KaldiDecoderFactory> factory(bool travelogues, int32_t subunit = 0,
                                                 const std::string& type = "kaldi-lattice") const {
    // Each call builds a separate config and factory over the same graph file and transition
    // model, so one case cannot change the settings of the next.
    auto node = boost::make_shared<StandardFstConfig>();
    node->model = {"open-fst", root_.path() + "/graph.fst", "graph.fst"};
    auto decoder = boost::make_shared<SingleDecoderConfig>();
    decoder->decoderType = type;
    decoder->beam = 50.0f;
    decoder->modelConfig = node;
    RescorerConfigProviderResources resources;
    resources.fstStore = boost::make_shared<FstElementsFileSource>();
    KaldiDecoderFactory::Inputs inputs;
    inputs.rescorers = boost::make_shared<RescorerConfigProvider>(
        RescorerConfigProvider::RescorerConfigList{}, nullptr, VersioningInfo(), resources,
        SupplementalModelCompilerConfig(), nullptr, nullptr);
    inputs.decoderConfig = decoder;
    // This flag also decides what createDecoder demands: with it set, a null word symbol table
    // makes the creation fail; without it, a null table is accepted.
    inputs.decoderSettings.enableTravelogues = travelogues;
    inputs.transitionModel = model_;
    inputs.subunitIndex = subunit;
    return boost::make_shared<KaldiDecoderFactory>(inputs);
  }

  DecoderCreationArgs args() const {
    DecoderCreationArgs made;
    made.context = makeDefaultRecognitionContext();
    // Tests that want a missing table set this to null in their own copy.
    made.wordSymbolTable = words_;
    return made;
  }

  // A result of `kind` after two decoded frames.
  static boost::shared_ptr<LargeVocabResultPayload> resultOf(const boost::shared_ptr<DecoderInterface>& made,
                                                             int kind) {
    // Gives null for a decoder of another type; the callers assert on the result before they read
    // it.
    auto decoder = boost::dynamic_pointer_cast<RavixLatticeFasterDecoder>(made);
    if (!decoder) return nullptr;
    decoder->setupComplete();
    for (int64_t index = 0; index < 2; ++index) {
      // One score per frame is enough, because the model's only phone has a single emitting state.
      auto payload = boost::make_shared<FramePayload>(index, 1);
      payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{-1}),
                             primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
      decoder->receive(payload);
    }
    return decoder->getResult(true, kind, {}, nullptr, boost::none);
  }

  // Members are initialised in this order before the constructor body runs, so the directory
  // exists when the graph is written into it.
  port::testing::TempRoot root_{"kaldi_factory_wiring"};
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
  boost::shared_ptr<const fst::SymbolTable> words_ = [] {
    auto table = boost::make_shared<fst::SymbolTable>();
    // The first symbol gets key 0, the epsilon label; the word is placed at 7 explicitly to match
    // the output label in graph.txt.
    table->AddSymbol("<eps>");
    table->AddSymbol("word", 7);
    return table;
  }();
};

TEST_F(KaldiDecoderFactoryWiringTest, TraveloguesGoWithSpeculativeAndFinalResultsOnly) {
  const auto made = factory(true, 3);
  for (const int kind : {KaldiDecoder::kSpeculative, KaldiDecoder::kFinal}) {
    // Each kind gets its own decoder, since resultOf() takes one all the way from setup to result.
    const auto result = resultOf(made->createDecoder(args()), kind);
    ASSERT_TRUE(result) << kind;
    ASSERT_TRUE(result->travelogue) << kind;
    const auto& travelogues = result->travelogue->factory();
    ASSERT_TRUE(travelogues);
    EXPECT_EQ(travelogues->subunitIndex(), 3);
    // Compares pointers: the very table from the creation arguments is passed on, not a copy.
    EXPECT_EQ(travelogues->wordSymbols(), words_);
    ASSERT_TRUE(travelogues->decodingFst());
    EXPECT_EQ(travelogues->decodingFst()->Start(), 0);
    EXPECT_TRUE(travelogues->eventSink());
  }
  // The factory still has travelogues enabled; only the kind of result differs, so the choice is
  // made per result.
  const auto preview = resultOf(made->createDecoder(args()), KaldiDecoder::kPreview);
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->travelogue);
}

TEST_F(KaldiDecoderFactoryWiringTest, WithoutTraveloguesResultsCarryNoneAndNeedNoWords) {
  auto noWords = args();
  noWords.wordSymbolTable = nullptr;
  const auto result = resultOf(factory(false)->createDecoder(noWords), KaldiDecoder::kFinal);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->travelogue);
}

TEST_F(KaldiDecoderFactoryWiringTest, TraveloguesNeedWordSymbols) {
  auto noWords = args();
  noWords.wordSymbolTable = nullptr;
  EXPECT_NE(errorOf([&] { factory(true)->createDecoder(noWords); }).find("No (G-output) symbol table!"),
            std::string::npos);
}

boost::shared_ptr<const EndpointUttdetLogicConfigProvider> providerIn(UttdetMode mode) {
  // Only the mode varies. The limits 7 and 3 and the pauses 0.1 and 0.5 satisfy the records' own
  // checks, and later tests look for the 7 and the 0.5.
  return boost::make_shared<StaticEndpointUttdetLogicConfigProvider>(
      EndpointMode{mode, false}, VadQueueDetectionSpec(), SearchEndpointSpec(false, 7, 3, ""),
      DynamicEndpointSpec(false, 0.1f, 0.5f, 0.2f), AdaptiveEndpointSpec());
}

TEST(EndpointMode, NamesGiveTheirModesAndSettingTypesTheirFlag) {
  // "search_based" appears with both values of the flag and gives two modes, while "dynamic_v2"
  // keeps its own mode with the flag set. "energy_vad" and "vad_queue" are two names for one mode.
  const std::vector<std::tuple<std::string, bool, UttdetMode>> cases = {
      {"all_speech", false, UttdetMode::ALL_SPEECH},    {"vad_queue", false, UttdetMode::VAD_QUEUE},
      {"energy_vad", false, UttdetMode::VAD_QUEUE},     {"search_based", false, UttdetMode::SEARCH_BASED},
      {"search_based", true, UttdetMode::SEARCH_BASED_WITH_MODEL}, {"dynamic_v2", true, UttdetMode::DYNAMIC_V2},
      {"speculative", false, UttdetMode::SPECULATIVE},
      {"rnnt_decoder_assisted_dnn", false, UttdetMode::RNNT_DECODER_ASSISTED_DNN}};
  for (const auto& entry : cases) {
    const EndpointMode mode = parseEndpointMode(std::get<0>(entry), std::get<1>(entry), "normal");
    EXPECT_EQ(mode.mode, std::get<2>(entry)) << std::get<0>(entry);
    EXPECT_FALSE(mode.speculative);
  }
  EXPECT_TRUE(parseEndpointMode("dynamic", false, "speculative").speculative);
  // Names are matched by case, and a bad mode and a bad setting type have separate messages.
  EXPECT_EQ(errorOf([] { parseEndpointMode("Dynamic", false, "normal"); }),
            "Invalid end of utterance detection mode specified 'Dynamic'");
  EXPECT_EQ(errorOf([] { parseEndpointMode("dynamic", false, "Normal"); }),
            "Invalid end point setting type specified 'Normal'");
}

TEST(EndpointRecords, EachCheckFailsWithItsAssertion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The order of the checks shows in the values: (0, 0) breaks both of the first two rules but
  // reports the maximum, and a minimum of -0.1 passes the comparison with 0.5 before it fails on
  // its sign. NaN fails because an ordered comparison with it is false.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { SearchEndpointSpec(false, 0, 0, ""); }, "endpointerMaximumFrames > 0"},
      {[] { SearchEndpointSpec(false, 5, 0, ""); }, "endpointerStopCount > 0"},
      {[] { SearchEndpointSpec(false, 2, 3, ""); }, "endpointerMaximumFrames >= endpointerStopCount"},
      {[] { DynamicEndpointSpec(false, 0.6f, 0.5f, 0.0f); }, "endpointMinPauseDuration <= endpointMaxPauseDuration"},
      {[] { DynamicEndpointSpec(false, -0.1f, 0.5f, 0.0f); }, "endpointMinPauseDuration >= 0"},
      {[nan] { DynamicEndpointSpec(false, 0.1f, 0.5f, nan); }, "expectedFinalPauseDurationThreshold >= 0"},
      {[] { DynamicEndpointSpec(false, 0.1f, 0.5f, 0.0f, -1.0f); },
       "!pseudoFinalPauseDurationThreshold || *pseudoFinalPauseDurationThreshold >= 0"},
      {[] { DynamicEndpointSpec(false, 0.1f, 0.5f, 0.0f, boost::none, -1.0f); },
       "!contextualFinalPauseDurationThreshold || *contextualFinalPauseDurationThreshold >= 0"},
  };
  for (const auto& entry : cases) {
    // Searching backwards from position 0 tests for a prefix, so whatever follows "failed" in the
    // message is left open.
    EXPECT_EQ(errorOf(entry.first).rfind("assertion \"" + entry.second + "\" failed", 0), 0u) << entry.second;
  }
  // Equal values sit on the allowed edge of the rule that the maximum is at least the stop count.
  EXPECT_EQ(errorOf([] { SearchEndpointSpec(false, 3, 3, "m"); }), "no error");
}

TEST(StaticEndpointProvider, AnswersByModeAndLacksWhatItHasNot) {
  const std::vector<UttdetMode> needsFeatures = {UttdetMode::SEARCH_BASED, UttdetMode::ADAPTIVE,
                                                 UttdetMode::VAD_ASSISTED_DNN, UttdetMode::SPECULATIVE};
  for (const UttdetMode mode : needsFeatures) EXPECT_TRUE(providerIn(mode)->needsDecoderFeatures());
  for (const UttdetMode mode : {UttdetMode::ALL_SPEECH, UttdetMode::VAD_QUEUE, UttdetMode::DETERMINED,
                                UttdetMode::LOOSELY_DETERMINED}) {
    EXPECT_FALSE(providerIn(mode)->needsDecoderFeatures());
  }
  // Being dynamic and needing decoder features are separate answers: LOOSELY_DETERMINED is dynamic
  // without needing features, SPECULATIVE the reverse.
  EXPECT_TRUE(providerIn(UttdetMode::DYNAMIC)->isDynamicEndpointingMode());
  EXPECT_TRUE(providerIn(UttdetMode::LOOSELY_DETERMINED)->isDynamicEndpointingMode());
  EXPECT_TRUE(providerIn(UttdetMode::DYNAMIC_V2)->isDynamicEndpointingMode());
  EXPECT_FALSE(providerIn(UttdetMode::HYBRID)->isDynamicEndpointingMode());
  EXPECT_FALSE(providerIn(UttdetMode::SPECULATIVE)->isDynamicEndpointingMode());
  const auto provider = providerIn(UttdetMode::DYNAMIC);
  EXPECT_EQ(provider->getSearchEndpointSpec().maximumFrames, 7);
  EXPECT_FLOAT_EQ(provider->getDynamicEndpointSpec().maxPauseDuration, 0.5f);
  // Absence shows in two ways: the timeout spec, the path and the detector flag answer with null,
  // empty or false, so a caller can simply ask, while the three configs below throw.
  EXPECT_FALSE(provider->getVadTimeoutSpec());
  EXPECT_EQ(provider->getEpDnnFilepath(), "");
  EXPECT_FALSE(provider->hasSpeculativeDetector());
  EXPECT_EQ(errorOf([&] { provider->getEndpointSpeculativeLogicConfig(); }),
            "getEndpointSpeculativeLogicConfig is not implemented");
  EXPECT_EQ(errorOf([&] { provider->getDynamicEndpointDnnConfig(); }), "getDynamicEndpointDnnConfig is not implemented");
  EXPECT_EQ(errorOf([&] { provider->getDecoderEndpointSignalConfig(); }),
            "getDecoderEndpointSignalConfig is not implemented");
}

// Phone information brings the search endpointer's frame limit; a dynamic
// mode asks for the full endpointing data; no provider asks for neither.
TEST_F(KaldiDecoderFactoryWiringTest, DecodersTakeTheEndpointLogicsAnswers) {
  struct Case {
    boost::shared_ptr<const EndpointUttdetLogicConfigProvider> provider;
    // A decoder reports -1 when no frame limit was handed to it.
    int32_t limit;
    bool full;
  };
  // The two answers vary independently: SEARCH_BASED brings the limit of 7 from providerIn()
  // without full data, DETERMINED asks for full data but has no limit because it needs no decoder
  // features, and DYNAMIC has both. A null provider has to come out like VAD_QUEUE.
  const std::vector<Case> cases = {{nullptr, -1, false},
                                   {providerIn(UttdetMode::VAD_QUEUE), -1, false},
                                   {providerIn(UttdetMode::SEARCH_BASED), 7, false},
                                   {providerIn(UttdetMode::DYNAMIC), 7, true},
                                   {providerIn(UttdetMode::DETERMINED), -1, true}};
  for (const Case& entry : cases) {
    auto creation = args();
    creation.endpointProvider = entry.provider;
    // This decoder is checked for the limit alone; the full-data answer is read from the other
    // two, in the lattice decoder through its options.
    const auto faster = boost::dynamic_pointer_cast<RavixFasterDecoder>(
        factory(false, 0, "kaldi-faster")->createDecoder(creation));
    ASSERT_TRUE(faster);
    EXPECT_EQ(faster->trailingFrameLimit(), entry.limit);
    const auto tarvek = boost::dynamic_pointer_cast<TarvekDecoder>(factory(false, 0, "tarvek")->createDecoder(creation));
    ASSERT_TRUE(tarvek);
    EXPECT_EQ(tarvek->trailingFrameLimit(), entry.limit);
    EXPECT_EQ(tarvek->fullEndpointingData(), entry.full);
    const auto lattice = boost::dynamic_pointer_cast<RavixLatticeFasterDecoder>(factory(false)->createDecoder(creation));
    ASSERT_TRUE(lattice);
    EXPECT_EQ(lattice->options().fullEndpointFeatures, entry.full);
  }
}

}  // namespace
}  // namespace ravix
