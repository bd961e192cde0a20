// A language model over a state space that is not deterministic in its
// word labels (epsilons, calls into sub-FSTs, subword spellings, failure
// arcs): an LM state is a state set, the matcher states the history can
// have reached with their costs relative to the best. A word moves the whole
// set at once and the epsilon closure follows, a determinisation on the fly;
// sets equal after rounding costs to 1/1024 share one id.
#pragma once

#include <sparsehash/dense_hash_map>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fst/adapt/state_description.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/rescoring_matchers.h"
#include "ravix/util/located_error.h"
#include "ravix_export.h"

namespace ravix {

struct StateSetElement {
  int32_t state;
  // In a set that a word transition stores, costs are relative: the least is 0, and the amount
  // taken off is the cost of the transition that made the set.
  float cost;
};
using StateSet = std::vector<StateSetElement>;

namespace generic_fst_lm {

// Costs compared in steps of 1/1024.
inline float quantised(float x) { return std::floor(0.5f + x * 1024.0f) * (1.0f / 1024.0f); }
// Ties after rounding go to the lower state number, so the order does not hang on tiny cost
// differences. Costs 0.5001 and 0.5002 both round to 512/1024, so the state decides between them.
inline bool better(const StateSetElement& a, const StateSetElement& b) {
  const float qa = quantised(a.cost);
  const float qb = quantised(b.cost);
  return qa < qb || (qa == qb && a.state < b.state);
}
// Only the states enter the hash.
RAVIX_API uint32_t setHash(const StateSet& set);
RAVIX_API bool sameSet(const StateSet& a, const StateSet& b);
// Keeps the `maxActive` best (unsigned comparison) and, with a finite
// beam, those within the beam of the best; whether anything went.
RAVIX_API bool prune(StateSet& set, uint32_t maxActive, float beam);

constexpr const char* kSource = "decoder/generic_fst_lm";
constexpr int kMatcherLine = 170;

}  // namespace generic_fst_lm

// Kinds of the elements of a described state set.
class RAVIX_API GenericFstLmSDATABC : public fst::SDArcType {
 public:
  bool isExcludedFromSubFsts() const override { return true; }
  bool movesTextUp() const override { return true; }
  bool mergesEqualSiblings() const override { return true; }
  bool isHidden() const override { return true; }
};

class RAVIX_API GenericFstLmStateSetElementBestSDAT : public GenericFstLmSDATABC {
 public:
  static const GenericFstLmStateSetElementBestSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
  // The one kind that turns the base's answer around; the other three kinds keep true.
  bool isExcludedFromSubFsts() const override { return false; }
};

class RAVIX_API GenericFstLmStateSetElementPrecursorSDAT : public GenericFstLmSDATABC {
 public:
  static const GenericFstLmStateSetElementPrecursorSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

class RAVIX_API GenericFstLmStateSetElementFinalistSDAT : public GenericFstLmSDATABC {
 public:
  static const GenericFstLmStateSetElementFinalistSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

class RAVIX_API GenericFstLmStateSetElementSDAT : public GenericFstLmSDATABC {
 public:
  static const GenericFstLmStateSetElementSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

// Element kinds while describing: plain, Best, Precursor, Finalist.
enum class GenericFstLmElementKind { PLAIN, BEST, PRECURSOR, FINALIST };
// Callers store the address of the returned type in a description's arcType, so it has to outlive
// the descriptions.
RAVIX_API const fst::SDArcType& arcTypeOf(GenericFstLmElementKind kind);
RAVIX_API GenericFstLmElementKind kindOf(const fst::SDArcType* type);
// Marks the children of `description` (one per element of `set`) along
// the epsilon arcs among them; `epsilonArcs[j]` lists (i, arc cost) for the
// arcs from element i into element j.
RAVIX_API void classifyAlongEpsilons(const StateSet& set,
                                     const std::vector<std::vector<std::pair<size_t, float>>>& epsilonArcs,
                                     fst::StateDescription& description);

// State ids are positions in mStateSets, which only grows, so an id stays valid as long as the
// model lives. The Matcher supplies start, setState, collect, finalCost, singleState and
// DescribeState; collect works from the state last given to setState, so the two calls belong
// together. Even the describing methods move the matcher and reuse mArcs, so calls on one object
// must not overlap.
template <class Matcher>
class GenericFstLm : public TransitionDescriber {
 public:
  static const char* kindName() { return "Generic-fst-lm"; }

