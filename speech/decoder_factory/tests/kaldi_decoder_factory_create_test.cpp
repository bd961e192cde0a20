// The graph-search decoder factory over a configuration fixture whose
// decoding graph is an fstcompiled file: each decoder type it builds
// decodes the graph to its best words, on several threads at once too;
// the type, beam-adjuster and endpointing problems it reports.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "fst/adapt/openfst.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/config/recognizer_config.h"
#include "ravix/config/rescorer_lm_config.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder_factory/kaldi_decoder_factory.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/system/json_files.h"
#include "ravix/util/json.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Phones 1..3: transition ids 1..6, pdf phone - 1.
boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  // One emitting state with a self-loop and an exit, then the final state. Each phone thus gets
  // two transition ids.
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  // All three phones share the one topology entry.
  kaldi::HmmTopology topology({entry}, {1, 2, 3}, {0, 0, 0});
  return boost::make_shared<const kaldi::TransitionModel>(
      topology, std::vector<kaldi::TransitionModel::Tuple>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}});
}

// With two ids per phone, phone 1 gives 1, phone 2 gives 3 and phone 3 gives 5. A phone the model
// lacks gives -1.
int32_t firstIdOf(const kaldi::TransitionModel& model, int32_t phone) {
  for (int32_t t = 1; t <= model.NumTransitionIds(); ++t) {
    if (model.TransitionIdToPhone(t) == phone) return t;
  }
  return -1;
}

boost::shared_ptr<const Json> jsonOf(const std::string& text) {
  std::istringstream in(text);
  return readJson(in);
}

// A body that does not throw gives "no error", which holds none of the texts the tests look for,
// so a missing exception fails the check.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Every test gets a fresh directory with its own compiled FSTs and one transition model, which all
// factories of that test share.
class KaldiDecoderFactoryTest : public ::testing::Test {
 protected:
  KaldiDecoderFactoryTest() {
    // Word 1 (phone 1, cheap) or word 3 (phone 3, dear), then word 2.
    const int32_t p1 = firstIdOf(*model_, 1), p2 = firstIdOf(*model_, 2), p3 = firstIdOf(*model_, 3);
    std::ostringstream text;
    // Both first arcs join states 0 and 1. Taking the frame scores as negated costs at unit scale,
    // word 1 costs 0.5 + 1 = 1.5 and word 3 costs 0.25 + 3 = 3.25. Word 2 then adds 0.5 + 2 = 2.5
    // to either, so the totals are 4 and 5.75 and the best words are 1 2.
    text << "0 1 " << p1 << " 1 0.5\n0 1 " << p3 << " 3 0.25\n1 2 " << p2 << " 2 0.5\n2\n";
    compile(text.str(), "graph.fst");
    // Words 4 then 5 on its first word arcs; an epsilon-output arc first.
    compile("0 1 1 0\n0 1 1 4\n1 2 1 5\n2 2 1 6\n2\n", "endpointing.fst");
    // An empty text compiles to an FST without states, and so without a start state: the file
    // exists but cannot be used.
    compile("", "nostart.fst");
    // A grammar that makes word 1 dear: with it, word 3 is the best start.
    compile("0 0 1 1 5\n0 0 2 2 0\n0 0 3 3 0\n0\n", "g.fst");
  }

  // Labels are plain integers, so no symbol tables are needed. The function returns void because
  // ASSERT_EQ leaves it with a bare return.
  void compile(const std::string& text, const std::string& name) {
    // The temporary stream is closed at the end of this statement, so the text is fully on disk
    // before fstcompile reads it.
    std::ofstream(root_.path() + "/" + name + ".txt") << text;
    const auto compiled = port::testing::runProgram(
        "/usr/bin/fstcompile", {root_.path() + "/" + name + ".txt", root_.path() + "/" + name}, "", true);
    ASSERT_EQ(compiled.code, 0) << compiled.output;
  }

