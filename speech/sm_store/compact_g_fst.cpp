/*
 * Converts a standard FST into a compact one whose arcs refer to weights, states and label pairs
 * by small indices. convert makes two passes over a private copy: the first gathers the finite
 * weight range and the distinct label pairs, the second snaps each weight to a quantization level.
 * Between them it works out the index widths and throws if they do not fit together in one word.
 */
#include "ravix/sm_store/compact_g_fst.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "ravix/fstext/compact_g_fst.h"
#include "ravix/sm_store/sm_loader.h"

namespace fst {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// Bits needed to number count items from 0, and at least 1 even for a count of 0 or 1. For 5 items
// the highest index is 4, which needs 3 bits; 256 items need 8.
int indexBits(uint64_t count) {
  int bits = 1;
  while (count > 1 && (count - 1) >> bits) ++bits;
  return bits;
}

std::vector<float> ScalarLinearWithInfQuantizationAlgorithm::levels(float lo, float hi, size_t requested) {
  // lo stays above hi when no finite weight was seen, so the two infinities are enough.
  if (lo > hi) return {-kInf, kInf};
  if (lo == hi || requested < 3) return {-kInf, lo, kInf};
  std::vector<float> levels(requested);
  levels.front() = -kInf;
  levels.back() = kInf;
  // The two end slots hold the infinities, and the others sit at the midpoints of equal bins. For
  // 0 to 8 with 6 levels the step is 8 / 4 = 2, giving 1, 3, 5 and 7.
  const double step = (static_cast<double>(hi) - lo) / static_cast<double>(requested - 2);
  for (size_t k = 1; k + 1 < requested; ++k) levels[k] = static_cast<float>(lo + step * (k - 0.5));
  return levels;
}

uint16_t NearestNeighbourScalarQuantizer::quantize(float value) const {
  // Needs levels_ in ascending order.
  const auto above = std::lower_bound(levels_.begin(), levels_.end(), value);
  if (above == levels_.begin()) return 0;
  if (above == levels_.end()) return static_cast<uint16_t>(levels_.size() - 1);
  const auto below = above - 1;
  // A tie goes to the upper level: with levels 1 and 3, the value 2 becomes 3. A finite value is
  // infinitely far from an infinite neighbour, so it lands on a finite level.
  const bool lowerNearer = (value - *below) < (*above - value);
  return static_cast<uint16_t>((lowerNearer ? below : above) - levels_.begin());
}

CompactGFst CompactGFst::convert(const StdFst& input) {
  VectorFst<StdArc> copy(input);
  float lo = kInf;
  float hi = -kInf;
  std::set<std::pair<int, int>> labelPairs;
  auto note = [&lo, &hi](float w) {
    // Non-final states carry an infinite final weight, which would ruin the range.
    if (!std::isfinite(w)) return;
    lo = std::min(lo, w);
    hi = std::max(hi, w);
  };
  for (StateIterator<VectorFst<StdArc>> s(copy); !s.Done(); s.Next()) {
    note(copy.Final(s.Value()).Value());
    for (ArcIterator<VectorFst<StdArc>> a(copy, s.Value()); !a.Done(); a.Next()) {
      note(a.Value().weight.Value());
      labelPairs.emplace(a.Value().ilabel, a.Value().olabel);
    }
  }
  const std::vector<float> levels = ScalarLinearWithInfQuantizationAlgorithm::levels(lo, hi, kRequestedLevels);
  CompactGFst result;
  result.weightBits = indexBits(levels.size());
  result.stateBits = indexBits(static_cast<uint64_t>(copy.NumStates()));
  result.labelPairBits = indexBits(labelPairs.size());
  // For example 256 levels, 1000 states and 300 label pairs take 8 + 10 + 9 = 27 bits.
  if (result.weightBits + result.stateBits + result.labelPairBits > kWordBits) {
    throw std::runtime_error((boost::format("mArcBits exceeds word size: mWeightBits=%d, mStateBits=%d, "
                                            "mIOLabelIndexBits=%d") %
                              result.weightBits % result.stateBits % result.labelPairBits)
                                 .str());
  }
  const NearestNeighbourScalarQuantizer quantizer(levels);
  auto quantized = [&quantizer](TropicalWeight w) { return TropicalWeight(quantizer.level(quantizer.quantize(w.Value()))); };
  for (StateIterator<VectorFst<StdArc>> s(copy); !s.Done(); s.Next()) {
    const auto state = s.Value();
    // Infinity maps to itself, so non-final states stay non-final.
    copy.SetFinal(state, quantized(copy.Final(state)));
    for (MutableArcIterator<VectorFst<StdArc>> a(&copy, state); !a.Done(); a.Next()) {
      StdArc arc = a.Value();
      arc.weight = quantized(arc.weight);
      a.SetValue(arc);
    }
  }
  // Charged for the image, which is what the mapping holds.
  result.fst = boost::shared_ptr<const StdFst>(compactGFromFst(copy, levels, &result.sizeBytes).release());
  return result;
}

}  // namespace fst