  // `maxActive` -1 and `beam` +infinity: no pruning.
  GenericFstLm(boost::shared_ptr<Matcher> matcher, int32_t maxActive = -1,
               float nonFinalCost = std::numeric_limits<float>::infinity(),
               float beam = std::numeric_limits<float>::infinity())
      : mMatcher(std::move(matcher)), mMaxActive(static_cast<uint32_t>(maxActive)), mNonFinalCost(nonFinalCost),
        mBeam(beam), mSetLookup(32) {
    if (!mMatcher) {
      throwRuntimeErrorAt("assertion \"!!mMatcher\" failed", generic_fst_lm::kSource, generic_fst_lm::kMatcherLine);
    }
    // dense_hash_map needs its empty key before the first insertion. Real keys point to a set, so
    // the null pointer cannot clash with one.
    mSetLookup.set_empty_key(Key{nullptr, 0});
    mSetLookup.max_load_factor(0.5f);
    mSetLookup.min_load_factor(0.2f);
    // The start set is the matcher's start state at cost 0 with its epsilon closure. It is stored
    // as the closure leaves it, without pruning or rebasing of costs.
    auto start = std::make_unique<StateSet>();
    start->push_back({mMatcher->start(), 0.0f});
    Duplicates d;
    // expand requires every element already in the target to be listed here; otherwise an epsilon
    // arc back to the start state would add that state twice.
    d[start->front().state] = 0;
    expand(*start, 0, *start, d);
    mStateSets.push_back(std::move(start));
    mStart = 0;
  }

  int32_t getStart() const { return mStart; }
  // The least sum of relative cost and matcher final cost. Elements at 0 and 0.5 with final costs
  // 2 and 1 give min(2, 1.5) = 1.5. When no element is final, the configured non-final cost stands
  // in. An id out of range, -1 included, throws from at().
  float getFinal(int32_t s) {
    const StateSet& set = *mStateSets.at(static_cast<size_t>(s));
    float best = std::numeric_limits<float>::infinity();
    for (const StateSetElement& e : set) best = std::min(best, mMatcher->finalCost(e.state) + e.cost);
    return std::isinf(best) ? mNonFinalCost : best;
  }
  void setState(int32_t s) { mCurrent = s; }
  int32_t getState() const { return mCurrent; }
  // Does not move the current state: the caller passes the returned state to setState to go on.
  // The current state must be a stored id, because step indexes the sets unchecked and mCurrent is
  // -1 until the first setState.
  rescore::Transition getTransition(int32_t label) { return step(mCurrent, label); }
  bool hasSingleState() const { return mMatcher->singleState(); }
  // Nothing is released: ids are positions in mStateSets, and the lookup keys point into the sets.
  void retainStates(const std::set<int32_t>&) {}
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}
  // Results are flat, query by query and word by word. Each word of a query starts from that
  // query's state; the words are not chained. The current state is left at the last transition
  // query's state.
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    BatchQueryResult result;
    for (const TransitionQuery& query : batch.transitionQueries) {
      setState(query.state);
      for (int32_t w : query.words) result.transitionResults.push_back(getTransition(w));
    }
    for (int32_t s : batch.finalCostQueries) result.finalCosts.push_back(getFinal(s));
    return result;
  }

  size_t numStateSets() const { return mStateSets.size(); }
  const StateSet& stateSet(int32_t s) const { return *mStateSets.at(static_cast<size_t>(s)); }
  Matcher& matcher() { return *mMatcher; }

