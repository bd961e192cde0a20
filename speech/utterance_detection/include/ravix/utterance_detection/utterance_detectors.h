// One detector is alive at a time: outside an utterance a start detector
// decides when an utterance begins and holds the frames before it; inside
// one the end detector enforces the length limits and asks the
// end-of-utterance logic. Research pipelines get their utterance bounds
// from outside through metrics events.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "ravix/metrics/metrics_event.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"
#include "ravix_export.h"

namespace ravix {

// frames × LFR frame count × decoding-rate factor × shift in ms.
RAVIX_API uint64_t framesToMsec(uint32_t frameShiftUsec, uint32_t lfrFrameCount, uint32_t decodingRateFactor,
                                uint64_t frames);

class RAVIX_API StartOfUtteranceDetector {
 public:
  virtual ~StartOfUtteranceDetector();
  // The utterance's sample range once it has started.
  virtual boost::optional<Range> detect(const FramePayloadPtr& payload) = 0;
  // The frames seen before the start, oldest first; the controller drains it.
  std::list<FramePayloadPtr>& backlog() { return backlog_; }

 protected:
  std::list<FramePayloadPtr> backlog_;
};

class RAVIX_API AllSpeechStartOfUtteranceDetector : public StartOfUtteranceDetector {
 public:
  boost::optional<Range> detect(const FramePayloadPtr& payload) override;
};

class RAVIX_API VadQueueStartOfUtteranceDetector : public StartOfUtteranceDetector {
 public:
  // Start mode, strict, full window.
  VadQueueStartOfUtteranceDetector(boost::shared_ptr<UttdetVadFeatureExtractor> extractor,
                                   const VadQueueDetectionSpec& spec, const VoteFrameModel& frameModel);
  boost::optional<Range> detect(const FramePayloadPtr& payload) override;

 private:
  VadVotingQueue queue_;
};

class RAVIX_API UtteranceBoundsCollector : public MetricsSink, public MetricsEventVisitor {
 public:
  explicit UtteranceBoundsCollector(std::shared_ptr<const RavixRecognitionFrameModel> frameModel);
  void add(const boost::shared_ptr<const MetricsEvent>& event) override;
  using MetricsEventVisitor::visit;
  void visit(const WakewordDiscoveryMetricsEvent& event) override;
  void visit(const DeterminedUtteranceBoundariesMetricsEvent& event) override;
  const std::vector<Range>& getRanges() const { return ranges_; }
  uint32_t earliestDecodingIndex() const { return earliest_; }

 private:
  uint64_t engineSamplesPerClientSample() const;
  // The range as kept against the earliest decoding index, or none.
  boost::optional<Range> validate(const Range& range) const;

  std::shared_ptr<const RavixRecognitionFrameModel> frameModel_;
  std::vector<Range> ranges_;
  uint32_t earliest_ = 0;
};

class RAVIX_API DeterminedStartOfUtteranceDetector : public StartOfUtteranceDetector {
 public:
  explicit DeterminedStartOfUtteranceDetector(boost::shared_ptr<UtteranceBoundsCollector> collector);
  boost::optional<Range> detect(const FramePayloadPtr& payload) override;

 private:
  boost::shared_ptr<UtteranceBoundsCollector> mUttBoundsCollector;
};

class RAVIX_API EndOfUtteranceDetector {
 public:
  EndOfUtteranceDetector(float minUttLengthSeconds, float maxUttLengthSeconds, int32_t replayedFrames,
                         std::shared_ptr<const RavixFrameModel> frameModel, LogicPtr logic);
  EpResult evaluate(const FramePayloadPtr& payload, uint64_t utteranceIndex);
  const LogicPtr& logic() const { return logic_; }
  bool endDetected() const { return endDetected_; }

 private:
  bool endDetected_ = false;
  int32_t maxUttLengthMillis_;
  int32_t minUttLengthMillis_;
  int32_t counter_;
  std::shared_ptr<const RavixFrameModel> frameModel_;
  LogicPtr logic_;
};

}  // namespace ravix
