#pragma once
// ThresholdComposeFilter: the sequence compose filter that also drops every
// composed arc whose weight (arc1 x arc2) is worse than a threshold, in the
// semiring's natural order. The default threshold is Zero (nothing is worse
// than it), so with default options the filter composes exactly as
// SequenceComposeFilter does. A caller that wants pruning passes a filter
// built with its threshold through ComposeFstOptions::filter.
#include "fst/adapt/openfst.h"

namespace fst {

template <class M1, class M2 = M1>
class ThresholdComposeFilter : public SequenceComposeFilter<M1, M2> {
  using Base = SequenceComposeFilter<M1, M2>;

 public:
  using typename Base::Arc;
  using typename Base::FilterState;
  using typename Base::FST1;
  using typename Base::FST2;
  using typename Base::Weight;
  using Matcher1 = M1;
  using Matcher2 = M2;

  ThresholdComposeFilter(const FST1& fst1, const FST2& fst2, M1* matcher1 = nullptr, M2* matcher2 = nullptr,
                         Weight threshold = Weight::Zero())
      : Base(fst1, fst2, matcher1, matcher2), threshold_(threshold) {}

  ThresholdComposeFilter(const ThresholdComposeFilter& filter, bool safe = false)
      : Base(filter, safe), threshold_(filter.threshold_) {}

  FilterState FilterArc(Arc* arc1, Arc* arc2) const {
    const FilterState state = Base::FilterArc(arc1, arc2);
    if (state == FilterState::NoState()) return state;
    if (NaturalLess<Weight>()(threshold_, Times(arc1->weight, arc2->weight))) return FilterState::NoState();
    return state;
  }

  const Weight& Threshold() const { return threshold_; }

  uint64 Properties(uint64 props) const {
    // Dropping arcs can make states unreachable or dead.
    const uint64 kept = Base::Properties(props);
    return threshold_ == Weight::Zero() ? kept : kept & ~(kAccessible | kCoAccessible);
  }

 private:
  Weight threshold_;
};

}  // namespace fst
