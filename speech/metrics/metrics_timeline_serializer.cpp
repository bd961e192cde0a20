/*
 * Turns metrics events into rows of six tables (stream, utterance, result, preview, audio arrival
 * and frame) and writes those tables as one JSON object. Events enter through add or dispatch,
 * pass the accepted filter, and come back through accept to the visit overload for their kind,
 * which picks the table, the row and the columns. Result types seen in endpoint events are
 * remembered and decide which per-utterance generic events are kept, so the order of events
 * matters. serialize reads the tables without changing them.
 */
#include "ravix/metrics/metrics_timeline_serializer.h"

#include <stdexcept>

#include "ravix/util/logging.h"

namespace ravix {
namespace {

// The result type for which accepted keeps a per-utterance generic event; other known types cause
// it to be dropped.
constexpr int32_t kUtteranceLevelResult = 2;
// Names the unit as written: the table stores nanoseconds, and RectangularTable::writeJson turns
// them into microsecond differences between filled rows.
const char* const kTimestampSuffix = "TimestampDeltaMicrosec";

uint32_t row(uint64_t index) { return static_cast<uint32_t>(index); }
std::string timestampColumn(const std::string& base) { return base + kTimestampSuffix; }

}  // namespace

// Kinds other than per-utterance generic events pass unfiltered. For the rest, the index is looked
// up among the result types recorded so far, so the ResultEndpointMetricsEvent has to arrive first
// for the filter to take effect.
bool MetricsTimelineRectangularSerializer::accepted(const MetricsEvent& event) const {
  const auto* generic = dynamic_cast<const GenericMetricsEventBase*>(&event);
  if (!generic || generic->cadence() != PER_UTTERANCE) return true;
  const auto found = resultTypes_.find(generic->index());
  if (found == resultTypes_.end()) {
    util::logMessage(util::LOG_ERROR, "Utterance level generic metric (utterance " + std::to_string(generic->index()) +
                                          ", result " + std::to_string(generic->index()) +
                                          ") unable to determine result type.");
    // With no type on record the event is kept after logging, so a missing endpoint event costs a
    // log line and not the measurement.
    return true;
  }
  return found->second == kUtteranceLevelResult;
}

void MetricsTimelineRectangularSerializer::add(const boost::shared_ptr<const MetricsEvent>& event) {
  if (event && accepted(*event)) event->accept(*this);
}

// Applies the same filter as add, so a walk by dispatch and a direct add fill the tables alike.
void MetricsTimelineRectangularSerializer::dispatch(const MetricsEvent& event) {
  if (accepted(event)) event.accept(*this);
}

void MetricsTimelineRectangularSerializer::serialize(Json& document, bool truncate, int32_t rowLimit) const {
  Json::writeObjectType(document, "MetricsTimeline", 3);
  const std::pair<const char*, const RectangularTable*> sections[] = {
      {"PerStreamData", &perStream_},       {"PerUtteranceData", &perUtterance_},
      {"PerResultData", &perResult_},       {"PerPreviewData", &perPreview_},
      {"PerAudioArrivalData", &perAudioArrival_}, {"PerFrameData", &perFrame_}};
  for (const auto& section : sections) section.second->writeJson(*document.addObject(section.first), truncate, rowLimit);
}

void MetricsTimelineRectangularSerializer::visit(const DecoderCreationMetricsEvent& e) {
  // A stream has one row, row 0, so a second event of this kind would replace the first one's
  // cells.
  perStream_.storeTimestamp(timestampColumn("decoderCreation"), 0, e.timestampNs());
  perStream_.storeInt("decoderCreationTime", 0, e.getDecoderCreationTime());
}

void MetricsTimelineRectangularSerializer::visit(const AudioArrivalMetricsEvent& e) {
  // The row is a running count of visited arrivals, starting at 0, not a number taken from the
  // event.
  const uint32_t r = audioArrivals_++;
  perAudioArrival_.storeTimestamp(timestampColumn("audioArrival"), r, e.timestampNs());
  perAudioArrival_.storeInt("sampleCount", r, static_cast<int64_t>(e.getSampleCount()));
  perAudioArrival_.storeInt("startSampleIndex", r, static_cast<int64_t>(e.getStartSampleIndex()));
  perAudioArrival_.storeInt("samplesPerMsec", r, e.getSamplesPerMsec());
}

void MetricsTimelineRectangularSerializer::visit(const WakewordDiscoveryMetricsEvent& e) {
  perStream_.storeInt("wakeWordStartSample", 0, e.getWakeWordStartSample());
  perStream_.storeInt("wakeWordEndSample", 0, e.getWakeWordEndSample());
  perStream_.storeInt("adjustedWakeWordStartSample", 0, e.getAdjustedWakeWordStartSample());
}

void MetricsTimelineRectangularSerializer::visit(const StartOfUtteranceDiscoveryMetricsEvent& e) {
  perUtterance_.storeDouble("souFrame", row(e.getUtteranceIndex()), static_cast<double>(e.getSouFrame()));
  perUtterance_.storeDouble("souSample", row(e.getUtteranceIndex()), static_cast<double>(e.getSouSample()));
}

void MetricsTimelineRectangularSerializer::visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& e) {
  const uint32_t r = row(e.getResultIndex());
  perResult_.storeInt("eouFrame", r, e.getEouFrame());
  perResult_.storeInt("eouSample", r, e.getEouSample());
  perResult_.storeTimestamp(timestampColumn("endpoint"), r, e.timestampNs());
  // Left unset, the cell comes out as JSON null, which keeps an absent expectation apart from an
  // expected count of zero.
  if (e.getExpectedDecoderBackporchFrameCount()) {
    perResult_.storeDouble("expectedDecoderBackporchFrameCount", r, *e.getExpectedDecoderBackporchFrameCount());
  }
  perResult_.storeDouble("expectedEndpointerBackporchFrameCount", r, e.getExpectedEndpointerBackporchFrameCount());
}

