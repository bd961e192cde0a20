// The label-lookahead matchers of the two precompute modes of the dynamic
// decoding graph: one records every lookahead answer into the serialization
// map, the other answers from the runtime map first and searches only what
// it lacks. Both match as the library's label-lookahead matcher; they add
// the map of their mode and the G FST whose states key the map, both owned
// elsewhere.
#pragma once

#include <fst/const-fst.h>
#include <fst/lookahead-matcher.h>
#include <fst/matcher-fst.h>

#include <cstdint>
#include <memory>
#include <type_traits>

#include "ravix/fstext/g_replace_fst.h"
#include "ravix/fstext/label_lookahead_matcher.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization_map.h"

namespace fst {

// Where a G state lies in G's set of FSTs: the map key's part for G.
struct RavixGStateKey {
  int gFstIndex = 0;
  int64_t gState = 0;
};

// The replace index of G's root FST.
constexpr int kRavixGRootFstIndex = 1;

// Finds the key part of a G state; set beside `replaceFst` by the assembly.
using RavixGStateKeyOf = RavixGStateKey (*)(const Fst<StdArc>& g, StdArc::StateId s);

// A G that is a single FST: every state lies in the root.
inline RavixGStateKey ravixPlainGStateKey(const Fst<StdArc>&, StdArc::StateId s) {
  return RavixGStateKey{kRavixGRootFstIndex, s};
}

// A state of the replace FST of G: the sub-FST it lies in and its state
// there, from G's replace state table. The call stack prefix is left out,
// so one sub-FST state reached through different calls shares one key. Any
// other G is a single FST.
inline RavixGStateKey ravixReplaceGStateKey(const Fst<StdArc>& g, StdArc::StateId s) {
  const auto* replace = dynamic_cast<const GReplaceFst*>(&g);
  if (replace == nullptr) return ravixPlainGStateKey(g, s);
  const auto tuple = replace->impl().stateTuple(s);
  return RavixGStateKey{static_cast<int>(tuple.fst_id), static_cast<int64_t>(tuple.fst_state)};
}

// A label-lookahead matcher that also points to a precompute map and to G.
// The serialization matcher records every lookahead answer into its map;
// the runtime matcher answers from its map where it holds the key and
// searches otherwise. Copies consult the same map and read the same G.
template <class Map, class Accumulator>
class PrecomputeLabelLookAheadMatcher : public RavixLabelLookAheadMatcher<Accumulator> {
 public:
  using Base = RavixLabelLookAheadMatcher<Accumulator>;
  using FST = typename Base::FST;
  using MatcherData = typename Base::MatcherData;
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;
  using Kind = typename Base::Kind;

  static constexpr bool kRecords = std::is_same<Map, ravix::PrecomputeSerializationMapWrapper>::value;

  PrecomputeLabelLookAheadMatcher(const FST& fst, MatchType match_type, std::shared_ptr<MatcherData> data = nullptr,
                                  Accumulator* accumulator = nullptr)
      : Base(fst, match_type, std::move(data), accumulator) {}
  PrecomputeLabelLookAheadMatcher(const FST* fst, MatchType match_type, std::shared_ptr<MatcherData> data = nullptr,
                                  Accumulator* accumulator = nullptr)
      : Base(fst, match_type, std::move(data), accumulator) {}
  PrecomputeLabelLookAheadMatcher(const PrecomputeLabelLookAheadMatcher& other, bool safe = false)
      : Base(other, safe),
        precomputeMap(other.precomputeMap),
        replaceFst(other.replaceFst),
        gStateKey(other.gStateKey) {}

  PrecomputeLabelLookAheadMatcher* Copy(bool safe = false) const override {
    return new PrecomputeLabelLookAheadMatcher(*this, safe);
  }

  // G is searched from its first arc after the leading input epsilons (G's
  // arcs are sorted on input labels).
  bool LookAheadFst(const Fst<Arc>& fst, StateId s) override {
    if (!this->beginLookAhead(fst, s)) return true;
    // The assembly sets the map before the first lookahead.
    RAVIX_ASSERT(precomputeMap != nullptr);
    if constexpr (kRecords) {
      ArcIterator<Fst<Arc>> aiter(fst, s);
      aiter.SetFlags(kArcNoCache, kArcNoCache);
      return recordLookAhead(fst, s, &aiter);
    } else {
      return replayLookAhead(fst, s);
    }
  }

