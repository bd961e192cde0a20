// Spoken-time estimation from audio arrivals, and the stores of the events
// that user-perceived latency formulas need.
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "ravix/metrics/metrics_event.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

// Microseconds from `from` to `to` (nanosecond time points); 0, with a
// logged report, when `to` precedes `from`.
RAVIX_API int64_t durationUsec(int64_t from, int64_t to);

// The integer rates of a frame model the calculators use.
struct RAVIX_API SampleRates {
  explicit SampleRates(const RavixRecognitionFrameModel& model);
  uint64_t scaledEnd(uint64_t arrivalSample) const { return (arrivalSample + 1) * ratio - 1; }
  uint64_t ratio;            // engine samples per arrival sample
  uint64_t samplesPerMsec;   // engine
  uint64_t frameLength;      // samples
  uint64_t frameShift;       // samples
};

class RAVIX_API SampleSpokenTimeEstimator {
 public:
  virtual ~SampleSpokenTimeEstimator();
  virtual int64_t estimate(uint64_t sample) = 0;
};

class RAVIX_API DeliveryAdjustmentMetricsCalculator : public MetricsEventVisitor,
                                                      public SampleSpokenTimeEstimator,
                                                      public MetricsSink {
 public:
  explicit DeliveryAdjustmentMetricsCalculator(const RavixRecognitionFrameModel& model) : rates_(model) {}
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { event->accept(*this); }
  // Spoken time of sample m when arrival sample e (scaled here) was spoken at t.
  int64_t anchor(int64_t t, uint64_t m, uint64_t e) const;
  // Spoken time of sample s given the anchor a of sample m.
  int64_t estimateAt(uint64_t s, uint64_t m, int64_t a) const;

 protected:
  SampleRates rates_;
};

class RAVIX_API IncrementalDeliveryAdjustmentMetricsCalculator : public DeliveryAdjustmentMetricsCalculator {
 public:
  using DeliveryAdjustmentMetricsCalculator::DeliveryAdjustmentMetricsCalculator;
  using MetricsEventVisitor::visit;
  void visit(const AudioArrivalMetricsEvent& event) override;
  int64_t estimate(uint64_t sample) override;
  int64_t frameSpokenTime(uint64_t frame);
  const std::vector<uint64_t>& frameEnds() const { return frameEnds_; }
  uint64_t minScaledStartSample() const { return minStart_; }
  uint32_t arrivalCount() const { return arrivals_; }
  int64_t anchorTime() const { return anchor_; }

 private:
  void requireArrivals() const;
  uint64_t minStart_ = 0;
  uint32_t arrivals_ = 0;
  int64_t anchor_ = 0;
  uint64_t pending_ = 0;
  std::vector<uint64_t> frameEnds_;
};

class RAVIX_API WindowedDeliveryAdjustmentMetricsCalculator : public DeliveryAdjustmentMetricsCalculator {
 public:
  WindowedDeliveryAdjustmentMetricsCalculator(const RavixRecognitionFrameModel& model, size_t window);
  using MetricsEventVisitor::visit;
  void visit(const AudioArrivalMetricsEvent& event) override;
  int64_t estimate(uint64_t sample) override;

 private:
  struct Arrival {
    uint64_t start;
    uint64_t count;
    int64_t time;
  };
  boost::circular_buffer<Arrival> window_;
  std::mutex mutex_;
};

class RAVIX_API AudioArrivalMetricsEventStore : public MetricsEventVisitor {
 public:
  struct SessionEnd {
    uint64_t lastSample;
    int64_t lastChunkArrival;
    int64_t sessionEndTime;
  };
  AudioArrivalMetricsEventStore(const RavixRecognitionFrameModel& model, uint32_t capacity);
  using MetricsEventVisitor::visit;
  void visit(const AudioArrivalMetricsEvent& event) override;
  void visit(const SessionEndArrivalMetricsEvent& event) override;
  // Throws std::out_of_range for a sample no arrival covered.
  int64_t arrivalTime(uint64_t sample) const;
  boost::optional<SessionEnd> sessionEnd() const;
  const std::vector<int64_t>& frameArrivalTimes() const { return frameArrivals_; }
  size_t rangeCount() const { return ranges_.size(); }

