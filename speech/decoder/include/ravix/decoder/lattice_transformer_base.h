// A stage that makes a new compact lattice from a result's lattice.
#pragma once

#include <cstdint>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API LatticeTransformerBase {
 public:
  virtual ~LatticeTransformerBase();
  // Writes the transformed `input` into `output`, an emptied lattice that
  // is not `input`. `tensorKey` names the utterance's tensors in the
  // recognition's tensor provider. Failures are thrown.
  virtual void transform(const kaldi::CompactLattice& input, kaldi::CompactLattice* output, int32_t tensorKey) = 0;
};

}  // namespace ravix