  void describeState(int32_t s, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override {
    if (s == -1 || description == nullptr) return;
    if (s < 0 || static_cast<size_t>(s) >= mStateSets.size()) {
      description->AddChild(fst::ErrorMessageSDAT::instance(), std::string("<GenericFstLm: bad state ID!>"));
      return;
    }
    const StateSet* set = mStateSets[static_cast<size_t>(s)].get();
    if (set == nullptr) {
      description->AddChild(fst::ErrorMessageSDAT::instance(), std::string("<GenericFstLm: null state set pointer!>"));
      return;
    }
    // The description may already have children, so the set's elements are addressed from this
    // offset on.
    const size_t first = description->NumChildren();
    std::vector<float> finals;
    for (const StateSetElement& e : *set) {
      const float f = mMatcher->finalCost(e.state);
      finals.push_back(f);
      const auto kind = std::isinf(f) ? GenericFstLmElementKind::PLAIN : GenericFstLmElementKind::FINALIST;
      mMatcher->DescribeState(e.state, symbols, &description->AddChild(arcTypeOf(kind)));
    }
    // Best is marked before classify runs, because classify hands on the kinds the children have
    // by then. With knownFinal the final costs play no part in the choice and no final weight is
    // written.
    markBest(*set, finals, !knownFinal, *description, first);
    if (!knownFinal) description->FinalWeight() = fst::OptionalWeight::Value(getFinal(s));
    classify(*set, *description, first);
  }

  // Works backwards along a path: the last entry of targetDescriptions describes the target, and
  // the source's description is appended after it, ready to be the target of the preceding
  // transition.
  void describeTransition(int32_t source, const fst::StateDescription*, int32_t label, int32_t target,
                          std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override {
    if (source == -1 || target == -1 || targetDescriptions == nullptr) return;
    // Built apart from the vector, since the pointer to its last entry must stay valid until the
    // description is complete.
    fst::StateDescription step;
    describeTransitionInto(source, label, target, targetDescriptions->empty() ? nullptr : &targetDescriptions->back(),
                           symbols, step);
    targetDescriptions->push_back(std::move(step));
  }

 private:
  // Does not own the set. The pointer holds because mStateSets keeps each set in its own heap
  // allocation, which stays put when the vector grows.
  struct Key {
    const StateSet* set;
    uint32_t hash;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return k.hash; }
  };
  struct KeyEqual {
    bool operator()(const Key& a, const Key& b) const {
      // A null set occurs only in the table's empty key and must not be dereferenced.
      if (a.set == nullptr || b.set == nullptr) return a.set == b.set && a.hash == b.hash;
      return a.hash == b.hash && generic_fst_lm::sameSet(*a.set, *b.set);
    }
  };
  using Duplicates = std::unordered_map<int32_t, size_t>;

  // Follows the arcs of `label` from each source element and adds the states reached to `target`,
  // where `d` maps a state to its position. Source and target may be the same set: with label 0,
  // appended elements are then visited in turn, which gives the epsilon closure. A state reached
  // twice keeps the lower cost: 0.3 + 0.4 after 0.5 leaves 0.5.
  void expand(const StateSet& source, int32_t label, StateSet& target, Duplicates& d) {
    for (size_t i = 0; i < source.size(); ++i) {
      // Copied, because push_back may reallocate the vector when source and target are the same.
      const StateSetElement from = source[i];
      mMatcher->setState(from.state);
      mArcs.clear();
      mMatcher->collect(label, mArcs);
      for (const RescoringArc& arc : mArcs) {
        const float cost = from.cost + arc.cost;
        const auto known = d.find(arc.nextState);
        if (known != d.end()) {
          float& kept = target[known->second].cost;
          kept = std::min(kept, cost);
          continue;
        }
        d.emplace(arc.nextState, target.size());
        target.push_back({arc.nextState, cost});
      }
    }
  }

  // Moves the whole set over one word: arcs of the label, pruning, epsilon closure, rebasing of
  // costs, then the search for an equal stored set. Pruning comes before the closure, so a stored
  // set can have more than mMaxActive elements.
  rescore::Transition step(int32_t s, int32_t label) {
    auto made = std::make_unique<StateSet>();
    StateSet& t = *made;
    Duplicates d;
    expand(*mStateSets[static_cast<size_t>(s)], label, t, d);
    // No element has an arc for the word: infinite cost and no state, and nothing is stored.
    if (t.empty()) return {rescore::INFINITE_COST, rescore::NO_STATE_ID, label};
    if (generic_fst_lm::prune(t, mMaxActive, mBeam)) {
      // Pruning changes the elements' positions, so the map is rebuilt before the closure relies
      // on it.
      d.clear();
      for (size_t i = 0; i < t.size(); ++i) d.emplace(t[i].state, i);
    }
    expand(t, 0, t, d);
    // The least cost moves from the elements to the transition: 2.5 and 3.0 become 0 and 0.5 with
    // a transition cost of 2.5. Without this, histories that differ only by a constant would not
    // share a set.
    float least = std::numeric_limits<float>::infinity();
    for (const StateSetElement& e : t) least = std::min(least, e.cost);
    for (StateSetElement& e : t) e.cost -= least;
    // The key points to the new set. On a hit both are dropped and the stored set's costs stand;
    // on a miss the move into mStateSets leaves the set's address unchanged, so the key stays
    // good.
    const Key key{made.get(), generic_fst_lm::setHash(t)};
    const auto found = mSetLookup.find(key);
    if (found != mSetLookup.end()) return {least, found->second, label};
    const int32_t id = static_cast<int32_t>(mStateSets.size());
    mStateSets.push_back(std::move(made));
    mSetLookup[key] = id;
    return {least, id, label};
  }

  bool validSet(int32_t s) const {
    return s >= 0 && static_cast<size_t>(s) < mStateSets.size() && mStateSets[static_cast<size_t>(s)] != nullptr;
  }

  // Best: with `useFinals`, the finite-final elements of least rounded
  // total (else those of least rounded cost).
  void markBest(const StateSet& set, const std::vector<float>& finals, bool useFinals, fst::StateDescription& d,
                size_t first) const {
    // Elements without a finite final cost stay at infinity and so cannot be the least.
    std::vector<float> keys(set.size(), std::numeric_limits<float>::infinity());
    bool anyFinal = false;
    if (useFinals) {
      for (size_t i = 0; i < set.size(); ++i) {
        if (std::isinf(finals[i])) continue;
        anyFinal = true;
        keys[i] = generic_fst_lm::quantised(set[i].cost + finals[i]);
      }
    }
    // With no final element, or when finals are not asked for, the relative costs alone decide.
    // Costs 0 and 0.5 with finals 2 and 1 mark the second element when finals count, and the first
    // when they do not.
    if (!anyFinal) {
      for (size_t i = 0; i < set.size(); ++i) keys[i] = generic_fst_lm::quantised(set[i].cost);
    }
    if (keys.empty()) return;
    const float least = *std::min_element(keys.begin(), keys.end());
    for (size_t i = 0; i < set.size(); ++i) {
      // Elements that tie after rounding are all marked.
      if (keys[i] == least && !std::isinf(least)) d.GetChild(first + i).arcType = &arcTypeOf(GenericFstLmElementKind::BEST);
    }
  }

  // The epsilon arcs among the set's elements, by target element.
  std::vector<std::vector<std::pair<size_t, float>>> epsilonArcs(const StateSet& set) {
    std::unordered_map<int32_t, size_t> index;
    for (size_t i = 0; i < set.size(); ++i) index.emplace(set[i].state, i);
    std::vector<std::vector<std::pair<size_t, float>>> into(set.size());
    for (size_t i = 0; i < set.size(); ++i) {
      mMatcher->setState(set[i].state);
      mArcs.clear();
      mMatcher->collect(0, mArcs);
      for (const RescoringArc& arc : mArcs) {
        const auto j = index.find(arc.nextState);
        // Stored under the arc's target: an epsilon arc of cost 0.1 from element 0 to element 2
        // adds (0, 0.1) to into[2].
        if (j != index.end()) into[j->second].emplace_back(i, arc.cost);
      }
    }
    return into;
  }

  void classify(const StateSet& set, fst::StateDescription& description, size_t first) {
    fst::StateDescription view;
    // Classification works on the set's own children only.
    for (size_t i = 0; i < set.size(); ++i) view.AddChild(*description.GetChild(first + i).arcType);
    classifyAlongEpsilons(set, epsilonArcs(set), view);
    // Only the kinds are copied back; what the matcher wrote under the children is untouched.
    for (size_t i = 0; i < set.size(); ++i) description.GetChild(first + i).arcType = view.GetChild(i).arcType;
  }

  // Gives each source element a kind according to the target elements its arcs for the label
  // reach. Best outranks Precursor, which outranks Finalist, which outranks plain. A bad id or a
  // description too small leaves a single error child instead.
  void describeTransitionInto(int32_t source, int32_t label, int32_t target, const fst::StateDescription* targetDesc,
                              const fst::SymbolTable* symbols, fst::StateDescription& out) {
    const auto error = [&out](const char* text) { out.AddChild(fst::ErrorMessageSDAT::instance(), std::string(text)); };
    if (source < 0 || static_cast<size_t>(source) >= mStateSets.size()) return error("<GenericFstLm: bad source state ID!>");
    if (!validSet(source)) return error("<GenericFstLm: null source state set pointer!>");
    if (target < 0 || static_cast<size_t>(target) >= mStateSets.size()) return error("<GenericFstLm: bad target state ID!>");
    if (!validSet(target)) return error("<GenericFstLm: null target state set pointer!>");
    const StateSet targetSet = *mStateSets[static_cast<size_t>(target)];
    const size_t described = targetDesc == nullptr ? 0 : targetDesc->NumChildren();
    // A missing description counts as 0 children. Stored sets have at least one element, so that
    // case ends here and targetDesc can be dereferenced below.
    if (targetSet.size() > described) {
      return error("<GenericFstLm: size of target state subset bigger than that of description!>");
    }
    setState(source);
    // The step is taken again to recover its cost, which the comparison below needs because target
    // costs are stored relative to it.
    const rescore::Transition t = getTransition(label);
    out.Weight() = fst::OptionalWeight::Value(t.cost);
    std::unordered_map<int32_t, size_t> targetIndex;
    for (size_t j = 0; j < targetSet.size(); ++j) targetIndex.emplace(targetSet[j].state, j);
    const StateSet sourceSet = *mStateSets[static_cast<size_t>(source)];
    for (const StateSetElement& e : sourceSet) {
      mMatcher->setState(e.state);
      mArcs.clear();
      mMatcher->collect(label, mArcs);
      auto kind = GenericFstLmElementKind::PLAIN;
      for (const RescoringArc& arc : mArcs) {
        const auto j = targetIndex.find(arc.nextState);
        // The arc's state may have been pruned from the target set.
        if (j == targetIndex.end()) continue;
        const auto targetKind = kindOf(targetDesc->GetChild(j->second).arcType);
        if (targetKind == GenericFstLmElementKind::BEST) {
          // The arc lies on a best path when it accounts for the target element's full cost. A
          // source cost of 0.5 and an arc of 2.0 match a transition cost of 2.5 with the target at
          // 0; an arc of 2.25 does not, and makes the element a Precursor.
          if (generic_fst_lm::quantised(e.cost + arc.cost) == generic_fst_lm::quantised(t.cost + targetSet[j->second].cost)) {
            kind = GenericFstLmElementKind::BEST;
            break;
          }
          kind = GenericFstLmElementKind::PRECURSOR;
        } else if (targetKind == GenericFstLmElementKind::PRECURSOR) {
          kind = GenericFstLmElementKind::PRECURSOR;
        } else if (targetKind == GenericFstLmElementKind::FINALIST && kind == GenericFstLmElementKind::PLAIN) {
          kind = GenericFstLmElementKind::FINALIST;
        }
      }
      mMatcher->DescribeState(e.state, symbols, &out.AddChild(arcTypeOf(kind)));
    }
    // `out` has only the source elements' children here, hence offset 0.
    classify(sourceSet, out, 0);
  }

  boost::shared_ptr<Matcher> mMatcher;
  // Unsigned, so the default -1 becomes the largest value and sets no limit.
  uint32_t mMaxActive;
  int32_t mCurrent = -1;
  int32_t mStart = -1;
  std::vector<std::unique_ptr<StateSet>> mStateSets;
  float mNonFinalCost;
  float mBeam;
  google::dense_hash_map<Key, int32_t, KeyHash, KeyEqual> mSetLookup;
  // Scratch space shared by the methods that collect arcs; its contents last only until the next
  // collection.
  std::vector<RescoringArc> mArcs;
};

}  // namespace ravix
