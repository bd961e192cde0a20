// Metrics events: small timestamped records the processors emit into a
// metrics sink, walked afterwards by visitors. The visitor's operation order
// follows the catalogue of event kinds, whose classes are in
// metrics_event_kinds.h.
#pragma once

#include <pthread.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ostream>
#include <string>

#include "ravix_export.h"

namespace ravix {

// Carries timestamped records from emitters to readers through an event base, a sink and a
// visitor. An emitter hands a sink a shared pointer to a const event; the event's accept then
// calls the visit overload for its static type, and a visitor overrides just the kinds it reads.
// Generic named events, thread events and span markers share one overload and are told apart by
// cadence, name and column suffix. A new specific kind needs a forward declaration, a visit
// overload and its own accept, all in step.
class MetricsEventVisitor;

class RAVIX_API MetricsEvent {
 public:
  MetricsEvent();
  virtual ~MetricsEvent();
  virtual void accept(MetricsEventVisitor& visitor) const = 0;

  int64_t timestampNs() const { return timestampNs_; }
  pthread_t thread() const { return thread_; }
  uint64_t sequenceIndex() const { return sequenceIndex_; }
  // Const, with a mutable field behind it, because holders of a pointer to a const event could not
  // number it otherwise. Renumbering an event already in an ordered set would upset the set, as
  // the index breaks ties.
  void setSequenceIndex(uint64_t index) const { sequenceIndex_ = index; }
  // For events rebuilt from a recorded timeline.
  void setTimestampNs(int64_t ns) { timestampNs_ = ns; }

 private:
  // Neither this nor thread_ has an initialiser, so the constructor has to set both.
  int64_t timestampNs_;
  pthread_t thread_;
  mutable uint64_t sequenceIndex_ = 0;
};

// Events kept in ordered sets: by creation time, ties by sequence index.
struct RAVIX_API MetricsEventOrder {
  // An ordered set treats two events as equal when neither comes before the other, so events with
  // the same time need distinct sequence indexes or one is dropped.
  bool operator()(const MetricsEvent& a, const MetricsEvent& b) const;
};

// Declarations are enough here because visit takes references. The header with the full classes
// includes this one, so including it back would form a cycle.
class DecoderCreationMetricsEvent;
class AudioArrivalMetricsEvent;
class WakewordDiscoveryMetricsEvent;
class StartOfUtteranceDiscoveryMetricsEvent;
class EndOfUtteranceDiscoveryFrameMetricsEvent;
class ResultEndpointMetricsEvent;
template <int N>
class GenericEndOfSpeechDiscoveryMetricsEvent;
class ResultBuildingMetricsEvent;
class PerFrameComputeLatenciesMetricsEvent;
class RecognitionDeliveryMetricsEvent;
class LatticeDecoderPerUtteranceMetricsEvent;
class RecognitionTokensMetricsEvent;
class DigitalSilenceMetricsEvent;
class CorruptedAudioMetricsEvent;
class RMSMismatchAudioMetricsEvent;
class AcousticEventDetectedMetricsEvent;
class AcousticEventToggledMetricsEvent;
class GenericMetricsEventBase;
class FrameHistoryMetricsEvent;
class MetricsSnapshotMetricsEvent;
template <typename T, int N>
class MetricValueWrapper;
template <typename W>
class KeyValueMetricsEvent;
class DeterminedUtteranceBoundariesMetricsEvent;
class UttExternalBoundaryMetricsEvent;
class AfeMetadataMetricsEvent;
class SessionEndArrivalMetricsEvent;
class SingleFloatMetricsEvent;

// Empty defaults let a visitor override only what it reads. Virtual functions are laid out in
// declaration order under the common Itanium C++ ABI, so inserting or moving one changes the
// layout that separately built users rely on; rebuild them together.
class RAVIX_API MetricsEventVisitor {
 public:
  virtual ~MetricsEventVisitor();
  virtual void visit(const DecoderCreationMetricsEvent&) {}
  virtual void visit(const AudioArrivalMetricsEvent&) {}
  virtual void visit(const WakewordDiscoveryMetricsEvent&) {}
  virtual void visit(const StartOfUtteranceDiscoveryMetricsEvent&) {}
  virtual void visit(const EndOfUtteranceDiscoveryFrameMetricsEvent&) {}
  virtual void visit(const ResultEndpointMetricsEvent&) {}
  virtual void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<0>&) {}
  virtual void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<1>&) {}
  virtual void visit(const ResultBuildingMetricsEvent&) {}
  virtual void visit(const PerFrameComputeLatenciesMetricsEvent&) {}
  virtual void visit(const RecognitionDeliveryMetricsEvent&) {}
  virtual void visit(const LatticeDecoderPerUtteranceMetricsEvent&) {}
  virtual void visit(const RecognitionTokensMetricsEvent&) {}
  virtual void visit(const DigitalSilenceMetricsEvent&) {}
  virtual void visit(const CorruptedAudioMetricsEvent&) {}
  virtual void visit(const RMSMismatchAudioMetricsEvent&) {}
  virtual void visit(const AcousticEventDetectedMetricsEvent&) {}
  virtual void visit(const AcousticEventToggledMetricsEvent&) {}
  // Receives GenericMetricsEvent, SimpleThreadMetricsEvent, ReconcileTokenMetricsEvent and the
  // Start and End forms, since none of them overrides accept.
  virtual void visit(const GenericMetricsEventBase&) {}
  virtual void visit(const FrameHistoryMetricsEvent&) {}
  virtual void visit(const MetricsSnapshotMetricsEvent&) {}
  virtual void visit(const KeyValueMetricsEvent<MetricValueWrapper<int, 0>>&) {}
  virtual void visit(const KeyValueMetricsEvent<MetricValueWrapper<int, 1>>&) {}
  virtual void visit(const KeyValueMetricsEvent<MetricValueWrapper<unsigned long long, 2>>&) {}
  virtual void visit(const DeterminedUtteranceBoundariesMetricsEvent&) {}
  virtual void visit(const UttExternalBoundaryMetricsEvent&) {}
  virtual void visit(const AfeMetadataMetricsEvent&) {}
  virtual void visit(const SessionEndArrivalMetricsEvent&) {}
  virtual void visit(const SingleFloatMetricsEvent&) {}
  // The accept methods call visit directly, so an event walked through accept does not pass
  // through here.
  virtual void dispatch(const MetricsEvent& event);
};

