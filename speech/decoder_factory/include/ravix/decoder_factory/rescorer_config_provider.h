// What every decoder of a loaded model needs to build its language-model
// rescorers and supplemental FST sources, made once per model load: the
// decoder's rescorer configurations, its LM sub-FST configuration and model,
// and the model set's shared stores and caches. Immutable once made.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "ravix/config/decoder_config.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder/listed_fsts_static_model.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/models/model.h"
#include "ravix_export.h"
#include "srgs/smc_registry.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class CallbackStoredSmSource;
class DnnRtSource;
class FstElementsSource;
class RecognitionContext;
class ReconciliationModel;
class SupplementalFstReconciler;
class SymbolTableElementsSource;
class UniversalFstSource;

// The model set's shared stores and caches, handed through unchanged.
struct RescorerConfigProviderResources {
  boost::shared_ptr<FstElementsSource> fstStore;
  boost::shared_ptr<SymbolTableElementsSource> symbolTableSource;
  boost::shared_ptr<DnnRtSource> networkSource;
  boost::shared_ptr<HashQuantNgramCache> hashQuantNgrams;
  boost::shared_ptr<DashHashNgramCache> dashHashNgrams;
  boost::shared_ptr<KaldiVectorDataCache> vectors;
  // What the stored supplemental-model source reconciles the client's
  // models with: the model set's reconciliation model (may be empty).
  boost::shared_ptr<const ReconciliationModel> storedModelResource;
  // The two symbol tables of the LM sub-FST model; a missing one is an
  // empty table.
  std::shared_ptr<fst::SymbolTable> lmSubfstInputSymbols;
  std::shared_ptr<fst::SymbolTable> lmSubfstOutputSymbols;
};

class RAVIX_API RescorerConfigProvider {
 public:
  using RescorerConfigList = std::vector<boost::shared_ptr<const RescorerLmConfig>>;

  // The provider of the search configuration's decoder; only "rnnt",
  // "kaldi-faster", "kaldi-lattice", "big-lm" and "multi-lattice" decoders
  // have one (the engine assertion otherwise). A multi-decoder's
  // decoder-specific parts are its first sub-decoder's.
  static boost::shared_ptr<RescorerConfigProvider> make(const SearchConfig& search, const VersioningInfo& versioning,
                                                        RescorerConfigProviderResources resources);

  // Builds the LM sub-FST model from `lmSubfsts` (an empty configuration
  // when none is given).
  RescorerConfigProvider(RescorerConfigList rescorerConfigs, boost::shared_ptr<const SupplementalFstConfig> lmSubfsts,
                         const VersioningInfo& versioning, RescorerConfigProviderResources resources,
                         const SupplementalModelCompilerConfig& compiler,
                         boost::shared_ptr<const ClassifierConfig> domainClassifier,
                         boost::shared_ptr<const LatticeTransformerConfig> latticeTransformer);

  const VersioningInfo& versioning() const { return mVersioning; }
  const RescorerConfigProviderResources& resources() const { return mResources; }
  const RescorerConfigList& rescorerConfigs() const { return mRescorerConfigs; }
  // As given: empty when the decoder has no LM sub-FST configuration.
  const boost::shared_ptr<const SupplementalFstConfig>& lmSubfstConfig() const { return mLmSubfstConfig; }
  const SupplementalModelCompilerConfig& supplementalModelCompiler() const { return mCompiler; }
  // Always present.
  const boost::shared_ptr<ListedFstsStaticModel>& lmSubfstModel() const { return mLmSubfstModel; }
  const boost::shared_ptr<const ClassifierConfig>& domainClassifier() const { return mDomainClassifier; }
  const boost::shared_ptr<const LatticeTransformerConfig>& latticeTransformer() const { return mLatticeTransformer; }

 private:
  const VersioningInfo mVersioning;
  const RescorerConfigProviderResources mResources;
  const RescorerConfigList mRescorerConfigs;
  const boost::shared_ptr<const SupplementalFstConfig> mLmSubfstConfig;
  const SupplementalModelCompilerConfig mCompiler;
  boost::shared_ptr<ListedFstsStaticModel> mLmSubfstModel;
  const boost::shared_ptr<const ClassifierConfig> mDomainClassifier;
  const boost::shared_ptr<const LatticeTransformerConfig> mLatticeTransformer;
};

// The recognition's stored supplemental-model source: none unless the
// decoder type has a provider, one is given and it has an LM sub-FST
// configuration.
RAVIX_API boost::shared_ptr<CallbackStoredSmSource> makeStoredSmSource(
    const SearchConfig& search, const boost::shared_ptr<const RescorerConfigProvider>& provider,
    const std::shared_ptr<RecognitionContext>& context, const boost::shared_ptr<const fst::SymbolTable>& words);

// An FST source over the provider's FST store and the recognition's
// reconciler (which may be empty); none without a provider.
RAVIX_API boost::shared_ptr<UniversalFstSource> makeUniversalFstSource(
    const boost::shared_ptr<const RescorerConfigProvider>& provider,
    const boost::shared_ptr<const SupplementalFstReconciler>& reconciler);

// What a decoder's language-model rescorer factory takes of the model
// set's shared stores, with the decoder's word symbols (may be empty).
RAVIX_API LmRescorerResources lmRescorerResources(const RescorerConfigProvider& provider,
                                                  const boost::shared_ptr<const fst::SymbolTable>& words);

}  // namespace ravix
