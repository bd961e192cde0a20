/*
 * Turns a JSON configuration into a confidence annotator. The constructor reads the configuration
 * once, and build then picks the token and utterance sections, makes an estimator for each and
 * adds an optional directedness estimator with its score bins. If either main section is missing,
 * the result is a default annotator that passes posterior features through as scores. Malformed
 * bins and unknown feature modes end in exceptions before an annotator is made.
 */
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/confidence/token_featex.h"
#include "ravix/results/confidence_annotator_builder.h"
#include "ravix/system/json_files.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char* kTokenSection = "token_confidence_config";
constexpr const char* kUtteranceSection = "utterance_confidence_config";
constexpr const char* kDirectednessSection = "utterance_directedness_config";
constexpr const char* kWithoutEpsilons = "use_token_features_without_epsilons";
constexpr const char* kWithEpsilons = "use_token_features_with_epsilons";

Json::Ptr memberOrNull(const Json& object, const std::string& key) {
  return object.hasMember(key) ? object.getMember(key) : Json::Ptr();
}

double numberOr(const Json& object, const std::string& key, double fallback) {
  const Json::Ptr member = memberOrNull(object, key);
  return member ? member->asDouble() : fallback;
}

// A confidence task whose single feature is passed through as its score.
boost::shared_ptr<ConfidenceEstimator> passThrough(boost::shared_ptr<ConfidenceFeatexFactory> feature) {
  auto aggregate = boost::make_shared<AggregateFeatexFactory>();
  aggregate->factories.push_back(std::move(feature));
  return boost::make_shared<FeatureZeroPassthroughEstimator>(aggregate);
}

// How the utterance task's "featex" says its features are made.
HypothesisEstimationMode estimationModeOf(const Json& utteranceSection) {
  const Json::Ptr featex = utteranceSection.getMember("featex");
  // Any JSON type but a string selects utterance features; a string must be one of the two known
  // names or the call throws.
  if (!featex->isString()) return HypothesisEstimationMode::UTTERANCE_FEATURES;
  const std::string text = featex->getString();
  if (text == kWithoutEpsilons) return HypothesisEstimationMode::TOKEN_FEATURES_WITHOUT_EPSILONS;
  if (text == kWithEpsilons) return HypothesisEstimationMode::TOKEN_FEATURES_WITH_EPSILONS;
  throw std::invalid_argument("Unknown utterance confidence featex " + text);
}

// Reads one bin and checks it before narrowing to float. The limits bound both thresholds, and
// lower must be strictly below upper, so a bin of zero width is refused. Neighbouring bins are not
// compared with each other.
DirectednessBin parseBin(const Json::Ptr& element, int32_t index, int32_t count, bool valuesSupplied,
                         double lowerLimit, double upperLimit) {
  if (!element || element->isNull()) RAVIX_THROW_AT("Null json pointer.");
  const double lower = element->getMember("lower_threshold")->asDouble();
  // Written as a negated range test so that NaN, for which each comparison is false, is rejected
  // too.
  if (!(lowerLimit <= lower && lower <= upperLimit)) RAVIX_THROW_AT("Invalid lower bin threshold");
  const double upper = element->getMember("upper_threshold")->asDouble();
  if (!(lower < upper && upper <= upperLimit)) RAVIX_THROW_AT("Invalid upper bin threshold");
  // Without supplied values a bin gets the centre of its equal share of 0 to 1: with count 4 and
  // index 1 that is 1/8 + 1/4 = 0.375. Count cannot be zero here, since the caller's loop then
  // never runs.
  const double value = valuesSupplied ? element->getMember("value")->asDouble()
                                      : 1.0 / (2.0 * count) + static_cast<double>(index) / count;
  if (!(value >= 0.0 && value <= 1.0)) RAVIX_THROW_AT("Bin value must fall between 0 and 1.");
  DirectednessBin bin;
  bin.index = index;
  bin.lowerThreshold = static_cast<float>(lower);
  bin.upperThreshold = static_cast<float>(upper);
  bin.value = static_cast<float>(value);
  return bin;
}

}  // namespace

// Needs no configuration: hypothesis and token scores are each a single posterior feature passed
// straight through, the confusion network is annotated, and there is no directedness.
boost::shared_ptr<ConfidenceAnnotatorProcessor> makeDefaultConfidenceAnnotator(
    std::shared_ptr<RecognitionContext> context, std::shared_ptr<const MetaDataStore> metaDataStore) {
  return boost::make_shared<ConfidenceAnnotatorProcessor>(
      std::move(context), std::move(metaDataStore),
      passThrough(boost::make_shared<HypothesisPosteriorFeatureExtractorFactory>()),
      passThrough(boost::make_shared<TokenPosteriorFeatureExtractorFactory>()), true,
      HypothesisEstimationMode::UTTERANCE_FEATURES);
}

