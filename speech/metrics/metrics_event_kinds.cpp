/*
 * Gives the event kinds their destructors, builds keyed integer events and checks determined
 * utterance boundaries before an event can carry them. The constructor that does the checking
 * throws on bad sample positions, so a visitor that later reads the event, such as the rectangular
 * serializer, meets a start of zero or more and an end of zero or more or -1.
 */
#include "ravix/metrics/metrics_event_kinds.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

namespace ravix {

// Out-of-line destructors anchor each kind's type information in the library.
DecoderCreationMetricsEvent::~DecoderCreationMetricsEvent() = default;
AudioArrivalMetricsEvent::~AudioArrivalMetricsEvent() = default;
WakewordDiscoveryMetricsEvent::~WakewordDiscoveryMetricsEvent() = default;
StartOfUtteranceDiscoveryMetricsEvent::~StartOfUtteranceDiscoveryMetricsEvent() = default;
EndOfUtteranceDiscoveryFrameMetricsEvent::~EndOfUtteranceDiscoveryFrameMetricsEvent() = default;
ResultEndpointMetricsEvent::~ResultEndpointMetricsEvent() = default;
ResultBuildingMetricsEvent::~ResultBuildingMetricsEvent() = default;
PerFrameComputeLatenciesMetricsEvent::~PerFrameComputeLatenciesMetricsEvent() = default;
RecognitionDeliveryMetricsEvent::~RecognitionDeliveryMetricsEvent() = default;
LatticeDecoderPerUtteranceMetricsEvent::~LatticeDecoderPerUtteranceMetricsEvent() = default;
RecognitionTokensMetricsEvent::~RecognitionTokensMetricsEvent() = default;
DigitalSilenceMetricsEvent::~DigitalSilenceMetricsEvent() = default;
CorruptedAudioMetricsEvent::~CorruptedAudioMetricsEvent() = default;
RMSMismatchAudioMetricsEvent::~RMSMismatchAudioMetricsEvent() = default;
AcousticEventDetectedMetricsEvent::~AcousticEventDetectedMetricsEvent() = default;
AcousticEventToggledMetricsEvent::~AcousticEventToggledMetricsEvent() = default;
MetricsSnapshotMetricsEvent::~MetricsSnapshotMetricsEvent() = default;
DeterminedUtteranceBoundariesMetricsEvent::~DeterminedUtteranceBoundariesMetricsEvent() = default;
UttExternalBoundaryMetricsEvent::~UttExternalBoundaryMetricsEvent() = default;
AfeMetadataMetricsEvent::~AfeMetadataMetricsEvent() = default;
SessionEndArrivalMetricsEvent::~SessionEndArrivalMetricsEvent() = default;
SingleFloatMetricsEvent::~SingleFloatMetricsEvent() = default;

namespace {
constexpr int32_t kNoIndex = -1;
// Marks an end that is not known; it is the one negative end the boundary constructor lets
// through.
constexpr int64_t kEndNotKnown = -1;
}  // namespace

boost::shared_ptr<KeyValueMetricsEvent<UInt64MetricValue>> makeKeyValueMetricsEvent(const char* key,
                                                                                   uint64_t value) {
  // The event is built with kNoIndex in place of an index, so a caller gives just a key and a
  // value.
  return boost::make_shared<KeyValueMetricsEvent<UInt64MetricValue>>(kNoIndex, key,
                                                                     UInt64MetricValue(value));
}

DeterminedUtteranceBoundariesMetricsEvent::DeterminedUtteranceBoundariesMetricsEvent(uint64_t utteranceIndex,
                                                                                     int64_t startSample,
                                                                                     int64_t endSample)
    : utteranceIndex_(utteranceIndex), startSample_(startSample), endSample_(endSample) {
  // The members are already set when the checks run, but a throw from a constructor leaves no
  // object behind, so a rejected pair of boundaries is never seen elsewhere. Zero passes as a
  // start.
  if (startSample < 0) {
    throw std::logic_error("Utterance start boundary must be positive. It was " + std::to_string(startSample) + ".");
  }
  // With a start of 16000, an end of -1 is accepted, whereas an end of -2 throws.
  if (endSample < 0 && endSample != kEndNotKnown) {
    throw std::logic_error("Utterance end boundary must be positive or -1. It was " + std::to_string(endSample) +
                           ".");
  }
}

}  // namespace ravix
