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

int confidenceBinOf(int score, int firstBoundary, int secondBoundary) {
  const std::vector<ConfidenceBin> bins{ConfidenceBin(1, kConfidenceMin, firstBoundary),
                                        ConfidenceBin(2, firstBoundary, secondBoundary),
                                        ConfidenceBin(3, secondBoundary, kConfidenceMax)};
  const auto found = std::lower_bound(bins.begin(), bins.end(), score,
                                      [](const ConfidenceBin& bin, int value) { return bin.high() < value; });
  return found == bins.end() ? -1 : found->index();
}

}  // namespace ravix
