// Collects the device-directedness evaluations of a recognition and writes
// them as a "MetaData" (version 3) JSON object holding "DirectednessData":
// one entry per utterance, in utterance order, with its "Utterance" id and
// its "DirectednessIntervalData" table, a row per evaluation (by its index
// within the utterance). Elements of other kinds are ignored.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>

#include "ravix/metrics/rectangular_table.h"
#include "ravix/util/json.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DirectednessMetaDataSerializer : public MetaStreamSink, public MetaDataElementVisitor {
 public:
  static constexpr int kVersion = 3;

  // From any thread; the element visits this serializer under its lock.
  void add(const boost::shared_ptr<const MetaDataElement>& element) override;
  // With `truncate`, every utterance's table is cut to `rowLimit` rows.
  void serialize(Json& document, bool truncate, int32_t rowLimit) const;

  using MetaDataElementVisitor::visit;
  void visit(const DirectednessMetadataEvent& event) override;

 private:
  mutable std::mutex mutex_;
  std::map<int64_t, RectangularTable> utterances_;
};

}  // namespace ravix
