// The engine's label-lookahead matcher over a constant HCL FST: matching
// through a sorted matcher, lookahead through the label reachability data
// the lookahead FST file carries. It behaves as the library's own
// label-lookahead matcher but lets the precompute matchers built on it reach
// the reachability object and the matcher state, which the library keeps
// to itself.
#pragma once

#include <fst/const-fst.h>
#include <fst/label-reachable.h>
#include <fst/lookahead-matcher.h>
#include <fst/matcher.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "ravix/fstext/final_reach_memo.h"

namespace fst {

using RavixHclSortedMatcher = SortedMatcher<ConstFst<StdArc>>;

template <class Accum>
class RavixLabelLookAheadMatcher : public LookAheadMatcherBase<StdArc> {
 public:
  using Matcher = RavixHclSortedMatcher;
  using Accumulator = Accum;
  using Reachable = LabelReachable<StdArc, Accumulator, LabelReachableData<StdArc::Label>>;
  using FST = ConstFst<StdArc>;
  using Arc = StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;
  using MatcherData = typename Reachable::Data;

  enum : uint32 { kFlags = olabel_lookahead_flags };

  RavixLabelLookAheadMatcher(const FST& fst, MatchType match_type, std::shared_ptr<MatcherData> data = nullptr,
                             Accumulator* accumulator = nullptr)
      : matcher_(fst, match_type) {
    init(fst, match_type, std::move(data), accumulator);
  }
  RavixLabelLookAheadMatcher(const FST* fst, MatchType match_type, std::shared_ptr<MatcherData> data = nullptr,
                             Accumulator* accumulator = nullptr)
      : matcher_(fst, match_type) {
    init(*fst, match_type, std::move(data), accumulator);
  }
  // A copy shares the reachability data and has its own accumulator; it
  // starts on no state with the lookahead result cleared.
  RavixLabelLookAheadMatcher(const RavixLabelLookAheadMatcher& other, bool safe = false)
      : matcher_(other.matcher_, safe),
        lfst_(other.lfst_),
        reachable_(other.reachable_ ? new Reachable(*other.reachable_, safe) : nullptr),
        error_(other.error_) {}

  RavixLabelLookAheadMatcher* Copy(bool safe = false) const override {
    return new RavixLabelLookAheadMatcher(*this, safe);
  }

  MatchType Type(bool test) const override { return matcher_.Type(test); }

  void SetState(StateId s) final {
    if (state_ == s) return;
    state_ = s;
    matchPositioned_ = false;
    reachPositioned_ = false;
  }

  bool Find(Label label) final {
    if (!matchPositioned_) {
      matcher_.SetState(state_);
      matchPositioned_ = true;
    }
    return matcher_.Find(label);
  }

  bool Done() const final { return matcher_.Done(); }
  const Arc& Value() const final { return matcher_.Value(); }
  void Next() final { matcher_.Next(); }
  Weight Final(StateId s) const final { return matcher_.Final(s); }
  ssize_t Priority(StateId s) final { return matcher_.Priority(s); }
  const FST& GetFst() const override { return matcher_.GetFst(); }

  uint64 Properties(uint64 inprops) const override {
    uint64 outprops = matcher_.Properties(inprops);
    if (error_ || (reachable_ && reachable_->Error())) outprops |= kError;
    return outprops;
  }

  uint32 Flags() const override {
    if (!reachable_) return matcher_.Flags();
    const uint32 side = reachable_->GetData()->ReachInput() ? kInputLookAheadMatcher : kOutputLookAheadMatcher;
    return matcher_.Flags() | kFlags | side;
  }

  const MatcherData* GetData() const { return reachable_ ? reachable_->GetData() : nullptr; }
  std::shared_ptr<MatcherData> GetSharedData() const { return reachable_ ? reachable_->GetSharedData() : nullptr; }

  void InitLookAheadFst(const Fst<Arc>& fst, bool copy = false) override {
    lfst_ = &fst;
    if (reachable_) reachable_->ReachInit(fst, Type(false) == MATCH_OUTPUT, copy);
  }

  // The library's lookahead: every arc of `s` searched, the prefix or
  // weight left for the filter's pushing.
  bool LookAheadFst(const Fst<Arc>& fst, StateId s) override {
    if (!beginLookAhead(fst, s)) return true;
    ArcIterator<Fst<Arc>> aiter(fst, s);
    aiter.SetFlags(kArcNoCache, kArcNoCache);
    const bool reachArc = searchArcs(&aiter, 0, internal::NumArcs(fst, s));
    return finishSearched(fst, s, &aiter, reachArc);
  }

  bool LookAheadLabel(Label label) const final {
    if (label == 0 || !reachable_) return true;
    if (!reachPositioned_) {
      reachable_->SetState(state_);
      reachPositioned_ = true;
    }
    return reachable_->Reach(label);
  }

  // What one lookahead found: no G arc, one G arc alone (its label is
  // pushed), or a weight over the arcs reached.
  enum Kind : int { kNoneReachable = 0, kSingleArc = 1, kWeighted = 2 };

 protected:
  StateId state() const { return state_; }
  Reachable* reachable() const { return reachable_.get(); }

