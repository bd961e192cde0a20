// The table from a configured feature name to its factory, and the parsing
// of the keys the features share.
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

#include "ravix/confidence/confidence_featex_factory_builder.h"
#include "ravix/confidence/token_featex.h"
#include "ravix/confidence/utt_featex.h"
#include "ravix/util/histogram.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

// Used by preTokenPosterior when the config has no "ngram" key; a configured value replaces it
// without a range check here.
constexpr int32_t kDefaultPreTokenNGram = 2;

// Takes its argument by value and changes that copy, so the parsers can still quote the name as
// configured. The lambda's unsigned char matters: std::toupper is undefined for negative values
// other than EOF, which a plain char may hold for non-ASCII bytes.
std::string upperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// One "featex" entry: its optional "config" and what the factories get.
class FeatureEntry {
 public:
  FeatureEntry(const Json& feature, std::shared_ptr<RecognitionContext> context,
               std::shared_ptr<const TokenStaticData> dataStore)
      : mFeature(feature),
        mConfig(feature.hasMember("config") ? feature.getMember("config") : nullptr),
        mRecognitionContext(std::move(context)),
        mDataStore(std::move(dataStore)) {}

  // Without a "config" or a "transform" key the value is used as RAW; a name that is present but
  // unknown throws from parseFeatureTransform.
  FeatureTransform transform() const {
    return has("transform") ? parseFeatureTransform(mConfig->getMember("transform")->getString())
                            : FeatureTransform::RAW;
  }
  // The default goes through the same parser as a configured name, so a missing "stat_type" and an
  // explicit "mean" give the same function.
  StatisticFunction statistic() const {
    return parseStatisticFunction(has("stat_type") ? mConfig->getMember("stat_type")->getString() : "MEAN");
  }
  int32_t subunitIndex() const { return has("subunit_index") ? mConfig->getMember("subunit_index")->asInt() : 0; }
  // The extractors count their values in 32-bit signed integers.
  uint32_t dimension() const {
    // A missing key gives 0, which is passed on to the factory like a configured value.
    const uint32_t value = has("dimension") ? mConfig->getMember("dimension")->asUnsigned() : 0;
    // Checked while still unsigned: 2147483647 is accepted and 2147483648 throws, where a later
    // conversion to int32_t would no longer hold the number.
    if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
      throw std::runtime_error("Confidence feature dimension " + std::to_string(value) + " is too large");
    }
    return value;
  }
  // Tests for a null config first, so wherever this returns true mConfig can be dereferenced. The
  // optional keys rely on that.
  bool has(const std::string& key) const { return mConfig && mConfig->hasMember(key); }
  // A key of a feature whose "config" is required.
  Json::Ptr required(const std::string& key) const { return mFeature.getMember("config")->getMember(key); }

  // Asserted on use and not in the constructor, so features that need no static token data can be
  // built with a null store.
  const std::shared_ptr<const TokenStaticData>& dataStore() const {
    RAVIX_ASSERT(mDataStore);
    return mDataStore;
  }
  const std::shared_ptr<RecognitionContext>& context() const { return mRecognitionContext; }
  const Json::Ptr& config() const { return mConfig; }

 private:
  // Only a reference: an entry must not outlive the JSON it was made from. The makers read it
  // during their call and pass the factories values, not the entry.
  const Json& mFeature;
  Json::Ptr mConfig;
  std::shared_ptr<RecognitionContext> mRecognitionContext;
  std::shared_ptr<const TokenStaticData> mDataStore;
};

using FactoryPtr = boost::shared_ptr<ConfidenceFeatexFactory>;
using Maker = std::function<FactoryPtr(const FeatureEntry&)>;

// Like the other helpers below, this returns a maker and builds nothing yet; the factory is
// created when the maker is called with an entry.
template <typename Factory>
Maker transformOnly() {
  return [](const FeatureEntry& e) { return boost::make_shared<Factory>(e.transform()); };
}

// The entry is ignored, so a "config" given for such a feature is neither read nor checked.
template <typename Factory>
Maker fixed() {
  return [](const FeatureEntry&) { return boost::make_shared<Factory>(); };
}

