// The scorer processor factory: each mixture kind and spelling from a
// configuration set to a processor whose scores match numpy's, the window
// lengths, the missing-provider and unknown-kind errors, the scorer dumps
// and the configuration records' checks.
#include "ravix/scorer/feature_scorer_processor_factory.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/config/config_set.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "scorer_test_support.h"
#include "tvm_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Checks the factory that turns a configuration set into a scorer processor of the kind the set
// names. A typical test sets keys as text, makes a factory, creates the processor, attaches a sink
// and feeds frames one by one; the scores in the sink are then held against reference matrices.
// The helpers share one configuration set, so a key keeps its value until it is set again, and
// settings must come before the calls that read them. Derived fixtures add set-up for the network
// kinds, and other tests read only the configuration records.
class FactoryTest : public ::testing::Test {
 protected:
  // The schema brings the defaults and ranges that the tests rely on, so it is registered before a
  // test sets its first key.
  void SetUp() override { config_->registerSchema(); }
  // The last argument is the folder that relative paths start from: "kw/graph.json" becomes a path
  // under root_, while an absolute one such as "/lib/kw.so" stays as it is.
  void Set(std::string key, std::string value) { config_->setParamFromText(key, value, false, root_.path()); }
  // Texts and paths are written in double quotes.
  void SetText(const std::string& key, const std::string& value) { Set(key, "\"" + value + "\""); }

  // A loaded provider for the configured kind, as a pipeline builder makes it.
  std::shared_ptr<AdaptationAcousticModelProvider> Provider() {
    // The provider is loaded from the configuration as it stands at this call, so the model kind
    // and path must be set first. Later changes of the keys do not reach the model already loaded.
    auto provider = std::make_shared<AdaptationAcousticModelProvider>(*config_);
    provider->load();
    return provider;
  }

  // Without a provider the factory is given null. Kinds that load their own model work that way,
  // while the kinds served by the provider fail an assertion when the processor is created.
  FeatureScorerProcessorFactory Factory(bool withProvider = true,
                                        primitives::FeatureTypeT type = primitives::FeatureTypeT()) {
    return FeatureScorerProcessorFactory(config_, withProvider ? Provider() : nullptr, makeDefaultRecognitionContext(),
                                         type);
  }

  port::testing::TempRoot root_{"scorerfactory"};
  // This member must stay below root_, because members are initialised in the order they are
  // declared and this initializer reads root_'s path.
  std::shared_ptr<ConfigSet> config_ = std::make_shared<ConfigSet>(root_.path());
};

TEST_F(FactoryTest, EachMixtureKindScoresAsNumpy) {
  struct Case {
    const char* kind;
    const char* model;
    const char* reference;
    // A window of w frames holds back its last w - 1 frames until the session ends: two are
    // missing with a window of three, three with a window of four, and none with a window of one.
    int publishedBeforeTheEnd;  // frames - window + 1
    double tolerance;
  };
  const kaldi::Matrix<double> features = Ref("features");
  const int rows = features.NumRows();
  // A batch size of 3: the toolkit kind scores every frame at once, the
  // quantised one keeps its window of four.
  for (const Case& c : {Case{"kaldi-gmm", "kaldi.txt", "flat_scores", rows, 1e-4},
                        Case{"gmm", "flat.gmm", "flat_scores", rows - 2, 1e-4},
                        Case{"ravix-gmm-map", "flat.gmm", "flat_scores", rows - 2, 1e-4},
                        Case{"qgmm", "flat.gmm", "fixed_scores", rows - 3, 1e-5},
                        Case{"quantized-gmm-map", "flat.gmm", "fixed_scores", rows - 3, 1e-5},
                        Case{"hgmm", "hier.gmm", "flat_scores", rows - 2, 1e-4},
                        Case{"hierarchical-ravix-gmm-map", "hier.gmm", "flat_scores", rows - 2, 1e-4}}) {
    SCOPED_TRACE(c.kind);
    SetText("scorer.model_filetype", c.kind);
    SetText("scorer.model_filepath", RefFile(c.model));
    Set("scorer.acoustic_scale", "0.5");
    Set("scorer.batch_size", "3");
    Set("scorer.quantization_scale", "16");
    Set("scorer.shortlist_size", "4");  // every cluster of the model
    // The provider inside the factory loads its model here, so the keys are all set above, and
    // each round makes a new factory for its own kind.
    auto factory = Factory();
    const auto processor = factory.createProcessor();
    ASSERT_TRUE(processor);
    auto sink = boost::make_shared<ScoreSink>();
    processor->addObserver(sink);
    for (int32_t t = 0; t < rows; ++t) processor->receive(Frame(t, features, t));
    EXPECT_EQ(static_cast<int>(sink->frames.size()), c.publishedBeforeTheEnd);
    // The end of the session pushes out the frames still held in the window, which brings the
    // count up to the number of rows.
    processor->receiveSessionEnd();
    ASSERT_EQ(static_cast<int>(sink->frames.size()), rows);
    // The 0.5 repeats the acoustic scale set above; change the two together.
    ExpectScores(*sink, Ref(c.reference), 0.5, c.tolerance);
  }
}