  // Steps shared by every lookahead: the lookahead FST set up, the result
  // cleared, the reachability object put on (HCL state, G state). False
  // when there is no reachability data (every lookahead passes).
  bool beginLookAhead(const Fst<Arc>& fst, StateId s) {
    if (&fst != lfst_) InitLookAheadFst(fst, false);
    ClearLookAheadPrefix();
    ClearLookAheadWeight();
    if (!reachable_) return false;
    reachable_->SetState(state_, s);
    reachPositioned_ = true;
    return true;
  }

  bool searchArcs(ArcIterator<Fst<Arc>>* aiter, ssize_t begin, ssize_t end) {
    return reachable_->Reach(aiter, begin, end, true);
  }

  // Whether the final label is reachable from an HCL state is the HCL
  // state's own fact: it is asked for nearly every lookahead, and found once
  // per HCL state of the reachability data (kept in the data's memo, shared
  // by every matcher over it) instead of in the state's interval set each
  // time.
  bool reachFinal(const Fst<Arc>& fst, StateId s) const {
    if (internal::Final(fst, s) == Weight::Zero()) return false;
    if (reachable_->Error() || state_ < 0) return reachable_->ReachFinal();
    if (!finalReach_) {
      const StateId count = matcher_.GetFst().NumStates();
      finalReach_ = ravixFinalReachMemoFor(reachable_->GetSharedData(), static_cast<size_t>(std::max<StateId>(count, 0)));
    }
    const size_t hcl = static_cast<size_t>(state_);
    const int8_t known = finalReach_->get(hcl);
    if (known != RavixFinalReachMemo::kUnknown) return known == RavixFinalReachMemo::kReachable;
    const bool reachable = reachable_->ReachFinal();
    finalReach_->set(hcl, reachable);
    return reachable;
  }

  Kind classify(bool finalReachable) const {
    const bool single = reachable_->ReachEnd() - reachable_->ReachBegin() == 1;
    return single && !finalReachable ? kSingleArc : kWeighted;
  }

  // Leaves the prefix arc (at `arcIndex`) or the weight of a result of
  // `kind`, adds the final weight where no prefix was set, and answers.
  // Without `aiter` G's arcs at `s` are opened for the prefix alone.
  bool finishLookAhead(const Fst<Arc>& fst, StateId s, ArcIterator<Fst<Arc>>* aiter, Kind kind, ssize_t arcIndex,
                       Weight weight) {
    return finishLookAhead(fst, s, aiter, kind, arcIndex, weight, reachFinal(fst, s));
  }
  // The same with the final-reachable flag of `s` already found.
  bool finishLookAhead(const Fst<Arc>& fst, StateId s, ArcIterator<Fst<Arc>>* aiter, Kind kind, ssize_t arcIndex,
                       Weight weight, bool finalReachable) {
    const bool reachArc = kind != kNoneReachable;
    if (kind == kSingleArc && !finalReachable) {
      if (aiter == nullptr) {
        ArcIterator<Fst<Arc>> own(fst, s);
        own.SetFlags(kArcNoCache, kArcNoCache);
        own.Seek(arcIndex);
        SetLookAheadPrefix(own.Value());
      } else {
        aiter->Seek(arcIndex);
        SetLookAheadPrefix(aiter->Value());
      }
      return true;
    }
    if (reachArc) SetLookAheadWeight(weight);
    if (finalReachable) {
      const Weight final = internal::Final(fst, s);
      SetLookAheadWeight(reachArc ? Plus(LookAheadWeight(), final) : final);
    }
    return reachArc || finalReachable;
  }

  // The kind of what the search just found.
  Kind searchedKind(const Fst<Arc>& fst, StateId s, bool reachArc) const {
    return reachArc ? classify(reachFinal(fst, s)) : kNoneReachable;
  }

  bool finishSearched(const Fst<Arc>& fst, StateId s, ArcIterator<Fst<Arc>>* aiter, bool reachArc) {
    return finishLookAhead(fst, s, aiter, searchedKind(fst, s, reachArc), reachable_->ReachBegin(),
                           reachable_->ReachWeight());
  }

 private:
  void init(const FST& fst, MatchType match_type, std::shared_ptr<MatcherData> data, Accumulator* accumulator) {
    const bool reachInput = match_type == MATCH_INPUT;
    if (data) {
      if (reachInput == data->ReachInput()) reachable_ = std::make_unique<Reachable>(data, accumulator);
      return;
    }
    // Without stored data only the side the flags name gets reachability.
    if (!reachInput && (kFlags & kOutputLookAheadMatcher)) {
      reachable_ = std::make_unique<Reachable>(fst, reachInput, accumulator, kFlags & kLookAheadKeepRelabelData);
    }
  }

  mutable Matcher matcher_;
  const Fst<Arc>* lfst_ = nullptr;
  std::unique_ptr<Reachable> reachable_;
  StateId state_ = kNoStateId;
  bool matchPositioned_ = false;
  mutable bool reachPositioned_ = false;
  bool error_ = false;
  // Set on the first final-reachable question.
  mutable std::shared_ptr<RavixFinalReachMemo> finalReach_;
};

}  // namespace fst
