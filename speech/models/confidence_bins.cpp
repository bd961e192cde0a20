/*
 * Maps a confidence score to the index of the bin that holds it. Each bin is checked when built,
 * so the boundaries handed to the three-bin look-up must rise strictly within the scale.
 */
#include "ravix/models/confidence_bins.h"

#include <algorithm>
#include <vector>

#include "ravix/util/located_error.h"

namespace ravix {

ConfidenceBin::ConfidenceBin(int index, int low, int high) : index_(index), low_(low), high_(high) {
  RAVIX_ASSERT(low < high);
  RAVIX_ASSERT(index >= 1 && index <= kMaxConfidenceBins);
  RAVIX_ASSERT(low >= kConfidenceMin && high <= kConfidenceMax);
}

int32_t findConfidenceBin(uint32_t score, const std::vector<ConfidenceBin>& bins) {
  // Needs bins sorted by upper bound, which is inclusive: with boundaries 300 and 700, score 300
  // falls in bin 1 and 301 in bin 2. A score above the last bound gives -1.
  const auto found = std::lower_bound(bins.begin(), bins.end(), score, [](const ConfidenceBin& bin, uint32_t value) {
    return static_cast<uint32_t>(bin.high()) < value;
  });
  return found == bins.end() ? -1 : found->index();
}

int confidenceBinOf(int score, int firstBoundary, int secondBoundary) {
  const std::vector<ConfidenceBin> bins{ConfidenceBin(1, kConfidenceMin, firstBoundary),
                                        ConfidenceBin(2, firstBoundary, secondBoundary),
                                        ConfidenceBin(3, secondBoundary, kConfidenceMax)};
  // Scores below the scale belong to the lowest bin here (a signed look-up).
  if (score < kConfidenceMin) return bins.front().index();
  return findConfidenceBin(static_cast<uint32_t>(score), bins);
}

}  // namespace ravix
