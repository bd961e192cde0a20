#include "ravix/models/model_element_caches.h"

#include "ravix/models/fst_symbol_caches.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <sstream>

#include "kaldi/util/kaldi-io.h"
#include "ravix/util/clocks.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace file_caching {
AbstractCache::~AbstractCache() = default;
}  // namespace file_caching

namespace {

std::string msecText(util::Stopwatch& watch) { return std::to_string(watch.elapsedMsec()); }

// putenv keeps the pointer, so the texts must outlive the process.
void configureCompiledNetworkRuntime() {
  static char threads[] = "TVM_NUM_THREADS=1";
  static char bind[] = "TVM_BIND_THREADS=0";
  putenv(threads);
  putenv(bind);
}

template <typename T>
typename file_caching::ExpensiveDataCache<T>::Loaded unsized(boost::shared_ptr<T> object) {
  return typename file_caching::ExpensiveDataCache<T>::Loaded(std::move(object), 0);
}

}  // namespace

std::string quotedPath(const std::string& path) {
  std::ostringstream out;
  out << boost::filesystem::path(path);
  return out.str();
}

boost::shared_ptr<LexiconsInfo> LexiconsInfoCache::get(const std::string& lexiconPath,
                                                       const std::string& subwordLexiconPath,
                                                       const std::function<boost::shared_ptr<LexiconsInfo>()>& build) {
  const std::string key = fileKeys().getHash(lexiconPath) + fileKeys().getHash(subwordLexiconPath);
  return getByKey(key, [&]() {
    util::Stopwatch watch(true);
    auto info = build();
    if (subwordLexiconPath.empty()) {
      util::logMessage(util::LOG_DEBUG, "No static subword lexicon filepath provided");
    } else {
      util::logMessage(util::LOG_DEBUG, "Loading static subword lexicon file" + subwordLexiconPath);
    }
    util::logMessage(util::LOG_DEBUG, "Loaded static lexicon file " + lexiconPath + " in " + msecText(watch) + " msec");
    return unsized(std::move(info));
  });
}

boost::shared_ptr<SpeakerIdElements> SpeakerIdStatsCache::get(
    const std::string& configPath, const std::function<boost::shared_ptr<SpeakerIdElements>()>& build) {
  return getByKey(fileKeys().getHash(configPath), [&]() { return unsized(build()); });
}

boost::shared_ptr<const std::vector<float>> ScorerCache::get(
    const std::string& path, const std::function<boost::shared_ptr<const std::vector<float>>()>& build) {
  return getByKey(fileKeys().getHash(path), [&]() { return unsized(build()); });
}

boost::shared_ptr<FeatureLinearTransformer> FeatureLinearTransformerCache::get(const std::string& path) {
  if (path.empty()) throw std::runtime_error("Invalid transform path!");
  return getByKey(fileKeys().getHash(path), [&]() {
    util::Stopwatch watch(true);
    auto transformer = boost::make_shared<FeatureLinearTransformer>(path);
    util::logMessage(util::LOG_DEBUG,
                     "Loaded feature linear transform matrix " + path + " in " + msecText(watch) + " msec");
    return unsized(std::move(transformer));
  });
}

boost::shared_ptr<const std::vector<char>> MutableModelCache::get(const std::string& path,
                                                                  const std::function<std::vector<char>()>& read) {
  return getByKey(path, [&]() { return unsized(boost::make_shared<const std::vector<char>>(read())); });
}

boost::shared_ptr<kaldi::Matrix<float>> KaldiMatrixCache::get(const std::string& path) {
  return getByKey(fileKeys().getHash(path), [&]() {
    auto matrix = boost::make_shared<kaldi::Matrix<float>>();
    kaldi::ReadKaldiObject(path, matrix.get());
    return unsized(std::move(matrix));
  });
}

boost::shared_ptr<kaldi::Matrix<float>> KaldiMatrixCache::getIVectorMvnTransform(const std::string& path) {
  const bool exists = !path.empty() && boost::filesystem::is_regular_file(path);
  if (!path.empty() && !exists) {
    throw std::runtime_error("Failed to open iVector MVN transform matrix file: " + quotedPath(path));
  }
  return getByKey(fileKeys().getHash(path), [&]() {
    boost::shared_ptr<kaldi::Matrix<float>> matrix;
    if (!exists) return unsized(matrix);
    util::Stopwatch watch(true);
    matrix = boost::make_shared<kaldi::Matrix<float>>();
    kaldi::ReadKaldiObject(path, matrix.get());
    util::logMessage(util::LOG_DEBUG,
                     "Loaded iVector MVN transform matrix " + quotedPath(path) + " in " + msecText(watch) + " msec");
    return unsized(std::move(matrix));
  });
}

