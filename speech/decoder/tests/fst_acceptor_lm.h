// A test language model over a deterministic FST acceptor: states are the
// acceptor's states, a word's transition is its arc (or impossible), the
// final cost is the state's final weight. It counts what it is asked.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "fst/adapt/openfst.h"
#include "ravix/decoder/language_model.h"

namespace ravix {
namespace test_support {

// Transitions are answered from the current state_, which starts at -1, so a state must be set
// before getTransition is called directly.
class FstAcceptorLm {
 public:
  struct Counts {
    int transitions = 0;
    int finals = 0;
    int setStates = 0;
    int destroyed = 0;
  };

  FstAcceptorLm(std::shared_ptr<const fst::StdVectorFst> fst, std::shared_ptr<Counts> counts)
      : fst_(std::move(fst)), counts_(std::move(counts)) {}
  // The counters are shared with the test, which can still read them after the model is gone.
  ~FstAcceptorLm() { ++counts_->destroyed; }

  static const char* kindName() { return "Test-fst-acceptor-lm"; }

  int32_t getStart() const { return fst_->Start(); }
  // A state that is not final has the tropical zero weight, so its cost comes back as +infinity.
  float getFinal(int32_t s) {
    ++counts_->finals;
    return fst_->Final(s).Value();
  }
  void setState(int32_t s) {
    ++counts_->setStates;
    state_ = s;
  }
  int32_t getState() const { return state_; }
  // Scans the arcs in order and returns the first match, which is the sole one in a deterministic
  // acceptor. The current state does not move; the caller has to set nextstate itself.
  rescore::Transition getTransition(int32_t w) {
    ++counts_->transitions;
    for (fst::ArcIterator<fst::StdVectorFst> it(*fst_, state_); !it.Done(); it.Next()) {
      if (it.Value().ilabel == w) return {it.Value().weight.Value(), static_cast<int32_t>(it.Value().nextstate), w};
    }
    return {rescore::INFINITE_COST, rescore::NO_STATE_ID, w};
  }
  bool hasSingleState() const { return fst_->NumStates() <= 1; }
  void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription*, bool) {}
  void describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t, std::vector<fst::StateDescription>*,
                          const fst::SymbolTable*) {}
  void retainStates(const std::set<int32_t>&) {}
  // Results are flattened in query order, then word order: state 3 with words 7 and 8, then state
  // 4 with word 7, give three results. Assigning state_ directly leaves setStates unchanged, while
  // transitions and finals are still counted. Afterwards state_ is that of the last query that had
  // words.
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    BatchQueryResult result;
    for (const TransitionQuery& query : batch.transitionQueries) {
      for (int32_t w : query.words) {
        state_ = query.state;
        result.transitionResults.push_back(getTransition(w));
      }
    }
    for (int32_t s : batch.finalCostQueries) result.finalCosts.push_back(getFinal(s));
    return result;
  }
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}

 private:
  std::shared_ptr<const fst::StdVectorFst> fst_;
  std::shared_ptr<Counts> counts_;
  int32_t state_ = -1;
};

inline boost::shared_ptr<LanguageModel> makeFstAcceptorLm(std::shared_ptr<const fst::StdVectorFst> fst,
                                                          std::shared_ptr<FstAcceptorLm::Counts> counts) {
  return makeLanguageModel(std::unique_ptr<FstAcceptorLm>(new FstAcceptorLm(std::move(fst), std::move(counts))));
}

}  // namespace test_support
}  // namespace ravix
