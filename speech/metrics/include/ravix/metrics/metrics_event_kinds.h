// The metrics event kinds of the visitor's catalogue, other than the generic
// and frame-history events of metrics_event.h. Each carries the fields the
// calculators and the timeline serializer read; every accept calls the
// visit operation of the event's own kind.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "ravix/metrics/metrics_event.h"
#include "ravix_export.h"

namespace ravix {

// One record of the acoustic front end's in-band metadata; defined by the
// audio metadata decoder.
class AudioLSBMetadata;

// Holds the payloads of the specific event kinds: a constructor takes the values, const getters
// return them, and the base supplies time, thread and sequence index. An event's accept leads to
// the matching visit overload, which reads the getters. Utterance, result and preview indexes
// recur across kinds, so a visitor can join records that belong together. The inline constructors
// store what they are given without checks, which leaves range checks to the emitter or the
// reader. Getters that return references stay valid only as long as the event.
class RAVIX_API DecoderCreationMetricsEvent : public MetricsEvent {
 public:
  explicit DecoderCreationMetricsEvent(int64_t decoderCreationTime) : decoderCreationTime_(decoderCreationTime) {}
  // Defined out of line, which under the Itanium C++ ABI ties the vtable and type information to
  // one object file instead of repeating them in each user of the header. The other classes that
  // declare a destructor follow the same pattern.
  ~DecoderCreationMetricsEvent() override;
  // Looks the same in each class but cannot move to the base: the static type of *this picks the
  // visit overload at compile time.
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  int64_t getDecoderCreationTime() const { return decoderCreationTime_; }

 private:
  int64_t decoderCreationTime_;
};

// A chunk of client audio reached the engine.
class RAVIX_API AudioArrivalMetricsEvent : public MetricsEvent {
 public:
  // With 16 samples per millisecond, a chunk of 160 samples starting at index 320 covers samples
  // 320 to 479, which is 10 ms of audio.
  AudioArrivalMetricsEvent(uint64_t sampleCount, uint64_t startSampleIndex, uint32_t samplesPerMsec)
      : sampleCount_(sampleCount), startSampleIndex_(startSampleIndex), samplesPerMsec_(samplesPerMsec) {}
  ~AudioArrivalMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getSampleCount() const { return sampleCount_; }
  uint64_t getStartSampleIndex() const { return startSampleIndex_; }
  uint32_t getSamplesPerMsec() const { return samplesPerMsec_; }

 private:
  uint64_t sampleCount_;
  uint64_t startSampleIndex_;
  uint32_t samplesPerMsec_;
};

// Where the wake word lies in the client audio; the mode says which end the
// search starts from (0 the wake word's start, 1 its end).
class RAVIX_API WakewordDiscoveryMetricsEvent : public MetricsEvent {
 public:
  enum Mode : int32_t { START_OF_WAKEWORD = 0, END_OF_WAKEWORD = 1 };
  WakewordDiscoveryMetricsEvent(int64_t startSample, int64_t endSample, int64_t adjustedStartSample,
                                int32_t mode = START_OF_WAKEWORD)
      : startSample_(startSample), endSample_(endSample), adjustedStartSample_(adjustedStartSample), mode_(mode) {}
  ~WakewordDiscoveryMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  // Signed, while AudioArrivalMetricsEvent keeps its sample index unsigned. Cast before comparing
  // the two, as -1 would otherwise turn into the largest 64-bit value.
  int64_t getWakeWordStartSample() const { return startSample_; }
  int64_t getWakeWordEndSample() const { return endSample_; }
  int64_t getAdjustedWakeWordStartSample() const { return adjustedStartSample_; }
  int32_t getMode() const { return mode_; }
  // The mode is stored as a plain integer, so values outside the enum are possible. They count as
  // the start: a mode of 2 gives false.
  bool selectsEndSample() const { return mode_ == END_OF_WAKEWORD; }

