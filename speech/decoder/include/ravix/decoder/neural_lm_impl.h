// Neural word and sub-word language models for lattice rescoring: a
// recurrent network whose state after a history is kept per LM state, and
// an output layer that scores the next word. `NeuralWordLm` presents an
// implementation as a `LanguageModel`; the implementations run the network
// one step per new state (`TensilNeuralWordLmImpl`) or once per batch over
// all distinct states (`ONNXNeuralWordLmImpl`, `ONNXNeuralSubWordLmImpl`).
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lm_adaptors.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/nlm_output_layers.h"
#include "ravix/decoder/vocab_converter.h"
#include "ravix/inference/inference.h"
#include "ravix/inference/state_rows.h"
#include "ravix/util/tensor_provider.h"
#include "ravix_export.h"

namespace ravix {

struct LargeVocabResultPayload;

// What a neural model takes from its recognition.
struct NeuralLmResources {
  // "recognizer.enable_nlm_recurrent_auxiliary_initialization"
  bool enableRecurrentAuxiliaryInitialization = false;
  std::shared_ptr<TensorProvider> tensorProvider;
};

// The network's recurrent inputs and the outputs that feed them, in pairs.
struct RecurrentComponentNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

class RAVIX_API NeuralLmImpl {
 public:
  // How one LM state's network context is reached: the recurrent context
  // before `token` was fed, the token, and the context after it (-1 until
  // computed). Indices into the stored contexts.
  struct StateInfo {
    int32_t prevDnnStateIdx;
    int32_t token;
    int32_t dnnStateIdx;
  };

  NeuralLmImpl(boost::shared_ptr<inference::Network> network, std::string inputComponentName,
               std::string outputComponentName, int32_t startToken, int32_t endToken,
               boost::shared_ptr<NlmEmbeddingDecoder> outputLayer, const RecurrentComponentNames& recurrent,
               std::vector<AuxiliaryInput> auxiliaryInputs, boost::optional<std::string> attentionInputName,
               boost::shared_ptr<const NeuralLmResources> resources);
  NeuralLmImpl(const NeuralLmImpl&) = delete;
  NeuralLmImpl& operator=(const NeuralLmImpl&) = delete;
  virtual ~NeuralLmImpl();

  virtual float finalCost(int32_t state) = 0;
  virtual void setState(int32_t state) = 0;
  // Answers in query order.
  virtual BatchQueryResult batchQuery(const BatchQuery& query) = 0;
  virtual rescore::Transition transition(int32_t label) = 0;
  // Once per rescored result, before its queries.
  virtual void setResultPayload(const boost::shared_ptr<LargeVocabResultPayload>& payload) = 0;
  // Once, right after construction.
  virtual void initialize() = 0;

  // The states every model starts with: 0 (the initial context) and the
  // start state 1 (the sentence start fed from it).
  void addInitialStates();

  int32_t mStartState = 1;
  int32_t mCurrentState = 0;

  size_t stateCount() const { return mStateTable.size(); }
  size_t contextCount() const { return mContextCompositeStates.size() + mContextRows.size(); }
  bool usesAuxiliaryInitialization() const { return mUseAuxiliaryInitialization; }
  // Network runs so far.
  size_t propagations() const { return mPropagations; }

 protected:
  // Sets the every-pass inputs: auxiliary inputs and the attention embedding.
  void setPerPassInputs();
  // The payload's utterance, its initialization-only inputs and attention
  // embedding.
  void takePayload(const boost::shared_ptr<LargeVocabResultPayload>& payload);
  // Registers the context after `info`'s token when not known yet.
  int32_t registerContext(StateInfo& info, inference::CompositeState&& context);
  void propagate();
  // The single queries of the batched models, answered by a batch of one.
  rescore::Transition transitionThroughBatch(int32_t label);
  float finalCostThroughBatch(int32_t s);
  // One network run over the states' tokens from their preceding contexts
  // (kept rows); keeps the contexts after it of the states that have none
  // yet and gives the output rows, in `stateIds` order.
  inference::Matrix propagateBatch(const std::vector<int32_t>& stateIds, bool perPassInputs);

  boost::shared_ptr<inference::Network> mNetwork;
  bool mUseAuxiliaryInitialization = false;
  boost::shared_ptr<inference::Context> mContext;
  std::string mInputComponentName;
  std::string mOutputComponentName;
  int32_t mStartToken;
  int32_t mEndToken;
  // The one-step model's contexts; the batched models keep theirs as rows.
  std::vector<inference::CompositeState> mContextCompositeStates;
  inference::StateRows mContextRows;
  std::vector<StateInfo> mStateTable;
  boost::shared_ptr<NlmEmbeddingDecoder> mOutputLayer;
  boost::optional<std::string> mAttentionInputName;
  TensilRt::kaldi::Matrix<float> mAttentionEmbedding;
  std::unique_ptr<AuxiliaryInputFeeder> mAuxiliaryInputs;
  std::vector<AuxiliaryInput> mAuxiliaryInputDescriptions;
  boost::shared_ptr<const NeuralLmResources> mResources;
  int32_t mUtteranceId = 0;
  size_t mPropagations = 0;
  // A batch's distinct states, their preceding contexts and the rows whose
  // contexts are new, kept from batch to batch.
  std::vector<int32_t> mBatchStates;
  std::vector<int32_t> mBatchContexts;
  std::vector<int> mFreshRows;
};

// Word models: recogniser labels converted to the network's input tokens
// and output indices, unknown words corrected by the output converter's
// unknown-word model.
class RAVIX_API NeuralWordLmImpl : public NeuralLmImpl {
 public:
  // The start text is converted with the input converter, the end text
  // with the output converter.
  NeuralWordLmImpl(boost::shared_ptr<inference::Network> network, std::string inputComponentName,
                   std::string outputComponentName, const std::string& startToken, const std::string& endToken,
                   boost::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
                   boost::shared_ptr<NlmEmbeddingDecoder> outputLayer, VocabConverter inputConverter,
                   VocabConverter outputConverter, const RecurrentComponentNames& recurrent,
                   std::vector<AuxiliaryInput> auxiliaryInputs, boost::optional<std::string> attentionInputName,
                   boost::shared_ptr<const NeuralLmResources> resources);

