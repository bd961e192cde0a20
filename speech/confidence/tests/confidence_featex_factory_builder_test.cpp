// Building a confidence task's aggregate factory from its "featex" list:
// order, shared keys and the configuration errors.
#include <gtest/gtest.h>

#include <cmath>

#include "featex_test_events.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using namespace featex_test;

// The token data is null unless a test passes some, and the error cases that expect the mDataStore
// assertion depend on that.
boost::shared_ptr<ConfidenceFeatexFactory> build(const std::string& featex,
                                                 std::shared_ptr<const TokenStaticData> data = nullptr) {
  ConfidenceFeatexFactoryBuilder builder(makeDefaultRecognitionContext(), std::move(data));
  return builder.build(Json::parse("{\"featex\": " + featex + ", \"estimator\": {}}"));
}

// Building and creating both run inside the checked call, because some configurations are refused
// only when an extractor is made: repeated names, for instance, are found in create().
template <typename E>
std::string buildError(const std::string& featex) {
  return test_support::ThrownText<E>([&] { build(featex)->create(); });
}

TEST(ConfidenceFeatexFactoryBuilder, EntriesFormTheVectorInOrder) {
  ArcSpec spec;
  auto extractor = build(R"([{"name": "TokenFrameCount"}, {"name": "TokenPosterior"},
      {"name": "TokenSubwordCount", "config": {"transform": "Log1P"}}])")
                       ->create();
  // One arc with the default ArcSpec feeds the three extractors. They yield 12 frames, posterior
  // 0.8 and log1p(2), about 1.0986, for two subwords, in the order of the list.
  arc(spec)->accept(*extractor);
  std::vector<double> features;
  extractor->extractFeatures(features);
  EXPECT_EQ(features, (std::vector<double>{12, 0.8, std::log1p(2)}));
}

TEST(ConfidenceFeatexFactoryBuilder, SharedKeysAndDuplicates) {
  // Entropies 2 and 8 tell the statistics apart: the geometric mean is sqrt(16) = 4, the
  // arithmetic mean 5, and an empty config selects the latter.
  const Events frames{entropy(0, 2), entropy(0, 8)};
  EXPECT_DOUBLE_EQ(run(R"({"name": "FrameEntropy", "config": {"stat_type": "geometric_mean"}})", frames).at(0), 4);
  EXPECT_DOUBLE_EQ(run(R"({"name": "FrameEntropy", "config": {}})", frames).at(0), 5);  // MEAN
  EXPECT_EQ(buildError<std::runtime_error>(R"([{"name": "TokenPosterior"}, {"name": "TokenPosterior"}])"),
            "Attempted to add component feature extractor TokenPosterior which is already in the aggregate "
            "FeatexAggregate");
  // The same extractor may appear twice when its settings give it a different name, as the subunit
  // index does here.
  EXPECT_EQ(build(R"([{"name": "TokenLinksAdded"}, {"name": "TokenLinksAdded", "config": {"subunit_index": 1}}])")
                ->create()
                ->dimension(),
            2);
}

TEST(ConfidenceFeatexFactoryBuilder, RefusesBadConfigurations) {
  struct Bad {
    std::string featex;
    std::string message;
  };
  // The messages are prefixes, so locations may follow. "median" comes back as MEDIAN, so
  // statistic names are upper-cased before lookup, whereas "tokenposterior" is refused because
  // extractor names are case-sensitive. 3000000000 does not fit a 32-bit signed dimension, whose
  // limit is 2147483647.
  for (const Bad& b : std::vector<Bad>{
           {"[]", "Confidence config file did not declare any token feature extractors"},
           {R"([{"name": "tokenposterior"}])", "Unknown feature extractor type tokenposterior"},
           {R"([{"name": "FrameEntropy", "config": {"stat_type": "median"}}])", "Unknown statistics type MEDIAN"},
           {R"([{"name": "PreTokenPosterior", "config": {"ngram": 1}}])", "assertion \"mNGram > 1\" failed at "
                                                                          "confidence/pre_token_posterior_featex:"},
           {R"([{"name": "TokenWordErrorRate", "config": {"backoff_value": 1}}])",
            "assertion \"mDataStore\" failed at confidence/featex_factory:"},
           {R"([{"name": "FrameAcousticEmbedding", "config": {"dimension": 3000000000}}])",
            "Confidence feature dimension 3000000000 is too large"},
           {R"([{"name": "TokenFramesPerPhone", "config": {"backoff_nphones": 1}}])",
            "assertion \"mDataStore\" failed at confidence/featex_factory:"},
       }) {
    EXPECT_TRUE(test_support::StartsWith(buildError<std::runtime_error>(b.featex), b.message)) << b.featex;
  }
  // A bad transform throws std::domain_error, unlike the cases above, so it is checked apart from
  // the table.
  EXPECT_EQ(buildError<std::domain_error>(R"([{"name": "TokenId", "config": {"transform": "Log"}}])"),
            "Unknown confidence feature transform type Log");
  // A required "config" that is missing fails in the JSON accessor.
  EXPECT_TRUE(test_support::Contains(buildError<std::logic_error>(R"([{"name": "TokenLetters"},
      {"name": "TokenPosteriorPolynomialTransform"}])"), "'config'"));
  // Made directly, because the build helper always parses some text and cannot pass a null
  // configuration.
  ConfidenceFeatexFactoryBuilder builder(makeDefaultRecognitionContext(), nullptr);
  EXPECT_TRUE(test_support::StartsWith(test_support::ThrownText<std::runtime_error>([&] { builder.build(nullptr); }),
                                       "assertion \"jsonConfig\" failed at results/confidence_featex_factory_builder"));
}

TEST(ConfidenceFeatexFactoryBuilder, PreTokenPosteriorDefaultsToOrderTwo) {
  const auto extractor = build(R"([{"name": "PreTokenPosterior"}])")->create();
  EXPECT_EQ(extractor->dimension(), 1);
  // The cast is unchecked and relies on the builder returning an aggregate even for a single
  // entry. The component's name carries its order, so entries of different orders do not clash.
  EXPECT_EQ(static_cast<ConfidenceFeatexAggregate&>(*extractor).getComponents().at(0)->name(), "PreTokenPosterior_2");
}

}  // namespace
}  // namespace ravix
