// Small metrics visitors that keep what a report needs: endpoint back
// porches, preview latency and stability, max-active statistics, acoustic
// event detections, front-end metadata per frame and peculiar-frame counts.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravix/metrics/latency_event_stores.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/logging.h"
#include "ravix_export.h"

namespace ravix {

// Turns metrics events into report figures by double dispatch: a calculator passes itself to an
// event's accept, which calls the visit overload of that event's kind. Kinds a calculator does not
// override fall into the empty base versions and leave its state alone. Calculators that are also
// sinks take events directly through add; the others are handed to accept by whoever walks the
// events. Results are read through getters once the events of interest have gone through. The
// front-end metadata path ends in a fixed-size ring that maps frame numbers to slots.
class RAVIX_API EstimatedBackporchMetricsCalculator : public MetricsEventVisitor, public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { event->accept(*this); }
  using MetricsEventVisitor::visit;
  // The using line above keeps the other visit overloads visible; this override would otherwise
  // hide them from calls made on this type.
  void visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& event) override;
  boost::optional<float> backporch(uint64_t result) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, float> backporches_;
};

class RAVIX_API ExpectedBackporchMetricsCalculator : public MetricsEventVisitor {
 public:
  explicit ExpectedBackporchMetricsCalculator(uint64_t result) : result_(result) {}
  using MetricsEventVisitor::visit;
  void visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& event) override;
  // Empty until an event has been stored, so test it before reading. The reference points into
  // this object and must not outlive it.
  const boost::optional<EndOfUtteranceDiscoveryFrameMetricsEvent>& event() const { return event_; }

 private:
  uint64_t result_;
  boost::optional<EndOfUtteranceDiscoveryFrameMetricsEvent> event_;
};

class RAVIX_API PreviewResultsMetricsCalculator : public MetricsEventVisitor {
 public:
  using Tokens = std::vector<RecognitionTokensMetricsEvent::Token>;
  PreviewResultsMetricsCalculator(uint64_t utterance, const RavixRecognitionFrameModel& model, bool checkTimeOrder);
  using MetricsEventVisitor::visit;
  void visit(const ResultBuildingMetricsEvent& event) override;
  void visit(const RecognitionDeliveryMetricsEvent& event) override;
  void visit(const RecognitionTokensMetricsEvent& event) override;

  boost::optional<int64_t> averagePreviewLatencyMsec() const;
  int64_t frameLatencyUsec(double frame, SampleSpokenTimeEstimator& estimator, int64_t time) const;
  // Token has no operator== of its own, so two tokens can only be matched through wordId.
  static size_t editDistance(const Tokens& a, const Tokens& b);
  bool consistent() const { return consistent_; }
  const std::vector<Tokens>& sequences() const { return sequences_; }
  // Starts at -1, which is no valid position, so check for it before indexing sequences().
  int32_t firstNonEmpty() const { return firstNonEmpty_; }

 private:
  uint64_t utterance_;
  uint32_t frameShiftUsec_;
  uint32_t frameLengthUsec_;
  uint32_t samplesPerMsec_;
  std::vector<Tokens> sequences_;
  std::vector<int64_t> tokenTimes_;
  std::map<uint64_t, std::pair<int64_t, int64_t>> previews_;  // building, delivery
  bool consistent_ = true;
  bool finishedSeen_ = false;
  bool checkTimeOrder_;
  int32_t firstNonEmpty_ = -1;
};

class RAVIX_API MaxActiveMetricsCalculator : public MetricsEventVisitor {
 public:
  explicit MaxActiveMetricsCalculator(uint64_t utterance) : utterance_(utterance) {}
  using MetricsEventVisitor::visit;
  void visit(const LatticeDecoderPerUtteranceMetricsEvent& event) override;
  const std::vector<boost::shared_ptr<const LatticeDecoderPerUtteranceMetricsEvent>>& events() const {
    return events_;
  }

 private:
  uint64_t utterance_;
  std::vector<boost::shared_ptr<const LatticeDecoderPerUtteranceMetricsEvent>> events_;
};

class RAVIX_API AcousticEventDetectionMetricsCalculator : public MetricsEventVisitor, public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { event->accept(*this); }
  using MetricsEventVisitor::visit;
  void visit(const AcousticEventDetectedMetricsEvent& event) override;
  void visit(const AcousticEventToggledMetricsEvent& event) override;
  uint64_t detections() const { return detections_; }
  int64_t onTimeNs() const { return onTimeNs_; }
  int64_t totalTimeNs() const { return totalTimeNs_; }

 private:
  uint64_t detections_ = 0;
  int64_t onTimeNs_ = 0;
  int64_t totalTimeNs_ = 0;
  int64_t lastToggle_ = 0;
  bool on_ = false;
};

// A ring of per-frame records indexed by frame number.
template <typename T>
class FrameHistoryDeque {
 public:
  // Allocates all slots up front, so T must be default constructible. A capacity of 0 is accepted
  // and gives a ring that stores nothing.
  explicit FrameHistoryDeque(uint32_t capacity) : capacity_(capacity), ring_(capacity) {}
  virtual ~FrameHistoryDeque() = default;
  virtual std::string name() const = 0;
  void saveHistory(uint64_t frame, const T& value);
  std::vector<T> getHistory(uint64_t start, uint64_t end) const;
  uint64_t oldest() const { return oldest_; }
  size_t stored() const { return count_; }

 private:
  // Expects the caller to hold mutex_ and capacity_ to be non-zero, as it takes no lock and
  // divides by the capacity.
  void push(const T& value);
  mutable std::mutex mutex_;
  uint32_t capacity_;
  uint64_t oldest_ = 0;
  std::vector<T> ring_;
  // Slot of the frame numbered oldest_; a held frame f lives at (read_ + f - oldest_) % capacity_.
  size_t read_ = 0;
  size_t count_ = 0;
};