 private:
  int64_t startSample_;
  int64_t endSample_;
  int64_t adjustedStartSample_;
  int32_t mode_;
};

class RAVIX_API StartOfUtteranceDiscoveryMetricsEvent : public MetricsEvent {
 public:
  // Frame and sample have the same type, so swapping them compiles without complaint. The order is
  // frame first, then sample, as in the end-of-utterance event.
  StartOfUtteranceDiscoveryMetricsEvent(uint64_t utteranceIndex, int64_t souFrame, int64_t souSample)
      : utteranceIndex_(utteranceIndex), souFrame_(souFrame), souSample_(souSample) {}
  ~StartOfUtteranceDiscoveryMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  int64_t getSouFrame() const { return souFrame_; }
  int64_t getSouSample() const { return souSample_; }

 private:
  uint64_t utteranceIndex_;
  int64_t souFrame_;
  int64_t souSample_;
};

class RAVIX_API EndOfUtteranceDiscoveryFrameMetricsEvent : public MetricsEvent {
 public:
  // The decoder's back porch defaults to none, which keeps an unknown value distinct from an
  // expectation of 0 frames.
  EndOfUtteranceDiscoveryFrameMetricsEvent(uint64_t utteranceIndex, uint64_t resultIndex, int32_t endpointKind,
                                           int64_t eouFrame, int64_t eouSample,
                                           float expectedEndpointerBackporchFrameCount,
                                           boost::optional<float> expectedDecoderBackporchFrameCount = boost::none)
      : utteranceIndex_(utteranceIndex),
        resultIndex_(resultIndex),
        endpointKind_(endpointKind),
        eouFrame_(eouFrame),
        eouSample_(eouSample),
        expectedEndpointerBackporch_(expectedEndpointerBackporchFrameCount),
        expectedDecoderBackporch_(expectedDecoderBackporchFrameCount) {}
  ~EndOfUtteranceDiscoveryFrameMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  uint64_t getResultIndex() const { return resultIndex_; }
  int32_t getEndpointKind() const { return endpointKind_; }
  int64_t getEouFrame() const { return eouFrame_; }
  int64_t getEouSample() const { return eouSample_; }
  // A frame count held as a float, so it can be fractional. Turning it into a time needs the frame
  // shift, which the event does not carry.
  float getExpectedEndpointerBackporchFrameCount() const { return expectedEndpointerBackporch_; }
  const boost::optional<float>& getExpectedDecoderBackporchFrameCount() const { return expectedDecoderBackporch_; }

 private:
  uint64_t utteranceIndex_;
  uint64_t resultIndex_;
  int32_t endpointKind_;
  int64_t eouFrame_;
  int64_t eouSample_;
  float expectedEndpointerBackporch_;
  boost::optional<float> expectedDecoderBackporch_;
};

class RAVIX_API ResultEndpointMetricsEvent : public MetricsEvent {
 public:
  // The result type is kept as a bare integer and is neither checked nor interpreted here.
  ResultEndpointMetricsEvent(uint64_t utteranceIndex, uint64_t resultIndex, int32_t resultType)
      : utteranceIndex_(utteranceIndex), resultIndex_(resultIndex), resultType_(resultType) {}
  ~ResultEndpointMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  uint64_t getResultIndex() const { return resultIndex_; }
  int32_t getResultType() const { return resultType_; }

 private:
  uint64_t utteranceIndex_;
  uint64_t resultIndex_;
  int32_t resultType_;
};

// End of speech found by detector N (0 the primary, 1 the secondary).
template <int N>
class GenericEndOfSpeechDiscoveryMetricsEvent : public MetricsEvent {
 public:
  // The end of speech may be missing while the end of utterance is required. Frame and sample are
  // separate optionals, so one being set does not prove that the other is.
  GenericEndOfSpeechDiscoveryMetricsEvent(uint64_t utteranceIndex, boost::optional<int64_t> eosFrame,
                                          boost::optional<int64_t> eosSample, int64_t eouFrame, int64_t eouSample)
      : utteranceIndex_(utteranceIndex),
        eosFrame_(eosFrame),
        eosSample_(eosSample),
        eouFrame_(eouFrame),
        eouSample_(eouSample) {}
  // The visitor has overloads for N of 0 and 1 only. Another N would not compile here until the
  // visitor is given an overload for it.
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  const boost::optional<int64_t>& getEosFrame() const { return eosFrame_; }
  const boost::optional<int64_t>& getEosSample() const { return eosSample_; }
  int64_t getEouFrame() const { return eouFrame_; }
  int64_t getEouSample() const { return eouSample_; }