template <typename Factory>
Maker staticData() {
  return [](const FeatureEntry& e) {
    // Fetched before the backoff value, so a missing store is reported ahead of a missing key.
    const auto& store = e.dataStore();
    return boost::make_shared<Factory>(store, e.required("backoff_value")->asDouble());
  };
}

// The frequency and phoneme-count backoffs are integers in the file.
template <typename Factory>
Maker integerStaticData() {
  return [](const FeatureEntry& e) {
    const auto& store = e.dataStore();
    // A double holds integers exactly up to 2^53 (9007199254740992); a backoff of larger magnitude
    // may be rounded.
    return boost::make_shared<Factory>(store, static_cast<double>(e.required("backoff_value")->asInt64()));
  };
}

template <typename Factory>
Maker commonStatistics() {
  return [](const FeatureEntry& e) {
    return boost::make_shared<Factory>(e.transform(), e.statistic(), e.subunitIndex());
  };
}

Maker emittingData(TokenProcessEmittingDataFeatureExtractorFactory::Kind kind) {
  // The kind is captured by value because the maker stays in the table long after this call has
  // returned.
  return [kind](const FeatureEntry& e) {
    return boost::make_shared<TokenProcessEmittingDataFeatureExtractorFactory>(e.transform(), e.statistic(), kind,
                                                                              e.subunitIndex());
  };
}

// Every kind gets the configured dimension, 0 when there is none, whether or not its feature is a
// vector.
Maker uttEvent(UttLevelEventFeatureExtractorFactory::Kind kind) {
  return [kind](const FeatureEntry& e) {
    return boost::make_shared<UttLevelEventFeatureExtractorFactory>(e.transform(), e.statistic(), kind,
                                                                   e.dimension());
  };
}

Maker uttToken(UttLevelTokenFeatureExtractorFactory::Kind kind) {
  return [kind](const FeatureEntry& e) {
    return boost::make_shared<UttLevelTokenFeatureExtractorFactory>(e.transform(), e.statistic(), kind);
  };
}

// Takes no statistic, unlike uttEvent and uttToken: a "stat_type" in the config is not looked at,
// so even an unknown one raises no error.
Maker uttDecoder(UttLevelDecoderFeatureExtractorFactory::Kind kind) {
  return [kind](const FeatureEntry& e) {
    return boost::make_shared<UttLevelDecoderFeatureExtractorFactory>(e.transform(), kind, e.subunitIndex());
  };
}

FactoryPtr polynomial(const FeatureEntry& e) {
  std::vector<double> coefficients;
  // The coefficients keep their order in the file, and an empty list is passed on as an empty
  // vector.
  for (const auto& c : e.required("high_end_coefficients")->elements()) coefficients.push_back(c->asDouble());
  return boost::make_shared<TokenPosteriorPolynomialTransformFeatexFactory>(
      coefficients, e.required("low_end_cutoff")->asDouble(), e.required("low_end_scale")->asDouble());
}

FactoryPtr framesPerPhone(const FeatureEntry& e) {
  const auto& store = e.dataStore();
  // The backoff is read as a double and cut toward zero, so 3.9 becomes 3.
  return boost::make_shared<TokenFramesPerPhoneFeatureExtractorFactory>(
      store, static_cast<int32_t>(e.required("backoff_nphones")->asDouble()));
}

FactoryPtr letters(const FeatureEntry& e) {
  TokenLettersFeatureExtractorFactory::LengthOverrides overrides;
  // The override list is optional, but an entry in it must have both "token" and "length". Entries
  // are appended in file order and repeated tokens are not merged here.
  if (e.has("token_length_override")) {
    for (const auto& entry : e.config()->getMember("token_length_override")->elements()) {
      overrides.emplace_back(entry->getMember("token")->getString(), entry->getMember("length")->asInt());
    }
  }
  return boost::make_shared<TokenLettersFeatureExtractorFactory>(e.transform(), overrides);
}

FactoryPtr energy(const FeatureEntry& e) {
  return boost::make_shared<TokenEnergyFeatureExtractorFactory>(e.transform(), e.statistic(), e.context());
}

