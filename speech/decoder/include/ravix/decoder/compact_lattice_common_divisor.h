// The common divisor that determinization of compact lattices uses: Kaldi's
// (the better lattice weight, the longest common prefix of the transition
// ids), except that a Zero operand is neutral, so its infinite costs and
// its transition ids never enter the result.
#pragma once

#include "kaldi/lat/kaldi-lattice.h"

namespace ravix {

struct CompactLatticeWeightCommonDivisorWithZero {
  using Weight = kaldi::CompactLatticeWeight;

  Weight operator()(const Weight& w1, const Weight& w2) const {
    if (w1.Weight() == kaldi::LatticeWeight::Zero()) return w2;
    if (w2.Weight() == kaldi::LatticeWeight::Zero()) return w1;
    const auto& s1 = w1.String();
    const auto& s2 = w2.String();
    size_t common = 0;
    while (common < s1.size() && common < s2.size() && s1[common] == s2[common]) ++common;
    return Weight(fst::Plus(w1.Weight(), w2.Weight()), std::vector<int32>(s1.begin(), s1.begin() + common));
  }
};

}  // namespace ravix
