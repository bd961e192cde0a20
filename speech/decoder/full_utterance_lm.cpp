/*
 * Scores whole utterances with a neural network, as a language model for rescoring. States form a
 * tree in mStateTable: transition() appends a token linked to the state it came from and charges
 * mTransitionCost, without running the network. The network runs when final costs are asked for:
 * wordSequence() follows the links back, propagateSequences() feeds the sequences as one batch,
 * and the cost is read from the position output or, without one, from the sentence output. The
 * object keeps the current state and the last batch width, so setState() goes before transition()
 * and propagation before positionCost().
 */
#include "ravix/decoder/full_utterance_lm.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

constexpr const char* kContextName = "FullUtteranceLm";

void checkFullUtteranceLm(bool ok, const char* expression, int line) {
  if (!ok) throwRuntimeErrorAt(std::string("assertion \"") + expression + "\" failed", __FILE__, line);
}

// Gives -1 without a table or for an empty text, which is also what Find() returns for an unknown
// symbol, so one value stands for all three cases.
int32_t tokenOf(const VocabConverter& converter, const std::string& text) {
  const auto& table = converter.symbolTable();
  return table && !text.empty() ? static_cast<int32_t>(table->Find(text)) : -1;
}

}  // namespace

// The initializer list dereferences the network before the body can check anything, so it must not
// be null; createFullUtteranceLm() makes sure of that before it calls this.
FullUtteranceLm::FullUtteranceLm(const FullUtteranceLmConfig& config, boost::shared_ptr<inference::Network> network,
                                 std::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
                                 boost::shared_ptr<const VocabConverter> vocabConverter)
    : TrivialExpensiveTransitionDescriber(config.modelPath),
      mNetwork(std::move(network)),
      mContext(inference::mapRecurrentComponents(*mNetwork, kContextName, false, {}, {}, 1, true)),
      mInputComponentName(config.inputWordName),
      mSequenceLengthInputName(config.sequenceInputName),
      mPaddingMaskInputName(config.paddingMaskName),
      mOutputPositionLayer(config.positionLogprobName),
      mOutputSentenceLayer(config.sentenceProbName),
      mRuntimeSymbolTable(std::move(runtimeSymbolTable)),
      mVocabConverter(std::move(vocabConverter)),
      mUtteranceLengthLimit(config.utteranceLengthLimit) {
  // Tokens come from the vocabulary converter one label at a time, so a configuration that asks
  // for subword or whole-utterance tokenization is refused.
  if (!config.wordToSubwordModelFilePath.empty() || config.fullUtteranceTokenization) {
    throw std::invalid_argument("Sentencepiece is not available to support full-utterance-lm");
  }
  if (!mVocabConverter) RAVIX_THROW_AT("assertion \"vocabConverter\" failed");
  mStartToken = tokenOf(*mVocabConverter, config.startToken);
  mEndToken = tokenOf(*mVocabConverter, config.endToken);
  // Without a padding token of its own, the model is padded with the end token.
  mPaddingToken = tokenOf(*mVocabConverter, config.paddingToken.empty() ? config.endToken : config.paddingToken);
  if (!mRuntimeSymbolTable) RAVIX_THROW_AT("runtimeSymbolTable can't be null.");
  // The start token is the root of the state table and begins each sequence, so it has to exist in
  // the vocabulary.
  if (mStartToken == -1) {
    RAVIX_THROW_AT("Input vocabulary must contains start token \"" + config.startToken + "\".");
  }
  // One output is enough, but with neither there would be nothing to read a final cost from.
  checkFullUtteranceLm(!(mOutputPositionLayer.empty() && mOutputSentenceLayer.empty()),
                       "!(mOutputPositionLayer.empty() && mOutputSentenceLayer.empty())", __LINE__);
  // A limit of 0 would make each batch zero columns wide, and a negative one would turn into a
  // huge size_t in widthOf().
  if (mUtteranceLengthLimit < 1) {
    throw std::invalid_argument("utterance_length_limit must be positive, not " +
                                std::to_string(mUtteranceLengthLimit));
  }
  // State 0 is the root. Its previous index of -1 is what stops the walk in wordSequence().
  mStateTable.push_back({mStartToken, -1});
}

// Each call adds a row, even for a token already reached from the same state. The link points to
// an earlier row, so following links always ends at the root.
int32_t FullUtteranceLm::addState(int32_t token) {
  mStateTable.push_back({token, mCurrentState});
  mCurrentState = static_cast<int32_t>(mStateTable.size() - 1);
  return mCurrentState;
}

void FullUtteranceLm::setState(int32_t s) {
  checkFullUtteranceLm(s >= 0 && static_cast<size_t>(s) < mStateTable.size(), "s >= 0 && s < mStateTable.size()",
                       __LINE__);
  mCurrentState = s;
}