TEST_F(FactoryTest, MixtureKindsOfTheProviderNeedIt) {
  for (const char* kind : {"kgmm", "gmm", "qgmm"}) {
    SetText("scorer.model_filetype", kind);
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }),
                         "assertion \"mAmProvider\" failed"))
        << kind;
  }
  // The hierarchical kind loads its own model.
  SetText("scorer.model_filetype", "hgmm");
  SetText("scorer.model_filepath", RefFile("hier.gmm"));
  EXPECT_TRUE(Factory(false).createProcessor());
  // A provider that loaded another kind's model has none to give.
  SetText("scorer.model_filetype", "gmm");
  SetText("scorer.model_filepath", RefFile("flat.gmm"));
  // This provider loads its model while the kind is still "gmm". The kind then changes in the same
  // configuration set, so the factory asks it for a toolkit mixture model and gets null.
  auto provider = Provider();
  SetText("scorer.model_filetype", "kgmm");
  FeatureScorerProcessorFactory mismatched(config_, provider, makeDefaultRecognitionContext(), {});
  EXPECT_TRUE(
      Contains(ThrownText<std::runtime_error>([&] { mismatched.createProcessor(); }), "assertion \"model_\" failed"));
}

TEST_F(FactoryTest, OtherKindsAndUnknownValues) {
  // This kind needs setDnnrtIVectorParams before createProcessor. That call is left out here, so
  // the scorer settings are still null and the assertion on them fires.
  SetText("scorer.model_filetype", "dnnrt-ivector");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }),
                       "assertion \"mDnnrtIVectorScorerConfig\" failed"));
  SetText("scorer.model_filetype", "dnnrt");
  // The plain network kind does not take the i-vector route on its own; it does so once the
  // i-vector parameters have been set, as IVectorRouteFeedsTheVectorAsItsStream shows.
  EXPECT_FALSE(Factory(false).useDnnrtIVector(config_->getScorerType(-1)));
  SetText("scorer.model_filetype", "gmmx");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { Factory(false).createProcessor(); }), "unknown type: gmmx");
}

