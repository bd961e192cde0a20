// The utterance detector controller ("utt-det"): between the front end and
// the decoder it turns an endless frame stream into utterances. Outside an
// utterance it holds frames and asks the start detector; at a start it
// tells the client, replays the held frames and opens the utterance;
// inside it passes every frame on and asks the end detector; at an end it
// publishes the end-of-utterance events and starts result building.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix/results/result_endpoint_events.h"
#include "ravix/utterance_detection/utterance_detectors.h"
#include "ravix/utterance_detection/vad_annotation.h"
#include "ravix_export.h"

namespace ravix {

// Each in-utterance frame's endpointing verdict, as an extra output.
struct RAVIX_API EpPromoterPayload {
  uint64_t frameIndex = 0;
  int32_t type = 0;
  bool bypassArbitrator = false;
};

// The frame and acoustic embedding at a final end, for directedness.
struct RAVIX_API DirectednessPayload {
  uint64_t frameIndex = 0;
  FramePayload::EmbeddingPtr acousticEmbedding;
};

// How utterances start.
struct RAVIX_API UtteranceDetectionSpec {
  int32_t startOfSpeechMode = kModeAllSpeech;
  bool allspeechStartpointerFirstUtt = false;
  boost::shared_ptr<const VadQueueDetectionSpec> detectionSpec;
};

struct RAVIX_API UtteranceDetectionParams {
  UtteranceDetectionSpec spec;
  float minUttLengthSeconds = 0.0f;
  float maxUttLengthSeconds = 0.0f;
  boost::shared_ptr<const EndpointUttdetLogicConfig> endpointConfig;
  VadSpec vadSpec;
  boost::shared_ptr<UttdetVadFeatureExtractor> vadFeatex;
  ContextPtr context;
  boost::shared_ptr<EndpointFeaturesCollector> endpointFeaturesCollector;
  boost::shared_ptr<UtteranceBoundsCollector> uttBoundsCollector;
  boost::shared_ptr<const inference::Network> endpointNetwork;
  int32_t vadDnnEpEmbeddingOutputDim = 0;
  bool flushDirectedness = false;
  bool useExternalUtteranceDetection = false;
};

class RAVIX_API UtteranceDetectorControllerProcessor : public FrontendProcessor {
 public:
  explicit UtteranceDetectorControllerProcessor(const UtteranceDetectionParams& params);
  bool inUtterance() const { return mInUtt; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  // A downsampler's dropped frame goes on only inside an utterance and
  // with forwarding on; any other event goes on unchanged.
  void processEvent(boost::any event) override;
  void onSessionEnd() override;

 private:
  void resetDetectors(uint64_t startFrame, const boost::optional<Range>& range);
  void startResultBuilding(bool forced, bool speculative);
  void report(const FramePayloadPtr& payload, int flag) const;
  void detectStart(const FramePayloadPtr& payload);
  void followUtterance(const FramePayloadPtr& payload);

  UtteranceDetectionParams params_;
  bool mInUtt = false;
  bool isFirstUtterance = true;
  int32_t replayedFrameCount = 0;
  uint64_t latestEndSample_ = 0;
  std::shared_ptr<const RavixRecognitionFrameModel> frameModel_;
  std::unique_ptr<StartOfUtteranceDetector> startDetector_;
  std::unique_ptr<EndOfUtteranceDetector> endDetector_;
  uint64_t startOfUttFrame_ = 0;
  uint64_t latestFrameIndex_ = 0;
  FramePayloadPtr latestPayload_;
  int32_t speculativeEndCount = 0;
  uint64_t endOfUttIndex = 0;
};

// The controller, or the external detection processor when the client
// delimits utterances itself.
RAVIX_API boost::shared_ptr<FrontendProcessor> makeUtteranceDetectionProcessor(const UtteranceDetectionParams& params);

}  // namespace ravix