  boost::shared_ptr<SingleDecoderConfig> config(const std::string& type) const {
    auto node = boost::make_shared<StandardFstConfig>();
    node->model = {"open-fst", root_.path() + "/graph.fst", "graph.fst"};
    auto decoder = boost::make_shared<SingleDecoderConfig>();
    decoder->decoderType = type;
    // Far wider than the cost differences in these small graphs, so the dearer path is not pruned
    // and a rescorer can still make it the best.
    decoder->beam = 50.0f;
    decoder->latticeBeam = 8.0f;
    decoder->modelConfig = node;
    return decoder;
  }

  // A generic FST model over the grammar, or a cache over nothing (which
  // gives no model).
  boost::shared_ptr<const RescorerLmConfig> grammar() const {
    // The grammar has one state that accepts words 1 to 3 in any order, and only word 1 costs
    // anything, namely 5.
    auto matcher = boost::make_shared<FstMatcherConfig>();
    matcher->fstType = "open-fst";
    matcher->fstFilePath = root_.path() + "/g.fst";
    auto config = boost::make_shared<GenericFstLmConfig>();
    config->matcher = matcher;
    return config;
  }
  static boost::shared_ptr<const RescorerLmConfig> emptyCache() { return boost::make_shared<CacheLmConfig>(); }

  // The provider's own rescorer list is empty: a test that wants a rescorer puts it in the decoder
  // configuration. The subunit index shows up in the name of the beam adjuster.
  boost::shared_ptr<KaldiDecoderFactory> factory(boost::shared_ptr<const SingleDecoderConfig> decoder,
                                                 int32_t subunit = 0) const {
    RescorerConfigProviderResources resources;
    resources.fstStore = boost::make_shared<FstElementsFileSource>();
    KaldiDecoderFactory::Inputs inputs;
    inputs.rescorers = boost::make_shared<RescorerConfigProvider>(
        RescorerConfigProvider::RescorerConfigList{}, nullptr, VersioningInfo(), resources,
        SupplementalModelCompilerConfig(), nullptr, nullptr);
    inputs.decoderConfig = std::move(decoder);
    inputs.transitionModel = model_;
    inputs.subunitIndex = subunit;
    return boost::make_shared<KaldiDecoderFactory>(inputs);
  }

  static boost::shared_ptr<FramePayload> frame(int64_t index) {
    auto payload = boost::make_shared<FramePayload>(index, 1);
    // One score for each pdf, 0 to 2, with phone 1 scoring best and phone 3 worst. Every frame has
    // the same scores, so the graph alone decides which word comes second.
    payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(std::vector<float>{-1, -2, -3}),
                           primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
    return payload;
  }

  // The best words after two frames of the decoder `factory` makes.
  static std::vector<int32_t> decodeWords(KaldiDecoderFactory& factory) {
    DecoderCreationArgs args;
    // A new context for each call, so callers on several threads share only the factory.
    args.context = makeDefaultRecognitionContext();
    auto decoder = boost::dynamic_pointer_cast<KaldiDecoder>(factory.createDecoder(args));
    // No test expects the words {-1}, so a decoder of another type shows up as a failed comparison
    // instead of a null dereference.
    if (!decoder) return {-1};
    // Setup is completed before the first frame arrives.
    decoder->setupComplete();
    // Each arc of the graph takes one frame and there are no self-loops, so two frames lead
    // exactly to the final state.
    decoder->receive(frame(0));
    decoder->receive(frame(1));
    return decoder->getOneBestInfo()->words;
  }

  port::testing::TempRoot root_{"kaldi_factory"};
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
};

TEST_F(KaldiDecoderFactoryTest, EachDecoderTypeDecodesTheGraphToItsBestWords) {
  const std::vector<int32_t> best{1, 2};
  // Enrollment and tarvek are built here by using this class directly; DecoderFactory::create
  // gives no factory for those two names.
  for (const std::string type : {"kaldi-faster", "ravix-enrollment", "tarvek", "kaldi-lattice", "big-lm"}) {
    auto made = factory(config(type));
    EXPECT_EQ(decodeWords(*made), best) << type;
  }
}