boost::shared_ptr<TvmRtPool> TvmScorerCache::get(const std::string& path,
                                                 const std::function<boost::shared_ptr<TvmRtPool>()>& build) {
  util::Stopwatch watch(true);
  auto pool = getByKey(fileKeys().getStatusKey(path), [&]() { return unsized(build()); });
  util::logMessage(util::LOG_DEBUG, "Built TvmRt from " + path + " in " + msecText(watch) + " msec");
  return pool;
}

boost::shared_ptr<const RegexArray> RegexArrayCache::get(const std::string& path) {
  return getByKey(fileKeys().getHash(path), [&]() {
    std::shared_ptr<const RegexArray> shared = RegexCache::getRegexArray(path);
    // The regular-expression list keeps its own process-wide sharing; the
    // boost pointer holds the std one alive.
    return unsized(boost::shared_ptr<const RegexArray>(shared.get(), [shared](const RegexArray*) {}));
  });
}

ModelElementCaches::ModelElementCaches()
    : symbolTables(boost::make_shared<SymbolTableCache>()),
      fsts(boost::make_shared<FstCache>()),
      confidenceData(boost::make_shared<ConfidenceDataCache>()),
      lexiconsInfo(boost::make_shared<LexiconsInfoCache>()),
      speakerIdStats(boost::make_shared<SpeakerIdStatsCache>()),
      dnnRt(boost::make_shared<DnnRtCache>()),
      scorers(boost::make_shared<ScorerCache>()),
      featureLinearTransformers(boost::make_shared<FeatureLinearTransformerCache>()),
      gmmIVectorElements(boost::make_shared<GmmIVectorDecayingStatsAccumulatorFactoryElementsCache>()),
      mutableModels(boost::make_shared<MutableModelCache>()),
      kaldiVectors(boost::make_shared<KaldiVectorCache>()),
      kaldiMatrices(boost::make_shared<KaldiMatrixCache>()),
      precomputeData(boost::make_shared<PrecomputeDataCache>()),
      hclgInitData(boost::make_shared<HclgInitDataCache>()),
      hashNgramQuant(boost::make_shared<HashNgramQuantCache>()),
      dashHashLms(boost::make_shared<RavixDashHashLmCache>()),
      tvmScorers((configureCompiledNetworkRuntime(), boost::make_shared<TvmScorerCache>())),
      regexes(boost::make_shared<RegexArrayCache>()),
      sentencePieces(boost::make_shared<SentencePieceCache>()) {}

std::vector<boost::shared_ptr<file_caching::AbstractCache>> ModelElementCaches::all() const {
  return {symbolTables, fsts,         confidenceData, lexiconsInfo, speakerIdStats, dnnRt,     scorers,
          featureLinearTransformers,  gmmIVectorElements, mutableModels, kaldiVectors, kaldiMatrices,
          precomputeData, hclgInitData, hashNgramQuant, dashHashLms, tvmScorers, regexes, sentencePieces};
}

void ModelElementCaches::purgeUnused() {
  for (const auto& cache : all()) cache->purgeUnused();
}

void ModelElementCaches::purgeAfterModelSetDeletion() {
  const std::vector<boost::shared_ptr<file_caching::AbstractCache>> order = {
      symbolTables,   fsts,           confidenceData,   lexiconsInfo,   speakerIdStats, dnnRt,
      scorers,        featureLinearTransformers,        gmmIVectorElements, mutableModels, kaldiVectors,
      kaldiMatrices,  precomputeData, hclgInitData,     hashNgramQuant, tvmScorers,     regexes,
      sentencePieces};
  for (const auto& cache : order) cache->purgeUnused();
  dropTensorDataStore();
  dashHashLms->purgeUnused();
}

std::shared_ptr<TensorDataStore> ModelElementCaches::tensorDataStore(
    const std::function<std::shared_ptr<TensorDataStore>()>& create) {
  std::lock_guard<std::mutex> lock(tensorStoreMutex_);
  if (!tensorDataStore_) tensorDataStore_ = create();
  return tensorDataStore_;
}

void ModelElementCaches::dropTensorDataStore() {
  std::lock_guard<std::mutex> lock(tensorStoreMutex_);
  tensorDataStore_.reset();
}

bool ModelElementCaches::hasTensorDataStore() const {
  std::lock_guard<std::mutex> lock(tensorStoreMutex_);
  return tensorDataStore_ != nullptr;
}

}  // namespace ravix
