// The label-lookahead matchers of the two precompute modes of the dynamic
// decoding graph: one records every lookahead answer into the serialization
// map, the other answers from the runtime map first. Both match and look
// ahead as the library's label-lookahead matcher; they add the map of their
// mode and the G FST whose state table keys the map, both owned elsewhere.
#pragma once

#include <fst/const-fst.h>
#include <fst/lookahead-matcher.h>
#include <fst/matcher-fst.h>

#include <memory>

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization_map.h"

namespace fst {

using RavixHclSortedMatcher = SortedMatcher<ConstFst<StdArc>>;

// A label-lookahead matcher that also points to a precompute map and to G.
// Copies consult the same map and read the same G.
template <class Map, class Accumulator>
class PrecomputeLabelLookAheadMatcher
    : public LabelLookAheadMatcher<RavixHclSortedMatcher, olabel_lookahead_flags, Accumulator> {
 public:
  using Base = LabelLookAheadMatcher<RavixHclSortedMatcher, olabel_lookahead_flags, Accumulator>;
  using FST = typename Base::FST;
  using MatcherData = typename Base::MatcherData;

  PrecomputeLabelLookAheadMatcher(const FST& fst, MatchType match_type, std::shared_ptr<MatcherData> data = nullptr,
                                  Accumulator* accumulator = nullptr)
      : Base(fst, match_type, std::move(data), accumulator) {}
  PrecomputeLabelLookAheadMatcher(const FST* fst, MatchType match_type, std::shared_ptr<MatcherData> data = nullptr,
                                  Accumulator* accumulator = nullptr)
      : Base(fst, match_type, std::move(data), accumulator) {}
  PrecomputeLabelLookAheadMatcher(const PrecomputeLabelLookAheadMatcher& other, bool safe = false)
      : Base(other, safe), precomputeMap(other.precomputeMap), replaceFst(other.replaceFst) {}

  PrecomputeLabelLookAheadMatcher* Copy(bool safe = false) const override {
    return new PrecomputeLabelLookAheadMatcher(*this, safe);
  }

  // Set by the composition's assembly right after the matcher is made.
  Map* precomputeMap = nullptr;
  const Fst<StdArc>* replaceFst = nullptr;
};

template <class Accumulator>
using SerializationLabelLookAheadMatcher =
    PrecomputeLabelLookAheadMatcher<ravix::PrecomputeSerializationMapWrapper, Accumulator>;

template <class Accumulator>
using PrecomputeRuntimeLabelLookAheadMatcher =
    PrecomputeLabelLookAheadMatcher<ravix::PreComputeRuntimeMapWithMetrics, Accumulator>;

// The header type of output-label lookahead HCL files; the file content is
// the same whichever matcher reads it.
extern const char kRavixOLabelLookAheadTypeName[];

template <class Matcher>
using RavixOLabelLookAheadFstOf =
    MatcherFst<ConstFst<StdArc>, Matcher, kRavixOLabelLookAheadTypeName, LabelLookAheadRelabeler<StdArc>>;

template <class Accumulator>
using PlainOLabelLookAheadFst =
    RavixOLabelLookAheadFstOf<LabelLookAheadMatcher<RavixHclSortedMatcher, olabel_lookahead_flags, Accumulator>>;
template <class Accumulator>
using SerializationOLabelLookAheadFst = RavixOLabelLookAheadFstOf<SerializationLabelLookAheadMatcher<Accumulator>>;
template <class Accumulator>
using PrecomputeRuntimeOLabelLookAheadFst =
    RavixOLabelLookAheadFstOf<PrecomputeRuntimeLabelLookAheadMatcher<Accumulator>>;

}  // namespace fst
