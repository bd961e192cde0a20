/*
 * Scores words or sub-words with a neural network whose recurrent context is kept per history.
 * Each state in mStateTable holds the index of the context before its token, the token, and the
 * index of the context after it, or -1 until the network has run. A transition reads its cost from
 * the current state's output row and adds a new state; the network runs on that state only when it
 * is queried. The Tensil model steps one state at a time, while the ONNX models merge contexts and
 * run a batch. initialize and addInitialStates must come before the first query.
 */
#include "ravix/decoder/neural_lm_impl.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

constexpr const char* kContextName = "NeuralLmImpl";
// Inputs with this frequency are fed once for each payload taken, those with the next one before
// each pass that asks for per-pass inputs.
constexpr const char* kInitializationOnly = "initialization_only";
constexpr const char* kEveryForwardProp = "every_forward_prop";
constexpr const char* kAttentionTensor = "attention_embedding_tensor_legacy";
// No converter answers this: a label not converted yet.
constexpr int32_t kNotConverted = std::numeric_limits<int32_t>::min();

void check(bool ok, const char* expression, int line) {
  if (!ok) throwRuntimeErrorAt(std::string("assertion \"") + expression + "\" failed", __FILE__, line);
}

// Feeds tensors of the tensor store to the context's inputs by rank.
class ContextInputSetter : public NetworkInputSetter {
 public:
  explicit ContextInputSetter(boost::shared_ptr<inference::Context> context) : mContext(std::move(context)) {}
  void setInput(const std::string& name, const TensorArtifact::Data& tensor) override {
    const TensorArtifact::Data::Tensor& value = tensor.tensor();
    // Ranks other than 1 to 3 are read as rank 4. boost::get throws if the stored type does not
    // fit the rank.
    switch (tensor.rank()) {
      case 1: {
        const auto& v = boost::get<TensorArtifact::Data::Vector>(value);
        mContext->setInputAny(name, std::vector<float>(v.Data(), v.Data() + v.Dim()));
        return;
      }
      case 2:
        mContext->setInputCopy(name, boost::get<TensorArtifact::Data::Matrix>(value));
        return;
      case 3:
        mContext->setInput(name, boost::get<TensorArtifact::Data::Rank3>(value));
        return;
      default:
        mContext->setInput(name, boost::get<TensorArtifact::Data::Rank4>(value));
    }
  }

 private:
  boost::shared_ptr<inference::Context> mContext;
};

// True if at least one input has the initialization-only frequency and also names a recurrent
// input. An input that meets just one of the two conditions does not count.
bool hasRecurrentInitialization(const std::vector<AuxiliaryInput>& inputs, const RecurrentComponentNames& recurrent) {
  return std::any_of(inputs.begin(), inputs.end(), [&recurrent](const AuxiliaryInput& input) {
    return input.frequency == kInitializationOnly &&
           std::find(recurrent.inputs.begin(), recurrent.inputs.end(), input.inputName) != recurrent.inputs.end();
  });
}

bool requestsRecurrentInitialization(const boost::shared_ptr<const NeuralLmResources>& resources) {
  return resources && resources->enableRecurrentAuxiliaryInitialization;
}

// Auxiliary tensors start the recurrent state only if the model describes them and the resources
// ask for them. When just one side holds, a warning is logged and the result is false. Missing
// resources count as not asking.
bool decideAuxiliaryInitialization(const std::vector<AuxiliaryInput>& inputs, const RecurrentComponentNames& recurrent,
                                   const boost::shared_ptr<const NeuralLmResources>& resources) {
  const bool described = hasRecurrentInitialization(inputs, recurrent);
  const bool requested = requestsRecurrentInitialization(resources);
  if (requested && !described) {
    util::logMessage(util::LOG_WARN, std::string("recognizer.enable_nlm_recurrent_auxiliary_initialization is set to true ") +
                                         "but no auxiliary input is specified in the model.");
  } else if (described && !requested) {
    util::logMessage(util::LOG_WARN, std::string("Auxiliary inputs are specified in the model but ") +
                                         "recognizer.enable_nlm_recurrent_auxiliary_initialization is set to false. " +
                                         "The auxiliary inputs will be ignored. ");
  }
  return described && requested;
}