  // Set by the composition's assembly right after the matcher is made.
  Map* precomputeMap = nullptr;
  const Fst<StdArc>* replaceFst = nullptr;
  RavixGStateKeyOf gStateKey = &ravixReplaceGStateKey;

 private:
  bool search(const Fst<Arc>& fst, StateId s, ArcIterator<Fst<Arc>>* aiter) {
    return this->searchArcs(aiter, internal::NumInputEpsilons(fst, s), internal::NumArcs(fst, s));
  }

  // A replace G handed to the lookahead is this composition's own: a safe
  // copy's G numbers its states in its own table, apart from `replaceFst`.
  // Which G keys the states is found once per lookahead FST (a lookup is
  // made for every arc pair the filter tries); the usual replace key is
  // read from its state table here rather than through `gStateKey`.
  RavixGStateKey keyOf(const Fst<Arc>& fst, StateId s) {
    if (&fst != keyedFst_ || replaceFst != keyedReplace_) {
      keyedFst_ = &fst;
      keyedReplace_ = replaceFst;
      const bool ownReplace = dynamic_cast<const GReplaceFst*>(&fst) != nullptr;
      keyG_ = ownReplace || !replaceFst ? &fst : replaceFst;
      keyReplace_ = dynamic_cast<const GReplaceFst*>(keyG_);
    }
    if (gStateKey != &ravixReplaceGStateKey) return gStateKey(*keyG_, s);
    if (keyReplace_ == nullptr) return ravixPlainGStateKey(*keyG_, s);
    const auto tuple = keyReplace_->impl().stateTuple(s);
    return RavixGStateKey{static_cast<int>(tuple.fst_id), static_cast<int64_t>(tuple.fst_state)};
  }

  bool recordLookAhead(const Fst<Arc>& fst, StateId s, ArcIterator<Fst<Arc>>* aiter) {
    ravix::util::Stopwatch stopwatch(true, true);
    const bool reachArc = search(fst, s, aiter);
    stopwatch.stop();
    const uint64_t elapsed = stopwatch.elapsedCpuUsec();
    const Kind kind = this->searchedKind(fst, s, reachArc);
    const RavixGStateKey key = keyOf(fst, s);
    auto* reachable = this->reachable();
    const int hclState = this->state();
    const int gState = static_cast<int>(key.gState);
    if (reachArc) {
      precomputeMap->record(hclState, gState, key.gFstIndex, reachable->ReachWeight().Value(), kind,
                            static_cast<int>(reachable->ReachBegin()), elapsed);
    } else {
      precomputeMap->record(hclState, gState, key.gFstIndex, -1.0f, Base::kNoneReachable, -1, elapsed);
    }
    return this->finishSearched(fst, s, aiter, reachArc);
  }

  // G's arcs at `s` are opened only where the answer needs them (a search,
  // or the one arc a recorded answer pushes): opening them expands the G
  // state, which a blocked pair never needs.
  // The map's entry is fetched while the final-reachable flag is found
  // (both mostly wait on memory).
  bool replayLookAhead(const Fst<Arc>& fst, StateId s) {
    const RavixGStateKey key = keyOf(fst, s);
    precomputeMap->prefetch(this->state(), key.gState, key.gFstIndex);
    const bool finalReachable = this->reachFinal(fst, s);
    ravix::PrecomputeRuntimeData found;
    if (!precomputeMap->lookup(this->state(), key.gState, key.gFstIndex, found)) {
      ArcIterator<Fst<Arc>> aiter(fst, s);
      aiter.SetFlags(kArcNoCache, kArcNoCache);
      return this->finishSearched(fst, s, &aiter, search(fst, s, &aiter));
    }
    const Kind kind = found.numberOfReachedPaths == 0   ? Base::kNoneReachable
                      : found.numberOfReachedPaths == 1 ? Base::kSingleArc
                                                        : Base::kWeighted;
    return this->finishLookAhead(fst, s, nullptr, kind, found.firstArc, Weight(found.weight), finalReachable);
  }

  // What `keyOf` found for the lookahead FST it last saw; a copy finds it
  // again.
  const Fst<Arc>* keyedFst_ = nullptr;
  const Fst<Arc>* keyedReplace_ = nullptr;
  const Fst<Arc>* keyG_ = nullptr;
  const GReplaceFst* keyReplace_ = nullptr;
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
