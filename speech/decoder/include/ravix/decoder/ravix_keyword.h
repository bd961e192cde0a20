// The decoder of the keyword (wake-word) pipeline: it searches no graph of
// its own but runs the keyword spotters over the frames and turns their
// detection events into keyword results. Around the spotters it wires the
// optional external classifier child, the continuous-wake prevention
// monitor, the event-id processor, the first-detection journal and a
// debug log of every spotter event.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "ravix/config/search_config.h"
#include "ravix/decoder/decoder_interface.h"
#include "ravix/feproc_framework/forwarding_processor.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/spotter/keyword_monitors.h"
#include "ravix/spotter/keyword_payload.h"
#include "ravix/spotter/keyword_spotter_machine.h"
#include "ravix_export.h"

namespace ravix {

class PipeIOStreams;

class RAVIX_API RavixKeywordDecoder
    : public SingleDecoder,
      public ForwardingProcessor<boost::shared_ptr<FramePayload>, boost::shared_ptr<const KeywordPayload>,
                                 boost::shared_ptr<FramePayload>> {
 public:
  using FramePayloadPtr = boost::shared_ptr<FramePayload>;
  using KeywordPayloadPtr = boost::shared_ptr<const KeywordPayload>;
  class EventHandler;
  class DebugEventHandler;

  static constexpr const char* kProcessorName = "KeyWordSpotterDecoder";
  static constexpr const char* kVettingRecognitionPrefix = "dummy_for_vetting_Recognizer";
  static constexpr const char* kFirstDetectionSummaryName = "ravix_kws_first_detection_metadata";
  // Frames the channel-normalisation history keeps beyond what the
  // spotters and the preroll need.
  static constexpr int kHistoryFrameMargin = 10;

  // Starts the external classifier (unless the recognition only vets a
  // model), reads both configuration files and builds the spotting
  // machinery. `maker` builds the spotters of the orchestra's entries.
  // `configuration` holds the client's auxiliary settings (per-keyword
  // sensitivities); `shared` is handed on to the first-detection journal.
  RavixKeywordDecoder(std::shared_ptr<RecognitionContext> context, const SearchConfig& searchConfig,
                      const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<const Json> configuration,
                      boost::shared_ptr<KeywordDecoderSharedData> shared, KeywordSpotterMaker maker = {});
  // Delivers the first-detection summary of the utterance in progress.
  ~RavixKeywordDecoder() override;

  void reset() override;
  int getChannelNormHistoryFrameCount() override;
  // The end of an utterance: the machine's flush, the first-detection
  // summary, then `reset`.
  void receiveForwarded(FramePayloadPtr payload) override;
  // Over the enabled spotters, their score-difference tracking windows.
  int32_t maxScoreDiffTrackingWindowNumFrames() const;

  const std::shared_ptr<RecognitionContext>& context() const { return mRecognitionContext; }
  const SearchConfig& searchConfig() const { return search_; }
  const boost::shared_ptr<const Json>& configuration() const { return configuration_; }
  const boost::shared_ptr<KeywordDecoderSharedData>& shared() const { return shared_; }
  bool emitNearMiss() const { return emitNearMiss_; }
  uint64_t frameShiftMsec() const { return frameShiftMsec_; }
  const boost::shared_ptr<KeywordSpotterOrchestra>& orchestra() const { return orchestra_; }
  const boost::shared_ptr<KeywordSpotterMachine>& machine() const { return machine_; }
  const boost::shared_ptr<KeywordFirstDetectionJournal>& journal() const { return journal_; }
  const boost::shared_ptr<ContinuousWakePreventionMonitor>& continuousWakeMonitor() const { return wakeMonitor_; }
  const boost::shared_ptr<EventIdProcessor>& eventIdProcessor() const { return eventIds_; }
  const boost::shared_ptr<EventHandler>& eventHandler() const { return handler_; }
  const boost::shared_ptr<PipeIOStreams>& classifierPipes() const { return classifierPipes_; }

 protected:
  void process(FramePayloadPtr payload) override { processPayloadImpl(payload); }
  void processPayloadImpl(const FramePayloadPtr& payload);

 private:
  void startClassifier(const std::string& command);
  void setUpSpotters(const KeywordSpotterMaker& maker);
  void subscribeToEverySpotter(const KeywordSpotterObserverPtr& observer) const;
  void publishFirstDetectionSummary();
  KeywordPayloadPtr makePayload(const std::shared_ptr<DetectionEvent>& event, boost::shared_ptr<Json> metadata,
                                bool firstDetection) const;

  const SearchConfig search_;
  const boost::shared_ptr<const Json> configuration_;
  const boost::shared_ptr<KeywordDecoderSharedData> shared_;
  const bool emitNearMiss_;
  const uint64_t frameShiftMsec_;
  boost::shared_ptr<PipeIOStreams> classifierPipes_;
  boost::shared_ptr<KeywordSpotterOrchestra> orchestra_;
  boost::shared_ptr<KeywordSpotterMachine> machine_;
  boost::shared_ptr<KeywordFirstDetectionJournal> journal_;
  boost::shared_ptr<ContinuousWakePreventionMonitor> wakeMonitor_;
  boost::shared_ptr<EventIdProcessor> eventIds_;
  boost::shared_ptr<EventHandler> handler_;
  boost::shared_ptr<DebugEventHandler> debugHandler_;
};

// Turns detection events into keyword payloads and counts them: detections
// and near misses of detection spotters, over the decoder's life.
class RAVIX_API RavixKeywordDecoder::EventHandler : public KeywordSpotterObserver,
                                                    public KeywordSpotterMachine::TimeoutObserver {
 public:
  explicit EventHandler(RavixKeywordDecoder* decoder) : decoder_(decoder) {}
  void onDetection(const std::shared_ptr<DetectionEvent>& event) override;
  // A local command's time ran out.
  void onTimeout(const std::shared_ptr<const KeywordSpotterMachine::TimeoutEvent>& event) override;
  int32_t detectionCount() const { return detections_; }
  int32_t nearMissCount() const { return nearMisses_; }

 private:
  RavixKeywordDecoder* decoder_;
  int32_t detections_ = 0;
  int32_t nearMisses_ = 0;
};

// Writes one debug line per spotter event.
class RAVIX_API RavixKeywordDecoder::DebugEventHandler : public KeywordSpotterObserver {
 public:
  explicit DebugEventHandler(const RavixKeywordDecoder* decoder) : decoder_(decoder) {}
  void onLikelihoodRatioTest(const std::shared_ptr<const LikelihoodRatioTestEvent>& event) override;
  void onClassification(const std::shared_ptr<const ClassificationEvent>& event) override;
  void onDetection(const std::shared_ptr<DetectionEvent>& event) override;
  void onEscalationPeriod(const std::shared_ptr<const EscalationPeriodEvent>& event) override;

 private:
  std::string seconds(uint64_t frames) const;
  const RavixKeywordDecoder* decoder_;
};

}  // namespace ravix