 private:
  uint64_t utteranceIndex_;
  boost::optional<int64_t> eosFrame_;
  boost::optional<int64_t> eosSample_;
  int64_t eouFrame_;
  int64_t eouSample_;
};

// Finality: 0 a preview, non-zero a finished (speculative or final) result.
class RAVIX_API ResultBuildingMetricsEvent : public MetricsEvent {
 public:
  // The three indexes share one type and follow the order utterance, result, preview; the compiler
  // cannot catch a swap.
  ResultBuildingMetricsEvent(int32_t finality, uint64_t utteranceIndex, uint64_t resultIndex, uint64_t previewIndex)
      : finality_(finality), utteranceIndex_(utteranceIndex), resultIndex_(resultIndex), previewIndex_(previewIndex) {}
  ~ResultBuildingMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  int32_t getFinality() const { return finality_; }
  // Tests against 0 and not for one certain value, so a finality of 1 and a finality of 2 both
  // count as final.
  bool isFinal() const { return finality_ != 0; }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  uint64_t getResultIndex() const { return resultIndex_; }
  uint64_t getPreviewIndex() const { return previewIndex_; }

 private:
  int32_t finality_;
  uint64_t utteranceIndex_;
  uint64_t resultIndex_;
  uint64_t previewIndex_;
};

// Compute latency of every frame in nanoseconds, frame 0 first.
class RAVIX_API PerFrameComputeLatenciesMetricsEvent : public MetricsEvent {
 public:
  // Takes the vector by value and moves it in, so a caller that passes a temporary or uses
  // std::move avoids copying an entry per frame.
  explicit PerFrameComputeLatenciesMetricsEvent(std::vector<int64_t> latenciesNs)
      : latenciesNs_(std::move(latenciesNs)) {}
  ~PerFrameComputeLatenciesMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  // The position is the frame number, so entry 3 belongs to frame 3. The list can be empty, so
  // check its size before indexing.
  const std::vector<int64_t>& getLatencies() const { return latenciesNs_; }

 private:
  std::vector<int64_t> latenciesNs_;
};

class RAVIX_API RecognitionDeliveryMetricsEvent : public MetricsEvent {
 public:
  // Starts with the same four values as ResultBuildingMetricsEvent, which lets the building and
  // the delivery of one preview be paired. PreviewResultsMetricsCalculator overrides visit for
  // both kinds.
  RecognitionDeliveryMetricsEvent(int32_t finality, uint64_t utteranceIndex, uint64_t resultIndex,
                                  uint64_t previewIndex, int64_t eouFrame, bool previewEmitted)
      : finality_(finality),
        utteranceIndex_(utteranceIndex),
        resultIndex_(resultIndex),
        previewIndex_(previewIndex),
        eouFrame_(eouFrame),
        previewEmitted_(previewEmitted) {}
  ~RecognitionDeliveryMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  int32_t getFinality() const { return finality_; }
  // Same rule as ResultBuildingMetricsEvent::isFinal(). Keep the two alike, or the building and
  // the delivery of one result would be classed differently.
  bool isFinal() const { return finality_ != 0; }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  uint64_t getResultIndex() const { return resultIndex_; }
  uint64_t getPreviewIndex() const { return previewIndex_; }
  int64_t getEouFrame() const { return eouFrame_; }
  bool getPreviewEmitted() const { return previewEmitted_; }

