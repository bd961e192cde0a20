// Building the annotator from a confidence configuration file: the tasks'
// estimators, the feature mode, the directedness bins and their rules, the
// default annotator of a file without the two tasks, and the errors.
#include "ravix/results/confidence_annotator_builder.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Payload = LargeVocabResultPayloadPtr;

using Collector = test_support::PublishedRecorder<Payload>;

// Parsing the JSON text happens inside the lambda along with the binning parser, so the message of
// a std::runtime_error from that parser comes back as a string the table below can compare.
std::string binningError(const std::string& config) {
  return test_support::ThrownText<std::runtime_error>([&] { parseDirectednessBinning(Json::parse(config)); });
}

TEST(DirectednessBinningTest, BinsAreReadByTheirRules) {
  const DirectednessBinning even = parseDirectednessBinning(Json::parse(R"({"number_of_bins": 4, "bin_array": [
      {"lower_threshold": 0, "upper_threshold": 0.25}, {"lower_threshold": 0.25, "upper_threshold": 0.5},
      {"lower_threshold": 0.5, "upper_threshold": 0.75}, {"lower_threshold": 0.75, "upper_threshold": 1}]})"));
  EXPECT_EQ(even.totalBins, 4);
  // The loop below indexes four bins, so a wrong size has to stop the test here.
  ASSERT_EQ(even.bins.size(), 4u);
  // Without bin_values_supplied a bin takes the middle of its thresholds as its value: (0 + 0.25)
  // / 2 = 0.125 for the first and (0.75 + 1) / 2 = 0.875 for the last.
  const float values[] = {0.125f, 0.375f, 0.625f, 0.875f};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(even.bins[i].index, i);
    EXPECT_FLOAT_EQ(even.bins[i].value, values[i]);
  }
  // The limits widen the accepted range from the default 0 to 1, so a threshold of -1 or 2 passes.
  // The supplied value 1.0 must win over the middle, which would be (-1 + 2) / 2 = 0.5.
  const DirectednessBinning supplied = parseDirectednessBinning(Json::parse(
      R"({"number_of_bins": 1, "bin_values_supplied": true, "lower_threshold_limit": -1, "upper_threshold_limit": 2,
          "bin_array": [{"lower_threshold": -1, "upper_threshold": 2, "value": 1.0}]})"));
  EXPECT_FLOAT_EQ(supplied.bins[0].lowerThreshold, -1.0f);
  EXPECT_FLOAT_EQ(supplied.bins[0].value, 1.0f);
  // A missing number_of_bins agrees with an empty array, so the result is a binning of zero bins
  // and not an error.
  EXPECT_EQ(parseDirectednessBinning(Json::parse(R"({"bin_array": []})")).totalBins, 0);
}

TEST(DirectednessBinningTest, BadBinningsAreRefused) {
  // The rows also fix the order of the checks. Four bins promised and three nulls given reports
  // the count, so the count is compared before a bin is opened. A bin from 1 to 1 reports its
  // upper threshold, so a lower threshold may sit on the limit but the upper one must lie above
  // it.
  const struct {
    const char* config;
    const char* error;
  } cases[] = {
      {R"(null)", "Null json pointer."},
      {R"({"lower_threshold_limit": 0.5, "upper_threshold_limit": 0.5, "bin_array": []})",
       "Lower threshold limit cannot be greater than upper threshold limit."},
      {R"({"number_of_bins": 4, "bin_array": [null, null, null]})",
       "Number of bins supplied does not equal the expected number of bins."},
      {R"({"number_of_bins": 1, "bin_array": [null]})", "Null json pointer."},
      {R"({"number_of_bins": 1, "bin_array": [{"lower_threshold": -0.1, "upper_threshold": 0.5}]})",
       "Invalid lower bin threshold"},
      {R"({"number_of_bins": 1, "bin_array": [{"lower_threshold": 1, "upper_threshold": 1}]})",
       "Invalid upper bin threshold"},
      {R"({"number_of_bins": 1, "bin_array": [{"lower_threshold": 0.5, "upper_threshold": 0.25}]})",
       "Invalid upper bin threshold"},
      {R"({"number_of_bins": 1, "bin_values_supplied": true,
           "bin_array": [{"lower_threshold": 0, "upper_threshold": 1, "value": 1.01}]})",
       "Bin value must fall between 0 and 1."},
  };
  for (const auto& c : cases) {
    const std::string text = binningError(c.config);
    // What follows " at " is left out of the comparison, and the row's configuration is printed on
    // failure to tell the cases apart.
    EXPECT_TRUE(test_support::StartsWith(text, std::string(c.error) + " at ")) << c.config << ": " << text;
  }
}

