// Files every metrics event of a recognition into six column tables and
// writes them as the "MetricsTimeline" (version 3) JSON document.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "ravix/metrics/metrics_event.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/metrics/rectangular_table.h"
#include "ravix_export.h"

namespace ravix {

// Receives events both as a sink and as a visitor, and keeps what it needs from them in six
// separate tables. Writing the document is a const step that leaves this state unchanged, so only
// events received before the call can appear in its output.
class RAVIX_API MetricsTimelineRectangularSerializer : public MetricsEventVisitor, public MetricsSink {
 public:
  // The row limit the engine asks for when a decoder goes.
  static constexpr int32_t kDefaultRowLimit = 6000;

  void add(const boost::shared_ptr<const MetricsEvent>& event) override;
  void dispatch(const MetricsEvent& event) override;
  // RectangularTable::writeJson takes the same last two parameters, and there rowLimit counts only
  // when truncating: with a limit of 6000, a table of 7000 rows gives arrays of 6000 entries,
  // while one of 200 rows keeps 200.
  void serialize(Json& document, bool truncate, int32_t rowLimit) const;

  using MetricsEventVisitor::visit;
  // Declaring these overrides would hide the base class's remaining visit overloads; the
  // using-declaration above keeps them callable on this type.
  void visit(const DecoderCreationMetricsEvent& event) override;
  void visit(const AudioArrivalMetricsEvent& event) override;
  void visit(const WakewordDiscoveryMetricsEvent& event) override;
  void visit(const StartOfUtteranceDiscoveryMetricsEvent& event) override;
  void visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& event) override;
  void visit(const ResultEndpointMetricsEvent& event) override;
  void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<0>& event) override;
  void visit(const ResultBuildingMetricsEvent& event) override;
  void visit(const PerFrameComputeLatenciesMetricsEvent& event) override;
  void visit(const RecognitionDeliveryMetricsEvent& event) override;
  void visit(const LatticeDecoderPerUtteranceMetricsEvent& event) override;
  void visit(const GenericMetricsEventBase& event) override;
  void visit(const FrameHistoryMetricsEvent& event) override;
  void visit(const MetricsSnapshotMetricsEvent& event) override;
  void visit(const DeterminedUtteranceBoundariesMetricsEvent& event) override;
  void visit(const UttExternalBoundaryMetricsEvent& event) override;
  void visit(const SessionEndArrivalMetricsEvent& event) override;

 private:
  bool accepted(const MetricsEvent& event) const;

  std::map<uint64_t, int32_t> resultTypes_;
  uint32_t audioArrivals_ = 0;
  // Row counts are separate per table, so arrays from one table match in length while those from
  // two tables may differ.
  RectangularTable perStream_;
  RectangularTable perUtterance_;
  RectangularTable perResult_;
  RectangularTable perPreview_;
  RectangularTable perAudioArrival_;
  RectangularTable perFrame_;
};

}  // namespace ravix
