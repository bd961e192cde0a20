// How the large-vocabulary pipelines detect utterances: the detector mode
// and the settings of each detector, asked of one provider operation by
// operation. The static provider hands out records made once; the search
// decoders ask it whether endpointing needs phone information, whether it
// needs the full endpointing data and the search endpointer's frame limit.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravix/utterance_detection/uttdet_vad_feature_extractor.h"
#include "ravix_export.h"

namespace ravix {

enum class UttdetMode : int32_t {
  ALL_SPEECH = 0,
  VAD_QUEUE = 1,
  SEARCH_BASED = 2,
  SEARCH_BASED_WITH_MODEL = 3,
  HYBRID = 4,
  DYNAMIC = 5,
  DYNAMIC_V2 = 6,
  DYNAMIC_DNN = 7,
  ADAPTIVE = 8,
  DETERMINED = 9,
  LOOSELY_DETERMINED = 10,
  SPECULATIVE = 11,
  VAD_ASSISTED_DNN = 12,
  RNNT_DECODER_ASSISTED_DNN = 13,
};

struct EndpointMode {
  UttdetMode mode = UttdetMode::ALL_SPEECH;
  bool speculative = false;
};

// The mode a configured name stands for ("search_based" is 3 with an
// endpoint model, 2 without); the setting type is "normal" or
// "speculative". std::logic_error for any other name or type.
RAVIX_API EndpointMode parseEndpointMode(const std::string& mode, bool hasModel, const std::string& settingType);

// The search-based endpointer: the engine assertion unless the maximum
// frames and the stop count are positive and the stop count at most the
// maximum.
struct RAVIX_API SearchEndpointSpec {
  SearchEndpointSpec(bool bypass, int32_t endpointerMaximumFrames, int32_t endpointerStopCount,
                     std::string modelFile);

  bool bypass;
  // The trailing-frame limit of the search decoders.
  int32_t maximumFrames;
  int32_t stopCount;
  std::string modelFile;
};

// The pause-duration endpointer: the engine assertion for a minimum pause
// above the maximum, or a negative minimum or threshold (NaN included).
struct RAVIX_API DynamicEndpointSpec {
  DynamicEndpointSpec(bool flag, float endpointMinPauseDuration, float endpointMaxPauseDuration,
                      float expectedFinalPauseDurationThreshold,
                      boost::optional<float> pseudoFinalPauseDurationThreshold = boost::none,
                      boost::optional<float> contextualFinalPauseDurationThreshold = boost::none);

  bool flag;
  float minPauseDuration;
  float maxPauseDuration;
  float expectedFinalPauseDurationThreshold;
  boost::optional<float> pseudoFinalPauseDurationThreshold;
  boost::optional<float> contextualFinalPauseDurationThreshold;
};

class EndpointUttdetLogicConfigProvider;

// Switches between a default and a special endpointer.
struct AdaptiveEndpointSpec {
  int32_t maxQueueSize = 0;
  int32_t votesNeededToSwitch = 0;
  std::vector<std::pair<std::string, float>> deltas;
  std::vector<std::pair<std::string, float>> returnDeltas;
  uint32_t specialDecoderIndex = 0;
  boost::shared_ptr<const EndpointUttdetLogicConfigProvider> defaultProvider;
  boost::shared_ptr<const EndpointUttdetLogicConfigProvider> specialProvider;
};

// The endpoint network's settings ("ep_dnn_config").
struct EndpointDnnSpec {
  float threshold = 0.0f;
  std::string dnnPath;
  std::string inputTag;
  std::string outputTag;
  int32_t dynamicThresholdWindowSize = 0;
  int32_t gatingWindowSize = 0;
  float gatingWindowThreshold = 0.0f;
  std::vector<std::pair<float, float>> dynamicThresholdPoints;
};

// The endpointers run one after another or side by side.
struct SpeculativeEndpointSpec {
  std::vector<boost::shared_ptr<const EndpointUttdetLogicConfigProvider>> endpointers;
  std::string executionMethod;
  int32_t tCount = 0;
};

class RAVIX_API EndpointUttdetLogicConfigProvider {
 public:
  virtual ~EndpointUttdetLogicConfigProvider();
  virtual EndpointMode getEndpointMode() const = 0;
  virtual VadQueueDetectionSpec getVadQueueDetectionSpec() const = 0;
  virtual SearchEndpointSpec getSearchEndpointSpec() const = 0;
  virtual DynamicEndpointSpec getDynamicEndpointSpec() const = 0;
  virtual AdaptiveEndpointSpec getAdaptiveEndpointSpec() const = 0;
  // std::logic_error "<name> is not implemented" unless a provider has it.
  virtual EndpointDnnSpec getDynamicEndpointDnnConfig() const;
  virtual SpeculativeEndpointSpec getEndpointSpeculativeLogicConfig() const;
  virtual bool getDecoderEndpointSignalConfig() const;
  virtual boost::optional<VadQueueDetectionSpec> getVadTimeoutSpec() const = 0;
  virtual std::string getEpDnnFilepath() const = 0;
  // Whether endpointing reads the decoders' features (phone information).
  virtual bool needsDecoderFeatures() const = 0;
  virtual bool isDynamicEndpointingMode() const = 0;
  virtual bool hasSpeculativeDetector() const = 0;
};

class RAVIX_API StaticEndpointUttdetLogicConfigProvider : public EndpointUttdetLogicConfigProvider {
 public:
  StaticEndpointUttdetLogicConfigProvider(EndpointMode mode, VadQueueDetectionSpec vadQueue,
                                          SearchEndpointSpec search, DynamicEndpointSpec dynamic,
                                          AdaptiveEndpointSpec adaptive);

  EndpointMode getEndpointMode() const override { return mMode; }
  VadQueueDetectionSpec getVadQueueDetectionSpec() const override { return mVadQueue; }
  SearchEndpointSpec getSearchEndpointSpec() const override { return mSearch; }
  DynamicEndpointSpec getDynamicEndpointSpec() const override { return mDynamic; }
  AdaptiveEndpointSpec getAdaptiveEndpointSpec() const override { return mAdaptive; }
  boost::optional<VadQueueDetectionSpec> getVadTimeoutSpec() const override { return boost::none; }
  std::string getEpDnnFilepath() const override { return {}; }
  // Modes 2 to 8 and above 10.
  bool needsDecoderFeatures() const override;
  // Modes 5 to 10.
  bool isDynamicEndpointingMode() const override;
  bool hasSpeculativeDetector() const override { return false; }

 private:
  const EndpointMode mMode;
  const VadQueueDetectionSpec mVadQueue;
  const SearchEndpointSpec mSearch;
  const DynamicEndpointSpec mDynamic;
  const AdaptiveEndpointSpec mAdaptive;
};

}  // namespace ravix
