#include "ravix/config/endpoint_uttdet_logic_config_provider.h"

#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

struct ModeName {
  const char* name;
  UttdetMode mode;
};

// In the order names are tried; "search_based" depends on the model.
constexpr ModeName kModeNames[] = {
    {"all_speech", UttdetMode::ALL_SPEECH},   {"search_based", UttdetMode::SEARCH_BASED},
    {"vad_queue", UttdetMode::VAD_QUEUE},     {"energy_vad", UttdetMode::VAD_QUEUE},
    {"hybrid", UttdetMode::HYBRID},           {"dynamic", UttdetMode::DYNAMIC},
    {"dynamic_v2", UttdetMode::DYNAMIC_V2},   {"dynamic_dnn", UttdetMode::DYNAMIC_DNN},
    {"adaptive", UttdetMode::ADAPTIVE},       {"determined", UttdetMode::DETERMINED},
    {"loosely_determined", UttdetMode::LOOSELY_DETERMINED}, {"speculative", UttdetMode::SPECULATIVE},
    {"vad_assisted_dnn", UttdetMode::VAD_ASSISTED_DNN},     {"rnnt_decoder_assisted_dnn", UttdetMode::RNNT_DECODER_ASSISTED_DNN},
};

}  // namespace

EndpointMode parseEndpointMode(const std::string& mode, bool hasModel, const std::string& settingType) {
  EndpointMode parsed;
  bool found = false;
  for (const ModeName& entry : kModeNames) {
    if (mode != entry.name) continue;
    parsed.mode = entry.mode == UttdetMode::SEARCH_BASED && hasModel ? UttdetMode::SEARCH_BASED_WITH_MODEL : entry.mode;
    found = true;
    break;
  }
  if (!found) throw std::logic_error("Invalid end of utterance detection mode specified '" + mode + "'");
  if (settingType == "speculative") {
    parsed.speculative = true;
  } else if (settingType != "normal") {
    throw std::logic_error("Invalid end point setting type specified '" + settingType + "'");
  }
  return parsed;
}

SearchEndpointSpec::SearchEndpointSpec(bool bypassFlag, int32_t endpointerMaximumFrames, int32_t endpointerStopCount,
                                       std::string model)
    : bypass(bypassFlag), maximumFrames(endpointerMaximumFrames), stopCount(endpointerStopCount),
      modelFile(std::move(model)) {
  RAVIX_ASSERT(endpointerMaximumFrames > 0);
  RAVIX_ASSERT(endpointerStopCount > 0);
  RAVIX_ASSERT(endpointerMaximumFrames >= endpointerStopCount);
}

DynamicEndpointSpec::DynamicEndpointSpec(bool flagValue, float endpointMinPauseDuration,
                                         float endpointMaxPauseDuration, float expectedFinalPauseDurationThreshold,
                                         boost::optional<float> pseudoFinalPauseDurationThreshold,
                                         boost::optional<float> contextualFinalPauseDurationThreshold)
    : flag(flagValue),
      minPauseDuration(endpointMinPauseDuration),
      maxPauseDuration(endpointMaxPauseDuration),
      expectedFinalPauseDurationThreshold(expectedFinalPauseDurationThreshold),
      pseudoFinalPauseDurationThreshold(pseudoFinalPauseDurationThreshold),
      contextualFinalPauseDurationThreshold(contextualFinalPauseDurationThreshold) {
  RAVIX_ASSERT(endpointMinPauseDuration <= endpointMaxPauseDuration);
  RAVIX_ASSERT(endpointMinPauseDuration >= 0);
  RAVIX_ASSERT(expectedFinalPauseDurationThreshold >= 0);
  RAVIX_ASSERT(!pseudoFinalPauseDurationThreshold || *pseudoFinalPauseDurationThreshold >= 0);
  RAVIX_ASSERT(!contextualFinalPauseDurationThreshold || *contextualFinalPauseDurationThreshold >= 0);
}

EndpointUttdetLogicConfigProvider::~EndpointUttdetLogicConfigProvider() = default;

EndpointDnnSpec EndpointUttdetLogicConfigProvider::getDynamicEndpointDnnConfig() const {
  throw std::logic_error("getDynamicEndpointDnnConfig is not implemented");
}

SpeculativeEndpointSpec EndpointUttdetLogicConfigProvider::getEndpointSpeculativeLogicConfig() const {
  throw std::logic_error("getEndpointSpeculativeLogicConfig is not implemented");
}

bool EndpointUttdetLogicConfigProvider::getDecoderEndpointSignalConfig() const {
  throw std::logic_error("getDecoderEndpointSignalConfig is not implemented");
}

StaticEndpointUttdetLogicConfigProvider::StaticEndpointUttdetLogicConfigProvider(
    EndpointMode mode, VadQueueDetectionSpec vadQueue, SearchEndpointSpec search, DynamicEndpointSpec dynamic,
    AdaptiveEndpointSpec adaptive)
    : mMode(mode),
      mVadQueue(std::move(vadQueue)),
      mSearch(std::move(search)),
      mDynamic(std::move(dynamic)),
      mAdaptive(std::move(adaptive)) {}

bool StaticEndpointUttdetLogicConfigProvider::needsDecoderFeatures() const {
  return (mMode.mode >= UttdetMode::SEARCH_BASED && mMode.mode <= UttdetMode::ADAPTIVE) || mMode.mode > UttdetMode::LOOSELY_DETERMINED;
}

bool StaticEndpointUttdetLogicConfigProvider::isDynamicEndpointingMode() const {
  return mMode.mode >= UttdetMode::DYNAMIC && mMode.mode <= UttdetMode::LOOSELY_DETERMINED;
}

}  // namespace ravix