TEST_F(FactoryTest, CompiledNetworkRecordFromTheKeys) {
  // The documented defaults: no window frames, 64 features,
  // 3 outputs, no keyword output; the default inventory is the low-memory one.
  Set("fe.feat.dimensions", "64");
  Set("scorer.num_dnn_outputs", "3");
  // The third place of the input shape is the frame count of the window and the fourth the feature
  // dimension: 0 and 64 here, then 30 and 64 once the frame count is set below.
  TvmScorerSettings settings = config_->getTvmScorerConfig();
  EXPECT_EQ(settings.tvm.inputShape, (std::vector<int64_t>{1, 1, 0, 64}));
  EXPECT_EQ(settings.tvm.outputShape, (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(settings.tvm.keywordShape.empty());
  EXPECT_EQ(settings.tvm.inputName, "data");
  EXPECT_EQ(settings.tvm.ringBufferVersion, 1);
  EXPECT_EQ(settings.tvm.inventoryStrategy, "low_memory");
  EXPECT_EQ(settings.tvm.scorerType, "cnn");

  SetText("scorer.model_filepath", "kw/graph.json");
  SetText("scorer.tvm.params_filepath", "kw/params.bin");
  SetText("scorer.tvm.model_lib_filepath", "/lib/kw.so");
  SetText("scorer.tvm.input_node_label", "frames");
  Set("scorer.initialize.frame_count", "30");
  Set("scorer.tvm.keyword_indices_enabled", "1");
  Set("scorer.tvm.ring_buffer_version", "2");
  Set("scorer.tvm.runtime_inventory_size_min", "2");
  Set("scorer.tvm.runtime_inventory_idle_size_max", "3");
  Set("scorer.score_upsampling.enable", "1");
  // The record is returned by value, so the keys set since the first call show up only when it is
  // read again.
  settings = config_->getTvmScorerConfig();
  EXPECT_TRUE(settings.upsamplingEnabled);
  EXPECT_EQ(settings.tvm.graphPath, root_.path() + "/kw/graph.json");
  EXPECT_EQ(settings.tvm.paramsPath, root_.path() + "/kw/params.bin");
  EXPECT_EQ(settings.tvm.libraryPath, "/lib/kw.so");
  EXPECT_EQ(settings.tvm.inputName, "frames");
  EXPECT_EQ(settings.tvm.inputShape, (std::vector<int64_t>{1, 1, 30, 64}));
  // This shape is empty while the keyword switch is off, as checked above, and gets its {1, 2}
  // when the switch is on.
  EXPECT_EQ(settings.tvm.keywordShape, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(settings.tvm.numFeaturesInput, 64u);
  EXPECT_EQ(settings.tvm.initializeFrameCount, 30u);
  EXPECT_EQ(settings.tvm.ringBufferVersion, 2);
  EXPECT_EQ(settings.tvm.inventorySizeMin, 2u);
  EXPECT_EQ(settings.tvm.inventorySizeMax, 3u);
  // None of the keys set above names a strategy; it moved from "low_memory" to "fast" as a result
  // of the other settings.
  EXPECT_EQ(settings.tvm.inventoryStrategy, "fast");
  // The key schema's range stops at version 2; the basic record's checks hold.
  EXPECT_ANY_THROW(Set("scorer.tvm.ring_buffer_version", "3"));
  // Unlike the version above, a batch size of zero is accepted when the key is set and refused
  // only when a record is read.
  Set("scorer.batch_size", "0");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { config_->getTvmScorerConfig(); }),
            "Batch size must be greater than zero. Was: 0");
}

TEST_F(FactoryTest, CompiledNetworkKindScoresFromTheSourcesPool) {
  // The record comes from the file "scorer.tvm.config_json_filepath" names,
  // its model paths relative to that file.
  boost::filesystem::create_directories(root_.path() + "/tvm");
  const TvmScorerConfig files = tvm_test::ModelConfig(root_, "/tvm/kw.json", 3, tvm_test::KeywordGraph(3));
  ASSERT_EQ(files.paramsPath, root_.path() + "/params.bin");
  // Seen from the "/tvm" folder, "kw.json" and "../params.bin" lead to the same files as the paths
  // in `files`. The pool source below compares them, which shows that the factory resolved them
  // against the JSON file's folder.
  const std::string json = root_.writeFile("/tvm/scorer.json",
      R"({"model_graph_filepath": "kw.json", "model_params_filepath": "../params.bin", "model_lib_filepath": ")" +
          files.libraryPath +
          R"(", "input_node_label": "data", "input_shape": [1, 4], "output_shape": [1, 4],
          "keyword_indices_output_shape": [1, 4], "num_features_input": 4, "num_dnn_outputs": 4,
          "initialize_frame_count": 1, "window_size_num_frames": 1, "ringbuffer_version": 3,
          "lstm_management": {"lstm_decoders_count": 1}})");
  // This copies the shared pointer and not the configuration, so the settings made through the
  // lambda also change the fixture's set.
  auto config = config_;
  const auto set = [&](std::string key, std::string value) {
    config->setParamFromText(key, value, false, root_.path());
  };
  set("scorer.tvm.config_json_filepath", "\"" + json + "\"");
  set("scorer.model_filetype", "\"tvm\"");
  set("scorer.score_upsampling.enable", "1");
  set("scorer.score_upsampling.default_skip_frame_count", "1");
  FeatureScorerProcessorFactory factory(config, nullptr, makeDefaultRecognitionContext(), primitives::FeatureTypeT());
  int pools = 0;
  // The factory asks this source for a pool while it creates the processor, and asks once. The
  // lambda holds the counter and `files` by reference, so both must outlive the factory's use of
  // it.
  factory.setTvmPoolSource([&pools, &files](const TvmScorerConfig& c) {
    ++pools;
    EXPECT_EQ(c.graphPath, files.graphPath);
    EXPECT_EQ(c.paramsPath, files.paramsPath);
    return loadTvmRtPool(c).pool;
  });
  auto processor = factory.createProcessor();
  EXPECT_EQ(pools, 1);
  EXPECT_EQ(processor->getName(), "TvmFeatureScorer");
  // Row r, column c holds r + 0.25c, so row 2, column 3 is 2.75. Quarters are exact in float, and
  // the casts in the exact comparison below lose nothing.
  kaldi::Matrix<double> rows(4, 4);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) rows(r, c) = r + 0.25 * c;
  // A window of one frame, scored on one frame in two.
  for (int32_t t = 0; t < 4; t += 2) {
    // With a skip count of 1, each scored frame is followed by one without scores: 0 and 2 are
    // scored, 1 and 3 are not.
    auto frame = Frame(t, rows, t);
    processor->receive(frame);
    auto skipped = Frame(t + 1, rows, t + 1);
    processor->receive(skipped);
    EXPECT_FALSE(skipped->hasScores(primitives::FeatureTypeT(), DECODING_SCORES));
    // The scores are read from the very frame that was sent in. With a window of one frame they
    // are there as soon as receive returns.
    const auto shelf = frame->scores(primitives::FeatureTypeT(), DECODING_SCORES, "");
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(shelf->getScore(c), static_cast<float>(rows(t, c)) * tvm_test::kWeights[c]);
  }
}

// Loads networks from the disk, counting the loads.
class CountingSource : public DnnRtSource {
 public:
  // Loading itself is left to the disk source. The count lets a test show that a processor loads
  // its network once, or that a fault came before loading began.
  boost::shared_ptr<inference::Network> load(const std::string& path) override {
    ++loads;
    return DnnRtDiskSource().load(path);
  }
  int loads = 0;
};

class DnnRtFactoryTest : public FactoryTest {
 protected:
  // The torch frame networks: a component file naming the scores output,
  // batches of `batch` frames.
  void Configure(const char* kind, const std::string& network, int batch) {
    SetText("scorer.model_filetype", kind);
    SetText("scorer.model_filepath", NetworkReferences() + "/" + network);
    // The file is written again at each call. "posteriors" has to be named because ff.onnx has two
    // outputs, and nothing else here would tell which of them gives the scores.
    SetText("scorer.network_component_filepath",
            root_.writeFile("/components.json", R"({"output_component": "posteriors"})"));
    Set("scorer.batch_size", std::to_string(batch));
  }
  std::string PriorsFile() const {
    const std::vector<float> row = RowOf(NetRef("ff_prior"), 0);
    // The reference row is copied into a kaldi vector because that type writes the format the
    // scorer reads.
    kaldi::Vector<float> counts(static_cast<int32_t>(row.size()));
    for (size_t i = 0; i < row.size(); ++i) counts(static_cast<int32_t>(i)) = row[i];
    std::ofstream out(root_.path() + "/priors.vec");
    // False asks for kaldi's text form. The stream closes when the method returns, so the file is
    // complete before a caller can use the path.
    counts.Write(out, false);
    return root_.path() + "/priors.vec";
  }
  // The first `frames` rows of the torch features through the processor.
  boost::shared_ptr<ScoreSink> Run(FeatureScorerProcessorFactory& factory, int32_t frames) {
    const auto processor = factory.createProcessor();
    auto sink = boost::make_shared<ScoreSink>();
    processor->addObserver(sink);
    const kaldi::Matrix<double> x = NetRef("ff_x");
    for (int32_t t = 0; t < frames; ++t) processor->receive(Frame(t, x, t));
    // No session end is sent, so the frames must be out already. Callers see to that by sending
    // exactly one full batch: 8 frames for a batch of 8, 5 for a batch of 5.
    EXPECT_EQ(static_cast<int32_t>(sink->frames.size()), frames);
    return sink;
  }
};

