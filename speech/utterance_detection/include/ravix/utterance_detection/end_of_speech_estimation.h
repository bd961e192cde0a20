// Where speech ended in a final result: one back-porch strategy, chosen by
// the end-of-speech estimation setting, gives the estimate that the result
// notifier reports to the client; an optional second setting is reported
// as metrics only, so two strategies can be compared on live traffic.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/processing/processor.h"
#include "ravix/utterance_detection/ep_backporch_estimator.h"
#include "ravix_export.h"

namespace ravix {

enum EosEstimationType : int32_t {
  kEosEpDecisionEstimate = 0,
  kEosPhoneAlignmentWalkback = 1,
  kEosVadAssistedPhoneAlignmentWalkback = 2,
  kEosVadWalkback = 3
};

struct RAVIX_API EosEstimationSetting {
  int32_t type = kEosEpDecisionEstimate;
  boost::optional<VadQueueDetectionSpec> vadQueueSpec;
  boost::optional<int32_t> maxVadWalkbackMs;
  boost::optional<int32_t> phoneAlignedEosOffsetMs;
  boost::optional<int32_t> finalEosOffsetMs;
};

// "Unsupported type of eos estimation: <text>".
RAVIX_API int32_t parseEosEstimationType(const std::string& text);
// "vad_walkback" needs its queue spec: "Missing the vad_queue_spec, as the
// type is vad_walkback".
RAVIX_API void checkEosEstimationSetting(const EosEstimationSetting& setting);

// What the estimation reads of a result.
struct RAVIX_API EosResult {
  int64_t utteranceId = 0;
  uint64_t resultIndex = 0;
  int32_t resultType = 2;  // 2 final
  std::vector<int32_t> phoneAlignment;
  uint64_t lastFrameIndex = 0;
  uint32_t frameCount = 0;
  boost::optional<uint64_t> originalAudioEndSample;  // engine samples
};
using EosResultPtr = boost::shared_ptr<EosResult>;

struct RAVIX_API EndOfSpeechEstimate {
  bool valid = false;
  int32_t backPorchMs = 0;
  int32_t unassistedBackPorchMs = -1;
};

class RAVIX_API EndOfSpeechEstimationProcessor : public Processor<EosResultPtr, EosResultPtr> {
 public:
  EndOfSpeechEstimationProcessor(ContextPtr context, boost::shared_ptr<EstimatedBackporchMetricsCalculator> calculator,
                                 int32_t reportFlag1, bool reportFlag2, boost::shared_ptr<const Id2phone> phones,
                                 EosEstimationSetting primary, boost::optional<EosEstimationSetting> secondary,
                                 boost::shared_ptr<UttdetVadFeatureExtractor> extractor,
                                 boost::shared_ptr<VadCollector> vadCollector);

  EndOfSpeechEstimate estimate(const EosResult& result, const EosEstimationSetting& setting) const;

 protected:
  void process(EosResultPtr result) override;

 private:
  // The result notifier's part: the end-of-speech sample to the client.
  void notify(const EosResult& result, const EndOfSpeechEstimate& estimate) const;
  void reportSecondary(const EosResult& result, const EndOfSpeechEstimate& estimate) const;
  uint64_t engineSamplesPerClientSample() const;

  std::shared_ptr<const RavixRecognitionFrameModel> frameModel_;
  boost::shared_ptr<EstimatedBackporchMetricsCalculator> calculator_;
  int32_t reportFlag1_;
  bool reportFlag2_;
  boost::shared_ptr<const Id2phone> phones_;
  boost::shared_ptr<UttdetVadFeatureExtractor> extractor_;
  EosEstimationSetting primary_;
  boost::shared_ptr<VadCollector> vadCollector_;
  boost::optional<EosEstimationSetting> secondary_;
};

RAVIX_API EndOfSpeechEstimate estimateEndOfSpeech(const EndOfSpeechEstimationProcessor& processor,
                                                  const EosResult& result, const EosEstimationSetting& setting);

}  // namespace ravix