class ConfidenceAnnotatorBuilderTest : public ::testing::Test {
 protected:
  // The configuration goes through a real file under the temporary root. Calls share one path, so
  // a later call in the same test writes over the earlier text.
  ConfidenceAnnotatorBuilder builder(const std::string& config) {
    return ConfidenceAnnotatorBuilder(root.writeFile("/model/confidence.json", config), featex, {});
  }
  // A one-word result: its arc, its generation event and its tokens.
  Payload annotate(const ConfidenceAnnotatorBuilder& b) {
    // A new store for each call keeps the events of one case, which use the same arc and
    // hypothesis indices, away from the next.
    auto store = std::make_shared<MetaDataStore>();
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    ResultToken token;
    token.tokenId = 4;
    token.posterior = 0.75f;
    token.endFrame = 3;
    token.arcId = 9;
    // Arc id 9, frames 0 to 3, token id 4 and posterior 0.75 repeat the token's own values, so the
    // event and the token describe the same arc.
    store->add(boost::make_shared<ConfusionNetworkArcEvent>(0, 3, 0, 0, 9, 4, "four", 0.75,
                                                            std::vector<ConfusionNetworkArcEvent::Ptr>{}, 1, 0.0f,
                                                            0.0f, 1, 0));
    // The hypothesis posterior 0.5 is given here and again in the Hypothesis below, and the list
    // {9} names the arc event just added. The two have to be changed together.
    store->add(boost::make_shared<NbestHypothesisGenerationEvent>(0, 3, 0, 0, 0, 0.5, std::vector<uint64_t>{9}));
    payload->confusionNetwork = boost::make_shared<std::vector<std::vector<ResultToken>>>(
        std::vector<std::vector<ResultToken>>{{token}});
    payload->nbest = boost::make_shared<std::vector<Hypothesis>>(std::vector<Hypothesis>{Hypothesis({token}, 0.5f)});
    auto annotator = b.build(context, store);
    annotator->addObserver(boost::make_shared<Collector>());
    // The annotator writes its scores into the payload it is handed, so the tests read them from
    // the returned pointer and ignore what the collector received.
    annotator->receive(payload);
    return payload;
  }

  port::testing::TempRoot root{"cab"};
  // The initialiser of featex below uses context, and members are initialised in order of
  // declaration, so context has to stay above it.
  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<ConfidenceFeatexFactoryBuilder> featex =
      boost::make_shared<ConfidenceFeatexFactoryBuilder>(context, nullptr);
};

// A template with one %s, the utterance task's features, which tasks() fills in. The two
// directedness bins meet at 0.5, the very posterior of the test's hypothesis.
constexpr const char* kTasks = R"({
  "token_confidence_config": {"featex": [{"name": "TokenPosterior"}],
    "estimator": {"name": "DotProduct", "config": {"offset": 0.125, "model_vector": [0.5]}}},
  "utterance_confidence_config": {"featex": %s,
    "estimator": {"name": "DotProduct", "config": {"offset": 0.0, "model_vector": [0.5]}}},
  "utterance_directedness_config": {"featex": [{"name": "HypothesisPosterior"}],
    "estimator": {"name": "FeatureZeroPassthrough"},
    "binning_config": {"number_of_bins": 2, "bin_array": [{"lower_threshold": 0, "upper_threshold": 0.5},
      {"lower_threshold": 0.5, "upper_threshold": 1}]}}})";

