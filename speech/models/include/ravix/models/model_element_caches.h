// The one bundle of element caches that the model-set manager hands to
// every model it loads. Elements owned by other engine components (graphs,
// language models, networks, confidence data, tokenizers) are cached here
// with the builder those components pass in.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/config/scorer_config_records.h"
#include "ravix/models/expensive_data_cache.h"
#include "ravix/models/feature_linear_transformer.h"
#include "ravix/util/regex_cache.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace srgs {
class PronsDict;
}

namespace ravix {

// Elements built by other components; declared here, defined by their owners.
class DynamicFstMap;
// The FST and symbol caches (ravix/models/fst_symbol_caches.h).
class FstCache;
class SymbolTableCache;
class TokenStaticData;
class LexiconsInfo;
class SpeakerIdElements;
class DnnRtElement;
class GmmIVectorStatsElements;
struct GmmIVectorExtractionConfig;
class PrecomputeData;
class HclgInitData;
class HashNgramQuantLm;
class RavixDashHashLm;
class TvmRtEnv;
namespace util {
template <typename T>
class MinMaxPoolBase;
}  // namespace util
// The pool of ready compiled-network runtimes of one model.
using TvmRtPool = util::MinMaxPoolBase<TvmRtEnv>;
class SentencePieceModel;
class TensorDataStore;

using ConfidenceDataCache = file_caching::FileKeyedCache<TokenStaticData>;
using DnnRtCache = file_caching::FileKeyedCache<DnnRtElement>;
// The decaying i-vector accumulators' shared elements. Besides the model
// set's request by file, `get(config)` keys them by the contents of the GMM,
// T-matrix and transition files, so model sets with equal files share one
// object while any user holds it; it is built by the adaptation component.
class RAVIX_API GmmIVectorDecayingStatsAccumulatorFactoryElementsCache
    : public file_caching::FileKeyedCache<GmmIVectorStatsElements> {
 public:
  using file_caching::FileKeyedCache<GmmIVectorStatsElements>::get;
  boost::shared_ptr<GmmIVectorStatsElements> get(const boost::shared_ptr<const GmmIVectorExtractionConfig>& config);
};
using KaldiVectorCache = file_caching::FileKeyedCache<kaldi::Vector<float>>;
using PrecomputeDataCache = file_caching::FileKeyedCache<PrecomputeData>;
using HclgInitDataCache = file_caching::FileKeyedCache<HclgInitData>;
using HashNgramQuantCache = file_caching::FileKeyedCache<HashNgramQuantLm>;
using RavixDashHashLmCache = file_caching::FileKeyedCache<RavixDashHashLm>;
using SentencePieceCache = file_caching::FileKeyedCache<SentencePieceModel>;

// Keyed by the MD5 of the lexicon followed by that of the subword lexicon;
// the builder is the lexicon component's.
class RAVIX_API LexiconsInfoCache : public file_caching::ExpensiveDataCache<LexiconsInfo> {
 public:
  boost::shared_ptr<LexiconsInfo> get(const std::string& lexiconPath, const std::string& subwordLexiconPath,
                                      const std::function<boost::shared_ptr<LexiconsInfo>()>& build);
};

// Keyed by the MD5 of the speaker-id configuration file.
class RAVIX_API SpeakerIdStatsCache : public file_caching::ExpensiveDataCache<SpeakerIdElements> {
 public:
  boost::shared_ptr<SpeakerIdElements> get(const std::string& configPath,
                                            const std::function<boost::shared_ptr<SpeakerIdElements>()>& build);
};

class RAVIX_API ScorerCache : public file_caching::ExpensiveDataCache<const std::vector<float>> {
 public:
  // The float vector the scorer reads from `path` with `build`.
  boost::shared_ptr<const std::vector<float>> get(
      const std::string& path, const std::function<boost::shared_ptr<const std::vector<float>>()>& build);
};

class RAVIX_API FeatureLinearTransformerCache : public file_caching::ExpensiveDataCache<FeatureLinearTransformer> {
 public:
  boost::shared_ptr<FeatureLinearTransformer> get(const std::string& path);
};

// The default mutable model's bytes, keyed by the path of its
// configuration file itself; `read` is the adaptation component's reader.
class RAVIX_API MutableModelCache : public file_caching::ExpensiveDataCache<const std::vector<char>> {
 public:
  boost::shared_ptr<const std::vector<char>> get(const std::string& path,
                                                 const std::function<std::vector<char>()>& read);
};

class RAVIX_API KaldiMatrixCache : public file_caching::ExpensiveDataCache<kaldi::Matrix<float>> {
 public:
  // A plain Kaldi matrix file.
  boost::shared_ptr<kaldi::Matrix<float>> get(const std::string& path);
  // The i-vector MVN transform: a missing named file fails; an empty path
  // yields nothing, which the cache refuses.
  boost::shared_ptr<kaldi::Matrix<float>> getIVectorMvnTransform(const std::string& path);
};

// Keyed by the compiled-network file's status; logs every request.
class RAVIX_API TvmScorerCache : public file_caching::ExpensiveDataCache<TvmRtPool> {
 public:
  boost::shared_ptr<TvmRtPool> get(const std::string& path, const std::function<boost::shared_ptr<TvmRtPool>()>& build);
  // The pool of the record's model, keyed by its parameter file and sized
  // by it; built by the compiled-network loader on a miss.
  boost::shared_ptr<TvmRtPool> get(const TvmScorerConfig& config);
};

class RAVIX_API RegexArrayCache : public file_caching::ExpensiveDataCache<const RegexArray> {
 public:
  boost::shared_ptr<const RegexArray> get(const std::string& path);
};

class RAVIX_API ModelElementCaches {
 public:
  ModelElementCaches();
  ModelElementCaches(const ModelElementCaches&) = delete;
  ModelElementCaches& operator=(const ModelElementCaches&) = delete;

