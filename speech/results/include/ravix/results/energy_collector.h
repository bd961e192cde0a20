// Keeps the front end's per-frame energies for the stages that pair them
// with posteriors after the fact (the SNR estimates). Events arrive in
// frame order on the front end's thread and are kept for the life of the
// recognition pipeline; readers copy a frame range under the same lock.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API EnergyCollector : public MetaDataElementVisitor, public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& event) override;
  using MetaDataElementVisitor::visit;
  void visit(const PerFrameEnergy& event) override;

  // Copies of the events whose frame index lies in [first, end).
  std::vector<PerFrameEnergy> eventsInRange(uint64_t first, uint64_t end) const;

 private:
  mutable std::mutex mutex_;
  std::vector<PerFrameEnergy> mFrameEnergies;
};

}  // namespace ravix
