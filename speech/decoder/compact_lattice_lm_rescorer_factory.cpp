// The rescorer factory: one language-model factory per rescorer
// configuration, made once; per recognition the rescorers and their model
// selectors.
#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <utility>

#include "fst/symbol-table.h"
#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/decoder/nbest_compact_lattice_lm_rescorer.h"
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"
#include "ravix/decoder/rescoring_model_selectors.h"
#include "ravix/util/located_error.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/std_shared.h"

namespace ravix {
namespace {

constexpr const char kCompactLatticeLmRescorerFactorySource[] = "decoder/compact_lattice_lm_rescorer_factory";
constexpr int kNullConfigLine = 40;
constexpr int kEmptyListLine = 52;
constexpr int kClassifierConfigLine = 84;
constexpr int kSelectorTypeLine = 136;
constexpr int kNBestCastLine = 177;
constexpr int kPushForwardCastLine = 185;

// Casts through a pointer so that a mismatch raises invalid_argument with a readable message
// instead of std::bad_cast. The result refers into the caller's configuration and must not outlive
// it.
const ClassifierModelSelectorConfig& classifierSelectorConfig(const RescorerModelSelectorConfig& config) {
  const auto* classifier = dynamic_cast<const ClassifierModelSelectorConfig*>(&config);
  if (!classifier) throw std::invalid_argument("A classifier model selector's configuration is of another kind");
  return *classifier;
}

// Same check as for the classifier kind. The selector's type tag and its class are separate facts,
// so the tag alone doesn't justify a static cast.
const EmptyOneBestSelectorConfig& emptyOneBestConfig(const RescorerModelSelectorConfig& config) {
  const auto* emptyOneBest = dynamic_cast<const EmptyOneBestSelectorConfig*>(&config);
  if (!emptyOneBest) throw std::invalid_argument("An empty-one-best model selector's configuration is of another kind");
  return *emptyOneBest;
}

// What every language-model factory of this rescorer set shares.
LmRescorerResources languageModelResources(const boost::shared_ptr<const fst::SymbolTable>& vocabulary,
                                           const boost::shared_ptr<SymbolTableElementsSource>& symbolTableSource,
                                           const boost::shared_ptr<HashQuantNgramCache>& hashQuantNgrams,
                                           const boost::shared_ptr<DashHashNgramCache>& dashHashNgrams,
                                           const boost::shared_ptr<KaldiVectorDataCache>& vectors,
                                           const boost::shared_ptr<FstElementsSource>& fstStore) {
  LmRescorerResources resources;
  resources.words = util::stdShared(vocabulary);
  // Without a source the loader stays an empty function, which users can test before calling it,
  // as the CompositionLm constructor does.
  if (symbolTableSource) {
    // The lambda captures the shared pointer by value, so the source lives as long as any copy of
    // these resources that holds the loader.
    resources.symbolTables = [symbolTableSource](const std::string& path) -> std::shared_ptr<const fst::SymbolTable> {
      return symbolTableSource->load(path, false);
    };
  }
  resources.hashQuantNgrams = hashQuantNgrams;
  resources.dashHashNgrams = dashHashNgrams;
  resources.vectors = vectors;
  // The same pattern as for the symbol tables: no store means no loader, and a loader keeps its
  // store alive.
  if (fstStore) {
    resources.models = [fstStore](const std::string& type, const std::string& key) {
      return loadFstByType(*fstStore, type, key);
    };
  }
  return resources;
}

}  // namespace

// Builds mLmRescorerFactories parallel to mRescorersConfig: factory i belongs to configuration i,
// and createRescorers relies on that pairing. A null configuration or a missing selector
// configuration stops construction, so later code dereferences both without checking.
CompactLatticeLmRescorerFactory::CompactLatticeLmRescorerFactory(
    std::vector<RescorerConfigPtr> rescorersConfig, const SupplementalModelCompilerConfig& compiler,
    boost::shared_ptr<const fst::SymbolTable> vocabulary, boost::shared_ptr<SymbolTableElementsSource> symbolTableSource,
    boost::shared_ptr<DnnRtSource> networkSource, boost::shared_ptr<HashQuantNgramCache> hashQuantNgrams,
    boost::shared_ptr<DashHashNgramCache> dashHashNgrams, boost::shared_ptr<KaldiVectorDataCache> vectors,
    boost::shared_ptr<const void> storedModelResource, boost::shared_ptr<const void> rescorerObject,
    boost::shared_ptr<FstElementsSource> fstStore, int32_t subunitIndex, std::string classifierOutputDirectory)
    : mRescorersConfig(std::move(rescorersConfig)),
      mVocabulary(std::move(vocabulary)),
      mSymbolTableSource(std::move(symbolTableSource)),
      mNetworkSource(std::move(networkSource)),
      mHashQuantNgrams(std::move(hashQuantNgrams)),
      mDashHashNgrams(std::move(dashHashNgrams)),
      mVectors(std::move(vectors)),
      mStoredModelResource(std::move(storedModelResource)),
      mRescorerObject(std::move(rescorerObject)),
      mFstStore(std::move(fstStore)),
      mSubunitIndex(subunitIndex),
      mClassifierOutputDirectory(std::move(classifierOutputDirectory)) {
  mLmRescorerFactories.reserve(mRescorersConfig.size());
  for (size_t i = 0; i < mRescorersConfig.size(); ++i) {
    if (!mRescorersConfig[i])
      throwRuntimeErrorAt("assertion \"!!mRescorersConfig[i]\" failed", kCompactLatticeLmRescorerFactorySource,
                          kNullConfigLine);
    const auto& selector = mRescorersConfig[i]->modelSelectorConfig;
    RAVIX_ASSERT(!!selector);
    // Each factory is built around the selector's default model only; other models a selector
    // needs are requested from the same factory later. The resources come from the members because
    // the constructor parameters of the same meaning have already been moved from.
    mLmRescorerFactories.emplace_back(selector->defaultModel, compiler,
                                      languageModelResources(mVocabulary, mSymbolTableSource, mHashQuantNgrams,
                                                             mDashHashNgrams, mVectors, mFstStore));
  }
}

CompactLatticeLmRescorerFactory::~CompactLatticeLmRescorerFactory() = default;

// Fills the list with one entry per configuration, in configuration order, so position i in the
// result matches configuration i. If one step throws, the entries added before it stay in the
// caller's list.
void CompactLatticeLmRescorerFactory::createRescorers(
    std::vector<boost::shared_ptr<CompactLatticeLmRescorer>>& rescorers,
    const boost::shared_ptr<RecognitionContext>& context, const std::string& recognitionId) {
  // The list must start empty, because entries left from an earlier call would shift the positions
  // and break the match with the configurations.
  if (!rescorers.empty())
    throwRuntimeErrorAt("assertion \"rescorers.empty()\" failed", kCompactLatticeLmRescorerFactorySource,
                        kEmptyListLine);
  for (size_t i = 0; i < mRescorersConfig.size(); ++i) {
    const RescorerConfig& config = *mRescorersConfig[i];
    LmRescorerFactory& factory = mLmRescorerFactories[i];
    const RescorerModelSelectorConfig& selectorConfig = *config.modelSelectorConfig;
    std::unique_ptr<RescoringModelSelector> selector;
    // The default kind is handled here and not in createModelSelector, because only here can a
    // null model be noticed before it is wrapped in a selector.
    if (selectorConfig.getType() != RescorerModelSelectorConfig::DEFAULT) {
      selector = createModelSelector(selectorConfig, factory, context, recognitionId);
    } else {
      boost::shared_ptr<LanguageModel> model = factory.createRescorer(context);
      if (!model) {
        // A configuration without a model still takes its place as a null pointer. With three
        // configurations and no model for the second, the list is rescorer, null, rescorer, so
        // users of the list must test each entry.
        rescorers.emplace_back();
        continue;
      }
      selector = std::make_unique<DefaultRescoringModelSelector>(std::move(model));
    }
    rescorers.push_back(makeRescorer(config, std::move(selector)));
  }
}

// Takes ownership of the selector and passes it on to the new rescorer. The type tag picks the
// rescorer class, and the cast then confirms that the configuration object really is of the
// matching class before its threshold is read.
boost::shared_ptr<CompactLatticeLmRescorer> CompactLatticeLmRescorerFactory::makeRescorer(
    const RescorerConfig& config, std::unique_ptr<RescoringModelSelector> selector) const {
  // The switch has no default branch, so a type value outside the listed ones falls through to the
  // exception at the end.
  switch (config.getType()) {
    case RescorerConfig::PUSH_FORWARD: {
      const auto* pushForwardRescorerConfig = dynamic_cast<const PushForwardRescorerConfig*>(&config);
      if (!pushForwardRescorerConfig) {
        throwRuntimeErrorAt("assertion \"!!pushForwardRescorerConfig\" failed", kCompactLatticeLmRescorerFactorySource,
                            kPushForwardCastLine);
      }
      return boost::make_shared<PushForwardCompactLatticeLmRescorer>(std::move(selector),
                                                                     pushForwardRescorerConfig->histogramThreshold);
    }
    case RescorerConfig::N_BEST: {
      const auto* nBestRescorerConfig = dynamic_cast<const NBestRescorerConfig*>(&config);
      if (!nBestRescorerConfig) {
        throwRuntimeErrorAt("assertion \"!!nBestRescorerConfig\" failed", kCompactLatticeLmRescorerFactorySource,
                            kNBestCastLine);
      }
      return boost::make_shared<NBestCompactLatticeLmRescorer>(std::move(selector),
                                                               nBestRescorerConfig->nBestThreshold);
    }
  }
  throw std::invalid_argument("Unsupported rescorer algo type enum " + std::to_string(config.getType()));
}

// Maps the selector type to a selector object. It can call itself indirectly, since an
// empty-one-best configuration may hold another selector configuration, which
// createEmptyOneBestSelector hands back to this method with the same factory and context.
std::unique_ptr<RescoringModelSelector> CompactLatticeLmRescorerFactory::createModelSelector(
    const RescorerModelSelectorConfig& selectorConfig, LmRescorerFactory& factory,
    const boost::shared_ptr<RecognitionContext>& context, const std::string& recognitionId) {
  const auto selectorType = selectorConfig.getType();
  switch (selectorType) {
    // createRescorers doesn't send the default type here, so this branch serves a default selector
    // nested inside an empty-one-best one. A null model isn't filtered out here: the selector is
    // made all the same and will return null.
    case RescorerModelSelectorConfig::DEFAULT:
      return std::make_unique<DefaultRescoringModelSelector>(factory.createRescorer(context));
    case RescorerModelSelectorConfig::CONTAINING_CLASSIFIER:
      // Tested before the cast and before the classifier is built, so a missing classifier
      // configuration is reported as such.
      if (!selectorConfig.getClassifierConfig()) {
        throwRuntimeErrorAt("assertion \"selectorConfig->getClassifierConfig()\" failed",
                            kCompactLatticeLmRescorerFactorySource, kClassifierConfigLine);
      }
      return createClassifierSelector(classifierSelectorConfig(selectorConfig), factory, context, recognitionId);
    // No classifier is built for this type, so the recognition id, the network source and the
    // output directory aren't needed.
    case RescorerModelSelectorConfig::USE_CLASSIFIER_OUTPUT_FROM_PAYLOAD:
      return std::make_unique<ModelSelectorUsingClassifierResults>(
          classifierSelectorConfig(selectorConfig), factory, context);
    case RescorerModelSelectorConfig::EMPTY_ONE_BEST:
      return createEmptyOneBestSelector(emptyOneBestConfig(selectorConfig), factory, context, recognitionId);
  }
  // Reached only when the type is none of the cases above, although the message names a single
  // type.
  throwRuntimeErrorAt(
      "assertion \"selectorType == RescorerModelSelectorConfig::Type::USE_CLASSIFIER_OUTPUT_FROM_PAYLOAD\" failed",
      kCompactLatticeLmRescorerFactorySource, kSelectorTypeLine);
}

std::unique_ptr<RescoringModelSelector> CompactLatticeLmRescorerFactory::createClassifierSelector(
    const ClassifierModelSelectorConfig& config, LmRescorerFactory& factory,
    const boost::shared_ptr<RecognitionContext>& context, const std::string& recognitionId) {
  // Each call builds a new classifier tied to this recognition id. The selector becomes its sole
  // owner, while the vocabulary and the sources are shared with the factory's other selectors.
  auto classifier = std::make_unique<DomainClassifier>(config.classifierConfig, mVocabulary, mSymbolTableSource,
                                                       mNetworkSource, mClassifierOutputDirectory, recognitionId);
  return std::make_unique<ModelSelectorContainingClassifier>(config, factory, context, std::move(classifier),
                                                             mSubunitIndex);
}

// Builds a selector with a default model and a second choice for the non-empty case, which is
// either a whole nested selector or a single model.
std::unique_ptr<RescoringModelSelector> CompactLatticeLmRescorerFactory::createEmptyOneBestSelector(
    const EmptyOneBestSelectorConfig& config, LmRescorerFactory& factory,
    const boost::shared_ptr<RecognitionContext>& context, const std::string& recognitionId) {
  // Converts once to a pointer to const, so that both model requests below share one object
  // instead of converting on each call.
  const boost::shared_ptr<const RecognitionContext> caller = context;
  // An absent model configuration becomes a null model and not an error. The lambda captures by
  // reference, so it must not leave this function.
  auto modelOf = [&](const RescorerLmConfigPtr& model) {
    return model ? factory.createLanguageModel(*model, caller) : nullptr;
  };
  const EmptyOneBestModelSelector::Output output{mClassifierOutputDirectory, mSubunitIndex, recognitionId};
  // A nested selector takes precedence: when it is set, the configuration's nonEmptyModel and
  // nonEmptyClassName aren't read at all.
  if (config.nonEmptySelector) {
    auto inner = createModelSelector(*config.nonEmptySelector, factory, context, recognitionId);
    return std::make_unique<EmptyOneBestModelSelector>(modelOf(config.defaultModel), std::move(inner), mVocabulary,
                                                       config.muteTokens, config.emptyClassName, output);
  }
  return std::make_unique<EmptyOneBestModelSelector>(modelOf(config.defaultModel), modelOf(config.nonEmptyModel),
                                                     mVocabulary, config.muteTokens, config.emptyClassName,
                                                     config.nonEmptyClassName, output);
}

}  // namespace ravix