  // Every cache of the bundle, in creation order.
  std::vector<boost::shared_ptr<file_caching::AbstractCache>> all() const;
  void purgeUnused();
  // What a deleted model set does: purge every cache in the fixed order,
  // drop the tensor data store, purge the dash-hash LM cache last.
  void purgeAfterModelSetDeletion();

  // The engine's tensor data store, made by `create` on first use.
  std::shared_ptr<TensorDataStore> tensorDataStore(const std::function<std::shared_ptr<TensorDataStore>()>& create);
  void dropTensorDataStore();
  bool hasTensorDataStore() const;

  boost::shared_ptr<SymbolTableCache> symbolTables;
  boost::shared_ptr<FstCache> fsts;
  boost::shared_ptr<ConfidenceDataCache> confidenceData;
  boost::shared_ptr<LexiconsInfoCache> lexiconsInfo;
  boost::shared_ptr<SpeakerIdStatsCache> speakerIdStats;
  boost::shared_ptr<DnnRtCache> dnnRt;
  boost::shared_ptr<ScorerCache> scorers;
  boost::shared_ptr<FeatureLinearTransformerCache> featureLinearTransformers;
  boost::shared_ptr<GmmIVectorDecayingStatsAccumulatorFactoryElementsCache> gmmIVectorElements;
  boost::shared_ptr<MutableModelCache> mutableModels;
  boost::shared_ptr<KaldiVectorCache> kaldiVectors;
  boost::shared_ptr<KaldiMatrixCache> kaldiMatrices;
  boost::shared_ptr<PrecomputeDataCache> precomputeData;
  boost::shared_ptr<HclgInitDataCache> hclgInitData;
  boost::shared_ptr<HashNgramQuantCache> hashNgramQuant;
  boost::shared_ptr<RavixDashHashLmCache> dashHashLms;
  boost::shared_ptr<TvmScorerCache> tvmScorers;
  boost::shared_ptr<RegexArrayCache> regexes;
  boost::shared_ptr<SentencePieceCache> sentencePieces;

 private:
  mutable std::mutex tensorStoreMutex_;
  std::shared_ptr<TensorDataStore> tensorDataStore_;
};

// A path between double quotation marks, '&' escaping '"' and '&'.
RAVIX_API std::string quotedPath(const std::string& path);

}  // namespace ravix