TEST_F(DnnRtFactoryTest, NetworkRuntimeKindScoresAsNumpyFromTheSource) {
  Configure("dnnrt", "ff.onnx", 8);
  SetText("scorer.pdfcounts_filepath", PriorsFile());
  Set("scorer.acoustic_scale", "0.7");
  auto factory = Factory(false);
  auto source = boost::make_shared<CountingSource>();
  // The source has to be set before createProcessor, which Run calls, as the network is loaded
  // through it there.
  factory.setDnnRtSource(source);
  const auto sink = Run(factory, 8);
  EXPECT_EQ(source->loads, 1);
  EXPECT_FALSE(factory.iVectorStream());
  ExpectScores(*sink, NetRef("ff_scores"), 1.0, 1e-4);
}

TEST_F(DnnRtFactoryTest, IVectorRouteFeedsTheVectorAsItsStream) {
  // ln of the network's posteriors, no priors, scale 1.
  kaldi::Matrix<double> want = NetRef("ffiv_post");
  want.ApplyLog();
  const auto iVector = boost::make_shared<const std::vector<float>>(RowOf(NetRef("ffiv_ivec"), 0));
  for (const char* kind : {"dnnrt-ivector", "dnnrt"}) {
    SCOPED_TRACE(kind);
    Configure(kind, "ffiv.onnx", 5);
    SetText("scorer.dnnrt_ivector.lfbe_stream_name", "feats");
    SetText("scorer.dnnrt_ivector.ivector_stream_name", "ivector");
    Set("scorer.dnnrt_ivector.use_online_stats", "1");
    auto factory = Factory(false);
    // The settings are read from the configuration in this call, so the two stream names must be
    // set before it; an empty name is refused when the record is read.
    factory.setDnnrtIVectorParams(
        iVector, boost::make_shared<const DnnRtIVectorScorerSettings>(config_->getDnnRtIVectorScorerConfig(-1)),
        boost::make_shared<const IVectorStats>());
    // Setting the parameters is what brings the plain "dnnrt" kind onto this route as well.
    EXPECT_TRUE(factory.useDnnrtIVector(config_->getScorerType(-1)));
    const auto sink = Run(factory, 5);
    // The stream is looked at after Run, which creates the processor. On the plain route the same
    // getter gives null, as the test before this one checks.
    ASSERT_TRUE(factory.iVectorStream());
    EXPECT_EQ(factory.iVectorStream()->name(), "ivector");
    ExpectScores(*sink, want, 1.0, 1e-4);
  }
}

TEST_F(DnnRtFactoryTest, TheComponentMappingNamesOutputsAndTheirClassCounts) {
  // No network component file: the mapping names the scores output and its
  // own class-count file, taken from the mapping's folder.
  SetText("scorer.model_filetype", "dnnrt");
  SetText("scorer.model_filepath", NetworkReferences() + "/ff.onnx");
  Set("scorer.batch_size", "8");
  Set("scorer.acoustic_scale", "0.7");
  // Called for the file it writes, not for the path it returns: the mapping below names
  // "priors.vec" relative to its own folder, which is the same root.
  PriorsFile();
  SetText("scorer.component_mapping_filepath",
          root_.writeFile("/mapping.json", R"({"object_type_name": "DNNModelComponentMapping", "object_type_version": 2,
              "input_map": [{"component_name": "feats"}],
              "output_map": [{"component_name": "posteriors", "pdfcounts_filepath": "priors.vec"}]})"));
  auto factory = Factory(false);
  ExpectScores(*Run(factory, 8), NetRef("ff_scores"), 1.0, 1e-4);

  // The i-vector route needs the one default input; two fail before any
  // network is loaded.
  SetText("scorer.model_filetype", "dnnrt-ivector");
  SetText("scorer.dnnrt_ivector.lfbe_stream_name", "feats");
  SetText("scorer.dnnrt_ivector.ivector_stream_name", "ivector");
  // This overwrites the first mapping with one that has two inputs. It names no outputs, but the
  // check on the input count fails first.
  SetText("scorer.component_mapping_filepath",
          root_.writeFile("/mapping.json", R"({"object_type_name": "DNNModelComponentMapping", "object_type_version": 2,
              "input_map": [{"component_name": "feats"}, {"component_name": "ref", "channel_type": "playback"}]})"));
  auto ivector = Factory(false);
  auto source = boost::make_shared<CountingSource>();
  ivector.setDnnRtSource(source);
  // The zeros are only there to make a vector that is not null; the assertion stops
  // createProcessor before a network could use them.
  ivector.setDnnrtIVectorParams(
      boost::make_shared<const std::vector<float>>(4, 0.0f),
      boost::make_shared<const DnnRtIVectorScorerSettings>(config_->getDnnRtIVectorScorerConfig(-1)), nullptr);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { ivector.createProcessor(); }),
                       "assertion \"componentMap.size() == 1\" failed"));
  EXPECT_EQ(source->loads, 0);
  // A mapping the model does not hold fails with its text.
  SetText("scorer.component_mapping_filepath", root_.path() + "/gone.json");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { config_->getDnnRtScorerConfig(-1); }),
                       "Config file defines the file path, but it does not exist in the model."));
}