 private:
  std::map<std::pair<uint64_t, uint64_t>, int64_t> ranges_;  // [start, end) -> arrival time
  std::deque<SessionEnd> sessionEnds_;
  uint32_t capacity_;
  SampleRates rates_;
  uint64_t pending_ = 0;
  std::vector<int64_t> frameArrivals_;
};

class RAVIX_API ComputeLatencyPaddingCalculator : public MetricsEventVisitor {
 public:
  explicit ComputeLatencyPaddingCalculator(const RavixRecognitionFrameModel& model) : rates_(model) {}
  using MetricsEventVisitor::visit;
  void visit(const WakewordDiscoveryMetricsEvent& event) override;
  void visit(const DecoderCreationMetricsEvent& event) override;
  void visit(const AudioArrivalMetricsEvent& event) override;
  int64_t paddingSamples() const;
  int64_t paddingMsec() const;

 private:
  SampleRates rates_;
  boost::optional<int64_t> wakeWordEndSample_;
  boost::optional<int64_t> decoderCreationTime_;
  int64_t minStart_ = INT64_MAX;
  int64_t maxLast_ = -1;
};

// Copies of the latest events per utterance or result, 20 of each at most.
class RAVIX_API RavixLatencyMsecMetricsCalculatorBasic : public MetricsEventVisitor, public MetricsSink {
 public:
  static constexpr size_t kKept = 20;
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { event->accept(*this); }
  using MetricsEventVisitor::visit;
  void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<0>& event) override;
  void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<1>& event) override;
  void visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& event) override;
  void visit(const ResultEndpointMetricsEvent& event) override;
  void visit(const StartOfUtteranceDiscoveryMetricsEvent& event) override;
  void visit(const UttExternalBoundaryMetricsEvent& event) override;
  void visit(const RecognitionDeliveryMetricsEvent& event) override;
  void visit(const ResultBuildingMetricsEvent& event) override;

  int64_t endOfSpeechSample(uint64_t utterance, bool secondDetector = false) const;
  bool firstDetectorFoundEndOfSpeech(uint64_t utterance) const;
  int64_t endOfUtteranceSampleOfResult(uint64_t result) const;
  boost::optional<int64_t> endOfUtteranceSampleOfUtterance(uint64_t utterance) const;
  int64_t deliveryTime(uint64_t result) const;
  int64_t resultBuildingTime(uint64_t result) const;
  int64_t resultBuildingToDeliveryUsec(uint64_t result) const;
  std::vector<uint64_t> storedEndOfSpeechUtterances() const;
  bool secondDetectorHas(uint64_t utterance) const { return endOfSpeechSecond_.count(utterance) != 0; }
  // The result that the utterance's result-endpoint record names.
  boost::optional<uint64_t> endpointResultOf(uint64_t utterance) const;
  bool hasDelivery(uint64_t result) const { return deliveries_.count(result) != 0; }

 private:
  template <typename E>
  using Store = std::map<uint64_t, E>;
  template <typename E>
  static void keep(Store<E>& store, uint64_t key, const E& event);

  Store<GenericEndOfSpeechDiscoveryMetricsEvent<0>> endOfSpeechFirst_;
  Store<EndOfUtteranceDiscoveryFrameMetricsEvent> endOfUtteranceByUtterance_;
  Store<ResultEndpointMetricsEvent> resultEndpoints_;
  Store<GenericEndOfSpeechDiscoveryMetricsEvent<1>> endOfSpeechSecond_;
  Store<StartOfUtteranceDiscoveryMetricsEvent> startOfUtterance_;
  Store<UttExternalBoundaryMetricsEvent> externalBoundaries_;
  Store<EndOfUtteranceDiscoveryFrameMetricsEvent> endOfUtteranceByResult_;
  Store<RecognitionDeliveryMetricsEvent> deliveries_;
  Store<ResultBuildingMetricsEvent> resultBuilding_;
};

}  // namespace ravix