// A shape {256} becomes 1 x 256 and {2, 256} stays 2 x 256; dimensions after the second are not
// used. No shape, or an empty one, gives none.
boost::optional<TensorProvider::MatrixShape> matrixShapeOf(const AuxiliaryInput& input) {
  if (!input.shape || input.shape->empty()) return boost::none;
  const std::vector<int32_t>& shape = *input.shape;
  if (shape.size() == 1) return TensorProvider::MatrixShape{1, shape[0]};
  return TensorProvider::MatrixShape{shape[0], shape[1]};
}

// The stored ids, sorted, without duplicates: states of transition queries
// and final-cost queries, into `ids`.
void queriedStates(const BatchQuery& query, std::vector<int32_t>& ids) {
  // Transitions from states 5 and 2 with a final cost for 2 give {2, 5}. The order fixes which
  // output row belongs to which state, and positionOf relies on it for its binary search.
  ids.clear();
  for (const TransitionQuery& transition : query.transitionQueries) ids.push_back(transition.state);
  ids.insert(ids.end(), query.finalCostQueries.begin(), query.finalCostQueries.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Needs sorted ids. In {2, 5}, state 5 gives 1; state 3 lands on 5 and fails the second check, and
// state 6 runs off the end and fails the first.
size_t positionOf(const std::vector<int32_t>& stateIds, int32_t stateId, int line) {
  const auto it = std::lower_bound(stateIds.begin(), stateIds.end(), stateId);
  check(it != stateIds.end(), "it != stateIds.end()", line);
  const size_t i = static_cast<size_t>(it - stateIds.begin());
  check(stateIds[i] == stateId, "stateIds[i] == stateId", line + 2);
  return i;
}

// Find gives -1 for an unknown text, the same value as for a missing table, and the NeuralLmImpl
// constructor refuses it.
int32_t tokenOf(const VocabConverter& converter, const std::string& text) {
  const auto& table = converter.symbolTable();
  return table ? static_cast<int32_t>(table->Find(text)) : -1;
}

}  // namespace

// ---- the shared part

NeuralLmImpl::NeuralLmImpl(boost::shared_ptr<inference::Network> network, std::string inputComponentName,
                           std::string outputComponentName, int32_t startToken, int32_t endToken,
                           boost::shared_ptr<NlmEmbeddingDecoder> outputLayer,
                           const RecurrentComponentNames& recurrent, std::vector<AuxiliaryInput> auxiliaryInputs,
                           boost::optional<std::string> attentionInputName,
                           boost::shared_ptr<const NeuralLmResources> resources)
    : mNetwork(std::move(network)),
      mUseAuxiliaryInitialization(decideAuxiliaryInitialization(auxiliaryInputs, recurrent, resources)),
      mContext(inference::mapRecurrentComponents(*mNetwork, kContextName, false, recurrent.inputs, recurrent.outputs,
                                                 1, !mUseAuxiliaryInitialization)),
      mInputComponentName(std::move(inputComponentName)),
      mOutputComponentName(std::move(outputComponentName)),
      mStartToken(startToken),
      mEndToken(endToken),
      mOutputLayer(std::move(outputLayer)),
      mAttentionInputName(std::move(attentionInputName)),
      mAuxiliaryInputDescriptions(std::move(auxiliaryInputs)),
      mResources(std::move(resources)) {
  // -1 is tokenOf's answer for a token that is not in the vocabulary. Going on would feed the
  // network an id that stands for no word.
  if (mStartToken == -1) RAVIX_THROW_AT("Invalid start token \"" + std::to_string(mStartToken) + "\".");
  if (mEndToken == -1) RAVIX_THROW_AT("Invalid end token \"" + std::to_string(mEndToken) + "\".");
  // The feeder stays null when there is nothing to feed or nowhere to get it from, so its users
  // test it first.
  if (mResources && mContext && !mAuxiliaryInputDescriptions.empty()) {
    mAuxiliaryInputs = std::make_unique<AuxiliaryInputFeeder>(
        mResources->tensorProvider, std::make_shared<ContextInputSetter>(mContext), mAuxiliaryInputDescriptions);
  }
}

NeuralLmImpl::~NeuralLmImpl() = default;

// State 0 has no token left to run: its context after the token is 0, the one initialize stored.
// State 1 feeds the start token from context 0. In the Tensil model its first run stores context
// 1, and a transition from it then adds state 2 as {1, token, -1}.
void NeuralLmImpl::addInitialStates() {
  mStateTable.push_back({-1, mStartToken, 0});
  mStateTable.push_back({0, mStartToken, -1});
}

// Has to run before propagate, since the inputs set here belong to the coming pass.
void NeuralLmImpl::setPerPassInputs() {
  if (mAuxiliaryInputs) mAuxiliaryInputs->setAll(kEveryForwardProp, static_cast<uint64_t>(mUtteranceId));
  // Without an embedding yet the network runs on the input's last value.
  if (mAttentionInputName && mAttentionEmbedding.NumRows() != 0) {
    mContext->setInputCopy(*mAttentionInputName, mAttentionEmbedding);
  }
}

void NeuralLmImpl::propagate() {
  mContext->propagate();
  ++mPropagations;
}

// Takes over the utterance of a new result. A null payload changes nothing. If the attention
// embedding cannot be found, that is logged and mAttentionEmbedding stays as it was.
void NeuralLmImpl::takePayload(const boost::shared_ptr<LargeVocabResultPayload>& payload) {
  if (!payload) return;
  mUtteranceId = static_cast<int32_t>(payload->utteranceIndex);
  // Fed here and not in setPerPassInputs, as these inputs do not change between the passes of an
  // utterance.
  if (mAuxiliaryInputs) mAuxiliaryInputs->setAll(kInitializationOnly, payload->utteranceIndex);
  if (!mAttentionInputName) return;
  TensorProvider* provider = mResources ? mResources->tensorProvider.get() : nullptr;
  if (provider == nullptr) {
    util::logMessage(util::LOG_ERROR, "No tensor provider found in NeuralLmImpl");
    return;
  }
  auto embedding = provider->getTensor(kAttentionTensor, payload->utteranceIndex, boost::none);
  if (!embedding) {
    util::logMessage(util::LOG_ERROR,
                     "ATTENTION_EMBEDDING scores could not be found in the tensor store for utterance id: " +
                         std::to_string(payload->utteranceIndex));
    return;
  }
  mAttentionEmbedding = std::move(*embedding);
}

// Answers a single transition as a batch of one, from mCurrentState. It suits only classes whose
// batchQuery does the work itself: TensilNeuralWordLmImpl::batchQuery calls transition, so routing
// its transition through here would recurse without end.
rescore::Transition NeuralLmImpl::transitionThroughBatch(int32_t label) {
  BatchQuery query;
  query.transitionQueries.push_back({mCurrentState, {label}});
  const BatchQueryResult result = batchQuery(query);
  if (result.transitionResults.empty()) {
    util::logMessage(util::LOG_ERROR, "No transition result in batch query results for state " +
                                          std::to_string(mCurrentState) + ", label " + std::to_string(label));
    return {0.0f, 0, label};
  }
  return result.transitionResults.front();
}

// Asks for state s directly and leaves mCurrentState alone, unlike the Tensil finalCost, which
// moves to s.
float NeuralLmImpl::finalCostThroughBatch(int32_t s) {
  BatchQuery query;
  query.finalCostQueries.push_back(s);
  const BatchQueryResult result = batchQuery(query);
  if (result.finalCosts.empty()) {
    util::logMessage(util::LOG_ERROR, "No final weight in batch query results for state " + std::to_string(s));
    return 0.0f;
  }
  return result.finalCosts.front();
}

// Keeps the first context stored for a state. Later calls drop the one they are given and return
// the existing index, so successors that already refer to it stay valid.
int32_t NeuralLmImpl::registerContext(StateInfo& info, inference::CompositeState&& context) {
  if (info.dnnStateIdx < 0) {
    info.dnnStateIdx = static_cast<int32_t>(mContextCompositeStates.size());
    mContextCompositeStates.push_back(std::move(context));
  }
  return info.dnnStateIdx;
}

// Runs the network once for all given states, one row per state, and returns the output with row i
// belonging to stateIds[i]. Ids must be unique: a repeated new state would have its context stored
// twice. Afterwards each of these states has a dnnStateIdx, which callers need for the successors
// they add.
inference::Matrix NeuralLmImpl::propagateBatch(const std::vector<int32_t>& stateIds, bool perPassInputs) {
  const int32_t numWords = static_cast<int32_t>(stateIds.size());
  // An empty batch is an error, so callers skip the call when there is nothing to run.
  check(numWords != 0, "numWords != 0", __LINE__);
  // The buffer is a member so that its memory is reused from batch to batch. Its content lasts
  // only until the next batch.
  std::vector<int32_t>& contexts = mBatchContexts;
  contexts.clear();
  inference::Matrix tokens(numWords, 1);
  for (int32_t i = 0; i < numWords; ++i) {
    const int32_t stateId = stateIds[static_cast<size_t>(i)];
    check(stateId >= 0 && static_cast<size_t>(stateId) < mStateTable.size(),
          "stateId >= 0 && stateId < mStateTable.size()", __LINE__);
    const StateInfo& info = mStateTable[static_cast<size_t>(stateId)];
    tokens(i, 0) = static_cast<float>(info.token);
    // The context before the token, not after it: the pass itself applies the token.
    contexts.push_back(info.prevDnnStateIdx);
  }
  mContext->setState(mContextRows.merge(contexts));
  mContext->setInputCopy(mInputComponentName, tokens);
  if (perPassInputs) setPerPassInputs();
  propagate();
  // Every batch sets the context's state anew: its state can be taken.
  const inference::CompositeState after = mContext->takeState();
  std::vector<int>& fresh = mFreshRows;
  fresh.clear();
  for (int32_t i = 0; i < numWords; ++i) {
    // States run before already have a stored context, and storing it again would only grow
    // mContextRows.
    if (mStateTable[static_cast<size_t>(stateIds[static_cast<size_t>(i)])].dnnStateIdx < 0) fresh.push_back(i);
  }
  // The new rows get consecutive indices in the order of fresh. For states {2, 5, 6} with 5
  // already stored, fresh is {0, 2}; if append returns 9, state 2 gets 9 and state 6 gets 10.
  int32_t next = mContextRows.append(after, fresh, numWords);
  for (const int i : fresh) mStateTable[static_cast<size_t>(stateIds[static_cast<size_t>(i)])].dnnStateIdx = next++;
  return mContext->takeOutput(mOutputComponentName);
}

// ---- word models

NeuralWordLmImpl::NeuralWordLmImpl(boost::shared_ptr<inference::Network> network, std::string inputComponentName,
                                   std::string outputComponentName, const std::string& startToken,
                                   const std::string& endToken,
                                   boost::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
                                   boost::shared_ptr<NlmEmbeddingDecoder> outputLayer, VocabConverter inputConverter,
                                   VocabConverter outputConverter, const RecurrentComponentNames& recurrent,
                                   std::vector<AuxiliaryInput> auxiliaryInputs,
                                   boost::optional<std::string> attentionInputName,
                                   boost::shared_ptr<const NeuralLmResources> resources)
    : NeuralLmImpl(std::move(network), std::move(inputComponentName), std::move(outputComponentName),
                   tokenOf(inputConverter, startToken), tokenOf(outputConverter, endToken), std::move(outputLayer),
                   recurrent, std::move(auxiliaryInputs), std::move(attentionInputName), std::move(resources)),
      mRuntimeSymbolTable(std::move(runtimeSymbolTable)),
      mInputConverter(std::move(inputConverter)),
      mOutputConverter(std::move(outputConverter)) {
  // Every label conversion goes through this table, so the model cannot work without it.
  if (!mRuntimeSymbolTable) RAVIX_THROW_AT("runtimeSymbolTable can't be null.");
  // AvailableKey is one past the highest key in use, which bounds how far the conversion caches
  // can grow.
  mKeptLabels = mRuntimeSymbolTable->AvailableKey();
}

void NeuralWordLmImpl::setResultPayload(const boost::shared_ptr<LargeVocabResultPayload>& payload) {
  takePayload(payload);
}

// Converts a runtime label and remembers the answer in known, indexed by label. Label 7 on an
// empty cache resizes it to 8 and fills slot 7; slots 0 to 6 stay kNotConverted. Labels outside 0
// to mKeptLabels - 1 are converted afresh each time, as they could be negative or force a huge
// resize.
int32_t NeuralWordLmImpl::converted(const VocabConverter& converter, std::vector<int32_t>& known,
                                    int32_t label) const {
  if (label < 0 || label >= mKeptLabels) return converter.convert(label, mRuntimeSymbolTable.get());
  const size_t k = static_cast<size_t>(label);
  if (k >= known.size()) known.resize(k + 1, kNotConverted);
  if (known[k] == kNotConverted) known[k] = converter.convert(label, mRuntimeSymbolTable.get());
  return known[k];
}

int32_t NeuralWordLmImpl::inputToken(int32_t label) const { return converted(mInputConverter, mInputTokens, label); }

float NeuralWordLmImpl::wordCost(const float* row, size_t size, int32_t label) const {
  // Input and output ids come from different vocabularies, hence a separate cache for each.
  const int32_t out = converted(mOutputConverter, mOutputIndices, label);
  const float cost = mOutputLayer->cost(row, size, out);
  // All words outside the output vocabulary share one network output, so the unknown-word model
  // adjusts that cost.
  return out == mOutputConverter.unkLabel() ? mOutputConverter.unkModel().cost(cost) : cost;
}

// ---- one step per state

void TensilNeuralWordLmImpl::initialize() { mContextCompositeStates.push_back(mContext->getState()); }

// Makes s current by running its token from the context before it, leaving its output row in
// mOutput for transition and finalCost. Asking for the current state again costs nothing.
void TensilNeuralWordLmImpl::setState(int32_t s) {
  if (s == mCurrentState) return;
  check(s >= 0 && static_cast<size_t>(s) < mStateTable.size(), "s >= 0 && s < mStateTable.size()", __LINE__);
  const StateInfo state = mStateTable[static_cast<size_t>(s)];
  // State 0 fails here unless it is already current, because it has no context before its token.
  check(state.prevDnnStateIdx >= 0 && static_cast<size_t>(state.prevDnnStateIdx) < mContextCompositeStates.size(),
        "state.prevDnnStateIdx < mContextCompositeStates.size()", __LINE__);
  // The network still holds the context left by the last state run. If s continues from exactly
  // that one, as state 2 does after state 1, restoring it can be skipped.
  const bool held = mCurrentState >= 0 && static_cast<size_t>(mCurrentState) < mStateTable.size() &&
                    mStateTable[static_cast<size_t>(mCurrentState)].dnnStateIdx == state.prevDnnStateIdx;
  if (!held) mContext->setState(mContextCompositeStates[static_cast<size_t>(state.prevDnnStateIdx)]);
  inference::Matrix token(1, 1);
  token(0, 0) = static_cast<float>(state.token);
  mContext->setInputCopy(mInputComponentName, token);
  setPerPassInputs();
  propagate();
  // On a later visit the context is already stored, and the pass is needed only for the output
  // row.
  if (state.dnnStateIdx < 0) registerContext(mStateTable[static_cast<size_t>(s)], mContext->getState());
  // Kept as a copy because many transitions may read it after this call.
  mOutput = copyModelMatrix(*mContext, mOutputComponentName);
  mCurrentState = s;
}

// Needs a setState first, which fills mOutput and gives the current state its dnnStateIdx. Each
// call adds a state, even for a label asked before. The new state's -1 puts off its network run
// until it is set itself.
rescore::Transition TensilNeuralWordLmImpl::transition(int32_t label) {
  const float cost = wordCost(mOutput.RowData(0), static_cast<size_t>(mOutput.NumCols()), label);
  const int32_t from = mStateTable[static_cast<size_t>(mCurrentState)].dnnStateIdx;
  mStateTable.push_back({from, inputToken(label), -1});
  return {cost, static_cast<int32_t>(mStateTable.size() - 1), label};
}

float TensilNeuralWordLmImpl::finalCost(int32_t s) {
  setState(s);
  return mOutputLayer->cost(mOutput.RowData(0), static_cast<size_t>(mOutput.NumCols()), mEndToken);
}

// Results are flat: the words of the first query, then of the next, then the final costs, each in
// query order. Calling setState for each word is cheap, because transition does not change the
// current state.
BatchQueryResult TensilNeuralWordLmImpl::batchQuery(const BatchQuery& query) {
  BatchQueryResult result;
  for (const TransitionQuery& transitions : query.transitionQueries) {
    for (int32_t label : transitions.words) {
      setState(transitions.state);
      result.transitionResults.push_back(transition(label));
    }
  }
  for (int32_t s : query.finalCostQueries) result.finalCosts.push_back(finalCost(s));
  return result;
}

// ---- one run per batch

void ONNXNeuralWordLmImpl::initialize() {
  // With auxiliary initialization, the recurrent start state is filled from stored tensors before
  // it becomes context 0. No utterance is known yet, so a tensor from any utterance will do.
  TensorProvider* provider = mResources ? mResources->tensorProvider.get() : nullptr;
  if (mUseAuxiliaryInitialization && provider != nullptr) {
    inference::CompositeState initial = mContext->getState();
    for (const AuxiliaryInput& input : mAuxiliaryInputDescriptions) {
      const auto shape = matrixShapeOf(input);
      auto tensor = provider->getTensorFromAnyUtterance(input.artifactName, shape);
      // If none is stored, a default is created under the same name and fetched again, so both
      // cases go through the same lookup.
      if (!tensor) {
        provider->createDefaultTensor(input.artifactName, input);
        tensor = provider->getTensorFromAnyUtterance(input.artifactName, shape);
      }
      // Checked before the tensor is dereferenced and moved into the start state below.
      TensorProvider::requireTensor(tensor, input.artifactName);
      initial.AddSubState(input.inputName, std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(std::move(*tensor)));
    }
    mContext->setState(std::move(initial));
  }
  // Has to follow the setState above, or row 0 would lack the auxiliary tensors.
  mContextRows.append(mContext->getState(), {0}, 1);
}

// Only notes the state. The network runs when a transition or final cost is asked for.
void ONNXNeuralWordLmImpl::setState(int32_t s) { mCurrentState = s; }

rescore::Transition ONNXNeuralWordLmImpl::transition(int32_t label) { return transitionThroughBatch(label); }

float ONNXNeuralWordLmImpl::finalCost(int32_t s) { return finalCostThroughBatch(s); }

// Runs all distinct states of the query in one pass, then answers in query order. A state wanted
// by several queries takes a single row.
BatchQueryResult ONNXNeuralWordLmImpl::batchQuery(const BatchQuery& query) {
  BatchQueryResult result;
  std::vector<int32_t>& stateIds = mBatchStates;
  queriedStates(query, stateIds);
  // propagateBatch refuses an empty batch.
  if (stateIds.empty()) return result;
  const inference::Matrix output = propagateBatch(stateIds, true);
  const size_t width = static_cast<size_t>(output.NumCols());
  size_t words = 0;
  for (const TransitionQuery& transitions : query.transitionQueries) words += transitions.words.size();
  result.transitionResults.reserve(words);
  result.finalCosts.reserve(query.finalCostQueries.size());
  for (const TransitionQuery& transitions : query.transitionQueries) {
    // Rows follow the sorted ids, not the query, so the row has to be looked up.
    const size_t i = positionOf(stateIds, transitions.state, __LINE__);
    // Read after propagateBatch, which sets it for states run for the first time. It is copied as
    // a number because the push_back below may move the table.
    const int32_t from = mStateTable[static_cast<size_t>(transitions.state)].dnnStateIdx;
    for (int32_t label : transitions.words) {
      mStateTable.push_back({from, inputToken(label), -1});
      result.transitionResults.push_back(
          {wordCost(output.RowData(static_cast<int>(i)), width, label), static_cast<int32_t>(mStateTable.size() - 1),
           label});
    }
  }
  for (int32_t s : query.finalCostQueries) {
    const size_t i = positionOf(stateIds, s, __LINE__);
    result.finalCosts.push_back(mOutputLayer->cost(output.RowData(static_cast<int>(i)), width, mEndToken));
  }
  return result;
}

// ---- sub-words

ONNXNeuralSubWordLmImpl::ONNXNeuralSubWordLmImpl(boost::shared_ptr<inference::Network> network,
                                                 std::string inputComponentName, std::string outputComponentName,
                                                 int32_t startToken, int32_t endToken, int32_t passThroughLabel,
                                                 boost::shared_ptr<NlmEmbeddingDecoder> outputLayer,
                                                 const RecurrentComponentNames& recurrent,
                                                 boost::shared_ptr<const NeuralLmResources> resources)
    : NeuralLmImpl(std::move(network), std::move(inputComponentName), std::move(outputComponentName), startToken,
                   endToken, std::move(outputLayer), recurrent, {}, boost::none, std::move(resources)),
      mPassThroughLabel(passThroughLabel) {}

// There are no auxiliary tensors for sub-words, so the network's own start state becomes context
// 0.
void ONNXNeuralSubWordLmImpl::initialize() { mContextRows.append(mContext->getState(), {0}, 1); }

void ONNXNeuralSubWordLmImpl::setState(int32_t s) { mCurrentState = s; }

void ONNXNeuralSubWordLmImpl::setResultPayload(const boost::shared_ptr<LargeVocabResultPayload>& payload) {
  takePayload(payload);
}

rescore::Transition ONNXNeuralSubWordLmImpl::transition(int32_t label) {
  // This label costs nothing and stays in the same state, without a network run or a new table
  // entry.
  if (label == mPassThroughLabel) return {0.0f, mCurrentState, label};
  return transitionThroughBatch(label);
}

float ONNXNeuralSubWordLmImpl::finalCost(int32_t s) { return finalCostThroughBatch(s); }

// Keeps the output row of each state it has run. That works because sub-word passes take no
// per-pass inputs, so a row depends only on the state's token and the context before it.
BatchQueryResult ONNXNeuralSubWordLmImpl::batchQuery(const BatchQuery& query) {
  BatchQueryResult result;
  std::vector<int32_t>& stateIds = mBatchStates;
  queriedStates(query, stateIds);
  // With states {2, 5, 6} and 5 cached, only 2 and 6 are run. If all are cached the network is not
  // run at all.
  stateIds.erase(std::remove_if(stateIds.begin(), stateIds.end(),
                                [this](int32_t id) { return mOutputRowCache.count(id) != 0; }),
                 stateIds.end());
  if (!stateIds.empty()) {
    const inference::Matrix output = propagateBatch(stateIds, false);
    for (size_t i = 0; i < stateIds.size(); ++i) {
      const float* row = output.RowData(static_cast<int>(i));
      // Copied, since the output matrix is gone at the end of this block.
      mOutputRowCache[stateIds[i]] = std::vector<float>(row, row + output.NumCols());
    }
  }
  for (const TransitionQuery& transitions : query.transitionQueries) {
    // Present for every queried state: it was either cached before or filled just above. Its
    // dnnStateIdx is set as well, because propagateBatch ran it.
    const std::vector<float>& row = mOutputRowCache.at(transitions.state);
    const int32_t from = mStateTable[static_cast<size_t>(transitions.state)].dnnStateIdx;
    for (int32_t label : transitions.words) {
      // Sub-word labels serve unchanged as input tokens and output indices, so no converter is
      // involved.
      mStateTable.push_back({from, label, -1});
      result.transitionResults.push_back(
          {mOutputLayer->cost(row.data(), row.size(), label), static_cast<int32_t>(mStateTable.size() - 1), label});
    }
  }
  for (int32_t s : query.finalCostQueries) {
    const std::vector<float>& row = mOutputRowCache.at(s);
    result.finalCosts.push_back(mOutputLayer->cost(row.data(), row.size(), mEndToken));
  }
  return result;
}

// ---- the language-model face

NeuralWordLm::NeuralWordLm(std::unique_ptr<NeuralLmImpl> impl, std::string name)
    : TrivialExpensiveTransitionDescriber(std::move(name)), mImpl(std::move(impl)) {}

// Takes ownership of impl and prepares it before anyone can query it. initialize stores context 0
// and addInitialStates adds the two states that refer to it; a second call of either would add
// further entries.
boost::shared_ptr<LanguageModel> makeNeuralWordLm(std::unique_ptr<NeuralLmImpl> impl, const std::string& name) {
  impl->initialize();
  impl->addInitialStates();
  return makeLanguageModel(std::make_unique<NeuralWordLm>(std::move(impl), name));
}

}  // namespace ravix