std::string tasks(const std::string& utteranceFeatex) {
  // The template is copied and the two characters of %s are replaced. If the marker were gone,
  // find would give npos and replace would throw std::out_of_range.
  std::string text = kTasks;
  return text.replace(text.find("%s"), 2, utteranceFeatex);
}

TEST_F(ConfidenceAnnotatorBuilderTest, TheFilesTasksScoreTheResult) {
  // The model is 0.0 + 0.5 * feature, so the hypothesis posterior 0.5 gives 0.25 and the token
  // posterior 0.75 gives 0.375. Both token modes agree because the single token has id 4 and is
  // not an epsilon.
  const struct {
    std::string featex;
    float hypothesisConfidence;
  } cases[] = {
      {R"([{"name": "HypothesisPosterior"}])", 0.25f},
      // Scored from the token task's features: the token's posterior.
      {R"("use_token_features_with_epsilons")", 0.375f},
      {R"("use_token_features_without_epsilons")", 0.375f},
  };
  for (const auto& c : cases) {
    const Payload payload = annotate(builder(tasks(c.featex)));
    const Hypothesis& h = payload->nbest->front();
    EXPECT_FLOAT_EQ(h.confidence, c.hypothesisConfidence) << c.featex;
    EXPECT_FLOAT_EQ(payload->confusionNetwork->front().front().confidence, 0.125f + 0.5f * 0.75f);
    // Both optional values are dereferenced below, so the test must stop here if one is absent.
    ASSERT_TRUE(h.directedness && h.directednessBinning);
    EXPECT_FLOAT_EQ(*h.directedness, 0.5f);
    ASSERT_EQ(h.directednessBinning->bins.size(), 2u) << "0.5 closes the first bin and opens the second";
    EXPECT_FALSE(h.confidenceStable) << "no mapping configured";
  }
}

TEST_F(ConfidenceAnnotatorBuilderTest, AFileWithoutBothTasksGivesTheDefaultAnnotator) {
  // One of the two tasks is present, though empty, and that is still not enough: the scores fall
  // back to the plain posteriors without an error.
  const Payload payload = annotate(builder(R"({"token_confidence_config": {}})"));
  EXPECT_FLOAT_EQ(payload->nbest->front().confidence, 0.5f) << "the hypothesis posterior";
  EXPECT_FALSE(payload->nbest->front().directedness);
  EXPECT_FLOAT_EQ(payload->confusionNetwork->front().front().confidence, 0.75f) << "the token posterior";
}

TEST_F(ConfidenceAnnotatorBuilderTest, BadConfigurationsAreRefused) {
  // A null feature factory builder is refused by the constructor itself, since build() is not
  // called here.
  EXPECT_TRUE(test_support::StartsWith(test_support::ThrownText<std::runtime_error>([&] {
                                         ConfidenceAnnotatorBuilder(root.writeFile("/c.json", "{}"), nullptr, {});
                                       }),
                                       "assertion \"mFeatexFactoryBuilder\" failed at "));
  EXPECT_EQ(test_support::ThrownText<std::invalid_argument>(
                [&] { builder(tasks(R"("use_token_features")")).build(context, std::make_shared<MetaDataStore>()); }),
            "Unknown utterance confidence featex use_token_features");
  std::string badEstimator = tasks(R"([{"name": "HypothesisPosterior"}])");
  // 22 is the length of FeatureZeroPassthrough. Changing nothing but its case is enough for a
  // refusal, so estimator names are case-sensitive.
  badEstimator.replace(badEstimator.find("FeatureZeroPassthrough"), 22, "featurezeropassthrough");
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>(
                [&] { builder(badEstimator).build(context, std::make_shared<MetaDataStore>()); }),
            "Unknown confidence estimator type featurezeropassthrough");
}

}  // namespace
}  // namespace ravix
