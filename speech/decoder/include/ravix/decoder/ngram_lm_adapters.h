// The back-off n-gram models as the rescorers see them: the engine's n-gram
// FST model and the hash-quantised model as walked language models (their
// start state and single-state flag read from their data), and the cost-subtraction model replaces a small model's costs by
// a big model's (the big cost minus the small one for every word).
#pragma once

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <sparsehash/dense_hash_map>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fst/adapt/state_description.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/ngram_lms.h"
#include "ravix_export.h"

namespace ravix {

// "Ravix-ngram-lm": the model over `fst`, started at its start state.
RAVIX_API boost::shared_ptr<LanguageModel> makeNgramLanguageModel(std::shared_ptr<RavixNgramLm> model,
                                                                 const fst::RavixNgramFst& fst);
// "Ravix-hash-quant-lm": the model as made, at its start state.
RAVIX_API boost::shared_ptr<LanguageModel> makeHashQuantLanguageModel(std::shared_ptr<RavixHashQuantLm> model,
                                                                     const HashNgramQuantLm& data);

// The arc kinds of a cost-subtraction state's two parts in descriptions.
class RAVIX_API CostSubtractionLmBigLmSDAT : public fst::SDArcType {
 public:
  static const CostSubtractionLmBigLmSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

class RAVIX_API CostSubtractionLmSmallLmSDAT : public fst::SDArcType {
 public:
  static const CostSubtractionLmSmallLmSDAT& instance();
  const std::string& name() const override;
  const std::string& separator() const override;
};

// States are (big state, small state) pairs, numbered as transitions reach
// them; the start pair is state 0. The back-off label moves only the small
// model.
template <class Big, class Small>
class RavixCostSubtractionLm : public TransitionDescriber {
 public:
  // Fails the engine's assertion without either model. `singleState`: both
  // FSTs have fewer than 2 states.
  RavixCostSubtractionLm(std::shared_ptr<Big> bigLm, std::shared_ptr<Small> smallLm, int32_t backoffLabel,
                         int32_t bigStart, int32_t smallStart, bool singleState);

  static const char* kindName() { return "Ravix-cost-subtraction-lm"; }
  int32_t getStart() const { return mStartState; }
  float getFinal(int32_t state);
  void setState(int32_t state);
  int32_t getState() const { return mCurrentState; }
  rescore::Transition getTransition(int32_t label);
  bool hasSingleState() const { return mSingleState; }
  void retainStates(const std::set<int32_t>&) {}
  BatchQueryResult batchQuery(const BatchQuery& batch);
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}

  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  // `targets` holds the target's big and small descriptions; the first one
  // becomes the pair's.
  void describeTransition(int32_t source, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t target, std::vector<fst::StateDescription>* targets,
                          const fst::SymbolTable* symbols) override;

  size_t numStates() const { return mStateTable.size(); }

 private:
  using Pair = std::pair<int32_t, int32_t>;
  struct PairHash {
    size_t operator()(const Pair& pair) const {
      size_t seed = static_cast<size_t>(pair.first);
      boost::hash_combine(seed, pair.second);
      return seed;
    }
  };

  int32_t idOf(const Pair& pair);
  static rescore::Transition step(TrivialTransitionDescriber& lm, int32_t state, int32_t label);
  bool known(int32_t state) const { return state >= 0 && static_cast<size_t>(state) < mStateTable.size(); }

  std::shared_ptr<Big> bigLm;
  std::shared_ptr<Small> smallLm;
  int32_t mBackoffLabel;
  google::dense_hash_map<Pair, int32_t, PairHash> mStateIds;
  std::deque<Pair> mStateTable;
  int32_t mStartState = 0;
  int32_t mCurrentState = 0;
  Pair mCurrentPair{-1, -1};
  bool mSingleState;
};

using RavixNgramCostSubtractionLm = RavixCostSubtractionLm<RavixNgramLm, RavixNgramLm>;
extern template class RAVIX_API RavixCostSubtractionLm<RavixNgramLm, RavixNgramLm>;

}  // namespace ravix