TEST_F(KaldiDecoderFactoryTest, DecodersAreMadeOnSeveralThreadsAtOnce) {
  for (const std::string type : {"kaldi-faster", "tarvek", "kaldi-lattice"}) {
    // One factory serves all the threads, so it is createDecoder on a shared object that runs
    // concurrently.
    auto made = factory(config(type));
    constexpr int kThreads = 4;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves while they run.
    std::vector<std::vector<int32_t>> found(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop variable changes while the threads run.
      threads.emplace_back([&, i] { found[i] = decodeWords(*made); });
    }
    // All threads are joined before any result is read.
    for (auto& thread : threads) thread.join();
    for (const auto& words : found) EXPECT_EQ(words, (std::vector<int32_t>{1, 2})) << type;
  }
}

TEST_F(KaldiDecoderFactoryTest, DynamicPruningIsReportedAsIgnoredOncePerOneBestDecoder) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"kaldi-faster", "RavixFasterDecoder"},
                                                                  {"tarvek", "TarvekDecoder"}};
  for (const auto& entry : cases) {
    auto decoder = config(entry.first);
    decoder->dynamicPruning = DynamicPruningConfig{"entropy", {{0.0f, 4.0f}, {2.0f, 12.0f}}};
    auto made = factory(decoder);
    // The sink is set up after the factory is made, so it sees only what making and running the
    // two decoders logs.
    test_support::ScopedLogSink log;
    decodeWords(*made);
    decodeWords(*made);
    const std::string warning = "Dynamic pruning is unsupported for " + entry.second + " (decoder type " +
                                entry.first + "); ignoring all dynamic pruning parameters";
    // The whole line has to match, not just a part of it. Two decoders from one factory must give
    // two warnings, so the report is made per decoder and not once per factory.
    int count = 0;
    for (const auto& line : log.sink->lines()) {
      if (line.second == warning) {
        EXPECT_EQ(line.first, util::LOG_WARN);
        ++count;
      }
    }
    EXPECT_EQ(count, 2) << entry.first;
  }
}

TEST_F(KaldiDecoderFactoryTest, TypesAndBeamAdjustersItCannotBuildAreRefused) {
  DecoderCreationArgs args;
  args.context = makeDefaultRecognitionContext();
  // Searching backwards from position 0 can match only at the start: the result is 0 if the
  // message begins with this text and npos otherwise.
  EXPECT_EQ(errorOf([&] { factory(config("ravix-whisper"))->createDecoder(args); })
                .rfind("Unsupported decoder type: ravix-whisper", 0),
            0u);
  // The cases are a decay adjuster without its delta, an unknown adjuster type, and a complete
  // decay adjuster whose factor is out of range.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"type": "decay", "decay_factor": 0.9})", {"beam_adjuster_subunit2", "best_path_delta", "Unset"}},
      {R"({"type": "linear"})", {"beam_adjuster_subunit2", "Invalid value: linear"}},
      {R"({"type": "decay", "decay_factor": -0.1, "best_path_delta": 1})",
       {"DecayBeamAdjuster decay factor -0.1 is negative"}},
  };
  for (const auto& entry : cases) {
    auto decoder = config("kaldi-lattice");
    decoder->beamAdjusterStrategy = jsonOf(entry.first);
    // Subunit 2 is passed here so that the adjuster's name in the error can be told from the
    // default subunit 0.
    const std::string error = errorOf([&] { factory(decoder, 2)->createDecoder(args); });
    for (const auto& fragment : entry.second) EXPECT_NE(error.find(fragment), std::string::npos) << error;
  }
  // A sound decay adjuster is the lattice decoder's, named for its subunit.
  auto decoder = config("kaldi-lattice");
  decoder->beamAdjusterStrategy = jsonOf(R"({"type": "decay", "decay_factor": 0.5, "best_path_delta": 2})");
  test_support::ScopedLogSink log;
  // The factor 0.5 and the delta 2 appear in the logged description in that order, and the best
  // words stay as they are without an adjuster.
  EXPECT_EQ(decodeWords(*factory(decoder, 2)), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(log.sink->has("Beam adjuster beam_adjuster_subunit2 is DecayBeamAdjuster(0.5,2)"));
}