TEST_F(DnnRtFactoryTest, IVectorSettingsAndTheirChecks) {
  const auto iVector = boost::make_shared<const std::vector<float>>(4, 0.0f);
  SetText("scorer.model_filetype", "gmm");
  // The three calls meet the checks in their order: the kind, then the vector, then the settings.
  // Each call puts right the fault of the one before and runs into the next.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).setDnnrtIVectorParams(iVector, {}, {}); }),
                       "assertion \"scorerType == ScorerTypeConfig::DNNRT_IVECTOR || scorerType == "
                       "ScorerTypeConfig::DNNRT\" failed"));
  SetText("scorer.model_filetype", "dnnrt");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).setDnnrtIVectorParams({}, {}, {}); }),
                       "assertion \"iVector\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).setDnnrtIVectorParams(iVector, {}, {}); }),
                       "assertion \"dnnrtIVectorScorerConfig\" failed"));
  // The stream names, then the backoff overrides: strings and numbers only.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { config_->getDnnRtIVectorScorerConfig(-1); }),
                       "LFBE feature stream name must not be empty."));
  // With the first name given, the same read gets as far as the second name, so the two messages
  // also show the order of the checks.
  SetText("scorer.dnnrt_ivector.lfbe_stream_name", "feats");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { config_->getDnnRtIVectorScorerConfig(-1); }),
                       "iVector stream name must not be empty."));
  SetText("scorer.dnnrt_ivector.ivector_stream_name", "ivector");
  SetText("scorer.dnnrt_ivector.backoff_scorer_overrides",
          root_.writeFile("/overrides.json", R"({"scorer.model_filetype": "gmm", "scorer.acoustic_scale": 0.25})"));
  Set("scorer.dnnrt_ivector.enrollment_stats_effective_frames", "300");
  const DnnRtIVectorScorerSettings settings = config_->getDnnRtIVectorScorerConfig(-1);
  // The overrides are kept as text, so the JSON number 0.25 comes back as "0.25". The map sorts
  // its keys, and the order in the file does not matter.
  EXPECT_EQ(settings.backoffScorerOverrides,
            (std::map<std::string, std::string>{{"scorer.acoustic_scale", "0.25"}, {"scorer.model_filetype", "gmm"}}));
  // No key in this test sets this value or the weight below, so both are defaults.
  EXPECT_TRUE(settings.normalizeEnrollmentInterpolationWeight);
  EXPECT_EQ(settings.enrollmentStatsInterpolationWeight, 0.5f);
  // A JSON true is neither a string nor a number. It is refused with an error rather than turned
  // into text, and one such entry fails the whole record.
  SetText("scorer.dnnrt_ivector.backoff_scorer_overrides",
          root_.writeFile("/overrides.json", R"({"scorer.model_filetype": "gmm", "scorer.max_approx": true})"));
  EXPECT_EQ(ThrownText<std::logic_error>([&] { config_->getDnnRtIVectorScorerConfig(-1); }),
            "Can't get string value for non-Number or non-String Json true");
}

TEST_F(DnnRtFactoryTest, NetworkRuntimeRecordFromTheKeys) {
  struct Case {
    const char* decoder;
    bool general;
  };
  for (const Case& c : {Case{"kaldi-key-phrase", false}, Case{"acoustic-event-detector", false},
                        Case{"kaldi-fast", true}, Case{"kaldi-lattice", true}}) {
    SetText("search.decoder_type", c.decoder);
    // The key phrase and event detectors do not count as general decoders, while the two kaldi
    // decoders do. The flag follows the decoder key alone, as nothing else changes in this loop.
    EXPECT_EQ(config_->getDnnRtScorerConfig(-1).isGeneralDecoder, c.general) << c.decoder;
  }
  Set("fe.audio_analysis.frame_shift_milli", "12.7");
  Set("scorer.softmax_output", "0");
  Set("scorer.session_end_frame_push_count", "3");
  Set("scorer.initialize.frame_count", "20");
  Set("scorer.batch_size", "4");
  const DnnRtScorerSettings settings = config_->getDnnRtScorerConfig(-1);
  // The fraction is cut off and not rounded: 12.7 gives 12, where rounding would give 13.
  EXPECT_EQ(settings.frameShiftMilli, 12);
  EXPECT_FALSE(settings.softmaxOutput);
  EXPECT_EQ(settings.sessionEndFramePushCount, 3u);
  EXPECT_EQ(settings.initializeFrameCount, 20u);
  EXPECT_EQ(settings.batchSize, 4u);
  Set("scorer.batch_size", "0");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { config_->getDnnRtScorerConfig(-1); }),
            "Batch size must be greater than zero. Was: 0");
}

