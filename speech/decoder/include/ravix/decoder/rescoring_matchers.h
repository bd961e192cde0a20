// Rescoring matchers: the state spaces the generic FST language model
// walks. Each answers, at its current state, which (cost, next state) pairs
// a label leads to, the calls into sub-FSTs it offers there, final costs and
// descriptions of its states. StdFstRescoringMatcher adapts an FST-library
// matcher (sorted, phi, or the subword matcher); SubwordMatcher and
// HashQuantMatcher are the roots of the replace matcher's two forms.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "fst/adapt/state_description.h"
#include "ravix/decoder/subword_rescorer_matcher.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

class VocabConverter;

// A root model's own vocabulary: search labels (named in `words`) are
// asked as the model's labels, the arcs found carry the label asked for,
// and an unknown word's arcs cost what the unknown-word model makes of
// them. Off without a converter.
struct RootVocabulary {
  boost::shared_ptr<const VocabConverter> converter;
  std::shared_ptr<const fst::SymbolTable> words;
};

struct RescoringArc {
  float cost;
  int32_t nextState;
  int32_t label;
};

// A call into a sub-FST offered at a matcher state: the nonterminal label,
// the state to return to in the caller, and the call's cost.
struct RescoringCall {
  int32_t nonterminal;
  int32_t returnState;
  float cost;
};

// Fails the engine's assertion unless `fst` is known (not computed) to be
// sorted on the matched side.
RAVIX_API void checkLabelSorted(const fst::StdFst& fst, fst::MatchType matchType);

// Whether the FST has fewer than two states (stops counting at two).
RAVIX_API bool fstHasSingleState(const fst::StdFst& fst);

// The subword matcher's arcs for `label` at its current state, as
// rescoring arcs carrying `label`.
RAVIX_API void collectSubwordArcs(SubwordRescorerMatcher& matcher, int32_t label, std::vector<RescoringArc>& out);
// The calls at the subword matcher's current state: only at a word
// boundary; the nonterminal is the call label's text in the given table.
RAVIX_API void collectSubwordCalls(SubwordRescorerMatcher& matcher, std::vector<RescoringCall>& out);

// An FST-library matcher M over an FST, as a rescoring matcher.
template <class M>
class StdFstRescoringMatcher : public fst::StateDescriber<int> {
 public:
  template <class... Args>
  explicit StdFstRescoringMatcher(boost::shared_ptr<const fst::StdFst> fst, Args&&... args)
      : mFst(std::move(fst)), mMatcher(*mFst, std::forward<Args>(args)...) {
    checkLabelSorted(*mFst, mMatcher.Type(false));
  }

  int32_t start() const { return mFst->Start(); }
  void setState(int32_t s) {
    mState = s;
    mMatcher.SetState(s);
  }
  // The FST matcher's answers for `label`; on epsilon its implicit
  // self-loop (the first match) is left out.
  void collect(int32_t label, std::vector<RescoringArc>& out) {
    if (!mMatcher.Find(label)) return;
    if (label == 0 && !mMatcher.Done()) mMatcher.Next();
    for (; !mMatcher.Done(); mMatcher.Next()) {
      const fst::StdArc& arc = mMatcher.Value();
      out.push_back({arc.weight.Value(), static_cast<int32_t>(arc.nextstate), label});
    }
  }
  // The arcs with negative labels that lead the current state's arcs.
  void calls(std::vector<RescoringCall>& out) const {
    for (fst::ArcIterator<fst::StdFst> it(*mFst, mState); !it.Done(); it.Next()) {
      const fst::StdArc& arc = it.Value();
      if (arc.ilabel >= 0) break;
      out.push_back({arc.ilabel, static_cast<int32_t>(arc.nextstate), arc.weight.Value()});
    }
  }
  float finalCost(int32_t s) const { return mFst->Final(s).Value(); }
  bool singleState() const { return fstHasSingleState(*mFst); }
  void DescribeState(int s, const fst::SymbolTable* symbols, fst::StateDescription* description) const override {
    fst::DescribeState(*mFst, s, symbols, description);
  }
  const fst::StdFst& fst() const { return *mFst; }