TEST_F(KaldiDecoderFactoryTest, ContextualEndpointingFstIsUsedWhenFoundAndSkippedOtherwise) {
  // A file without a start state and a file that does not exist give the same message apart from
  // the path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"endpointing.fst", "Successfully loaded contextual endpointing FST (" + root_.path() + "/endpointing.fst)."},
      {"nostart.fst", "failed to use contextual endpointing, underlying fst (" + root_.path() +
                          "/nostart.fst) was not found or has bad start state."},
      {"missing.fst", "failed to use contextual endpointing, underlying fst (" + root_.path() +
                          "/missing.fst) was not found or has bad start state."},
  };
  for (const auto& entry : cases) {
    auto decoder = config("kaldi-lattice");
    decoder->endpointingFstName = root_.path() + "/" + entry.first;
    auto made = factory(decoder);
    test_support::ScopedLogSink log;
    // Decoding has to give the usual words in all three cases: an endpointing FST that cannot be
    // used is reported but does not stop the decoder.
    EXPECT_EQ(decodeWords(*made), (std::vector<int32_t>{1, 2})) << entry.first;
    EXPECT_TRUE(log.sink->has(entry.second)) << entry.first;
    // The phrase leaves out the arc with epsilon output and names word 6, on the loop at state 2,
    // once. Both sides are booleans, so the other two cases also check that no phrase is logged.
    EXPECT_EQ(log.sink->has("Contextual endpointing phrase is 4 5 6 ."), entry.first == "endpointing.fst");
  }
}

TEST_F(KaldiDecoderFactoryTest, TheRescorerModelJoinsTheSearchAndNoModelMeansTheNullRescorer) {
  for (const std::string type : {"tarvek", "kaldi-lattice"}) {
    auto decoder = config(type);
    decoder->rescorerConfigs = {grammar()};
    // The grammar adds 5 to word 1, so that path goes from 4 to 9 while word 3 stays at 5.75, and
    // the best words become 3 2.
    EXPECT_EQ(decodeWords(*factory(decoder)), (std::vector<int32_t>{3, 2})) << type;
    // The same configuration object is changed and passed to a new factory, so the second run has
    // only the empty cache as its rescorer.
    decoder->rescorerConfigs = {emptyCache()};
    test_support::ScopedLogSink log;
    EXPECT_EQ(decodeWords(*factory(decoder)), (std::vector<int32_t>{1, 2})) << type;
    // Dropping the cache is logged, and the words are again those of the graph alone.
    EXPECT_TRUE(log.sink->has("Rescoring cache lm was dropped as it wraps a null rescorer")) << type;
  }
}

// The factory function's graph-search types get this factory for subunit
// 0 over the transition model file the search configuration names.
TEST_F(KaldiDecoderFactoryTest, TheFactoryFunctionBuildsItForTheGraphSearchTypes) {
  const std::string transitions = root_.path() + "/final.trans";
  {
    std::ofstream out(transitions, std::ios::binary);
    // Kaldi's binary marker, a zero byte and a B. The length is given because the text starts with
    // a zero byte and would otherwise count as empty.
    out.write("\0B", 2);
    // Written in binary to agree with the marker. The enclosing block closes the file before the
    // factory function reads it.
    model_->Write(out, true);
  }
  for (const std::string type : {"kaldi-faster", "kaldi-lattice", "big-lm"}) {
    SearchConfig search;
    search.decoderConfig = config(type);
    search.transFilepath = transitions;
    // The cast checks that the factory function chose this class and not merely some factory.
    const auto made = boost::dynamic_pointer_cast<KaldiDecoderFactory>(
        DecoderFactory::create(search, RecognizerConfig(), AttributesConfig(), false, nullptr, nullptr));
    ASSERT_TRUE(made) << type;
    // Decoding shows that the model read back from the file maps the graph's transition ids to the
    // same scores as the one in memory.
    EXPECT_EQ(decodeWords(*made), (std::vector<int32_t>{1, 2})) << type;
  }
}

}  // namespace
}  // namespace ravix
