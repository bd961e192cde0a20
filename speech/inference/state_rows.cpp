/*
 * Keeps chosen rows of batch states in one flat float buffer per sub-state name and rebuilds
 * batches from them. append returns the index of its first new row, and merge takes such indices
 * to copy rows out again. A block records the row at which its sub-state first appeared, so its
 * buffer holds nothing for earlier rows.
 */
#include "ravix/inference/state_rows.h"

#include <algorithm>
#include <memory>

#include "ravix/util/located_error.h"

namespace ravix {
namespace inference {

// Kept row numbers run on across calls: with two rows kept, appending rows {1} of a batch returns
// 2. Entry i of rows gets number first + i.
int32_t StateRows::append(const CompositeState& batch, const std::vector<int>& rows, int batchRows) {
  const int32_t first = static_cast<int32_t>(mCount);
  // Each sub-state's matrix and block (-1: a new one), checked before any
  // block is changed.
  struct Source {
    // Name and matrix point into the batch and hold only during this call.
    const std::string* name;
    const Matrix* matrix;
    int block;
  };
  std::vector<Source> sources;
  size_t matched = 0;
  for (const auto& entry : batch) {
    const auto* state = dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState*>(entry.second.get());
    RAVIX_ASSERT(!!state);
    const Matrix& matrix = state->Get();
    RAVIX_ASSERT(matrix.NumRows() == batchRows);
    const auto block = std::find_if(mBlocks.begin(), mBlocks.end(), [&](const Block& b) { return b.name == entry.first; });
    const int index = block == mBlocks.end() ? -1 : static_cast<int>(block - mBlocks.begin());
    if (index >= 0) {
      RAVIX_ASSERT(block->width == matrix.NumCols());
      ++matched;
    }
    sources.push_back({&entry.first, &matrix, index});
  }
  // Every sub-state kept before goes on in these rows.
  RAVIX_ASSERT(matched == mBlocks.size());
  RAVIX_ASSERT(std::all_of(rows.begin(), rows.end(), [batchRows](int r) { return r >= 0 && r < batchRows; }));
  for (const Source& source : sources) {
    // push_back may move the blocks, so the reference is taken after it and sources carry an
    // index.
    if (source.block < 0) mBlocks.push_back({*source.name, source.matrix->NumCols(), first, {}});
    Block& block = source.block < 0 ? mBlocks.back() : mBlocks[static_cast<size_t>(source.block)];
    for (const int r : rows) {
      block.values.insert(block.values.end(), source.matrix->RowData(r), source.matrix->RowData(r) + block.width);
    }
  }
  mCount += rows.size();
  return first;
}

CompositeState StateRows::merge(const std::vector<int32_t>& rows) const {
  RAVIX_ASSERT(std::all_of(rows.begin(), rows.end(), [this](int32_t r) { return r >= 0 && static_cast<size_t>(r) < mCount; }));
  CompositeState merged;
  const int count = static_cast<int>(rows.size());
  for (const Block& block : mBlocks) {
    // A sub-state that none of the requested rows has is left out, so an empty request gives an
    // empty state.
    if (std::none_of(rows.begin(), rows.end(), [&](int32_t r) { return r >= block.firstRow; })) continue;
    Matrix matrix(count, block.width);
    for (int i = 0; i < count; ++i) {
      const int32_t r = rows[static_cast<size_t>(i)];
      // Rows older than the block keep the zeros the matrix was created with.
      if (r < block.firstRow) continue;
      // With firstRow 1 and width 3, kept row 2 starts at value 3.
      const float* values = block.values.data() + static_cast<size_t>(r - block.firstRow) * block.width;
      std::copy(values, values + block.width, matrix.RowData(i));
    }
    merged.AddSubState(block.name, std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(std::move(matrix)));
  }
  return merged;
}

}  // namespace inference
}  // namespace ravix