  void setResultPayload(const boost::shared_ptr<LargeVocabResultPayload>& payload) override;

 protected:
  int32_t inputToken(int32_t label) const;
  // The output layer's cost of the label on an output row, unknown words
  // corrected.
  float wordCost(const float* row, size_t size, int32_t label) const;

  boost::shared_ptr<const fst::SymbolTable> mRuntimeSymbolTable;
  VocabConverter mInputConverter;
  VocabConverter mOutputConverter;

 private:
  // The converter's answer for a label, kept by label: the recogniser's
  // labels are the runtime table's keys, so a list indexed by label serves.
  int32_t converted(const VocabConverter& converter, std::vector<int32_t>& known, int32_t label) const;

  int64_t mKeptLabels;
  mutable std::vector<int32_t> mInputTokens;
  mutable std::vector<int32_t> mOutputIndices;
};

// One propagation per new state; the network keeps the last context.
class RAVIX_API TensilNeuralWordLmImpl : public NeuralWordLmImpl {
 public:
  using NeuralWordLmImpl::NeuralWordLmImpl;
  float finalCost(int32_t state) override;
  void setState(int32_t state) override;
  BatchQueryResult batchQuery(const BatchQuery& query) override;
  rescore::Transition transition(int32_t label) override;
  void initialize() override;

 private:
  kaldi::Matrix<float> mOutput;
};

// One propagation per batch over its distinct states.
class RAVIX_API ONNXNeuralWordLmImpl : public NeuralWordLmImpl {
 public:
  using NeuralWordLmImpl::NeuralWordLmImpl;
  float finalCost(int32_t state) override;
  void setState(int32_t state) override;
  BatchQueryResult batchQuery(const BatchQuery& query) override;
  rescore::Transition transition(int32_t label) override;
  void initialize() override;
};

// Sub-word labels are the network's own indices; a state's output row is
// computed once and kept.
class RAVIX_API ONNXNeuralSubWordLmImpl : public NeuralLmImpl {
 public:
  ONNXNeuralSubWordLmImpl(boost::shared_ptr<inference::Network> network, std::string inputComponentName,
                          std::string outputComponentName, int32_t startToken, int32_t endToken,
                          int32_t passThroughLabel, boost::shared_ptr<NlmEmbeddingDecoder> outputLayer,
                          const RecurrentComponentNames& recurrent,
                          boost::shared_ptr<const NeuralLmResources> resources);
  float finalCost(int32_t state) override;
  void setState(int32_t state) override;
  BatchQueryResult batchQuery(const BatchQuery& query) override;
  rescore::Transition transition(int32_t label) override;
  void setResultPayload(const boost::shared_ptr<LargeVocabResultPayload>& payload) override;
  void initialize() override;


 private:
  int32_t mPassThroughLabel;
  std::unordered_map<int32_t, std::vector<float>> mOutputRowCache;
};

// The `LanguageModel` face of an implementation.
class RAVIX_API NeuralWordLm : public TrivialExpensiveTransitionDescriber {
 public:
  NeuralWordLm(std::unique_ptr<NeuralLmImpl> impl, std::string name);

  static const char* kindName() { return "Neural-word-lm"; }
  int32_t getStart() const { return mImpl->mStartState; }
  float getFinal(int32_t state) { return mImpl->finalCost(state); }
  void setState(int32_t state) { mImpl->setState(state); }
  int32_t getState() const { return mImpl->mCurrentState; }
  rescore::Transition getTransition(int32_t label) { return mImpl->transition(label); }
  bool hasSingleState() const { return false; }
  void retainStates(const std::set<int32_t>&) {}
  BatchQueryResult batchQuery(const BatchQuery& query) { return mImpl->batchQuery(query); }
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& payload) {
    mImpl->setResultPayload(payload);
  }
  NeuralLmImpl& impl() { return *mImpl; }

 private:
  std::unique_ptr<NeuralLmImpl> mImpl;
};

// The factory's step for a neural word or sub-word configuration: a word
// model on the configured vocabularies (the batched one for ONNX models),
// or the sub-word model over the factory's unit inventory (empty without
// one, or for a model that is not ONNX).
RAVIX_API boost::shared_ptr<LanguageModel> createNeuralWordLm(const RescorerLmConfig& config,
                                                              const LmRescorerResources& resources);

// Initialises the implementation, adds its first states and wraps it.
RAVIX_API boost::shared_ptr<LanguageModel> makeNeuralWordLm(std::unique_ptr<NeuralLmImpl> impl,
                                                            const std::string& name);

}  // namespace ravix