void MetricsTimelineRectangularSerializer::visit(const ResultEndpointMetricsEvent& e) {
  // emplace keeps the first type for a result. A repeated event is logged and still rewrites the
  // table row below, while the filter goes on using the first type.
  if (!resultTypes_.emplace(e.getResultIndex(), e.getResultType()).second) {
    util::logMessage(util::LOG_ERROR, "ResultEndpointMetricsEvent received already for utterance " +
                                          std::to_string(e.getUtteranceIndex()) + ", result " +
                                          std::to_string(e.getResultIndex()) + ".");
  }
  const uint32_t r = row(e.getResultIndex());
  perResult_.storeInt("utteranceId", r, static_cast<int64_t>(e.getUtteranceIndex()));
  perResult_.storeInt("resultType", r, e.getResultType());
}

void MetricsTimelineRectangularSerializer::visit(const GenericEndOfSpeechDiscoveryMetricsEvent<0>& e) {
  const uint32_t r = row(e.getUtteranceIndex());
  perUtterance_.storeTimestamp(timestampColumn("endOfSpeechDiscovery"), r, e.timestampNs());
  // When the event holds no separate end of speech, the end of utterance stands in, so both eos
  // columns are filled either way.
  perUtterance_.storeInt("eosFrame", r, e.getEosFrame().value_or(e.getEouFrame()));
  perUtterance_.storeInt("eosSample", r, e.getEosSample().value_or(e.getEouSample()));
  perUtterance_.storeInt("eouFrame", r, e.getEouFrame());
  perUtterance_.storeInt("eouSample", r, e.getEouSample());
}

void MetricsTimelineRectangularSerializer::visit(const ResultBuildingMetricsEvent& e) {
  // Final results and previews are numbered separately, so each goes to its own table under its
  // own index.
  if (e.isFinal()) {
    perResult_.storeTimestamp(timestampColumn("resultBuilding"), row(e.getResultIndex()), e.timestampNs());
  } else {
    perPreview_.storeTimestamp(timestampColumn("resultBuilding"), row(e.getPreviewIndex()), e.timestampNs());
  }
}

void MetricsTimelineRectangularSerializer::visit(const PerFrameComputeLatenciesMetricsEvent& e) {
  const auto& latencies = e.getLatencies();
  // The position in the vector is the frame row, and the division drops the remainder: 2500 is
  // stored as 2.
  for (size_t i = 0; i < latencies.size(); ++i) perFrame_.storeInt("computeLatency", row(i), latencies[i] / 1000);
}

void MetricsTimelineRectangularSerializer::visit(const RecognitionDeliveryMetricsEvent& e) {
  if (e.isFinal()) {
    perResult_.storeTimestamp(timestampColumn("recognitionDelivery"), row(e.getResultIndex()), e.timestampNs());
    return;
  }
  const uint32_t r = row(e.getPreviewIndex());
  perPreview_.storeInt("utteranceId", r, static_cast<int64_t>(e.getUtteranceIndex()));
  perPreview_.storeTimestamp(timestampColumn("recognitionDelivery"), r, e.timestampNs());
  perPreview_.storeInt("previewEmitted", r, e.getPreviewEmitted() ? 1 : 0);
  perPreview_.storeInt("eouFrame", r, e.getEouFrame());
}

