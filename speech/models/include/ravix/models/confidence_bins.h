// Confidence bins of the engine's 0..1000 score scale, used to grade
// speaker-identification decisions.
#pragma once

#include <cstdint>
#include <vector>

#include "ravix_export.h"

namespace ravix {

constexpr int kConfidenceMin = 0;
constexpr int kConfidenceMax = 1000;
constexpr int kMaxConfidenceBins = 3;

class RAVIX_API ConfidenceBin {
 public:
  // Asserts low < high, 1 <= index <= kMaxConfidenceBins and both bounds in
  // the confidence range.
  ConfidenceBin(int index, int low, int high);
  int index() const { return index_; }
  int low() const { return low_; }
  int high() const { return high_; }

 private:
  int index_;
  int low_;
  int high_;
};

// The index of the first bin (of a table sorted by upper bound) whose upper
// bound is not below `score`, or -1 above every bin; the lower bounds are
// not consulted.
RAVIX_API int32_t findConfidenceBin(uint32_t score, const std::vector<ConfidenceBin>& bins);

// The index (1 low, 2 medium, 3 high) of the bin holding `score`, or -1
// above 1000. Boundaries must satisfy 0 < first < second < 1000.
RAVIX_API int confidenceBinOf(int score, int firstBoundary, int secondBoundary);

}  // namespace ravix
