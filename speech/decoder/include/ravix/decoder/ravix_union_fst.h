// The union of component FSTs, computed on demand without a state cache:
// state 0 is the union's start, with one epsilon arc into each component's
// start; state s of component c (of n) is union state s * n + c + 1, so any
// component state is found by arithmetic. Arcs are copied per iteration into
// pooled buffers, reused once no iterator holds them. State iteration is
// refused: searches reach states through arcs only, which registers them.
//
// One union FST (and its unsafe copies) serves one thread.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"

namespace fst {

namespace internal {

// Holds all the mutable state of the union. Expanding one state's arcs writes largest_ and
// buffers_, and the later lookup of a next state depends on what that expansion registered, so the
// arcs into a state must be iterated before the state is queried.
template <class A, bool FORBID_STATE_ITERATION>
class RavixUnionFstImpl : public FstImpl<A> {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using FstImpl<A>::SetType;
  using FstImpl<A>::SetProperties;
  using FstImpl<A>::SetInputSymbols;
  using FstImpl<A>::SetOutputSymbols;
  using FstImpl<A>::Properties;

  enum Kind : int { kOther = 0, kVector = 1, kConst = 2, kCompose = 3 };

  RavixUnionFstImpl(const std::vector<const Fst<A>*>& components, const std::vector<Weight>& startWeights) {
    SetType("ravix-union");
    if (!components.empty()) {
      SetInputSymbols(components.front()->InputSymbols());
      SetOutputSymbols(components.front()->OutputSymbols());
    }
    n_ = static_cast<StateId>(components.size());
    for (size_t c = 0; c < components.size(); ++c) {
      // Copy(false) yields a handle owned here, so the caller's component objects need not outlive
      // the constructor.
      components_.emplace_back(components[c]->Copy(false));
      // The kind is taken from the stored copy, because copyArcs later casts that object without
      // checking it again.
      kinds_.push_back(kindOf(*components_.back()));
      largest_.push_back(-1);
    }
    for (size_t c = 0; c < components_.size(); ++c) {
      // Components beyond the end of startWeights get weight One; surplus weights are ignored.
      const Weight weight = c < startWeights.size() ? startWeights[c] : Weight::One();
      const StateId start = components_[c]->Start();
      // toUnion also registers the component's start as seen; without that, the first step out of
      // state 0 would be refused. A component without a start keeps its arc, leading to
      // kNoStateId, so arc c still belongs to component c.
      startArcs_.emplace_back(0, 0, weight, start == kNoStateId ? kNoStateId : toUnion(static_cast<StateId>(c), start));
    }
    SetProperties(unionProperties(), kCopyProperties);
  }

  // A safe copy: its own buffers, the same (shared) components.
  RavixUnionFstImpl(const RavixUnionFstImpl& other)
      : FstImpl<A>(),
        n_(other.n_),
        components_(other.components_),
        kinds_(other.kinds_),
        largest_(other.largest_),
        startArcs_(other.startArcs_) {
    // largest_ was copied too, so state ids obtained from the original remain valid here. The
    // buffers stay behind because open iterators hold pointers into the original's.
    SetType(other.Type());
    SetProperties(other.Properties(), kCopyProperties);
    SetInputSymbols(other.InputSymbols());
    SetOutputSymbols(other.OutputSymbols());
  }

  StateId Start() const { return n_ == 0 ? kNoStateId : 0; }

  Weight Final(StateId u) {
    // State 0 is never final; it is handled apart because toComponent accepts only ids from 1
    // upwards.
    if (u == 0) return Weight::Zero();
    const auto cs = toComponent(u);
    return components_[static_cast<size_t>(cs.first)]->Final(cs.second);
  }

  size_t NumArcs(StateId u) {
    if (u == 0) return startArcs_.size();
    const auto cs = toComponent(u);
    return components_[static_cast<size_t>(cs.first)]->NumArcs(cs.second);
  }

  size_t NumInputEpsilons(StateId u) {
    // Every start arc has label 0 on both sides, so all of them count as epsilons.
    if (u == 0) return startArcs_.size();
    const auto cs = toComponent(u);
    return components_[static_cast<size_t>(cs.first)]->NumInputEpsilons(cs.second);
  }

  size_t NumOutputEpsilons(StateId u) {
    if (u == 0) return startArcs_.size();
    const auto cs = toComponent(u);
    return components_[static_cast<size_t>(cs.first)]->NumOutputEpsilons(cs.second);
  }

