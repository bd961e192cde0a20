// Recurrent states of a batched network kept row by row: every sub-state's
// rows in one block, so that keeping the rows after a batch and merging the
// rows of the next allocate per batch, not per row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix/inference/inference.h"
#include "ravix_export.h"

namespace ravix {
namespace inference {

class RAVIX_API StateRows {
 public:
  // Keeps the given rows of every sub-state of `batch` (matrix states of
  // `batchRows` rows), in order, numbered on from the rows kept before; the
  // number of the first. A sub-state first seen here is absent from the
  // rows kept before; a sub-state kept before must be in `batch`. Nothing is
  // kept when an assertion fails.
  int32_t append(const CompositeState& batch, const std::vector<int>& rows, int batchRows);
  // The batch state of the numbered rows, in order: one matrix per
  // sub-state that any of them has, zero where a row has none (as
  // mergeBatchStates gives).
  CompositeState merge(const std::vector<int32_t>& rows) const;
  size_t size() const { return mCount; }

 private:
  struct Block {
    std::string name;
    int32_t width;
    int32_t firstRow;  // the rows before it have no such sub-state
    std::vector<float> values;
  };
  std::vector<Block> mBlocks;
  size_t mCount = 0;
};

}  // namespace inference
}  // namespace ravix
