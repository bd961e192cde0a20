// Collects a recognition's meta-data elements into column tables, one per
// level (frame, final-push frame, arc, hypothesis, result, utterance,
// stream, audio instrumentation) plus the named tables other stages add,
// and writes them as one "MetaData" (version 3) JSON object for offline
// analysis. Elements of kinds it has no columns for are ignored.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ravix/metrics/rectangular_table.h"
#include "ravix/util/json.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API MetaDataRectangularSerializer : public MetaStreamSink, public MetaDataElementVisitor {
 public:
  static constexpr int kVersion = 3;

  // From any thread; the element visits this serializer under its lock.
  void add(const boost::shared_ptr<const MetaDataElement>& element) override;
  // Runs `fill` on the named extra table (made on first use) under the
  // serializer's lock: how a stage with elements of its own adds columns.
  template <typename Fill>
  void withExtraTable(const std::string& name, Fill&& fill) {
    std::lock_guard<std::mutex> lock(mutex_);
    fill(extraTables_[name]);
  }
  // The "MetaData" object into `document`; with `truncate`, every table is
  // cut to `rowLimit` rows.
  void serialize(Json& document, bool truncate, int32_t rowLimit) const;

  using MetaDataElementVisitor::visit;
  void visit(const PerFramePruningThresholdData& event) override;
  void visit(const PerFrameEndPointingData& event) override;
  void visit(const PerFrameAdaptiveEndPointingMode& event) override;
  void visit(const PerFrameBestScoreData& event) override;
  void visit(const TokenLatticeScoreEvent& event) override;
  void visit(const NbestHypothesisLatticeScoreEvent& event) override;
  void visit(const ArbitrationEnergyEvent& event) override;
  void visit(const PerFrameEpDnnPosteriors& event) override;
  void visit(const AcousticEmbeddingMetaDataEvent& event) override;
  void visit(const ResultEndpointMetaDataEvent& event) override;

 private:
  RectangularTable& frameTable(bool finalPush) { return finalPush ? perFinalPushFrame_ : perFrame_; }

  mutable std::mutex mutex_;
  RectangularTable perStream_;
  RectangularTable perArc_;
  RectangularTable perResult_;
  RectangularTable perUtterance_;
  RectangularTable perHypothesis_;
  RectangularTable perFrame_;
  RectangularTable perFinalPushFrame_;
  RectangularTable audioEventInstrumentation_;
  std::map<std::string, RectangularTable> extraTables_;
  std::set<uint64_t> endpointedResults_;
};

}  // namespace ravix
