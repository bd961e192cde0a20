// The network-runtime kinds' builders over the torch-made frame network:
// scores beside numpy through the batch scorer processor, the inputs and
// outputs named from the network, raw outputs by posterior type, and the
// missing source.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/scorer/dnnrt_scorer_builders.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Loads the network once per path asked, keeping what it loaded.
class CountingSource : public DnnRtSource {
 public:
  boost::shared_ptr<inference::Network> load(const std::string& path) override {
    ++loads;
    return inference::loadNetwork(path);
  }
  int loads = 0;
};

DnnRtScorerConfig FrameNetworkConfig() {
  DnnRtScorerConfig config;
  config.modelFilePath = NetworkReferences() + "/ff.onnx";
  config.acousticScale = 0.7f;
  config.batchSize = 8;
  config.maxBatchSize = 8;
  return config;
}

boost::shared_ptr<const std::vector<std::vector<float>>> Priors() {
  return boost::make_shared<const std::vector<std::vector<float>>>(1, RowOf(NetRef("ff_prior"), 0));
}

TEST(DnnRtBuilderTest, ScoresTheBatchAsNumpyWithTheNetworksOwnNames) {
  // Neither outputs nor inputs named: "posteriors" is not the single
  // output of this two-output network, so the outputs are named here.
  DnnRtScorerConfig config = FrameNetworkConfig();
  config.outputNames = {"posteriors"};
  auto source = boost::make_shared<CountingSource>();
  auto processor = DnnRtFeatureScorerProcessorBuilder(config, makeDefaultRecognitionContext(), Priors(), source, {},
                                                      primitives::FeatureTypeT(), true, nullptr, nullptr)
                       .build();
  EXPECT_EQ(source->loads, 1);
  auto sink = boost::make_shared<ScoreSink>();
  processor->addObserver(sink);
  const kaldi::Matrix<double> x = NetRef("ff_x");
  for (int32_t t = 0; t < 8; ++t) processor->receive(Frame(t, x, t));
  ASSERT_EQ(sink->frames.size(), 8u);
  ExpectScores(*sink, NetRef("ff_scores"), 1.0, 1e-4);
}

TEST(DnnRtBuilderTest, PosteriorTypesPickTheDecodingOutputAndTheRawOnes) {
  // Types [0, 2, 0]: the last decoding output scores, the embedding one
  // passes through as the network gave it.
  DnnRtScorerConfig config = FrameNetworkConfig();
  config.outputNames = {"logposteriors", "posteriors", "posteriors"};
  config.posteriorTypes = {DECODING_SCORES, ATTENTION_EMBEDDING, DECODING_SCORES};
  config.softmaxOutput = true;
  const auto scorer = boost::dynamic_pointer_cast<BatchScorer>(
      DnnRtFeatureScorerBuilder(config, {boost::make_shared<BatchFeatureWindow>(8)}, {},
                                boost::make_shared<const std::vector<std::vector<float>>>(3, std::vector<float>()),
                                boost::make_shared<CountingSource>(), primitives::FeatureTypeT(), true, nullptr,
                                nullptr)
          .build());
  ASSERT_TRUE(scorer);
  EXPECT_EQ(scorer->numScores(), 12);
  EXPECT_EQ(scorer->decodingScoresIndex(), 2);
  EXPECT_EQ(scorer->settings().useRawScoresForOutput, (std::vector<bool>{false, true, false}));
}

TEST(DnnRtBuilderTest, WithoutASourceNothingIsBuilt) {
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] {
                         DnnRtFeatureScorerProcessorBuilder(FrameNetworkConfig(), makeDefaultRecognitionContext(),
                                                            Priors(), nullptr, {}, primitives::FeatureTypeT(), true,
                                                            nullptr, nullptr)
                             .build();
                       }),
                       "assertion \"mDnnRtSource\" failed"));
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