DirectednessBinning parseDirectednessBinning(const Json::Ptr& config) {
  if (!config || config->isNull()) RAVIX_THROW_AT("Null json pointer.");
  const Json::Ptr countMember = memberOrNull(*config, "number_of_bins");
  // A missing count is read as 0, so then only an empty bin_array passes the size check below.
  const int64_t count = countMember ? countMember->asInt64() : 0;
  const Json::Ptr suppliedMember = memberOrNull(*config, "bin_values_supplied");
  const bool valuesSupplied = suppliedMember && suppliedMember->asBool();
  const double lowerLimit = numberOr(*config, "lower_threshold_limit", 0.0);
  const double upperLimit = numberOr(*config, "upper_threshold_limit", 1.0);
  if (!(lowerLimit < upperLimit)) RAVIX_THROW_AT("Lower threshold limit cannot be greater than upper threshold limit.");
  const Json::Ptr bins = config->getMember("bin_array");
  // The sign is tested first, since a negative count cast to unsigned would become a huge number.
  if (count < 0 || static_cast<uint64_t>(count) != bins->size())
    RAVIX_THROW_AT("Number of bins supplied does not equal the expected number of bins.");
  DirectednessBinning binning;
  binning.totalBins = static_cast<int32_t>(count);
  for (int32_t i = 0; i < binning.totalBins; ++i)
    binning.bins.push_back(parseBin(bins->at(i), i, binning.totalBins, valuesSupplied, lowerLimit, upperLimit));
  return binning;
}

// The featex builder is required and checked before the file is read. The configuration's folder
// is kept because buildEstimator hands it on, with the network source, when an estimator is made.
ConfidenceAnnotatorBuilder::ConfidenceAnnotatorBuilder(const boost::filesystem::path& configFile,
                                                       boost::shared_ptr<ConfidenceFeatexFactoryBuilder> featex,
                                                       ConfidenceAnnotatorOptions options)
    : mFeatexFactoryBuilder(std::move(featex)),
      mConfigDirectory(configFile.parent_path().string()),
      mOptions(std::move(options)) {
  RAVIX_ASSERT(mFeatexFactoryBuilder);
  mConfig = readJson(configFile);
}

// The two sections may differ: one describes the estimator, the other the features it is fed,
// which lets the utterance task borrow the token task's extractors.
boost::shared_ptr<ConfidenceEstimator> ConfidenceAnnotatorBuilder::buildEstimator(
    const Json::Ptr& section, const Json::Ptr& featexSection) const {
  const auto factory = mFeatexFactoryBuilder->build(featexSection);
  return buildConfidenceEstimator(*section, factory, mConfigDirectory, mOptions.networkSource);
}

boost::shared_ptr<ConfidenceAnnotatorProcessor> ConfidenceAnnotatorBuilder::build(
    std::shared_ptr<RecognitionContext> context, std::shared_ptr<const MetaDataStore> metaDataStore) const {
  const Json::Ptr token = memberOrNull(*mConfig, kTokenSection);
  const Json::Ptr utterance = memberOrNull(*mConfig, kUtteranceSection);
  // Both sections are needed; with one alone the other is ignored too, and the default annotator
  // takes none of mOptions.
  if (!token || !utterance) return makeDefaultConfidenceAnnotator(std::move(context), std::move(metaDataStore));
  const HypothesisEstimationMode mode = estimationModeOf(*utterance);
  // Hypotheses scored from token features take the token task's extractors.
  const Json::Ptr utteranceFeatex = mode == HypothesisEstimationMode::UTTERANCE_FEATURES ? utterance : token;
  ConfidenceAnnotatorExtras extras;
  extras.stableMapping = mOptions.stableMapping;
  extras.v2Mapping = mOptions.v2Mapping;
  extras.directednessStableMapping = mOptions.directednessStableMapping;
  // Directedness is optional and takes its features from its own section whatever the mode.
  // Without a binning_config the binning stays unset and scores are not sorted into bins.
  if (const Json::Ptr directedness = memberOrNull(*mConfig, kDirectednessSection)) {
    extras.directednessEstimator = buildEstimator(directedness, directedness);
    if (directedness->hasMember("binning_config"))
      extras.directednessBinning = parseDirectednessBinning(directedness->getMember("binning_config"));
  }
  auto annotator = boost::make_shared<ConfidenceAnnotatorProcessor>(
      std::move(context), std::move(metaDataStore), buildEstimator(utterance, utteranceFeatex),
      buildEstimator(token, token), mOptions.annotateConfusionNetwork, mode, std::move(extras));
  annotator->setFeatureSerializer(mOptions.featureSerializer);
  return annotator;
}

}  // namespace ravix