  void InitArcIterator(StateId u, ArcIteratorData<A>* data) {
    if (u == 0) {
      data->base = nullptr;
      data->arcs = startArcs_.data();
      data->narcs = startArcs_.size();
      // The start arcs do not change after construction, so iterators can point straight at them
      // without a reference count.
      data->ref_count = nullptr;
      return;
    }
    const auto cs = toComponent(u);
    Buffer& buffer = freeBuffer();
    copyArcs(cs.first, cs.second, buffer.arcs);
    // Counted only after the copy has succeeded: if copyArcs throws, the buffer is still free. The
    // iterator lowers the count through ref_count when it is destroyed, which makes the buffer
    // reusable.
    ++buffer.refCount;
    data->base = nullptr;
    data->arcs = buffer.arcs.data();
    data->narcs = buffer.arcs.size();
    data->ref_count = &buffer.refCount;
  }

  // The union state of component c's state s; registers it as seen.
  StateId toUnion(StateId c, StateId s) {
    largest_[static_cast<size_t>(c)] = std::max(largest_[static_cast<size_t>(c)], s);
    // With n_ = 3, state 4 of component 1 becomes 4 * 3 + 1 + 1 = 14; toComponent(14) gets back 13
    // % 3 = 1 and 13 / 3 = 4. The final + 1 keeps 0 free for the union's start.
    return s * n_ + c + 1;
  }

  // (component, state) of union state u > 0; std::invalid_argument for a
  // state no arc has led to yet.
  std::pair<StateId, StateId> toComponent(StateId u) const {
    if (n_ == 0) throw std::invalid_argument("Union of no components has no state " + std::to_string(u));
    const StateId c = (u - 1) % n_;
    const StateId s = (u - 1) / n_;
    // u < 1 is tested first because c can then be negative and must not index largest_; the
    // message below guards its own lookup in the same way.
    if (u < 1 || s > largest_[static_cast<size_t>(c)]) {
      throw std::invalid_argument("Union state " + std::to_string(u - 1) + " inverts to component " +
                                  std::to_string(c) + " state " + std::to_string(s) + ", which exceeds the max state " +
                                  std::to_string(u < 1 ? -1 : largest_[static_cast<size_t>(c)]) +
                                  " seen for this component.");
    }
    return {c, s};
  }

  size_t numBuffers() const { return buffers_.size(); }
  int kind(size_t component) const { return kinds_.at(component); }

 private:
  // An arc array lent to iterators; a count of 0 means it may be overwritten.
  struct Buffer {
    std::vector<A> arcs;
    int refCount = 0;
  };

  static Kind kindOf(const Fst<A>& component) {
    if (dynamic_cast<const VectorFst<A>*>(&component) != nullptr) return kVector;
    if (dynamic_cast<const ConstFst<A, uint32>*>(&component) != nullptr) return kConst;
    if (dynamic_cast<const ComposeFst<A>*>(&component) != nullptr) return kCompose;
    return kOther;
  }

  // Returns a cleared buffer that still counts as free, so the caller must raise refCount before
  // asking for another. The list grows only when every buffer is in use, and clear() keeps the
  // capacity for the next state.
  Buffer& freeBuffer() {
    for (auto& buffer : buffers_) {
      if (buffer->refCount < 1) {
        buffer->arcs.clear();
        return *buffer;
      }
    }
    buffers_.push_back(std::make_unique<Buffer>());
    return *buffers_.back();
  }

  // The component's arcs with their next states in union numbering. The
  // common kinds hand out their arc arrays without a virtual iterator.
  void copyArcs(StateId c, StateId s, std::vector<A>& out) {
    const Fst<A>& component = *components_[static_cast<size_t>(c)];
    ArcIteratorData<A> data;
    // Preset so that the release at the end is skipped when the component supplies no count.
    data.ref_count = nullptr;
    switch (kinds_[static_cast<size_t>(c)]) {
      case kVector:
        static_cast<const VectorFst<A>&>(component).VectorFst<A>::InitArcIterator(s, &data);
        break;
      case kConst:
        static_cast<const ConstFst<A, uint32>&>(component).ConstFst<A, uint32>::InitArcIterator(s, &data);
        break;
      case kCompose:
        // Holds a reference on the cached state while copying.
        static_cast<const ComposeFst<A>&>(component).ComposeFst<A>::InitArcIterator(s, &data);
        break;
      default:
        // This iterator releases its own resources, so the branch returns without reaching the
        // cleanup below.
        for (ArcIterator<Fst<A>> arcs(component, s); !arcs.Done(); arcs.Next()) {
          A arc = arcs.Value();
          arc.nextstate = toUnion(c, arc.nextstate);
          out.push_back(arc);
        }
        return;
    }
    if (data.base != nullptr) {
      // An iterator object handed out in base belongs to the receiver; the unique_ptr deletes it
      // even if a push_back throws.
      std::unique_ptr<ArcIteratorBase<A>> base(data.base);
      for (; !base->Done(); base->Next()) {
        A arc = base->Value();
        arc.nextstate = toUnion(c, arc.nextstate);
        out.push_back(arc);
      }
      return;
    }
    out.reserve(data.narcs);
    for (size_t i = 0; i < data.narcs; ++i) {
      A arc = data.arcs[i];
      arc.nextstate = toUnion(c, arc.nextstate);
      out.push_back(arc);
    }
    // Gives back the component's reference once the arcs are copied; otherwise a composed state
    // would stay pinned in its cache.
    if (data.ref_count != nullptr) --*data.ref_count;
  }