// Frame index -> the "scores" shelf of the frames that carry one.
class NamedShelfSink : public ProcessorObserver<FramePtr> {
 public:
  // The map sorts by frame index, so walking through it gives the scored frames in time order,
  // ready to compare with a case's list.
  std::map<int64_t, std::vector<float>> scored;

 protected:
  // Asking a frame for a shelf it does not have throws std::logic_error, which is how frames
  // without scores are told apart. An exception of another family, such as std::runtime_error,
  // passes on and is not mistaken for a missing shelf.
  void process(FramePtr payload) override {
    boost::shared_ptr<ScoreShelfAbc> shelf;
    try {
      shelf = payload->scores(primitives::FeatureTypeT(), DECODING_SCORES, "scores");
    } catch (const std::logic_error&) {
      return;  // a frame without scores
    }
    // The values are copied out, so they do not depend on how long the frame and its shelf live.
    scored[payload->frameIndex()] = std::vector<float>(shelf->data(), shelf->data() + shelf->numScores());
  }
};

kaldi::Matrix<double> TensilRtRef(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(TensilRtReferences() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  // InitKaldiInputStream reads past the binary marker and tells which form follows, so it must run
  // before Read. If the file did not open, the && stops before the marker is looked for.
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return m;
}

class TensilRtFactoryTest : public FactoryTest {
 protected:
  // A network configuration file beside the configuration, over the torch
  // keyword network (a window of 5 frames of 8 features).
  void Configure(const std::string& json) {
    const std::string path = root_.path() + "/kws.json";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before a factory reads it.
    std::ofstream(path) << json;
    SetText("scorer.model_filetype", "tensilrt-base");
    SetText("scorer.tensilrt_config_json_filepath", path);
    // These two values have to fit the network: a window of five frames with eight features in
    // each.
    Set("scorer.initialize.frame_count", "5");
    Set("fe.feat.dimensions", "8");
  }
  std::string KwsJson() const {
    // The format has to be given for this model, since a configuration without one falls back to
    // "TENSIL", as the reader test below shows.
    return "{\"model_filepath\": \"" + TensilRtReferences() + "/kws.onnx\", \"file_format\": \"ONNX\"}";
  }
};

TEST_F(TensilRtFactoryTest, ScoresTheConfiguredFramesAsTorch) {
  struct Case {
    const char* upsampling;
    const char* skip;
    const char* publish;
    std::vector<int64_t> scored;  // window step = frame - 4
  };
  const kaldi::Matrix<double> x = TensilRtRef("trx");
  const kaldi::Matrix<double> want = TensilRtRef("kws_scores");
  // The skip count counts only with up-sampling on.
  for (const Case& c : {Case{"0", "1", "0", {4, 5, 6}}, Case{"1", "1", "0", {4, 6}}, Case{"1", "1", "5", {6}},
                        Case{"0", "1", "6", {6}}}) {
    // The first window of five frames is full at frame 4. With a skip count of 1, frame 5 is
    // passed over and 6 is next. A publish count of n holds back the frames with an index below n,
    // so 5 removes frame 4 and 6 removes frames 4 and 5.
    SCOPED_TRACE(std::string(c.upsampling) + " " + c.skip + " " + c.publish);
    Configure(KwsJson());
    Set("scorer.score_upsampling.enable", c.upsampling);
    Set("scorer.score_upsampling.default_skip_frame_count", c.skip);
    Set("scorer.initialize.publish_frame_count", c.publish);
    const auto processor = Factory(false).createProcessor();
    ASSERT_TRUE(processor);
    auto sink = boost::make_shared<NamedShelfSink>();
    processor->addObserver(sink);
    for (int32_t t = 0; t < x.NumRows(); ++t) processor->receive(Frame(t, x, t));
    std::vector<int64_t> frames;
    for (const auto& entry : sink->scored) frames.push_back(entry.first);
    // This stops the test on a wrong list of frames, because the row numbers computed below make
    // sense only for frames from 4 on.
    ASSERT_EQ(frames, c.scored);
    for (const auto& entry : sink->scored) {
      // Row 0 of the reference belongs to the window that ends at frame 4, so frame 6 is compared
      // with row 2.
      const int32_t step = static_cast<int32_t>(entry.first - 4);
      ASSERT_EQ(static_cast<int32_t>(entry.second.size()), want.NumCols());
      for (int32_t i = 0; i < want.NumCols(); ++i) EXPECT_NEAR(entry.second[i], want(step, i), 1e-5);
    }
  }
}

TEST_F(TensilRtFactoryTest, ConfigurationFaults) {
  struct Case {
    std::string json;
    const char* threshold;
    const char* error;
  };
  const std::string model = "\"model_filepath\": \"" + TensilRtReferences() + "/kws.onnx\"";
  const Case cases[] = {
      {KwsJson(), "100", "Fallback upsampling not implemented for TensilRT scorer."},
      {"{\"file_format\": \"ONNX\"}", "4294967295", "\"model_filepath\": missing"},
      {"{" + model + ", \"file_format\": \"PLAIN\"}", "4294967295", "unknown format PLAIN"},
      {"{" + model + ", \"recurrent_components_input\": \"h_in\"}", "4294967295",
       "must match recurrent_components_input"},
      {"{" + model + ", \"recurrent_components_input\": [\"a\"], \"recurrent_components_output\": []}", "4294967295",
       "must match recurrent_components_input"},
      {"{" + model + ", \"lstm_components\": [1]}", "4294967295", "expected an array of objects"},
      {"[1, 2]", "4294967295", "expected a JSON object"},
      {std::string(100000, '['), "4294967295", "JSON nesting too deep"},
  };
  // The first case has good JSON and fails on its threshold of 100. The others use 4294967295,
  // which passes, so that the fault in the JSON is what shows. The last one opens 100000 arrays
  // and must end in an error text rather than exhaust the stack.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Configure(c.json);
    Set("scorer.score_upsampling.fallback_backlog_threshold_msec", c.threshold);
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }), c.error));
  }
  // This replaces the path that Configure set in the last round of the loop; with no file named at
  // all, an assertion on the path itself fails.
  SetText("scorer.tensilrt_config_json_filepath", "");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }),
                       "assertion \"!scorerConfigFilepath.empty()\" failed"));
}

