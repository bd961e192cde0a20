// The acoustic-model provider: the model of each kind, read or mapped,
// and nothing for the kinds that load their own or none.
#include <gtest/gtest.h>

#include "ravix/scorer/acoustic_model_provider.h"
#include "ravix/testing/recording_logger.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Builds a provider without loading anything, so each test calls load() itself and can check how
// it fails.
AdaptationAcousticModelProvider Provider(const std::string& kind, const std::string& file) {
  AcousticModelSettings settings;
  settings.kind = ScorerTypeConfig::parse(kind);
  settings.modelPath = RefFile(file);
  settings.quantizationScale = 16.0f;
  return AdaptationAcousticModelProvider(settings);
}

TEST(AcousticModelProviderTest, LoadsTheModelOfEachKind) {
  for (const char* kind : {"gmm", "gmm-map"}) {
    auto provider = Provider(kind, "flat.gmm");
    provider.load();
    ASSERT_TRUE(provider.flatAcousticModel());
    // The cast yields the address of the interface part of the model, which may differ from the
    // model's own. Equality shows that both getters give the same object.
    EXPECT_EQ(provider.adaptationModel().get(),
              static_cast<AdaptationAcousticModelsInterface*>(provider.flatAcousticModel().get()));
    EXPECT_EQ(provider.adaptationModel()->numComponents(3), 5);
    EXPECT_FALSE(provider.kaldiAcousticModel());
    EXPECT_FALSE(provider.quantizedAcousticModel());
  }
  for (const char* kind : {"qgmm", "quantized-gmm-map"}) {
    auto provider = Provider(kind, "flat.gmm");
    provider.load();
    ASSERT_TRUE(provider.quantizedAcousticModel());
    // The scale is the 16 set in Provider, so the setting reaches the quantizer.
    EXPECT_EQ(provider.quantizedAcousticModel()->quantizer()->scale(), 16.0f);
    EXPECT_EQ(provider.adaptationModel()->numComponents(4), 4);
  }
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  auto kaldi = Provider("kaldi-gmm", "kaldi.txt");
  kaldi.load();
  // The logger is unregistered before the assertions, since a failed ASSERT leaves the test at
  // once and would keep it registered for later tests.
  util::registerLogger(nullptr, "");
  ASSERT_TRUE(kaldi.kaldiAcousticModel());
  EXPECT_EQ(kaldi.kaldiAcousticModel()->NumPdfs(), 12);
  EXPECT_EQ(kaldi.adaptationModel()->numComponents(1), 3);
  EXPECT_TRUE(logger->has("Read Kaldi GMM " + RefFile("kaldi.txt") + "..."));
}

TEST(AcousticModelProviderTest, OtherKindsLoadNothingAndBadFilesFail) {
  // The path names a readable model, so the empty getters are due to the kind and not to a missing
  // file.
  for (const char* kind : {"hgmm", "dnnrt", "tvm", "tensilrt-base"}) {
    auto provider = Provider(kind, "flat.gmm");
    provider.load();
    EXPECT_FALSE(provider.adaptationModel()) << kind;
    EXPECT_FALSE(provider.flatAcousticModel());
    EXPECT_FALSE(provider.quantizedAcousticModel());
    EXPECT_FALSE(provider.kaldiAcousticModel());
  }
  // This file exists but holds another model type, so the failure comes from its header and not
  // from opening it.
  auto wrong = Provider("qgmm", "hier.gmm");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { wrong.load(); }),
            "wrong magic word, expected \"flat-diag-gmm-model\", got \"hierarchical-diag-gmm-scoring-model\"");
  auto missing = Provider("kaldi-gmm", "no-such-file");
  EXPECT_THROW(missing.load(), std::runtime_error);
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