class RAVIX_API MetricsSink {
 public:
  virtual ~MetricsSink();
  // The pointer shares ownership, so a sink may store a copy and use the event after the emitter
  // has let go.
  virtual void add(const boost::shared_ptr<const MetricsEvent>& event) = 0;
  // Whether the sink reads frame-history events: the stages build them
  // (two clock reads each, one a system call) only for a sink that does.
  virtual bool takesFrameHistory() const { return true; }
};

// Discards every event: the sink of a context until another is set.
class RAVIX_API NullMetricsSink : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>&) override {}
  // Overrides the default of true, so stages can skip building events that add would only throw
  // away.
  bool takesFrameHistory() const override { return false; }
};

enum MetricsEventCadence : int32_t {
  PER_AUDIO_ARRIVAL = 0,
  PER_FRAME = 1,
  PER_UTTERANCE = 2,
  PER_STREAM = 3,
  NOT_TABULATED = 4
};

// Named events with a row index: generic events, thread events and the
// Start/End markers of a measured span.
class RAVIX_API GenericMetricsEventBase : public MetricsEvent {
 public:
  GenericMetricsEventBase(uint64_t index, std::string name) : index_(index), name_(std::move(name)) {}
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  virtual MetricsEventCadence cadence() const = 0;
  virtual uint64_t index() const { return index_; }
  virtual std::string columnSuffix() const { return "TimestampDeltaMicrosec"; }
  const std::string& name() const { return name_; }

 private:
  uint64_t index_;
  std::string name_;
};

template <MetricsEventCadence C>
class GenericMetricsEvent : public GenericMetricsEventBase {
 public:
  using GenericMetricsEventBase::GenericMetricsEventBase;
  MetricsEventCadence cadence() const override { return C; }
};

// Same body as GenericMetricsEvent but a separate type, so a cast can still tell thread events
// from generic ones.
template <MetricsEventCadence C>
class SimpleThreadMetricsEvent : public GenericMetricsEventBase {
 public:
  using GenericMetricsEventBase::GenericMetricsEventBase;
  MetricsEventCadence cadence() const override { return C; }
};

template <typename E>
class Start : public E {
 public:
  using E::E;
  // The E:: qualifier makes this a plain call to the base version; a virtual call would come back
  // here without end. Over the default suffix the result is StartTimestampDeltaMicrosec.
  std::string columnSuffix() const override { return "Start" + E::columnSuffix(); }
};

template <typename E>
class End : public E {
 public:
  using E::E;
  std::string columnSuffix() const override { return "End" + E::columnSuffix(); }
};

class RAVIX_API ReconcileTokenMetricsEvent : public GenericMetricsEventBase {
 public:
  // The value travels in the base's index field, so index() returns it here instead of a row
  // number.
  ReconcileTokenMetricsEvent(uint64_t value, std::string name) : GenericMetricsEventBase(value, std::move(name)) {}
  MetricsEventCadence cadence() const override { return NOT_TABULATED; }
};

// A stage began (Resume) or stopped (Break) working on a frame.
class RAVIX_API FrameHistoryMetricsEvent : public MetricsEvent {
 public:
  enum Milestone : int { FRAME_HISTORY_BREAK = 0, FRAME_HISTORY_RESUME = 1 };
  FrameHistoryMetricsEvent(uint64_t frameIndex, int milestone, const std::string& name, int32_t auxiliary = 0);
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t frameIndex() const { return frameIndex_; }
  int milestone() const { return milestone_; }
  // Interned: equal names share one string for the life of the process.
  const std::string* name() const { return name_; }
  int64_t threadCpuNs() const { return threadCpuNs_; }
  int32_t auxiliary() const { return auxiliary_; }

 private:
  uint64_t frameIndex_;
  int milestone_;
  // Not owned by the event. Since equal names share one string, two names can be compared by
  // pointer.
  const std::string* name_;
  int64_t threadCpuNs_;
  int32_t auxiliary_;
};

RAVIX_API std::ostream& operator<<(std::ostream& out, const FrameHistoryMetricsEvent& event);

}  // namespace ravix