 private:
  int32_t finality_;
  uint64_t utteranceIndex_;
  uint64_t resultIndex_;
  uint64_t previewIndex_;
  int64_t eouFrame_;
  bool previewEmitted_;
};

// The lattice decoder's max-active statistics of one utterance; the first
// field is the reporting decoder's subunit.
class RAVIX_API LatticeDecoderPerUtteranceMetricsEvent : public MetricsEvent {
 public:
  LatticeDecoderPerUtteranceMetricsEvent(int64_t subunitIndex, uint64_t utteranceIndex,
                                         int64_t numFramesMaxActiveEffective, int64_t numFramesMaxActiveExceeded,
                                         int64_t numFramesDecodedCurrentUtterance)
      : subunitIndex_(subunitIndex),
        utteranceIndex_(utteranceIndex),
        maxActiveEffective_(numFramesMaxActiveEffective),
        maxActiveExceeded_(numFramesMaxActiveExceeded),
        framesDecoded_(numFramesDecodedCurrentUtterance) {}
  ~LatticeDecoderPerUtteranceMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  int64_t getSubunitIndex() const { return subunitIndex_; }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  int64_t getNumFramesMaxActiveEffective() const { return maxActiveEffective_; }
  int64_t getNumFramesMaxActiveExceeded() const { return maxActiveExceeded_; }
  // Can be 0, as the constructor does not reject it, so test it before dividing another count by
  // it: 30 of 300 frames gives 0.1, while 0 frames gives no share.
  int64_t getNumFramesDecodedCurrentUtterance() const { return framesDecoded_; }

 private:
  int64_t subunitIndex_;
  uint64_t utteranceIndex_;
  int64_t maxActiveEffective_;
  int64_t maxActiveExceeded_;
  int64_t framesDecoded_;
};

// The words of a preview or of the finished result of an utterance.
class RAVIX_API RecognitionTokensMetricsEvent : public MetricsEvent {
 public:
  // What the calculators read of a recognised token: its word identity.
  struct Token {
    // Has no default: a local Token declared without braces holds an indeterminate id, while
    // Token{} gives 0.
    int64_t wordId;
  };
  // An empty token list is accepted, so visitors have to cope with a preview that has no words
  // yet.
  RecognitionTokensMetricsEvent(uint64_t utteranceIndex, std::vector<Token> tokens, bool isPreview)
      : utteranceIndex_(utteranceIndex), tokens_(std::move(tokens)), isPreview_(isPreview) {}
  ~RecognitionTokensMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  const std::vector<Token>& getTokens() const { return tokens_; }
  // The sense is opposite to finality in the building and delivery events: there 0 marks a
  // preview, here true does.
  bool isPreview() const { return isPreview_; }

 private:
  uint64_t utteranceIndex_;
  std::vector<Token> tokens_;
  bool isPreview_;
};

// Events that are only counted.
class RAVIX_API DigitalSilenceMetricsEvent : public MetricsEvent {
 public:
  // There is no payload. What a visitor learns is the kind of the event, plus the time, thread and
  // sequence index held by the base.
  ~DigitalSilenceMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
};

// CorruptedAudioFramesMetricsCalculator makes one count() call per event, so emitting two events
// for one frame counts that frame twice.
class RAVIX_API CorruptedAudioMetricsEvent : public MetricsEvent {
 public:
  ~CorruptedAudioMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
};

// A kind apart from CorruptedAudioMetricsEvent, so the two sorts of frame reach different
// calculators and keep separate totals.
class RAVIX_API RMSMismatchAudioMetricsEvent : public MetricsEvent {
 public:
  ~RMSMismatchAudioMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
};

// Marks a detection without telling whether the state is on or off; that travels in
// AcousticEventToggledMetricsEvent.
class RAVIX_API AcousticEventDetectedMetricsEvent : public MetricsEvent {
 public:
  ~AcousticEventDetectedMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
};

class RAVIX_API AcousticEventToggledMetricsEvent : public MetricsEvent {
 public:
  // The toggle time is passed in and kept beside the base timestamp, so the moment of the change
  // can differ from the moment the event was built.
  AcousticEventToggledMetricsEvent(bool newState, int64_t toggleTime) : newState_(newState), toggleTime_(toggleTime) {}
  ~AcousticEventToggledMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  bool getNewState() const { return newState_; }
  // Form a span from two of these values and do not mix them with timestampNs(), since nothing
  // here ties the two to one clock.
  int64_t getToggleTime() const { return toggleTime_; }