// Collects tokens from the state back to the root, reverses them and appends the end token. With
// rows {start, -1}, {7, 0} and {9, 1}, state 2 gives start, 7, 9, end.
std::vector<int32_t> FullUtteranceLm::wordSequence(int32_t s) const {
  checkFullUtteranceLm(s >= 0 && static_cast<size_t>(s) < mStateTable.size(), "s >= 0 && s < mStateTable.size()",
                       __LINE__);
  std::vector<int32_t> sequence;
  for (int32_t at = s; at >= 0; at = mStateTable[static_cast<size_t>(at)].previous) {
    sequence.push_back(mStateTable[static_cast<size_t>(at)].token);
  }
  std::reverse(sequence.begin(), sequence.end());
  sequence.push_back(mEndToken);
  return sequence;
}

// Leaves the new state as the current one, so the next call continues from it unless setState()
// comes between.
rescore::Transition FullUtteranceLm::transition(int32_t label) {
  const int32_t token = mVocabConverter->convert(label, mRuntimeSymbolTable.get());
  return {mTransitionCost, addState(token), label};
}

// Lengths 4 and 9 give a width of 6 under a limit of 6, and of 9 under a limit of 20.
int32_t FullUtteranceLm::widthOf(const std::vector<std::vector<int32_t>>& sequences) const {
  size_t longest = 0;
  for (const auto& sequence : sequences) longest = std::max(longest, sequence.size());
  return static_cast<int32_t>(std::min<size_t>(longest, static_cast<size_t>(mUtteranceLengthLimit)));
}

// A sequence longer than the limit reaches the network cut to the limit,
// in every input alike: its length input is the cut length.
void FullUtteranceLm::propagateSequences(const std::vector<std::vector<int32_t>>& sequences) {
  const int32_t numSequences = static_cast<int32_t>(sequences.size());
  checkFullUtteranceLm(numSequences != 0, "numSequences != 0", __LINE__);
  const int32_t width = widthOf(sequences);
  // At width 6, a sequence of 9 tokens feeds its first 6, and one of 4 feeds all 4 and leaves 2
  // places for padding.
  auto fedLength = [width](const std::vector<int32_t>& sequence) {
    return std::min<int32_t>(width, static_cast<int32_t>(sequence.size()));
  };
  if (!mSequenceLengthInputName.empty()) {
    TensilRt::kaldi::Vector<int32_t> lengths(numSequences);
    for (int32_t i = 0; i < numSequences; ++i) lengths(i) = fedLength(sequences[static_cast<size_t>(i)]);
    try {
      mContext->setInputAny(mSequenceLengthInputName, std::move(lengths));
    } catch (const std::exception& e) {
      // Logged here because the context name is at hand; the rethrow passes the same exception on.
      util::logMessage(util::LOG_ERROR, "Exception when calling TensilRt SetInput from " + mContext->name() + ": " +
                                            e.what());
      throw;
    }
  }
  // With a mask configured, tokens and mask go in as integer matrices; otherwise the tokens go in
  // as a float matrix.
  if (!mPaddingMaskInputName.empty()) {
    TensilRt::kaldi::Matrix<int32_t> tokens(numSequences, width);
    TensilRt::kaldi::Matrix<int32_t> mask(numSequences, width);
    for (int32_t i = 0; i < numSequences; ++i) {
      const auto& sequence = sequences[static_cast<size_t>(i)];
      for (int32_t j = 0; j < width; ++j) {
        const bool real = j < fedLength(sequence);
        // A sequence of 4 at width 6 gets two padding tokens and the mask row 1 1 1 1 0 0. The
        // mask matters when the padding token equals the end token, which the token row alone
        // could not tell apart.
        tokens(i, j) = real ? sequence[static_cast<size_t>(j)] : mPaddingToken;
        mask(i, j) = real ? 1 : 0;
      }
    }
    mContext->setInputAny(mInputComponentName, tokens);
    mContext->setInputAny(mPaddingMaskInputName, mask);
  } else {
    inference::Matrix tokens(numSequences, width);
    for (int32_t i = 0; i < numSequences; ++i) {
      const auto& sequence = sequences[static_cast<size_t>(i)];
      for (int32_t j = 0; j < width; ++j) {
        tokens(i, j) = static_cast<float>(j < fedLength(sequence) ? sequence[static_cast<size_t>(j)] : mPaddingToken);
      }
    }
    mContext->setInput(mInputComponentName, tokens);
  }
  mContext->propagate();
  ++mPropagations;
  // positionCost() uses this to ignore rows beyond the batch, so it has to match the propagation
  // whose output is being read.
  mLastWidth = width;
}

float FullUtteranceLm::positionCost(const inference::Tensor3& out, size_t entry,
                                    const std::vector<int32_t>& sequence) const {
  const inference::Matrix& rows = out.GetMatrix();
  const int32_t rowsPerEntry = out.Dim(1);
  // Position p predicts the token at p + 1; only positions the network saw.
  const size_t scored = std::min(sequence.size() - 1, static_cast<size_t>(std::min(rowsPerEntry, mLastWidth)));
  float cost = 0.0f;
  for (size_t j = 1; j <= scored; ++j) {
    const int32_t token = sequence[j];
    // Vocabulary and network are configured separately, so a token is checked against the number
    // of columns before it serves as an index.
    if (token < 0 || token >= rows.NumCols()) {
      throw std::out_of_range("Model token " + std::to_string(token) + " outside the network's " +
                              std::to_string(rows.NumCols()) + " outputs");
    }
    // The entries lie one after another in one matrix: with 6 rows per entry, entry 1 and j = 1
    // read row 6. Subtracting turns log probabilities into a cost, so -0.5 and -1.25 give 1.75.
    cost -= rows(static_cast<int>(entry) * rowsPerEntry + static_cast<int>(j - 1), token);
  }
  return cost;
}