  // Derives the property bits from what the components already know; passing false to Properties
  // avoids computing unknown ones. A bit unknown in some component can leave both it and its
  // opposite unset, meaning unknown for the union.
  uint64 unionProperties() const {
    constexpr uint64 kEmpty = kAcceptor | kIDeterministic | kODeterministic | kNoEpsilons | kNoIEpsilons |
                              kNoOEpsilons | kILabelSorted | kOLabelSorted | kUnweighted | kAcyclic | kInitialAcyclic |
                              kTopSorted | kAccessible | kCoAccessible | kString;
    if (components_.empty()) return kEmpty;
    constexpr uint64 kIfAll = kAcceptor | kILabelSorted | kOLabelSorted | kUnweighted | kAcyclic;
    constexpr uint64 kIfAny = kError | kNotAcceptor | kNotILabelSorted | kNotOLabelSorted | kWeighted | kCyclic |
                              kNotAccessible | kNotCoAccessible;
    constexpr uint64 kIfOne = kIDeterministic | kODeterministic | kAccessible | kCoAccessible | kString;
    // Intersected over the components: one component not known to be an acceptor clears kAcceptor,
    // while kNotAcceptor appears only if some component reports it.
    uint64 all = kIfAll;
    uint64 any = 0;
    for (const auto& component : components_) {
      const uint64 props = component->Properties(kBinaryProperties | kTrinaryProperties, false);
      all &= props;
      any |= props & kIfAny;
    }
    // The start's label-0 arcs bring epsilons on both sides, and no arc returns to state 0 because
    // toUnion yields at least 1.
    uint64 props = all | any | kEpsilons | kIEpsilons | kOEpsilons | kInitialAcyclic;
    if (components_.size() == 1) {
      props |= components_.front()->Properties(kBinaryProperties | kTrinaryProperties, false) & kIfOne;
    } else {
      // Two or more start arcs share label 0, so the union is non-deterministic on both sides
      // whatever the components are.
      props |= kNonIDeterministic | kNonODeterministic | kNotString;
    }
    return props;
  }

  // The number of components, and the stride of the numbering; changing it would invalidate every
  // id handed out.
  StateId n_ = 0;
  std::vector<std::shared_ptr<const Fst<A>>> components_;
  std::vector<Kind> kinds_;
  // The highest state id mapped so far per component, -1 for none. It is a bound, not a set: after
  // state 7 was seen, state 3 is accepted too.
  std::vector<StateId> largest_;
  std::vector<A> startArcs_;
  // Held by pointer so that growing the vector does not move the counts that open iterators point
  // to.
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

}  // namespace internal

template <class A, bool FORBID_STATE_ITERATION = true>
class RavixUnionFst : public ImplToFst<internal::RavixUnionFstImpl<A, FORBID_STATE_ITERATION>> {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using Impl = internal::RavixUnionFstImpl<A, FORBID_STATE_ITERATION>;

  RavixUnionFst(const std::vector<const Fst<A>*>& components, const std::vector<Weight>& startWeights)
      : ImplToFst<Impl>(std::make_shared<Impl>(components, startWeights)) {}

  // Safe: a new implementation with its own buffers; unsafe: shared.
  RavixUnionFst(const RavixUnionFst& fst, bool safe = false) : ImplToFst<Impl>(fst, safe) {}

  // The default copy shares the implementation, so a state reached through one copy is known to
  // the other. The caller owns the result.
  RavixUnionFst* Copy(bool safe = false) const override { return new RavixUnionFst(*this, safe); }

  void InitStateIterator(StateIteratorData<A>*) const override {
    throw std::logic_error(
        "Creation of state iterator forbidden (instantiated with template parameter FORBID_STATE_ITERATION == true)");
  }

  void InitArcIterator(StateId s, ArcIteratorData<A>* data) const override {
    // Needs the mutable implementation although the method is const, since iterating claims a
    // buffer and registers next states.
    GetMutableImpl()->InitArcIterator(s, data);
  }

  using ImplToFst<Impl>::GetImpl;
  using ImplToFst<Impl>::GetMutableImpl;
};

using StdRavixUnionFst = RavixUnionFst<StdArc, true>;

}  // namespace fst
