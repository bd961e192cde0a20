// Builds the language model of one rescorer configuration: chooses the
// model kind, loads the model data through the shared caches, checks the
// configuration and wraps the result in the callback table. Wrapping and
// combining kinds build their nested models through the same factory. An
// empty result means that no model applies; configuration errors throw.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "fst/adapt/openfst.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/config/rescorer_lm_config.h"
#include "ravix/decoder/language_model.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/decoder/vocab_converter.h"
#include "ravix/models/expensive_data_cache.h"
#include "ravix/pipelines/remote_lm_impl_base.h"
#include "ravix_export.h"

namespace fst {
class RavixNgramFst;
}

namespace ravix {

class HashNgramQuantLm;
namespace inference {
struct Network;
}
class RavixNgramLm;
class RecognitionContext;
struct SupplementalModelCompilerConfig;

// Loaded dash-hash n-gram models by file path, shared by every factory of
// the model set: a file is read once while some model uses it.
using DashHashNgramCache = file_caching::ExpensiveDataCache<compact::fstext::DashHashNgramQuantLmInterface>;
using HashQuantNgramCache = file_caching::ExpensiveDataCache<HashNgramQuantLm>;
using KaldiVectorDataCache = file_caching::ExpensiveDataCache<kaldi::Vector<float>>;

// The resources a factory shares with the model set.
struct LmRescorerResources {
  // The search's word symbol table; may be empty.
  std::shared_ptr<const fst::SymbolTable> words;
  // Symbol tables by path (the vocabularies of custom-vocabulary models).
  SymbolTableLoader symbolTables;
  boost::shared_ptr<DashHashNgramCache> dashHashNgrams;
  boost::shared_ptr<HashQuantNgramCache> hashQuantNgrams;
  // Reads a dash-hash model file for the cache; the model file reader when
  // empty.
  std::function<DashHashNgramCache::Loaded(const std::string& path)> dashHashReader;
  boost::shared_ptr<KaldiVectorDataCache> vectors;
  // Models by (artifact type, key) from the model set's FST store.
  std::function<std::shared_ptr<const fst::StdFst>(const std::string& artifactType, const std::string& key)> models;
  // FSTs by name, from the recognition's reconciled sub-FSTs.
  boost::shared_ptr<const UniversalFstSource> fstSource;
  // The subword units of models with subwords (empty without), and the
  // labels that end a word in their spellings.
  std::shared_ptr<const std::vector<std::string>> subwordUnits;
  int32_t subwordWordEndLabel1 = -1;
  int32_t subwordWordEndLabel2 = -1;
  // The surface symbols of spelled-out words in reconciled FSTs.
  std::shared_ptr<const fst::SymbolTable> surfaceSymbols;
  std::shared_ptr<const fst::SymbolTable> surfaceLookupSymbols;
  // The client of a remote model's server, for its configuration.
  std::function<std::unique_ptr<remote_lm::RemoteLmImplBase>(const RemoteLmConfig&)> remoteClients;
  // Networks of the neural models by model path.
  std::function<boost::shared_ptr<inference::Network>(const std::string& path)> networks;
};

class RAVIX_API LmRescorerFactory {
 public:
  // The OOV marker texts of `compiler` name the spelling labels in the
  // word symbol table (-1 without a table or for a text not in it).
  LmRescorerFactory(RescorerLmConfigPtr config, const SupplementalModelCompilerConfig& compiler,
                    LmRescorerResources resources);
  LmRescorerFactory(LmRescorerFactory&&) noexcept;
  LmRescorerFactory& operator=(LmRescorerFactory&&) noexcept;
  ~LmRescorerFactory();

  // The configured model; `caller` is handed to nested creations and is
  // needed by the remote model (without it, no remote model is built).
  boost::shared_ptr<LanguageModel> createRescorer(const boost::shared_ptr<const RecognitionContext>& caller);
  // The recursive step over one configuration.
  boost::shared_ptr<LanguageModel> createLanguageModel(const RescorerLmConfig& config,
                                                       const boost::shared_ptr<const RecognitionContext>& caller);

  // The n-gram FST of a big model of type "ravix-ngram-g", from the store.
  std::shared_ptr<const fst::RavixNgramFst> loadBigLm(const std::string& type, const std::string& path) const;
  std::shared_ptr<RavixNgramLm> makeNgramLm(std::shared_ptr<const fst::RavixNgramFst> fst,
                                            const std::string& name) const;

  int64_t oovBeginLabel() const { return mOovBeginLabel; }
  int64_t oovEndLabel() const { return mOovEndLabel; }

 private:
  boost::shared_ptr<LanguageModel> createCostConditioned(const RescorerLmConfig& config);
  boost::shared_ptr<LanguageModel> createMulti(const RescorerLmConfig& config,
                                               const boost::shared_ptr<const RecognitionContext>& caller);
  boost::shared_ptr<LanguageModel> createCache(const RescorerLmConfig& config,
                                               const boost::shared_ptr<const RecognitionContext>& caller);
  boost::shared_ptr<LanguageModel> createCustomVocab(const RescorerLmConfig& config,
                                                     const boost::shared_ptr<const RecognitionContext>& caller);
  boost::shared_ptr<LanguageModel> createDeterministicFst(const RescorerLmConfig& config);
  boost::shared_ptr<LanguageModel> createGenericFst(const RescorerLmConfig& config);
  boost::shared_ptr<LanguageModel> createRemote(const RescorerLmConfig& config,
                                                const boost::shared_ptr<const RecognitionContext>& caller);
  boost::shared_ptr<const compact::fstext::DashHashNgramQuantLmInterface> loadDashHashLm(const std::string& path);
  boost::shared_ptr<LanguageModel> createHashQuantReplace(const GenericFstLmConfig& generic);
  boost::shared_ptr<LanguageModel> createSubwordReplace(const GenericFstLmConfig& generic);

 public:
  // The hash-quantised n-gram model of `path`, through the shared cache.
  boost::shared_ptr<HashNgramQuantLm> loadHashQuantLm(const std::string& path, const std::string& fileType);

 private:

  RescorerLmConfigPtr mRescorerConfig;
  LmRescorerResources mResources;
  int64_t mOovBeginLabel = -1;
  int64_t mOovEndLabel = -1;
};

}  // namespace ravix