void MetricsTimelineRectangularSerializer::visit(const LatticeDecoderPerUtteranceMetricsEvent& e) {
  const uint32_t r = row(e.getUtteranceIndex());
  perUtterance_.storeInt("numFramesMaxActiveExceeded", r, e.getNumFramesMaxActiveExceeded());
  perUtterance_.storeInt("numFramesMaxActiveEffective", r, e.getNumFramesMaxActiveEffective());
  perUtterance_.storeInt("numFramesDecodedCurrentUtterance", r, e.getNumFramesDecodedCurrentUtterance());
}

void MetricsTimelineRectangularSerializer::visit(const GenericMetricsEventBase& e) {
  RectangularTable* table = nullptr;
  switch (e.cadence()) {
    case PER_AUDIO_ARRIVAL:
      table = &perAudioArrival_;
      break;
    case PER_FRAME:
      table = &perFrame_;
      break;
    case PER_UTTERANCE:
      table = &perUtterance_;
      break;
    case PER_STREAM:
      table = &perStream_;
      break;
    case NOT_TABULATED:
      // Returning here matters because table is still null and the store below dereferences it.
      return;
    default:
      throw std::runtime_error("Unrecognized metrics event cadence");
  }
  table->storeTimestamp(e.name() + "_" + e.columnSuffix(), row(e.index()), e.timestampNs());
}

void MetricsTimelineRectangularSerializer::visit(const FrameHistoryMetricsEvent& e) {
  const char* milestone = nullptr;
  switch (e.milestone()) {
    case FrameHistoryMetricsEvent::FRAME_HISTORY_RESUME:
      milestone = "Resume";
      break;
    case FrameHistoryMetricsEvent::FRAME_HISTORY_BREAK:
      milestone = "Break";
      break;
    default:
      throw std::runtime_error("Unrecognized frame history milestone");
  }
  // Subunit 0 is the stage itself; other subunits get columns of their own.
  const int32_t subunit = e.auxiliary();
  // For stage fe resuming at frame 7, subunit 0 fills row 7 of feResumeTimestampDeltaMicrosec and
  // subunit 2 fills row 7 of feResumeTimestampDeltaMicrosec_subunit2.
  perFrame_.storeTimestamp(timestampColumn(*e.name() + milestone), row(e.frameIndex()), e.timestampNs(), subunit != 0,
                           subunit);
}

void MetricsTimelineRectangularSerializer::visit(const MetricsSnapshotMetricsEvent& e) {
  const uint32_t r = row(e.getUtteranceIndex());
  perUtterance_.storeInt("minSampleIndex", r, static_cast<int64_t>(e.getMinSampleIndex()));
  perUtterance_.storeInt("audioArrivalEventsSeen", r, e.getAudioArrivalEventsSeen());
  // Stored as a timestamp though it is an estimate and not the event's own time, so writeJson
  // scales and differences it like the others.
  perUtterance_.storeTimestamp("estimatedSpokenTimeOfStartSample", r, e.getEstimatedSpokenTimeOfStartSample());
}

void MetricsTimelineRectangularSerializer::visit(const DeterminedUtteranceBoundariesMetricsEvent& e) {
  const uint32_t r = row(e.getUtteranceIndex());
  perUtterance_.storeInt("determinedStartSample", r, e.getDeterminedStartSample());
  // This may be -1, which the event's constructor admits for an end that is not known.
  perUtterance_.storeInt("determinedEndSample", r, e.getDeterminedEndSample());
}

void MetricsTimelineRectangularSerializer::visit(const UttExternalBoundaryMetricsEvent& e) {
  const uint32_t r = row(e.getUtteranceIndex());
  perUtterance_.storeInt("externalUttStartSample", r, e.getExternalUttStartSample());
  perUtterance_.storeInt("externalUttStartSampleArrival", r, e.getExternalUttStartSampleArrival());
  perUtterance_.storeInt("externalUttEndSample", r, e.getExternalUttEndSample());
  // Missing values become -1 here and so appear as numbers in the JSON, not as null.
  perUtterance_.storeInt("externalUttEndSampleReceived", r, e.getExternalUttEndSampleReceived().value_or(-1));
  perUtterance_.storeInt("externalUttEndSampleArrival", r, e.getExternalUttEndSampleArrival().value_or(-1));
}

void MetricsTimelineRectangularSerializer::visit(const SessionEndArrivalMetricsEvent& e) {
  // Shares the audio arrival table, but its row comes from the event and not from the
  // audioArrivals_ counter.
  perAudioArrival_.storeTimestamp(timestampColumn("sessionEndArrival"), row(e.getIndex()), e.timestampNs());
}

}  // namespace ravix
