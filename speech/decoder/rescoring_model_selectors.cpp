// The domain-choosing rescoring model selectors.
#include "ravix/decoder/rescoring_model_selectors.h"

#include <fst/symbol-table.h>

#include <stdexcept>
#include <utility>

#include "ravix/decoder/best_path_words.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char kInnerSelectorLabel[] = "MODEL_SELECTOR";
constexpr double kDecisionThreshold = 0.5;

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
  ClassifierOutput output;
  output.posteriors = {{mEmptyLabel, empty ? 1.0 : 0.0}, {mNonEmptyLabel, empty ? 0.0 : 1.0}};
  output.runtimeSymbols = words;
  output.chosenClass = empty ? mEmptyLabel : mNonEmptyLabel;
  output.thresholds = {{mEmptyLabel, kDecisionThreshold}, {mNonEmptyLabel, kDecisionThreshold}};
  ::ravix::writeClassifierOutput(mOutput.directory, mOutput.fileNamePrefix, resultSuffix, mOutput.subunitIndex,
                                 output);
}

}  // namespace ravix
