// Compaction of stored sub-grammars: weights quantized to 12-bit level
// indices, whose widths with the state and label-pair indices' must fit
// one 64-bit word per arc. The quantised sub-grammar is held as the
// bit-packed "compact-g-fst" image and charged for the image's bytes.
#pragma once

#include <fst/fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "ravix_export.h"

namespace fst {

// Levels: -inf, (N - 2) centres spread evenly over [lo, hi], +inf; fewer
// when there is no finite weight (2) or a single one (3).
struct RAVIX_API ScalarLinearWithInfQuantizationAlgorithm {
  static std::vector<float> levels(float lo, float hi, size_t requested);
};

// The index of the nearest level; ties go to the higher one.
class RAVIX_API NearestNeighbourScalarQuantizer {
 public:
  explicit NearestNeighbourScalarQuantizer(std::vector<float> levels) : levels_(std::move(levels)) {}
  uint16_t quantize(float value) const;
  float level(uint16_t index) const { return levels_[index]; }

 private:
  std::vector<float> levels_;
};

struct RAVIX_API CompactGFst {
  static constexpr size_t kRequestedLevels = 4096;
  static constexpr int kWordBits = 64;

  // The compact FST with quantized weights and the bytes of its image.
  // Throws "mArcBits exceeds word size: ..." when an arc does not fit.
  static CompactGFst convert(const StdFst& fst);

  boost::shared_ptr<const StdFst> fst;
  uint64_t sizeBytes = 0;
  int weightBits = 0;
  int stateBits = 0;
  int labelPairBits = 0;
};

// Bits needed for the indices 0 .. count - 1 (at least 1).
RAVIX_API int indexBits(uint64_t count);

}  // namespace fst