 private:
  bool newState_;
  int64_t toggleTime_;
};

// What the delivery adjustment calculator knew when an utterance's metrics
// were sent: the anchor of the spoken-time estimate.
class RAVIX_API MetricsSnapshotMetricsEvent : public MetricsEvent {
 public:
  // Holds plain copies, so audio that arrives later does not alter what the snapshot reports.
  MetricsSnapshotMetricsEvent(uint64_t utteranceIndex, uint64_t minSampleIndex, uint32_t audioArrivalEventsSeen,
                              int64_t estimatedSpokenTimeOfStartSample)
      : utteranceIndex_(utteranceIndex),
        minSampleIndex_(minSampleIndex),
        arrivalEventsSeen_(audioArrivalEventsSeen),
        startSampleSpokenTime_(estimatedSpokenTimeOfStartSample) {}
  ~MetricsSnapshotMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  uint64_t getMinSampleIndex() const { return minSampleIndex_; }
  uint32_t getAudioArrivalEventsSeen() const { return arrivalEventsSeen_; }
  int64_t getEstimatedSpokenTimeOfStartSample() const { return startSampleSpokenTime_; }

 private:
  uint64_t utteranceIndex_;
  uint64_t minSampleIndex_;
  uint32_t arrivalEventsSeen_;
  int64_t startSampleSpokenTime_;
};

// One metric value; N only tells metric families apart, so that each family
// has its own event kind and visit operation.
template <typename T, int N>
class MetricValueWrapper {
 public:
  // The implicit conversion lets a caller pass a plain number where a wrapper is expected, as in
  // KeyValueMetricsEvent<IntMetricValue>(-1, key, 5).
  MetricValueWrapper(T value) : value_(value) {}  // NOLINT: values convert implicitly
  T get() const { return value_; }
  // Works within one family only: wrappers that differ in N are different types without a
  // conversion between them, so comparing them does not compile.
  bool operator==(const MetricValueWrapper& other) const { return value_ == other.value_; }

 private:
  T value_;
};

// Named values filed under an index (a result or utterance index, -1 for
// none), in insertion order.
template <typename W>
class KeyValueMetricsEvent : public MetricsEvent {
 public:
  using Entries = std::list<std::pair<std::string, W>>;
  // Shortcut for a single entry. The key is copied into the list, so it need not outlive the call.
  KeyValueMetricsEvent(int32_t index, const std::string& key, W value) : index_(index) {
    entries_.emplace_back(key, value);
  }
  // The list may be empty or repeat a key, since std::list does not enforce unique names.
  KeyValueMetricsEvent(int32_t index, Entries entries) : entries_(std::move(entries)), index_(index) {}
  // Compiles only for the three wrapper types the visitor has overloads for. The unsigned one is
  // spelled unsigned long long, which is a different type from uint64_t on platforms where that is
  // unsigned long.
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  // Finding a key means walking the list; when a key is repeated, the first match is the one
  // inserted earliest.
  const Entries& getEntries() const { return entries_; }
  // Signed to leave room for -1, and 32 bits wide, so a 64-bit utterance or result index has to be
  // narrowed to fit.
  int32_t getIndex() const { return index_; }

 private:
  Entries entries_;
  int32_t index_;
};

using IntMetricValue = MetricValueWrapper<int, 0>;
using IntMetricValueAlt = MetricValueWrapper<int, 1>;
using UInt64MetricValue = MetricValueWrapper<unsigned long long, 2>;

// A single unsigned 64-bit value under index -1.
RAVIX_API boost::shared_ptr<KeyValueMetricsEvent<UInt64MetricValue>> makeKeyValueMetricsEvent(const char* key,
                                                                                              uint64_t value);

// Utterance boundaries the client determined; an end of -1 means not yet
// known. Negative starts and other negative ends throw std::logic_error.
class RAVIX_API DeterminedUtteranceBoundariesMetricsEvent : public MetricsEvent {
 public:
  // Callers must be ready for an exception, unlike with the inline constructors: a start of -5 or
  // an end of -2 is refused, while a start of 16000 with an end of -1 is accepted.
  DeterminedUtteranceBoundariesMetricsEvent(uint64_t utteranceIndex, int64_t startSample, int64_t endSample);
  ~DeterminedUtteranceBoundariesMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return utteranceIndex_; }
  int64_t getDeterminedStartSample() const { return startSample_; }
  // Check for -1 before computing a length: a start of 16000 and an end of -1 would give -16001.
  int64_t getDeterminedEndSample() const { return endSample_; }