TEST(NetworkConfigReaderTest, ReadsTheListsAndResolvesTheModelPath) {
  const auto config = inference::parseNetworkConfig(
      R"({"model_filepath": "nets/crnn.onnx", "input_component": "feats", "output_component": "post",
          "recurrent_components_input": ["h_in"], "recurrent_components_output": "h_out",
          "recurrent_state_initialization": false,
          "lstm_components": [{"input_component": "h_in", "output_component": "h_out"}]})",
      "/models/kws");
  // A relative model path is joined to the folder given as the second argument, while the absolute
  // path further down is kept as it is.
  EXPECT_EQ(config->modelFilepath, "/models/kws/nets/crnn.onnx");
  // The text gives no format, so this is the default.
  EXPECT_EQ(config->fileFormat, "TENSIL");
  EXPECT_EQ(config->inputComponent, "feats");
  EXPECT_EQ(config->scoreOutputComponent, "post");
  // The inputs are written as a JSON array and the outputs as a single string; both forms end up
  // as lists.
  EXPECT_EQ(config->recurrentInputs, std::vector<std::string>{"h_in"});
  EXPECT_EQ(config->recurrentOutputs, std::vector<std::string>{"h_out"});
  // True because the text names recurrent components. The shorter configuration below names none
  // and gives false.
  EXPECT_TRUE(config->listsRecurrentComponents);
  EXPECT_FALSE(config->initialiseRecurrentStates);
  ASSERT_EQ(config->lstmComponents.size(), 1u);
  EXPECT_EQ(config->lstmComponents[0], std::make_pair(std::string("h_in"), std::string("h_out")));
  const auto plain = inference::parseNetworkConfig(R"({"model_filepath": "/abs/kws.onnx"})", "/models");
  EXPECT_EQ(plain->modelFilepath, "/abs/kws.onnx");
  EXPECT_FALSE(plain->listsRecurrentComponents);
}

TEST_F(FactoryTest, ToolkitMlpScoresAsNumpy) {
  // Read once for both spellings of the kind. The header call has to come before Read, as it takes
  // the binary marker off the stream and sets the flag that Read needs.
  const kaldi::Matrix<double> frames = [] {
    kaldi::Matrix<double> m;
    std::ifstream in(MlpReferences() + "/mlp_frames.mat", std::ios::binary);
    bool binary = false;
    kaldi::InitKaldiInputStream(in, &binary);
    m.Read(in, binary);
    return m;
  }();
  for (const char* kind : {"kaldi-mlp", "mlp"}) {
    SCOPED_TRACE(kind);
    SetText("scorer.model_filetype", kind);
    SetText("scorer.model_filepath", MlpReferences() + "/mlp.nnet");
    SetText("scorer.pdfcounts_filepath", MlpReferences() + "/counts.vec");
    SetText("scorer.globalMeanVar_filepath", MlpReferences() + "/meanvar.mat");
    Set("scorer.acoustic_scale", "0.5");
    Set("scorer.batch_size", "3");
    const auto processor = Factory(false).createProcessor();
    auto sink = boost::make_shared<ScoreSink>();
    processor->addObserver(sink);
    for (int32_t t = 0; t < frames.NumRows(); ++t) processor->receive(Frame(t, frames, t));
    // With a batch size of 3, frames may still be waiting after the last receive, so the count is
    // checked only after the session end.
    processor->receiveSessionEnd();
    ASSERT_EQ(static_cast<int>(sink->frames.size()), frames.NumRows());
    kaldi::Matrix<double> want;
    std::ifstream in(MlpReferences() + "/mlp_scores.mat", std::ios::binary);
    bool binary = false;
    kaldi::InitKaldiInputStream(in, &binary);
    want.Read(in, binary);
    // The reference is compared at scale 0.5, the acoustic scale set for this kind above.
    ExpectScores(*sink, want, 0.5, 1e-4);
  }
}

