// The domain-choosing rescoring model selectors.
#include "ravix/decoder/rescoring_model_selectors.h"

#include <boost/filesystem/operations.hpp>
#include <fst/shortest-path.h>
#include <fst/symbol-table.h>

#include <stdexcept>
#include <utility>

#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/system/json_files.h"
#include "ravix/util/json.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char kInnerSelectorLabel[] = "MODEL_SELECTOR";
constexpr double kDecisionThreshold = 0.5;

// The word ids of the lattice's best path, in order.
std::vector<int32_t> bestPathWords(const kaldi::CompactLattice& lattice) {
  std::vector<int32_t> words;
  if (lattice.Start() == fst::kNoStateId) return words;
  kaldi::CompactLattice best;
  fst::ShortestPath(lattice, &best);
  for (auto s = best.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<kaldi::CompactLattice> arcs(best, s);
    if (arcs.Done()) break;
    if (arcs.Value().olabel != 0) words.push_back(arcs.Value().olabel);
    s = arcs.Value().nextstate;
  }
  return words;
}

}  // namespace

DomainAwareRescoringModelSelector::DomainAwareRescoringModelSelector(
    const RescorerModelSelectorConfig& config, LmRescorerFactory& factory,
    const boost::shared_ptr<RecognitionContext>& context, const std::string& defaultDomain) {
  const boost::shared_ptr<const RecognitionContext> caller = context;
  for (const auto& [domain, model] : config.getClassModels()) {
    mModelsByDomain[domain] = model ? factory.createLanguageModel(*model, caller) : nullptr;
  }
  if (defaultDomain == kNoRescoreClass) return;
  const auto found = mModelsByDomain.find(defaultDomain);
  if (found != mModelsByDomain.end()) mDefaultModel = found->second;
}

DomainAwareRescoringModelSelector::~DomainAwareRescoringModelSelector() = default;

ModelSelectorContainingClassifier::ModelSelectorContainingClassifier(
    const ClassifierModelSelectorConfig& config, LmRescorerFactory& factory,
    const boost::shared_ptr<RecognitionContext>& context, std::unique_ptr<DomainClassifier> classifier,
    int32_t subunitIndex)
    : DomainAwareRescoringModelSelector(config, factory, context, config.classifierConfig.thresholds.defaultClass),
      mClassifier(std::move(classifier)),
      mSubunitIndex(subunitIndex) {}

ModelSelectorContainingClassifier::~ModelSelectorContainingClassifier() = default;

boost::shared_ptr<LanguageModel> ModelSelectorContainingClassifier::selectModel(
    const kaldi::CompactLattice& lattice, const std::string& resultSuffix,
    const boost::shared_ptr<LargeVocabResultPayload>&) {
  if (!mClassifier) return modelForDomain(boost::none);
  return modelForDomain(mClassifier->selectClass(lattice, mSubunitIndex, resultSuffix).chosenClass);
}

void ModelSelectorContainingClassifier::replaceClassifier(std::unique_ptr<DomainClassifier> classifier) {
  mClassifier = std::move(classifier);
}

ModelSelectorUsingClassifierResults::ModelSelectorUsingClassifierResults(
    const ClassifierModelSelectorConfig& config, LmRescorerFactory& factory,
    const boost::shared_ptr<RecognitionContext>& context)
    : DomainAwareRescoringModelSelector(config, factory, context, config.classifierConfig.thresholds.defaultClass) {}

boost::shared_ptr<LanguageModel> ModelSelectorUsingClassifierResults::selectModel(
    const kaldi::CompactLattice&, const std::string&, const boost::shared_ptr<LargeVocabResultPayload>& payload) {
  if (!payload || !payload->namedStringsText) return modelForDomain(boost::none);
  return modelForDomain(payload->namedStringsText);
}

