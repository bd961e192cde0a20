// The language model of an FST that is deterministic in the matched labels
// (failure arcs aside): an LM state is a matcher state, a transition one
// matcher lookup. A label without an arc falls back to the start state at
// the configured back-off cost, or fails outright when failure is allowed.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fst/adapt/openfst.h"
#include "fst/adapt/state_description.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/subword_rescorer_matcher.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace fst {
template <class A>
class RavixReconcileSurfaceMatcher;
}  // namespace fst

namespace ravix {

class RAVIX_API DeterministicFstLmSDAT : public fst::SDArcType {
 public:
  static const DeterministicFstLmSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

// An owned matcher behind the interface the FST library's phi and rho
// matchers wrap.
class RAVIX_API MatcherHandle : public fst::MatcherBase<fst::StdArc> {
 public:
  using FST = fst::StdFst;
  // A sorted matcher, as the phi and rho matchers make by default.
  MatcherHandle(const fst::StdFst& fst, fst::MatchType matchType);
  MatcherHandle(const MatcherHandle& other, bool safe = false);
  explicit MatcherHandle(std::unique_ptr<fst::MatcherBase<fst::StdArc>> inner);
  ~MatcherHandle() override;

  MatcherHandle* Copy(bool safe = false) const override { return new MatcherHandle(*this, safe); }
  fst::MatchType Type(bool test) const override { return mInner->Type(test); }
  void SetState(int32_t s) override { mInner->SetState(s); }
  bool Find(int32_t label) override { return mInner->Find(label); }
  bool Done() const override { return mInner->Done(); }
  const fst::StdArc& Value() const override { return mInner->Value(); }
  void Next() override { mInner->Next(); }
  const fst::Fst<fst::StdArc>& GetFst() const override { return mInner->GetFst(); }
  uint64_t Properties(uint64_t props) const override { return mInner->Properties(props); }
  uint32_t Flags() const override { return mInner->Flags(); }
  fst::TropicalWeight Final(int32_t s) const override { return mInner->Final(s); }
  ssize_t Priority(int32_t s) override { return mInner->Priority(s); }

 private:
  std::unique_ptr<fst::MatcherBase<fst::StdArc>> mInner;
};

struct DeterministicFstLmOptions {
  std::string name;                // the configuration's name, naming descriptions
  int32_t phiLabel = -1;           // at most one of phi and rho
  int32_t rhoLabel = -1;
  fst::MatchType matchType = fst::MATCH_INPUT;
  float backoffCost = std::numeric_limits<float>::infinity();   // auto_backoff_weight
  float nonFinalCost = std::numeric_limits<float>::infinity();  // auto_final_weight
  bool allowFailure = false;

  // The subword variant: the FST spelled subword by subword.
  bool subword = false;
  std::shared_ptr<const std::vector<std::string>> subwords;
  int32_t wordEndLabel1 = -1;
  int32_t wordEndLabel2 = -1;
  // The table call labels are translated into (and the word table when the
  // FST has none); for a reconciled FST, the table spelled words are
  // looked up in.
  std::shared_ptr<const fst::SymbolTable> givenSymbols;

  // A reconciled FST with a spelling start label: words may also come
  // spelled in surface labels between the start and end labels.
  int32_t spellingStartLabel = -1;
  int32_t spellingEndLabel = -1;
  std::shared_ptr<const fst::SymbolTable> surfaceSymbols;
  std::shared_ptr<const fst::SymbolTable> surfaceLookupSymbols;
};

class RAVIX_API DeterministicFstLm : public TrivialTransitionDescriber {
 public:
  static const char* kindName() { return "Deterministic-fst-lm"; }

  // Fails for both a phi and a rho label, and for the subword variant
  // without its subword table.
  DeterministicFstLm(boost::shared_ptr<const fst::StdFst> fst, const DeterministicFstLmOptions& options);
  ~DeterministicFstLm() override;

  // The callback table's operations.
  int32_t getStart() const { return mStart; }
  float getFinal(int32_t s) { return finalCost(s); }
  rescore::Transition getTransition(int32_t label);
  bool hasSingleState() const;
  void retainStates(const std::set<int32_t>&) {}
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}
  BatchQueryResult batchQuery(const BatchQuery& batch);

  // The describer's operations.
  void setState(int32_t s) override;
  int32_t getState() const override { return mCurrentState; }
  LmTransition transition(int32_t label) override;
  float finalCost(int32_t s) override;
  void describeState(int32_t s, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  using TrivialTransitionDescriber::describeTransition;
  void describeOwnState(int32_t s, const fst::SymbolTable* symbols, fst::StateDescription* description) const;

 private:
  boost::shared_ptr<const fst::StdFst> mFst;
  float mBackoffCost;
  float mNonFinalCost;
  int32_t mCurrentState = -1;
  std::unique_ptr<fst::MatcherBase<fst::StdArc>> mMatcher;
  SubwordRescorerMatcher* mSubwordMatcher = nullptr;
  fst::RavixReconcileSurfaceMatcher<fst::StdArc>* mSurfaceMatcher = nullptr;
  bool mSubword = false;
  std::string mDescriptionName;
  bool mAllowFailure;
  int32_t mStart = -1;
};

}  // namespace ravix