float FullUtteranceLm::finalCost(int32_t s) {
  const std::vector<int32_t> sequence = wordSequence(s);
  propagateSequences({sequence});
  // A batch of one, hence entry 0. The position output is preferred when both outputs are
  // configured.
  if (!mOutputPositionLayer.empty()) return positionCost(mContext->getOutputTensor(mOutputPositionLayer), 0, sequence);
  return mContext->getOutputVector(mOutputSentenceLayer)(0);
}

BatchQueryResult FullUtteranceLm::batchQuery(const BatchQuery& query) {
  BatchQueryResult result;
  for (const TransitionQuery& transitions : query.transitionQueries) {
    for (int32_t label : transitions.words) {
      // transition() moves the current state, so it is set back for each word; otherwise the
      // second word would continue the first instead of branching from the same state.
      setState(transitions.state);
      result.transitionResults.push_back(transition(label));
    }
  }
  // propagateSequences() rejects an empty batch, so a query with transitions alone has to return
  // before it.
  if (query.finalCostQueries.empty()) return result;
  std::vector<std::vector<int32_t>> sequences;
  for (int32_t s : query.finalCostQueries) sequences.push_back(wordSequence(s));
  propagateSequences(sequences);
  if (!mOutputPositionLayer.empty()) {
    const inference::Tensor3& out = mContext->getOutputTensor(mOutputPositionLayer);
    for (size_t i = 0; i < sequences.size(); ++i) {
      // The cap applies to batched position costs; finalCost() returns the same sum without it.
      result.finalCosts.push_back(std::min(positionCost(out, i, sequences[i]), kMaxBatchedCost));
    }
    return result;
  }
  const inference::Vector& out = mContext->getOutputVector(mOutputSentenceLayer);
  // The output must hold at least one value per sequence, as the loop below indexes it by sequence
  // number.
  if (out.Dim() < static_cast<int>(sequences.size())) {
    throw std::runtime_error("Sentence output " + mOutputSentenceLayer + " holds " + std::to_string(out.Dim()) +
                             " values for " + std::to_string(sequences.size()) + " sequences");
  }
  for (size_t i = 0; i < sequences.size(); ++i) result.finalCosts.push_back(out(static_cast<int>(i)));
  return result;
}

boost::shared_ptr<LanguageModel> createFullUtteranceLm(const RescorerLmConfig& config,
                                                       const LmRescorerResources& resources) {
  if (!resources.symbolTables) RAVIX_THROW_AT("assertion \"mSymbolTableElementsSource\" failed");
  if (!resources.networks) RAVIX_THROW_AT("assertion \"mDnnRtSource\" failed");
  checkFullUtteranceLm(config.getType() == RescorerLmConfig::FULL_UTTERANCE_LM,
                       "rescorerConfig->getType() == RescorerLmConfig::FULL_UTTERANCE_LM", __LINE__);
  const auto* fullUtteranceLmConfig = dynamic_cast<const FullUtteranceLmConfig*>(&config);
  checkFullUtteranceLm(!!fullUtteranceLmConfig, "!!fullUtteranceLmConfig", __LINE__);
  const FullUtteranceLmConfig& full = *fullUtteranceLmConfig;
  // The cast gives null for a missing model as well as for one of another type, so the check that
  // follows covers both.
  const auto constScaleUnkModelConfig = boost::dynamic_pointer_cast<const ConstScaleUnkModelConfig>(full.unkModel);
  checkFullUtteranceLm(!!constScaleUnkModelConfig, "!!constScaleUnkModelConfig", __LINE__);
  if (full.vocabularyInput.empty()) {
    throw std::invalid_argument("A full-utterance-lm needs its input vocabulary (\"vocabulary_input\")");
  }
  if (full.modelType != "ONNX") throw std::invalid_argument("Unsupported model format");
  VocabularyConfig vocabulary;
  vocabulary.filePath = full.vocabularyInput;
  // The checks above fail without loading the network; those in the constructor run after it is
  // loaded.
  auto converter = boost::make_shared<const VocabConverter>(vocabulary, full.unkModel, resources.symbolTables);
  auto network = resources.networks(full.modelPath);
  if (!network) throw std::runtime_error("Unable to load the full-utterance-lm network " + full.modelPath);
  return makeLanguageModel(std::make_unique<FullUtteranceLm>(full, std::move(network), resources.words,
                                                             std::move(converter)));
}

}  // namespace ravix
