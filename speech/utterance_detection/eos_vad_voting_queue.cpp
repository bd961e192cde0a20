#include <boost/make_shared.hpp>
#include <algorithm>
#include <stdexcept>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/utterance_detection/end_of_speech_estimation.h"

namespace ravix {
namespace {

constexpr int32_t kFinalResult = 2;
const char* const kTypeNames[] = {"ep_decision_estimate", "phone_alignment_walkback",
                                  "vad_assisted_phone_alignment_walkback", "vad_walkback"};

bool hasInUttVerdicts(const UttdetVadFeatureExtractor& extractor) {
  auto& side = extractor.shared()->inUtt;
  std::lock_guard<std::mutex> lock(side.mutex);
  for (const auto& slot : side.table)
    if (slot) return true;
  return false;
}

}  // namespace

int32_t parseEosEstimationType(const std::string& text) {
  for (int32_t i = 0; i < 4; ++i)
    if (text == kTypeNames[i]) return i;
  throw std::runtime_error("Unsupported type of eos estimation: " + text);
}

void checkEosEstimationSetting(const EosEstimationSetting& setting) {
  if (setting.type == kEosVadWalkback && !setting.vadQueueSpec)
    throw std::runtime_error(std::string("Missing the vad_queue_spec, as the type is ") + kTypeNames[kEosVadWalkback]);
}

EndOfSpeechEstimationProcessor::EndOfSpeechEstimationProcessor(
    ContextPtr context, boost::shared_ptr<EstimatedBackporchMetricsCalculator> calculator, int32_t reportFlag1,
    bool reportFlag2, boost::shared_ptr<const Id2phone> phones, EosEstimationSetting primary,
    boost::optional<EosEstimationSetting> secondary, boost::shared_ptr<UttdetVadFeatureExtractor> extractor,
    boost::shared_ptr<VadCollector> vadCollector)
    : Processor<EosResultPtr, EosResultPtr>("EndOfSpeechEstimator", std::move(context)),
      calculator_(std::move(calculator)),
      reportFlag1_(reportFlag1),
      reportFlag2_(reportFlag2),
      phones_(std::move(phones)),
      extractor_(std::move(extractor)),
      primary_(std::move(primary)),
      vadCollector_(std::move(vadCollector)),
      secondary_(std::move(secondary)) {
  RAVIX_ASSERT(getContext());
  frameModel_ = getContext()->getFrameModelPtr();
  checkEosEstimationSetting(primary_);
  if (secondary_) checkEosEstimationSetting(*secondary_);
}

EndOfSpeechEstimate EndOfSpeechEstimationProcessor::estimate(const EosResult& result,
                                                             const EosEstimationSetting& setting) const {
  EpBackPorchData data;
  data.frameModel = frameModel_;
  data.backporchCalculator = calculator_;
  data.phones = phones_;
  data.vadFeatureExtractor = extractor_;
  data.vadCollector = vadCollector_;
  data.hasPhoneAlignment = !result.phoneAlignment.empty();
  const bool offset = static_cast<bool>(setting.phoneAlignedEosOffsetMs);
  const int32_t offsetMs = setting.phoneAlignedEosOffsetMs.value_or(0);
  boost::shared_ptr<EpBackPorchEstimator> estimator;
  switch (setting.type) {
    case kEosEpDecisionEstimate:
      estimator = makeEndpointerEstimatedBackPorch(data);
      break;
    case kEosPhoneAlignmentWalkback:
      estimator = makePhoneAlignmentOrEndpointerBackPorch(data, offset, offsetMs);
      break;
    case kEosVadAssistedPhoneAlignmentWalkback:
      estimator = makePhoneAlignmentOrEndpointerBackPorch(data, offset, offsetMs);
      if (extractor_ && hasInUttVerdicts(*extractor_))
        estimator = boost::make_shared<VadAssistedBackPorch>(data, static_cast<bool>(setting.maxVadWalkbackMs),
                                                             setting.maxVadWalkbackMs.value_or(0), estimator);
      break;
    case kEosVadWalkback:
      RAVIX_ASSERT(setting.vadQueueSpec);
      estimator = boost::make_shared<VadQueueOnlyBackPorch>(data, *setting.vadQueueSpec);
      break;
    default:
      throw std::runtime_error("Unrecognized EOS estimation type: " + std::to_string(setting.type));
  }
  EndOfUtteranceRecord record;
  record.utteranceId = result.utteranceId;
  record.phoneAlignment = result.phoneAlignment;
  record.endFrame = static_cast<uint32_t>(result.lastFrameIndex);
  record.startFrame = static_cast<uint32_t>(result.lastFrameIndex + 1 - std::min<uint64_t>(result.frameCount,
                                                                                            result.lastFrameIndex + 1));
  estimator->update(record);
  const int32_t b = estimator->getBackPorch();
  const int32_t u = estimator->getUnassistedBackPorch();
  const int32_t shift = static_cast<int32_t>(frameModel_->frameShiftUsec() / 1000);
  int32_t ms = shift * b;
  if (setting.finalEosOffsetMs) ms -= *setting.finalEosOffsetMs;
  ms = std::min(ms, shift * static_cast<int32_t>(result.frameCount));
  EndOfSpeechEstimate out;
  if (reportFlag1_ != 0 || reportFlag2_) {
    out.valid = true;
    out.backPorchMs = std::max(ms, 0);
  }
  out.unassistedBackPorchMs = u < 0 ? -1 : shift * u;
  return out;
}

EndOfSpeechEstimate estimateEndOfSpeech(const EndOfSpeechEstimationProcessor& processor, const EosResult& result,
                                        const EosEstimationSetting& setting) {
  return processor.estimate(result, setting);
}

uint64_t EndOfSpeechEstimationProcessor::engineSamplesPerClientSample() const {
  const uint64_t engine = frameModel_->modelSamplesPerMsec();
  const uint64_t client = frameModel_->audioSamplesPerMsec() ? frameModel_->audioSamplesPerMsec() : engine;
  return std::max<uint64_t>(1, engine / std::max<uint64_t>(1, client));
}

void EndOfSpeechEstimationProcessor::notify(const EosResult& result, const EndOfSpeechEstimate& estimate) const {
  if (!result.originalAudioEndSample) return;
  const int64_t endOfSpeechSampleIdx =
      static_cast<int64_t>(*result.originalAudioEndSample) -
      static_cast<int64_t>(estimate.backPorchMs) * static_cast<int64_t>(frameModel_->modelSamplesPerMsec());
  if (endOfSpeechSampleIdx < 0) RAVIX_THROW_AT("endOfSpeechSampleIdx was " + std::to_string(endOfSpeechSampleIdx));
  const uint64_t r = engineSamplesPerClientSample();
  const auto clientSample = static_cast<uint64_t>(endOfSpeechSampleIdx) / r;
  getContext()->add(boost::make_shared<const GenericEndOfSpeechDiscoveryMetricsEvent<0>>(
      result.resultIndex, static_cast<int64_t>(result.lastFrameIndex) - estimate.backPorchMs / std::max<int32_t>(1, static_cast<int32_t>(frameModel_->frameShiftUsec() / 1000)),
      static_cast<int64_t>(clientSample), static_cast<int64_t>(result.lastFrameIndex),
      static_cast<int64_t>(*result.originalAudioEndSample / r)));
  getContext()->fireEndOfSpeechDetected(static_cast<uint64_t>(endOfSpeechSampleIdx));
}

void EndOfSpeechEstimationProcessor::reportSecondary(const EosResult& result,
                                                     const EndOfSpeechEstimate& estimate) const {
  const int64_t shift = std::max<int64_t>(1, frameModel_->frameShiftUsec() / 1000);
  const auto last = static_cast<int64_t>(result.lastFrameIndex);
  boost::optional<int64_t> eouFrame;
  if (estimate.valid) eouFrame = std::max<int64_t>(0, last - estimate.backPorchMs / shift);
  boost::optional<int64_t> eosSample;
  int64_t total = 0;
  if (!result.originalAudioEndSample) {
    util::logMessage(util::LOG_WARN,
                     "Result payload has no original audio. Setting end of utterance and speech sample indices to zero.");
  } else {
    const auto r = static_cast<int64_t>(engineSamplesPerClientSample());
    const auto end = static_cast<int64_t>(*result.originalAudioEndSample);
    total = end / r;
    if (estimate.valid)
      eosSample = (end - static_cast<int64_t>(estimate.backPorchMs) * frameModel_->modelSamplesPerMsec()) / r;
  }
  getContext()->add(boost::make_shared<const GenericEndOfSpeechDiscoveryMetricsEvent<1>>(result.resultIndex, eouFrame,
                                                                                        eosSample, last, total));
}

void EndOfSpeechEstimationProcessor::process(EosResultPtr result) {
  if (result->resultType != kFinalResult) {
    publish(result);
    return;
  }
  notify(*result, estimate(*result, primary_));
  if (secondary_) reportSecondary(*result, estimate(*result, *secondary_));
  publish(result);
}

}  // namespace ravix
