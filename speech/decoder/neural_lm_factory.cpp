// The factory's step that builds neural word and sub-word models from their
// model record.
#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/config/lm_model_config.h"
#include "ravix/decoder/neural_lm_impl.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

// Compared exactly, including case. For word models any other format selects the Tensil
// implementation; for sub-word models it means no model.
constexpr const char* kNeuralOnnx = "ONNX";

// Callers pass the expression text and their own __LINE__, so the error points at the failed
// condition and not at this helper.
void checkNeuralLmFactory(bool ok, const char* expression, int line) {
  if (!ok) throwRuntimeErrorAt(std::string("assertion \"") + expression + "\" failed", __FILE__, line);
}

RecurrentComponentNames recurrentOf(const LmModel& model) { return {model.recurrentInputs, model.recurrentOutputs}; }

// A missing vocabulary, one of another type and a table that fails to load each throw, so callers
// can use the result without a null check.
std::shared_ptr<const fst::SymbolTable> vocabularyOf(const boost::optional<VocabularyConfig>& vocabulary,
                                                     const LmRescorerResources& resources, const char* which) {
  if (!vocabulary) throw std::invalid_argument(std::string("The neural word model has no ") + which + " vocabulary");
  checkNeuralLmFactory(vocabulary->vocabType == VocabularyConfig::FST_SYMBOL_TABLE,
                       "vocabulary->vocabType == RcVocabulary::FST_SYMBOL_TABLE", __LINE__);
  auto table = resources.symbolTables(vocabulary->filePath);
  if (!table) throw std::runtime_error("Unable to load the neural word model's vocabulary " + vocabulary->filePath);
  return table;
}

boost::shared_ptr<inference::Network> networkOf(const LmModel& model, const LmRescorerResources& resources) {
  auto network = resources.networks(model.modelPath);
  if (!network) throw std::runtime_error("Unable to load the neural model network " + model.modelPath);
  return network;
}

KaldiMatrixCache& matricesOf(const LmRescorerResources& resources) {
  if (!resources.matrices) throw std::runtime_error("No matrix cache is available for neural model output layers");
  return *resources.matrices;
}

// Builds a sub-word model whose token ids are positions in resources.subwordUnits. With units
// {"<s>", "</s>", "a"}, start token "<s>" is 0, end token "</s>" is 1 and the output layer gets
// size 3. Returns null when there are no units or the format is not ONNX; a start or end token
// missing from the units throws.
boost::shared_ptr<LanguageModel> createSubword(const NeuralWordLmConfig& config, const LmModel& model,
                                               const LmRescorerResources& resources) {
  if (!resources.subwordUnits) return nullptr;
  const auto& units = *resources.subwordUnits;
  const int32_t numSubword = static_cast<int32_t>(units.size());
  auto position = [&units](const std::string& text) {
    const auto it = std::find(units.begin(), units.end(), text);
    // The -1 for an unknown text is caught by the range checks below.
    return it == units.end() ? -1 : static_cast<int32_t>(it - units.begin());
  };
  const int32_t startToken = position(config.startToken);
  const int32_t endToken = position(config.endToken);
  checkNeuralLmFactory(startToken >= 0 && startToken < numSubword, "startToken >= 0 && startToken < numSubword",
                       __LINE__);
  checkNeuralLmFactory(endToken >= 0 && endToken < numSubword, "endToken >= 0 && endToken < numSubword", __LINE__);
  // Reached only after the token checks, so a bad start or end token throws whatever the format
  // is.
  if (model.modelFormat != kNeuralOnnx) {
    util::logMessage(util::LOG_ERROR, "Only onnx format is supported as NeuralSubWordLm model");
    return nullptr;
  }
  auto layer = createNlmEmbeddingDecoder(model.decoder, matricesOf(resources), numSubword);
  auto impl = std::make_unique<ONNXNeuralSubWordLmImpl>(networkOf(model, resources), model.inputComponentName,
                                                        model.outputComponentName, startToken, endToken,
                                                        model.passThroughLabel, std::move(layer), recurrentOf(model),
                                                        resources.neural);
  util::logMessage(util::LOG_DEBUG, "Build first-pass ONNX Neural Subword LM");
  return makeNeuralWordLm(std::move(impl), model.modelPath);
}

}  // namespace

