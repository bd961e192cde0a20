// A rescoring model that scores whole hypotheses: transitions cost nothing
// and only extend the word history; a final cost runs a non-recurrent
// network once over the sentence start, the words and the sentence end.
// One batch runs the network once over all the sequences it asks for.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ravix/config/rescorer_lm_config.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lm_adaptors.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/vocab_converter.h"
#include "ravix/inference/inference.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FullUtteranceLm : public TrivialExpensiveTransitionDescriber {
 public:
  // A state: the model token that led to it and the previous state.
  struct StateInfo {
    int32_t token;
    int32_t previous;
  };
  // The cap on a batched position cost.
  static constexpr float kMaxBatchedCost = 1000.0f;

  FullUtteranceLm(const FullUtteranceLmConfig& config, boost::shared_ptr<inference::Network> network,
                  std::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
                  boost::shared_ptr<const VocabConverter> vocabConverter);

  static const char* kindName() { return "full-utterance-model"; }

  int32_t addState(int32_t token);
  void setState(int32_t s);
  // Model tokens from the start state to `s`, then the end token.
  std::vector<int32_t> wordSequence(int32_t s) const;
  float finalCost(int32_t s);
  rescore::Transition transition(int32_t label);
  BatchQueryResult batchQuery(const BatchQuery& query);
  // Fills the inputs for all sequences, padded to one width, and runs once.
  void propagateSequences(const std::vector<std::vector<int32_t>>& sequences);

  // The language-model face.
  int32_t getStart() const { return mStartState; }
  float getFinal(int32_t s) { return finalCost(s); }
  int32_t getState() const { return mCurrentState; }
  rescore::Transition getTransition(int32_t label) { return transition(label); }
  bool hasSingleState() const { return false; }
  void retainStates(const std::set<int32_t>&) {}
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}

  size_t propagations() const { return mPropagations; }
  int32_t width() const { return mLastWidth; }

 private:
  // The negated sum of each position's log-probability of the next token,
  // over the positions the network saw.
  float positionCost(const inference::Tensor3& out, size_t entry, const std::vector<int32_t>& sequence) const;
  int32_t widthOf(const std::vector<std::vector<int32_t>>& sequences) const;

  boost::shared_ptr<inference::Network> mNetwork;
  boost::shared_ptr<inference::Context> mContext;
  std::string mInputComponentName;
  std::string mSequenceLengthInputName;
  std::string mPaddingMaskInputName;
  std::string mOutputPositionLayer;
  std::string mOutputSentenceLayer;
  int32_t mStartToken = -1;
  int32_t mEndToken = -1;
  int32_t mPaddingToken = -1;
  int32_t mStartState = 0;
  int32_t mCurrentState = 0;
  std::vector<StateInfo> mStateTable;
  std::shared_ptr<const fst::SymbolTable> mRuntimeSymbolTable;
  boost::shared_ptr<const VocabConverter> mVocabConverter;
  int32_t mUtteranceLengthLimit;
  float mTransitionCost = 0.0f;
  size_t mPropagations = 0;
  int32_t mLastWidth = 0;
};

// The factory's step for a full-utterance configuration: the network from
// the resources' network source, the input vocabulary by path with the
// constant-scale unknown-word model, wrapped as "full-utterance-model".
RAVIX_API boost::shared_ptr<LanguageModel> createFullUtteranceLm(const RescorerLmConfig& config,
                                                                 const LmRescorerResources& resources);

}  // namespace ravix