FactoryPtr preTokenPosterior(const FeatureEntry& e) {
  std::vector<std::string> ignore;
  // Without the key the list stays empty and no token is ignored.
  if (e.has("ignore_tokens")) {
    for (const auto& token : e.config()->getMember("ignore_tokens")->elements()) ignore.push_back(token->getString());
  }
  const int32_t nGram = e.has("ngram") ? e.config()->getMember("ngram")->asInt() : kDefaultPreTokenNGram;
  return boost::make_shared<PreTokenPosteriorFeatureExtractorFactory>(nGram, ignore);
}

// Built on the first call and shared by later ones; C++ guarantees that the static is initialized
// once even when threads arrive together. Makers hold no per-feature state, so one entry serves
// any number of configured features.
const std::map<std::string, Maker>& featureTable() {
  using Emitting = TokenProcessEmittingDataFeatureExtractorFactory::Kind;
  using UttEvent = UttLevelEventFeatureExtractorFactory::Kind;
  using UttToken = UttLevelTokenFeatureExtractorFactory::Kind;
  using UttDecoder = UttLevelDecoderFeatureExtractorFactory::Kind;
  // Keys are the configured names, matched with exact case, and need not resemble the factory's
  // name: "ConfusionNetworkChoices" selects the arcs count factory. Keys must be unique, because a
  // map built from a list silently keeps just one of two equal keys.
  static const std::map<std::string, Maker> table{
      {"TokenPosteriorPolynomialTransform", polynomial},
      {"TokenWordErrorRate", staticData<TokenWordErrorRateFeatexFactory>()},
      {"TokenPercentCorrect", staticData<TokenPercentCorrectFeatexFactory>()},
      {"TokenWordErrorFrequency", integerStaticData<TokenWordErrorFrequencyFeatexFactory>()},
      {"TokenPhonemeCount", integerStaticData<TokenPhonemeCountFeatexFactory>()},
      {"TokenFramesPerPhone", framesPerPhone},
      {"TokenConfidenceStats",
       [](const FeatureEntry& e) { return boost::make_shared<TokenConfidenceStatsFeatexFactory>(e.statistic()); }},
      {"TokenPosterior", fixed<TokenPosteriorFeatureExtractorFactory>()},
      {"HypothesisPosterior", fixed<HypothesisPosteriorFeatureExtractorFactory>()},
      {"HypothesisConfidence", fixed<HypothesisConfidenceFeatureExtractorFactory>()},
      {"TokenFrameCount", transformOnly<TokenFrameCountFeatureExtractorFactory>()},
      {"TokenId", transformOnly<TokenIdFeatureExtractorFactory>()},
      {"TokenDecoderCost", transformOnly<TokenDecoderCostFeatureExtractorFactory>()},
      {"TokenRescoringCost", transformOnly<TokenRescoringCostFeatureExtractorFactory>()},
      {"TokenSubwordCount", transformOnly<TokenSubwordCountFeatureExtractorFactory>()},
      {"FrameAcousticEmbedding",
       [](const FeatureEntry& e) {
         // Only the dimension is used; a "transform" or "stat_type" for this feature is not read.
         return boost::make_shared<FrameAcousticEmbeddingFeatureExtractorFactory>(e.dimension());
       }},
      {"TrellisOnebestPosterior", transformOnly<TrellisOnebestPosteriorFeatureExtractorFactory>()},
      {"OnebestSubwordCount", transformOnly<OnebestSubwordCountFeatureExtractorFactory>()},
      {"TrellisNbestDepth", transformOnly<TrellisNbestDepthFeatureExtractorFactory>()},
      {"DecodeFrameCount", transformOnly<DecodeFrameCountFeatureExtractorFactory>()},
      {"TokenLetters", letters},
      {"TokenEnergy", energy},
      {"FrameEntropy", commonStatistics<FrameEntropyFeatureExtractorFactory>()},
      {"FrameOneBestCost", commonStatistics<FrameOneBestCostFeatureExtractorFactory>()},
      {"UttAcousticCost", uttDecoder(UttDecoder::UTT_ACOUSTIC_COST)},
      {"UttGraphCost", uttDecoder(UttDecoder::UTT_GRAPH_COST)},
      {"TokenNodesExplored", emittingData(Emitting::NODES_EXPLORED)},
      {"TokenArcsExplored", emittingData(Emitting::ARCS_EXPLORED)},
      {"TokenNodesPruned", emittingData(Emitting::NODES_PRUNED)},
      {"TokenLinksAdded", emittingData(Emitting::LINKS_ADDED)},
      {"UttEnergy", uttEvent(UttEvent::UTT_ENERGY)},
      {"UttArcsExplored", uttEvent(UttEvent::UTT_ARCS_EXPLORED)},
      {"UttNodesExplored", uttEvent(UttEvent::UTT_NODES_EXPLORED)},
      {"UttNodesPruned", uttEvent(UttEvent::UTT_NODES_PRUNED)},
      {"UttFrameCount", uttEvent(UttEvent::UTT_FRAME_COUNT)},
      {"UttPosterior", uttEvent(UttEvent::UTT_POSTERIOR)},
      {"UttWordCount", uttEvent(UttEvent::UTT_WORD_COUNT)},
      {"UttNbestMaxDepth", uttEvent(UttEvent::UTT_NBEST_MAX_DEPTH)},
      {"UttRescoringCost", uttToken(UttToken::UTT_RESCORING_COST)},
      {"UttDecoderCost", uttToken(UttToken::UTT_DECODER_COST)},
      {"UttSubwordCount", uttToken(UttToken::UTT_SUBWORD_COUNT)},
      {"PreTokenPosterior", preTokenPosterior},
      {"ConfusionNetworkChoices", transformOnly<TokenArcsCountFeatureExtractorFactory>()},
      {"DeviceDirectedAcousticEmbedding", uttEvent(UttEvent::DEVICE_DIRECTED_ACOUSTIC_EMBEDDING)}};
  return table;
}

}  // namespace

