// The scorer processor factory: each mixture kind and spelling from a
// configuration set to a processor whose scores match numpy's, the window
// lengths, the missing-provider and unknown-kind errors, the scorer dumps
// and the configuration records' checks.
#include "ravix/scorer/feature_scorer_processor_factory.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/config/config_set.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { config_->registerSchema(); }
  void Set(std::string key, std::string value) { config_->setParamFromText(key, value, false, root_.path()); }
  // Texts and paths are written in double quotes.
  void SetText(const std::string& key, const std::string& value) { Set(key, "\"" + value + "\""); }

  // A loaded provider for the configured kind, as a pipeline builder makes it.
  std::shared_ptr<AdaptationAcousticModelProvider> Provider() {
    auto provider = std::make_shared<AdaptationAcousticModelProvider>(*config_);
    provider->load();
    return provider;
  }

  FeatureScorerProcessorFactory Factory(bool withProvider = true,
                                        primitives::FeatureTypeT type = primitives::FeatureTypeT()) {
    return FeatureScorerProcessorFactory(config_, withProvider ? Provider() : nullptr, makeDefaultRecognitionContext(),
                                         type);
  }

  port::testing::TempRoot root_{"scorerfactory"};
  std::shared_ptr<ConfigSet> config_ = std::make_shared<ConfigSet>(root_.path());
};

TEST_F(FactoryTest, EachMixtureKindScoresAsNumpy) {
  struct Case {
    const char* kind;
    const char* model;
    const char* reference;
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
    auto factory = Factory();
    const auto processor = factory.createProcessor();
    ASSERT_TRUE(processor);
    auto sink = boost::make_shared<ScoreSink>();
    processor->addObserver(sink);
    for (int32_t t = 0; t < rows; ++t) processor->receive(Frame(t, features, t));
    EXPECT_EQ(static_cast<int>(sink->frames.size()), c.publishedBeforeTheEnd);
    processor->receiveSessionEnd();
    ASSERT_EQ(static_cast<int>(sink->frames.size()), rows);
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
  auto provider = Provider();
  SetText("scorer.model_filetype", "kgmm");
  FeatureScorerProcessorFactory mismatched(config_, provider, makeDefaultRecognitionContext(), {});
  EXPECT_TRUE(
      Contains(ThrownText<std::runtime_error>([&] { mismatched.createProcessor(); }), "assertion \"model_\" failed"));
}

TEST_F(FactoryTest, OtherKindsAndUnknownValues) {
  SetText("scorer.model_filetype", "dnnrt-ivector");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }),
                       "assertion \"mDnnrtIVectorScorerConfig\" failed"));
  SetText("scorer.model_filetype", "dnnrt");
  EXPECT_FALSE(Factory(false).useDnnrtIVector(config_->getScorerType(-1)));
  for (const char* kind : {"dnnrt", "tvm-cnn", "tensilrt-base"}) {
    SetText("scorer.model_filetype", kind);
    EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { Factory(false).createProcessor(); }),
                         "No processor builder for scorer type"))
        << kind;
  }
  SetText("scorer.model_filetype", "gmmx");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { Factory(false).createProcessor(); }), "unknown type: gmmx");
}

TEST_F(FactoryTest, ToolkitMlpScoresAsNumpy) {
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
    processor->receiveSessionEnd();
    ASSERT_EQ(static_cast<int>(sink->frames.size()), frames.NumRows());
    kaldi::Matrix<double> want;
    std::ifstream in(MlpReferences() + "/mlp_scores.mat", std::ios::binary);
    bool binary = false;
    kaldi::InitKaldiInputStream(in, &binary);
    want.Read(in, binary);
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
  for (const Case& c : {Case{"", "meanvar.mat", "assertion \"priorsFilename != \"\"\" failed"},
                        Case{"zero_counts.vec", "meanvar.mat", "assertion \"sum != 0\" failed"},
                        Case{"counts.vec", "", "assertion \"globalMeanVarNormFile != \"\"\" failed"},
                        Case{"counts.vec", "meanvar_wide.mat", "assertion \"totSpliceContext > 0\" failed"}}) {
    SetText("scorer.pdfcounts_filepath", *c.counts ? MlpReferences() + "/" + c.counts : std::string());
    SetText("scorer.globalMeanVar_filepath", *c.stats ? MlpReferences() + "/" + c.stats : std::string());
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Factory(false).createProcessor(); }), c.error))
        << c.error;
  }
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
    auto factory = Factory(false);
    factory.createProcessor();
    EXPECT_FALSE(factory.featureDump());  // its switch is off
    ASSERT_TRUE(factory.outputDump());
    EXPECT_TRUE(factory.outputDump()->enabled());
  }
  EXPECT_FALSE(boost::filesystem::exists(features));
  EXPECT_TRUE(boost::filesystem::is_directory(outputs));
  boost::filesystem::remove_all(outputs);
  Set("recognizer.dump_scorer_features", "1");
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
  EXPECT_TRUE(basic.isMap);
  EXPECT_EQ(basic.batchSize, 5u);
  EXPECT_EQ(basic.maxBatchSize, 5u);
  EXPECT_EQ(basic.acousticScale, 0.25f);
  EXPECT_TRUE(basic.maxApprox);
  EXPECT_EQ(basic.runtimeName, "TENSIL");
  EXPECT_EQ(config_->getHierarchicalGmmScorerConfig().shortlistSize, 7u);
  EXPECT_EQ(config_->getQuantizedGmmScorerConfig().quantizationScale, 8.0f);
  const KaldiGmmScorerConfig kaldi = config_->getKaldiGmmScorerConfig();
  EXPECT_EQ(kaldi.batchSize, 1u);
  EXPECT_EQ(kaldi.maxBatchSize, 12u);
  EXPECT_FALSE(kaldi.isMap);
  EXPECT_FALSE(kaldi.maxApprox);
  // A zero batch size fails every record but the toolkit one.
  Set("scorer.batch_size", "0");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { config_->getRavixGmmScorerConfig(); }),
            "Batch size must be greater than zero. Was: 0");
  EXPECT_EQ(config_->getKaldiGmmScorerConfig().batchSize, 1u);
  EXPECT_EQ(config_->getScorerType(-1).getType(), ScorerTypeConfig::RAVIX_GMM);
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