EmptyOneBestModelSelector::EmptyOneBestModelSelector(boost::shared_ptr<LanguageModel> emptyModel,
                                                     std::unique_ptr<RescoringModelSelector> inner,
                                                     boost::shared_ptr<const fst::SymbolTable> words,
                                                     std::unordered_set<std::string> ignorableWords,
                                                     std::string emptyLabel, Output output)
    : DefaultRescoringModelSelector(std::move(emptyModel)),
      mInner(std::move(inner)),
      mWords(std::move(words)),
      mIgnorableWords(std::move(ignorableWords)),
      mEmptyLabel(std::move(emptyLabel)),
      mNonEmptyLabel(kInnerSelectorLabel),
      mUsesInner(true),
      mOutput(std::move(output)) {}

EmptyOneBestModelSelector::EmptyOneBestModelSelector(boost::shared_ptr<LanguageModel> emptyModel,
                                                     boost::shared_ptr<LanguageModel> nonEmptyModel,
                                                     boost::shared_ptr<const fst::SymbolTable> words,
                                                     std::unordered_set<std::string> ignorableWords,
                                                     std::string emptyLabel, std::string nonEmptyLabel, Output output)
    : DefaultRescoringModelSelector(std::move(emptyModel)),
      mNonEmptyModel(std::move(nonEmptyModel)),
      mWords(std::move(words)),
      mIgnorableWords(std::move(ignorableWords)),
      mEmptyLabel(std::move(emptyLabel)),
      mNonEmptyLabel(std::move(nonEmptyLabel)),
      mUsesInner(false),
      mOutput(std::move(output)) {}

EmptyOneBestModelSelector::~EmptyOneBestModelSelector() = default;

boost::shared_ptr<LanguageModel> EmptyOneBestModelSelector::selectModel(
    const kaldi::CompactLattice& lattice, const std::string& resultSuffix,
    const boost::shared_ptr<LargeVocabResultPayload>& payload) {
  const std::vector<int32_t> words = bestPathWords(lattice);
  for (const int32_t word : words) {
    const std::string text = mWords ? mWords->Find(word) : std::string();
    if (mIgnorableWords.count(text) > 0) continue;
    if (mUsesInner) return mInner ? mInner->selectModel(lattice, resultSuffix, payload) : nullptr;
    writeClassifierOutput(false, words, resultSuffix);
    return mNonEmptyModel;
  }
  writeClassifierOutput(true, words, resultSuffix);
  return mDefaultModel;
}

void EmptyOneBestModelSelector::writeClassifierOutput(bool empty, const std::vector<int32_t>& words,
                                                      const std::string& resultSuffix) const {
  if (mOutput.directory.empty()) return;
  if (!boost::filesystem::is_directory(mOutput.directory)) {
    throw std::logic_error("specified rescoring_classifier_output_save_directory is not a directory: " +
                           mOutput.directory);
  }
  const std::string name = mOutput.fileNamePrefix + resultSuffix + "_subunit" +
                           std::to_string(mOutput.subunitIndex) + "." + "classifier_output" + ".json";
  try {
    // The recognition id comes from the client: it names a file in the
    // directory, never another place.
    if (name.find('/') != std::string::npos) throw std::invalid_argument("the name holds a path separator");
    auto record = Json::newObject();
    record->addString("output_type", "output_posteriors");
    record->addString("model_path", "");
    const auto posteriors = record->addObject("classifier_output_posteriors");
    posteriors->addDouble(mEmptyLabel, empty ? 1.0 : 0.0);
    posteriors->addDouble(mNonEmptyLabel, empty ? 0.0 : 1.0);
    const auto runtimeSymbols = record->addArray("one_best_result_runtime_symbols");
    for (const int32_t word : words) runtimeSymbols->appendInt(word);
    record->addArray("one_best_result_classifier_input_symbols");
    record->addString("class_label_chosen", empty ? mEmptyLabel : mNonEmptyLabel);
    const auto thresholds = record->addObject("classifier_thresholds");
    thresholds->addDouble(mEmptyLabel, kDecisionThreshold);
    thresholds->addDouble(mNonEmptyLabel, kDecisionThreshold);
    writeJson(boost::filesystem::path(mOutput.directory) / name, record, true);
  } catch (const std::exception& e) {
    throw std::runtime_error("Exception while writing classifier output info as a json file named " + name +
                             " to disk : " + e.what());
  }
}

}  // namespace ravix