// Checks the sources and the config type, then builds either a sub-word or a word model. Broken
// configuration throws; a null result comes only from the sub-word branch, so callers have to be
// ready for it.
boost::shared_ptr<LanguageModel> createNeuralWordLm(const RescorerLmConfig& config,
                                                    const LmRescorerResources& resources) {
  checkNeuralLmFactory(!!resources.symbolTables, "mSymbolTableElementsSource", __LINE__);
  checkNeuralLmFactory(!!resources.networks, "mDnnRtSource", __LINE__);
  checkNeuralLmFactory(config.getType() == RescorerLmConfig::NEURAL_WORD,
                       "rescorerConfig->getType() == RescorerLmConfig::NEURAL_WORD", __LINE__);
  const auto* neuralWordLmConfig = dynamic_cast<const NeuralWordLmConfig*>(&config);
  // The type tag alone does not prove the class, so the cast is checked before it is dereferenced.
  // Only the reported text differs between the sub-word and word cases.
  checkNeuralLmFactory(!!neuralWordLmConfig,
                       config.isSubwordRescorer() ? "!!neuralSubWordLmConfig" : "!!neuralWordLmConfig", __LINE__);
  checkNeuralLmFactory(!!neuralWordLmConfig->lmModel, "lmModel", __LINE__);
  const LmModel& model = *neuralWordLmConfig->lmModel;
  // Leaves before vocabularies and the unknown-word model are read, so a sub-word record need not
  // have them.
  if (config.isSubwordRescorer()) return createSubword(*neuralWordLmConfig, model, resources);

  const auto inputWords = vocabularyOf(model.inputVocabulary, resources, "input");
  // The cast also gives null when unkModel itself is null, so the check below covers both a
  // missing model and one of another kind. The typed pointer is needed for unkToken.
  const auto constScaleUnkModelConfig = boost::dynamic_pointer_cast<const ConstScaleUnkModelConfig>(model.unkModel);
  checkNeuralLmFactory(!!constScaleUnkModelConfig, "!!constScaleUnkModelConfig", __LINE__);
  const auto unkModel = makeConstScaleUnkModel(model.unkModel);
  VocabConverter input(inputWords, unkModel, constScaleUnkModelConfig->unkToken);
  const auto outputWords = vocabularyOf(model.outputVocabulary, resources, "output");
  // Input and output may use different vocabularies but share one unknown-word model and token.
  VocabConverter output(outputWords, unkModel, constScaleUnkModelConfig->unkToken);
  auto network = networkOf(model, resources);
  // Sized by the output vocabulary, because costs are looked up by output label and not by input
  // or runtime label.
  auto layer = createNlmEmbeddingDecoder(model.decoder, matricesOf(resources),
                                         static_cast<int32_t>(outputWords->NumSymbols()));
  const std::shared_ptr<const fst::SymbolTable> words = resources.words;
  // Bridges std::shared_ptr to boost::shared_ptr without copying the table. The deleter frees
  // nothing; its captured copy of words keeps the table alive as long as the boost pointer exists.
  // A null words stays null, which the NeuralWordLmImpl constructor rejects.
  const boost::shared_ptr<const fst::SymbolTable> runtimeWords =
      words ? boost::shared_ptr<const fst::SymbolTable>(words.get(), [words](const fst::SymbolTable*) {})
            : boost::shared_ptr<const fst::SymbolTable>();
  std::unique_ptr<NeuralLmImpl> impl;
  // Both branches move layer, input and output; just one of them runs, so nothing is used after
  // being moved.
  if (model.modelFormat == kNeuralOnnx) {
    impl = std::make_unique<ONNXNeuralWordLmImpl>(network, model.inputComponentName, model.outputComponentName,
                                                  neuralWordLmConfig->startToken, neuralWordLmConfig->endToken,
                                                  runtimeWords, std::move(layer), std::move(input), std::move(output),
                                                  recurrentOf(model), model.auxiliaryInputs, model.attentionInputName,
                                                  resources.neural);
  } else {
    impl = std::make_unique<TensilNeuralWordLmImpl>(network, model.inputComponentName, model.outputComponentName,
                                                    neuralWordLmConfig->startToken, neuralWordLmConfig->endToken,
                                                    runtimeWords, std::move(layer), std::move(input),
                                                    std::move(output), recurrentOf(model), model.auxiliaryInputs,
                                                    model.attentionInputName, resources.neural);
  }
  return makeNeuralWordLm(std::move(impl), model.modelPath);
}

}  // namespace ravix
