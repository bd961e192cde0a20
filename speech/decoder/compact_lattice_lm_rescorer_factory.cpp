// The rescorer factory: one language-model factory per rescorer
// configuration, made once; per recognition the rescorers and their model
// selectors.
#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"

#include <stdexcept>
#include <utility>

#include "fst/symbol-table.h"
#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// What every language-model factory of this rescorer set shares.
LmRescorerResources languageModelResources(const boost::shared_ptr<const fst::SymbolTable>& vocabulary,
                                           const boost::shared_ptr<SymbolTableElementsSource>& symbolTableSource,
                                           const boost::shared_ptr<HashQuantNgramCache>& hashQuantNgrams,
                                           const boost::shared_ptr<DashHashNgramCache>& dashHashNgrams,
                                           const boost::shared_ptr<KaldiVectorDataCache>& vectors,
                                           const boost::shared_ptr<FstElementsSource>& fstStore) {
  LmRescorerResources resources;
  if (vocabulary) {
    resources.words = std::shared_ptr<const fst::SymbolTable>(vocabulary.get(), [vocabulary](const void*) {});
  }
  if (symbolTableSource) {
    resources.symbolTables = [symbolTableSource](const std::string& path) -> std::shared_ptr<const fst::SymbolTable> {
      return symbolTableSource->load(path, false);
    };
  }
  resources.hashQuantNgrams = hashQuantNgrams;
  resources.dashHashNgrams = dashHashNgrams;
  resources.vectors = vectors;
  if (fstStore) {
    resources.models = [fstStore](const std::string& type, const std::string& key) {
      return loadFstByType(*fstStore, type, key);
    };
  }
  return resources;
}

}  // namespace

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
    RAVIX_ASSERT(!!mRescorersConfig[i]);
    const auto& selector = mRescorersConfig[i]->modelSelectorConfig;
    RAVIX_ASSERT(!!selector);
    mLmRescorerFactories.emplace_back(selector->defaultModel, compiler,
                                      languageModelResources(mVocabulary, mSymbolTableSource, mHashQuantNgrams,
                                                             mDashHashNgrams, mVectors, mFstStore));
  }
}

CompactLatticeLmRescorerFactory::~CompactLatticeLmRescorerFactory() = default;

void CompactLatticeLmRescorerFactory::createRescorers(std::vector<boost::shared_ptr<CompactLatticeLmRescorer>>&,
                                                      const boost::shared_ptr<RecognitionContext>&,
                                                      const std::string&) {
  throw std::logic_error("CompactLatticeLmRescorerFactory::createRescorers is not built yet");
}

std::unique_ptr<RescoringModelSelector> CompactLatticeLmRescorerFactory::createModelSelector(
    const RescorerModelSelectorConfig&, LmRescorerFactory&, const boost::shared_ptr<RecognitionContext>&,
    const std::string&) {
  throw std::logic_error("CompactLatticeLmRescorerFactory::createModelSelector is not built yet");
}

}  // namespace ravix
