// Scales the graph and acoustic parts of every weight of a lattice.
#pragma once

#include <boost/shared_ptr.hpp>

#include "ravix/config/lattice_transformer_config.h"
#include "ravix/decoder/lattice_transformer_base.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API LatticeReweighter : public LatticeTransformerBase {
 public:
  explicit LatticeReweighter(boost::shared_ptr<const ReweighterLatticeTransformerProcessorsConfig> config);

  // output = input with graph costs times lmWeight and acoustic costs times
  // amWeight; infinite weights stay infinite.
  void transform(const kaldi::CompactLattice& input, kaldi::CompactLattice* output, int32_t tensorKey) override;

 private:
  boost::shared_ptr<const ReweighterLatticeTransformerProcessorsConfig> mConfig;
};

}  // namespace ravix