// Case does not matter: "log1p" and "Log1P" both give LOG1P. An unknown name throws
// std::domain_error, which is not a std::runtime_error, so a handler for the latter alone misses
// it.
FeatureTransform parseFeatureTransform(const std::string& name) {
  const std::string upper = upperCased(name);
  if (upper == "LOG1P") return FeatureTransform::LOG1P;
  if (upper == "RECIP") return FeatureTransform::RECIP;
  if (upper == "RAW") return FeatureTransform::RAW;
  throw std::domain_error("Unknown confidence feature transform type " + name);
}

// Also ignores case, but fails with std::runtime_error, and the message shows the upper-cased
// name: "median" is reported as MEDIAN.
StatisticFunction parseStatisticFunction(const std::string& name) {
  const std::string upper = upperCased(name);
  if (upper == "MEAN") return meanStatistic;
  if (upper == "GEOMETRIC_MEAN") return geometricMeanStatistic;
  if (upper == "MIN") return minStatistic;
  if (upper == "PRODUCT") return productStatistic;
  if (upper == "SUM") return sumStatistic;
  if (upper == "LAST") return lastStatistic;
  throw std::runtime_error("Unknown statistics type " + upper);
}

// Looks up the maker by the feature's "name" and runs it on a temporary entry, which lives until
// the call ends. Errors from parsing the config or from the factory's constructor pass through to
// the caller.
boost::shared_ptr<ConfidenceFeatexFactory> createFeatexFactory(
    const Json& featureJson, const std::shared_ptr<RecognitionContext>& recognitionContext,
    const std::shared_ptr<const TokenStaticData>& dataStore) {
  const std::string name = featureJson.getMember("name")->getString();
  const auto found = featureTable().find(name);
  // find is used because operator[] cannot be called on the const table and would insert an empty
  // maker into a mutable one.
  if (found == featureTable().end()) throw std::runtime_error("Unknown feature extractor type " + name);
  return found->second(FeatureEntry(featureJson, recognitionContext, dataStore));
}

}  // namespace ravix
