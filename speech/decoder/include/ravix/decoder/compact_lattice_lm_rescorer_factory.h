// Builds a decoder's second-pass rescorers from its rescorer
// configurations: one language-model factory per configuration, made once,
// and per recognition the rescorers, each with the model selector its
// configuration asks for.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/config/rescorer_config.h"
#include "ravix/decoder/compact_lattice_lm_rescorer.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/rescoring_model_selector.h"
#include "ravix_export.h"
#include "srgs/smc_registry.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class DnnRtSource;
class FstElementsSource;
class RecognitionContext;
class SymbolTableElementsSource;

class RAVIX_API CompactLatticeLmRescorerFactory {
 public:
  // One language-model factory per configuration, in order; a null
  // configuration fails the engine's assertion. The eight shared resources
  // are kept and handed on unchanged; `subunitIndex` and
  // `classifierOutputDirectory` go to the classifier-based selectors.
  CompactLatticeLmRescorerFactory(std::vector<RescorerConfigPtr> rescorersConfig,
                                  const SupplementalModelCompilerConfig& compiler,
                                  boost::shared_ptr<const fst::SymbolTable> vocabulary,
                                  boost::shared_ptr<SymbolTableElementsSource> symbolTableSource,
                                  boost::shared_ptr<DnnRtSource> networkSource,
                                  boost::shared_ptr<HashQuantNgramCache> hashQuantNgrams,
                                  boost::shared_ptr<DashHashNgramCache> dashHashNgrams,
                                  boost::shared_ptr<KaldiVectorDataCache> vectors,
                                  boost::shared_ptr<const void> storedModelResource,
                                  boost::shared_ptr<const void> rescorerObject,
                                  boost::shared_ptr<FstElementsSource> fstStore, int32_t subunitIndex,
                                  std::string classifierOutputDirectory);
  ~CompactLatticeLmRescorerFactory();

  // Appends one rescorer per configuration, in order, to `rescorers`, which
  // must be empty; an entry is empty when its configuration's default model
  // is none (callers skip empty entries).
  void createRescorers(std::vector<boost::shared_ptr<CompactLatticeLmRescorer>>& rescorers,
                       const boost::shared_ptr<RecognitionContext>& context, const std::string& recognitionId);

  // The selector `selectorConfig` asks for, over the models of `factory`.
  std::unique_ptr<RescoringModelSelector> createModelSelector(const RescorerModelSelectorConfig& selectorConfig,
                                                              LmRescorerFactory& factory,
                                                              const boost::shared_ptr<RecognitionContext>& context,
                                                              const std::string& recognitionId);

 private:
  boost::shared_ptr<CompactLatticeLmRescorer> makeRescorer(const RescorerConfig& config,
                                                           std::unique_ptr<RescoringModelSelector> selector) const;
  // Its classifier over the vocabulary, the symbol-table and network
  // sources, writing to the classifier output directory.
  std::unique_ptr<RescoringModelSelector> createClassifierSelector(
      const ClassifierModelSelectorConfig& config, LmRescorerFactory& factory,
      const boost::shared_ptr<RecognitionContext>& context, const std::string& recognitionId);
  std::unique_ptr<RescoringModelSelector> createEmptyOneBestSelector(
      const EmptyOneBestSelectorConfig& config, LmRescorerFactory& factory,
      const boost::shared_ptr<RecognitionContext>& context, const std::string& recognitionId);

  std::vector<RescorerConfigPtr> mRescorersConfig;
  std::vector<LmRescorerFactory> mLmRescorerFactories;
  boost::shared_ptr<const fst::SymbolTable> mVocabulary;
  boost::shared_ptr<SymbolTableElementsSource> mSymbolTableSource;
  boost::shared_ptr<DnnRtSource> mNetworkSource;
  boost::shared_ptr<HashQuantNgramCache> mHashQuantNgrams;
  boost::shared_ptr<DashHashNgramCache> mDashHashNgrams;
  boost::shared_ptr<KaldiVectorDataCache> mVectors;
  boost::shared_ptr<const void> mStoredModelResource;
  boost::shared_ptr<const void> mRescorerObject;
  boost::shared_ptr<FstElementsSource> mFstStore;
  int32_t mSubunitIndex;
  std::string mClassifierOutputDirectory;
};

}  // namespace ravix