// Messages of the frame-history ring are informational.
constexpr int kFrameHistoryLogLevel = 4;

template <typename T>
void FrameHistoryDeque<T>::push(const T& value) {
  // With capacity 4, read_ 1 and 4 stored, the slot is (1 + 4) % 4 = 1, the oldest entry, which is
  // why read_ then moves on to 2.
  const size_t write = (read_ + count_) % capacity_;
  ring_[write] = value;
  if (count_ < capacity_) {
    ++count_;
  } else {
    read_ = (read_ + 1) % capacity_;
  }
}

template <typename T>
void FrameHistoryDeque<T>::saveHistory(uint64_t frame, const T& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Has to come before push(), where a modulo by zero would be undefined.
  if (capacity_ == 0) return;
  // Frames are held without gaps, so this is the first number not yet stored. A repeated or older
  // frame falls below it and is dropped.
  const uint64_t next = oldest_ + count_;
  if (frame < next) {
    util::logMessage(kFrameHistoryLogLevel, name() +
                                ": Given frame index is earlier than the next expected index. Ignoring this call to "
                                "saveHistory(), frameIdx: " +
                                std::to_string(frame) + ", nextExpectedIdx: " + std::to_string(next));
    return;
  }
  // Skipped frames are filled with blank values so that slots keep matching frame numbers. The cap
  // bounds the work after a long jump: with capacity 4 and an empty ring, frame 10 pushes 4
  // blanks, not 10.
  const uint64_t missing = std::min<uint64_t>(capacity_, frame - next);
  for (uint64_t i = 0; i < missing; ++i) push(T());
  push(value);
  // push() does not touch oldest_, so it moves here once the frame lies beyond the window. Frame
  // 10 with capacity 4 gives 7, leaving frames 7 to 10 held; frame 2 in a new ring leaves it at 0.
  if (frame >= oldest_ + capacity_) oldest_ = frame - capacity_ + 1;
}

template <typename T>
std::vector<T> FrameHistoryDeque<T>::getHistory(uint64_t start, uint64_t end) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == 0) {
    util::logMessage(kFrameHistoryLogLevel, name() + ": Requested frame range could not be fetched since the history is empty");
    return {};
  }
  if (start < oldest_) {
    util::logMessage(kFrameHistoryLogLevel, name() + ": Requested frame range begins too far in the past, provided start idx: " +
                                std::to_string(start) + ", hist size: " + std::to_string(count_) +
                                ", oldest saved idx: " + std::to_string(oldest_));
    // Both ends are clamped instead of refused: with frames 7 to 10 held, a request for 5 to 12
    // returns 7 to 10.
    start = oldest_;
  }
  if (end >= oldest_ + count_) {
    util::logMessage(kFrameHistoryLogLevel, name() + ": Requested frame range ends in the future (frame index not yet seen), "
                                     "provided end idx: " + std::to_string(end));
    end = oldest_ + count_ - 1;
  }
  // Tested after clamping, so a range wholly outside the held frames also ends here: with 7 to 10
  // held, 2 to 5 becomes 7 to 5.
  if (end < start) {
    util::logMessage(kFrameHistoryLogLevel, name() + ": Start frame idx is after the end idx, start idx: " + std::to_string(start) +
                                ", end idx: " + std::to_string(end));
    return {};
  }
  std::vector<T> out;
  // The end is inclusive. Values are copied, so the result stays valid after the lock is released
  // and the ring moves on.
  for (uint64_t f = start; f <= end; ++f) out.push_back(ring_[(read_ + (f - oldest_)) % capacity_]);
  return out;
}

class RAVIX_API AfeMetadataHistory : public FrameHistoryDeque<AfeMetadataMetricsEvent::Records> {
 public:
  using FrameHistoryDeque::FrameHistoryDeque;
  std::string name() const override { return "AfeMetadataHistory"; }
};

class RAVIX_API AfeMetadataMetricsCalculator : public MetricsEventVisitor, public MetricsSink {
 public:
  explicit AfeMetadataMetricsCalculator(uint32_t capacity) : history_(capacity) {}
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { event->accept(*this); }
  using MetricsEventVisitor::visit;
  // The ring copies the record pointers, which keeps the records alive after the event is gone. A
  // skipped frame number is stored as an empty vector and looks the same as a frame without
  // records.
  void visit(const AfeMetadataMetricsEvent& event) override { history_.saveHistory(event.getFrameIndex(), event.getRecords()); }
  const AfeMetadataHistory& history() const { return history_; }

 private:
  AfeMetadataHistory history_;
};

class RAVIX_API PeculiarAudioFrameMetricCalculator : public MetricsEventVisitor, public MetricsSink {
 public:
  static constexpr int32_t kConsumers = 3;
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { event->accept(*this); }
  // A consumer's count since its last take; std::out_of_range before any.
  uint64_t takeCount(int32_t counter);

 protected:
  // Subclasses call this from their own visit, and that choice of event kind is what decides which
  // frames count as peculiar.
  void count();

 private:
  // Keyed by consumer number, so that one consumer's take can leave the counts of the others as
  // they are.
  std::map<int32_t, uint64_t> counters_;
};

class RAVIX_API CorruptedAudioFramesMetricsCalculator : public PeculiarAudioFrameMetricCalculator {
 public:
  using MetricsEventVisitor::visit;
  void visit(const CorruptedAudioMetricsEvent&) override { count(); }
};

class RAVIX_API RMSMismatchAudioFramesMetricsCalculator : public PeculiarAudioFrameMetricCalculator {
 public:
  using MetricsEventVisitor::visit;
  void visit(const RMSMismatchAudioMetricsEvent&) override { count(); }
};

}  // namespace ravix