TEST_F(FactoryTest, ToolkitMlpSetUpErrors) {
  SetText("scorer.model_filetype", "kaldi-mlp");
  SetText("scorer.model_filepath", MlpReferences() + "/mlp.nnet");
  struct Case {
    const char* counts;
    const char* stats;
    const char* error;
  };
  // Each case spoils one of the two files and leaves the other good: no counts, counts that add up
  // to zero, no statistics, and statistics of the wrong width.
  for (const Case& c : {Case{"", "meanvar.mat", "assertion \"priorsFilename != \"\"\" failed"},
                        Case{"zero_counts.vec", "meanvar.mat", "assertion \"sum != 0\" failed"},
                        Case{"counts.vec", "", "assertion \"globalMeanVarNormFile != \"\"\" failed"},
                        Case{"counts.vec", "meanvar_wide.mat", "assertion \"totSpliceContext > 0\" failed"}}) {
    // An empty name in a case sets the key to empty text. Joining it to the folder would give the
    // folder's path instead, and the assertion on an empty name would not be reached.
    SetText("scorer.pdfcounts_filepath", *c.counts ? MlpReferences() + "/" + c.counts : std::string());
    SetText("scorer.globalMeanVar_filepath", *c.stats ? MlpReferences() + "/" + c.stats : std::string());
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }), c.error))
        << c.error;
  }
  // The good statistics are put back, and the counts file is still the good one from the last
  // case, so only the model is wrong: a mixture model where a network is expected.
  SetText("scorer.globalMeanVar_filepath", MlpReferences() + "/meanvar.mat");
  SetText("scorer.model_filepath", RefFile("flat.gmm"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }), "Unknown marker"));
}

TEST_F(FactoryTest, DumpsOnlyForTheDefaultFeatureTypeAndWhenSwitchedOn) {
  SetText("scorer.model_filetype", "hgmm");
  SetText("scorer.model_filepath", RefFile("hier.gmm"));
  const std::string features = root_.path() + "/features";
  const std::string outputs = root_.path() + "/outputs";
  SetText("recognizer.scorer_features_save_directory", features);
  SetText("recognizer.scorer_output_save_directory", outputs);
  Set("recognizer.dump_scorer_output", "1");
  {
    // The block ends the factory's life, and that of the dumps it alone holds, before the folders
    // are looked at and removed.
    auto factory = Factory(false);
    factory.createProcessor();
    EXPECT_FALSE(factory.featureDump());  // its switch is off
    ASSERT_TRUE(factory.outputDump());
    EXPECT_TRUE(factory.outputDump()->enabled());
  }
  EXPECT_FALSE(boost::filesystem::exists(features));
  // The output folder is there although no frame was received: switching the dump on and creating
  // the processor is enough to make it.
  EXPECT_TRUE(boost::filesystem::is_directory(outputs));
  // With the folder gone, the last check can tell whether the second factory makes it again.
  boost::filesystem::remove_all(outputs);
  Set("recognizer.dump_scorer_features", "1");
  // Both switches are on by now and the folders are still named, so the feature type is the only
  // thing that keeps the dumps off.
  auto other = Factory(false, primitives::FeatureTypeT(primitives::FeatureKind::SPEAKER_ID));
  other.createProcessor();
  EXPECT_FALSE(other.featureDump());
  EXPECT_FALSE(other.outputDump());
  EXPECT_FALSE(boost::filesystem::exists(outputs));
}

TEST_F(FactoryTest, ScorerRecordsFromTheKeys) {
  SetText("scorer.model_filetype", "gmm-map");
  SetText("scorer.model_filepath", "flat.gmm");
  Set("scorer.batch_size", "5");
  Set("scorer.acoustic_scale", "0.25");
  Set("scorer.max_approx", "1");
  Set("scorer.shortlist_size", "7");
  Set("scorer.quantization_scale", "8");
  const BasicScorerConfig basic = config_->getBasicScorerConfig(-1);
  EXPECT_EQ(basic.modelFilePath, root_.path() + "/flat.gmm");
  // This comes from the "-map" ending of the kind's name; no other key set here asks for it.
  EXPECT_TRUE(basic.isMap);
  EXPECT_EQ(basic.batchSize, 5u);
  // The largest batch size follows the configured one: both are 5.
  EXPECT_EQ(basic.maxBatchSize, 5u);
  EXPECT_EQ(basic.acousticScale, 0.25f);
  EXPECT_TRUE(basic.maxApprox);
  EXPECT_EQ(basic.runtimeName, "TENSIL");
  EXPECT_EQ(config_->getHierarchicalGmmScorerConfig().shortlistSize, 7u);
  EXPECT_EQ(config_->getQuantizedGmmScorerConfig().quantizationScale, 8.0f);
  const KaldiGmmScorerConfig kaldi = config_->getKaldiGmmScorerConfig();
  // The toolkit record does not follow the keys here: it keeps a batch size of 1 and a largest one
  // of 12 although the key says 5, and its two flags stay false although they are true in the
  // basic record.
  EXPECT_EQ(kaldi.batchSize, 1u);
  EXPECT_EQ(kaldi.maxBatchSize, 12u);
  EXPECT_FALSE(kaldi.isMap);
  EXPECT_FALSE(kaldi.maxApprox);
  // A zero batch size fails every record but the toolkit one.
  Set("scorer.batch_size", "0");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { config_->getRavixGmmScorerConfig(); }),
            "Batch size must be greater than zero. Was: 0");
  EXPECT_EQ(config_->getKaldiGmmScorerConfig().batchSize, 1u);
  // "gmm-map" is one more spelling of the same type. The type alone does not show the difference,
  // so code that needs it has to read isMap.
  EXPECT_EQ(config_->getScorerType(-1).getType(), ScorerTypeConfig::RAVIX_GMM);
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