 private:
  uint64_t utteranceIndex_;
  int64_t startSample_;
  int64_t endSample_;
};

// Utterance boundaries given by the client from outside the engine, with the
// local sample that had arrived when each was received.
class RAVIX_API UttExternalBoundaryMetricsEvent : public MetricsEvent {
 public:
  // Filling members by name avoids a long positional list in which int64_t values could be swapped
  // unnoticed. Set them before building the event; afterwards the public interface only reads
  // them.
  struct Fields {
    uint64_t utteranceIndex = 0;
    // 0 is both the default and a possible sample position, so a value left unset cannot be told
    // from sample 0, unlike with the optionals below.
    int64_t startSample = 0;
    int64_t startSampleArrival = 0;
    int64_t endSample = 0;
    // The optionals are independent of each other, so a reader has to test each one it uses.
    boost::optional<int64_t> endSampleReceived;
    boost::optional<int64_t> endSampleArrival;
    // The end boundary's client time stamp and local receive time.
    boost::optional<int64_t> endClientTime;
    // A delay between the two end times can be formed only when both are set. As one comes from
    // the client and the other is local, the difference also contains any offset between their
    // clocks.
    boost::optional<int64_t> endReceiveTime;
  };
  explicit UttExternalBoundaryMetricsEvent(Fields fields) : fields_(std::move(fields)) {}
  ~UttExternalBoundaryMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getUtteranceIndex() const { return fields_.utteranceIndex; }
  int64_t getExternalUttStartSample() const { return fields_.startSample; }
  int64_t getExternalUttStartSampleArrival() const { return fields_.startSampleArrival; }
  int64_t getExternalUttEndSample() const { return fields_.endSample; }
  const boost::optional<int64_t>& getExternalUttEndSampleReceived() const { return fields_.endSampleReceived; }
  const boost::optional<int64_t>& getExternalUttEndSampleArrival() const { return fields_.endSampleArrival; }
  const boost::optional<int64_t>& getEndClientTime() const { return fields_.endClientTime; }
  const boost::optional<int64_t>& getEndReceiveTime() const { return fields_.endReceiveTime; }

 private:
  Fields fields_;
};

// The front end's metadata records decoded at one frame.
class RAVIX_API AfeMetadataMetricsEvent : public MetricsEvent {
 public:
  using Records = std::vector<boost::shared_ptr<AudioLSBMetadata>>;
  // AudioLSBMetadata is only declared here. boost::shared_ptr allows that, because the deleter is
  // fixed when the pointer first takes ownership.
  AfeMetadataMetricsEvent(uint64_t frameIndex, Records records)
      : frameIndex_(frameIndex), records_(std::move(records)) {}
  ~AfeMetadataMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getFrameIndex() const { return frameIndex_; }
  // Copying the vector, as the ring in AfeMetadataMetricsCalculator does, copies pointers and not
  // records, so a change made through one copy shows in the other.
  const Records& getRecords() const { return records_; }

 private:
  uint64_t frameIndex_;
  Records records_;
};

// The session end closing audio arrival row `index`.
class RAVIX_API SessionEndArrivalMetricsEvent : public MetricsEvent {
 public:
  // The index has to follow the same counting as the audio arrival rows, or the session end would
  // be filed under the wrong one.
  explicit SessionEndArrivalMetricsEvent(uint64_t index) : index_(index) {}
  ~SessionEndArrivalMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t getIndex() const { return index_; }

 private:
  uint64_t index_;
};

// Has neither a name nor an index, so the reader must know from context what the number means.
// KeyValueMetricsEvent carries names, but the visitor's overloads for it cover integer values
// only.
class RAVIX_API SingleFloatMetricsEvent : public MetricsEvent {
 public:
  explicit SingleFloatMetricsEvent(float value) : value_(value) {}
  ~SingleFloatMetricsEvent() override;
  void accept(MetricsEventVisitor& visitor) const override { visitor.visit(*this); }
  float getValue() const { return value_; }

 private:
  float value_;
};

}  // namespace ravix