 private:
  boost::shared_ptr<const fst::StdFst> mFst;
  M mMatcher;
  int32_t mState = -1;
};

// The subword matcher as a sub-FST's rescoring matcher.
template <>
class StdFstRescoringMatcher<SubwordRescorerMatcher> : public fst::StateDescriber<int> {
 public:
  template <class... Args>
  explicit StdFstRescoringMatcher(Args&&... args) : mMatcher(std::forward<Args>(args)...) {}

  int32_t start() const { return mMatcher.startState(); }
  void setState(int32_t s) { mMatcher.SetState(s); }
  void collect(int32_t label, std::vector<RescoringArc>& out) { collectSubwordArcs(mMatcher, label, out); }
  void calls(std::vector<RescoringCall>& out) { collectSubwordCalls(mMatcher, out); }
  float finalCost(int32_t s) const { return mMatcher.finalCost(s); }
  bool singleState() const { return fstHasSingleState(mMatcher.fst()); }
  void DescribeState(int s, const fst::SymbolTable* symbols, fst::StateDescription* description) const override {
    mMatcher.DescribeState(s, symbols, description);
  }
  SubwordRescorerMatcher& matcher() { return mMatcher; }

 private:
  SubwordRescorerMatcher mMatcher;
};

using SortedRescoringMatcher = StdFstRescoringMatcher<fst::SortedMatcher<fst::StdFst>>;
using PhiRescoringMatcher = StdFstRescoringMatcher<fst::PhiMatcher<fst::SortedMatcher<fst::StdFst>>>;
using SubwordFstRescoringMatcher = StdFstRescoringMatcher<SubwordRescorerMatcher>;

// The root of the subword replace matcher: a subword matcher it owns.
class RAVIX_API SubwordMatcher : public fst::TrivialStateDescriber<int> {
 public:
  SubwordMatcher(std::string name, std::unique_ptr<SubwordRescorerMatcher> matcher,
                 RootVocabulary vocabulary = RootVocabulary());
  ~SubwordMatcher() override;

  int32_t start() const { return mMatcher->startState(); }
  void setState(int32_t s) { mState = s; }
  void collect(int32_t label, std::vector<RescoringArc>& out);
  void calls(std::vector<RescoringCall>& out);
  float finalCost(int32_t s) const { return mMatcher->finalCost(s); }
  bool singleState() const { return fstHasSingleState(mMatcher->fst()); }
  SubwordRescorerMatcher& matcher() { return *mMatcher; }

 private:
  std::unique_ptr<SubwordRescorerMatcher> mMatcher;
  RootVocabulary mVocabulary;
  int32_t mState = -1;
};

// The root of the hash-quantised replace matcher: a back-off n-gram model
// walked label by label (its own back-off arcs taken inside the lookup).
class RAVIX_API HashQuantMatcher : public fst::TrivialStateDescriber<int> {
 public:
  HashQuantMatcher(std::string name, boost::shared_ptr<TrivialTransitionDescriber> model, int32_t startState,
                   int32_t numStates, RootVocabulary vocabulary = RootVocabulary());
  ~HashQuantMatcher() override;

  int32_t start() const { return mStartState; }
  void setState(int32_t s) { mState = s; }
  // Nothing on epsilon; otherwise the model's lookup with back-off.
  void collect(int32_t label, std::vector<RescoringArc>& out);
  // The model offers no calls of its own.
  void calls(std::vector<RescoringCall>&) const {}
  float finalCost(int32_t s) const { return mModel->finalCost(s); }
  bool singleState() const { return mNumStates < 2; }

 private:
  boost::shared_ptr<TrivialTransitionDescriber> mModel;
  int32_t mStartState;
  int32_t mNumStates;
  RootVocabulary mVocabulary;
  int32_t mState = -1;
};

}  // namespace ravix
