#include "ravix/models/fst_symbol_caches.h"

#include <fst/matcher-fst.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <stdexcept>

#include "ravix/fstext/precompute_lookahead_matchers.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/std_shared.h"

namespace ravix {

namespace {

const char kNoPrecompute[] = "no_precompute";
const char kPrecomputeRuntime[] = "precompute_runtime";
const char kPrecomputeSerialize[] = "precompute_serialize";

// A lookahead FST over a shared FST and add-on, as the library builds it
// when reading the file; one class per matcher variant.
template <class LookAheadFst>
class SharedLookAheadFst : public LookAheadFst {
 public:
  explicit SharedLookAheadFst(std::shared_ptr<typename LookAheadFst::Impl> impl) : LookAheadFst(std::move(impl)) {}
};

// The matcher variant of one accumulator: plain, recording its lookaheads
// or answering them from a precomputed map.
template <class Accumulator>
std::shared_ptr<const fst::StdFst> lookAheadOf(const std::shared_ptr<FstCache::AddOnFst>& addOn,
                                               const std::string& dynamicDecodingType) {
  if (dynamicDecodingType == kPrecomputeSerialize)
    return std::make_shared<SharedLookAheadFst<fst::SerializationOLabelLookAheadFst<Accumulator>>>(addOn);
  if (dynamicDecodingType == kPrecomputeRuntime)
    return std::make_shared<SharedLookAheadFst<fst::PrecomputeRuntimeOLabelLookAheadFst<Accumulator>>>(addOn);
  return std::make_shared<SharedLookAheadFst<fst::PlainOLabelLookAheadFst<Accumulator>>>(addOn);
}

// Cached values are held by boost pointers, callers get standard ones:
// each pointer keeps the other's owner alive, so the cache's weak
// reference expires only when no caller holds either.
template <class T>
boost::shared_ptr<T> toBoost(std::shared_ptr<T> value) {
  if (!value) return nullptr;
  T* raw = value.get();
  return boost::shared_ptr<T>(raw, [owner = std::move(value)](T*) mutable { owner.reset(); });
}


std::string msec(util::Stopwatch& watch) { return std::to_string(watch.elapsedMsec()); }

void logLoaded(const std::string& what, const std::string& path, util::Stopwatch& watch) {
  util::logMessage(util::LOG_DEBUG, what + path + " in " + msec(watch) + " msec");
}

FstCache::LabelSetAndChecksum extrasOf(const std::string& crc, const boost::shared_ptr<std::set<int64_t>>& labels) {
  FstCache::LabelSetAndChecksum extra;
  extra.crc = crc;
  extra.negativeOutputLabels = labels;
  return extra;
}

// Completes what the caller asks for and the first load did not compute,
// in the entry (for later callers) and in the result.
template <class Cache, class Result, class Collect>
void completeExtras(Cache& cache, const std::string& key, const std::string& path, bool computeCrc,
                    bool collectLabels, Result* result, Collect collect) {
  const bool needCrc = computeCrc && result->crc.empty();
  const bool needLabels = collectLabels && !result->negativeOutputLabels;
  if (!needCrc && !needLabels) return;
  const bool found = cache.updateExtra(key, [&](FstCache::LabelSetAndChecksum& extra) {
    if (computeCrc && extra.crc.empty()) extra.crc = computeFileCrc(path);
    if (collectLabels && !extra.negativeOutputLabels) {
      auto labels = boost::make_shared<std::set<int64_t>>();
      collect(*result->fst, labels.get());
      extra.negativeOutputLabels = labels;
    }
    if (computeCrc) result->crc = extra.crc;
    if (collectLabels) result->negativeOutputLabels = extra.negativeOutputLabels;
  });
  if (!found) {
    RAVIX_THROW_AT("Didn't find " + key + " in FST cache while computing extra data after retrieval!");
  }
}

void collectFstLabels(const fst::StdFst& graph, std::set<int64_t>* labels) { collectNegativeOutputLabels(graph, labels); }

void collectInterpolatedLabels(const InterpolatedFst& graph, std::set<int64_t>* labels) {
  graph.collectNegativeOutputLabels(labels);
}

std::shared_ptr<const fst::StdFst> lookAheadOver(const std::shared_ptr<FstCache::AddOnFst>& addOn,
                                                 const std::string& dynamicDecodingType,
                                                 const std::string& accumulator) {
  const bool known = dynamicDecodingType == kNoPrecompute || dynamicDecodingType == kPrecomputeRuntime ||
                     dynamicDecodingType == kPrecomputeSerialize;
  const bool logPlus = accumulator == "log_plus";
  if (!logPlus && accumulator != "tropical_plus") {
    throw std::runtime_error("unsupported lookahead matcher accumulator: " + accumulator + "in dynamic mode " +
                             dynamicDecodingType);
  }
  if (!known) throw std::runtime_error("unsupported dynamic mode " + dynamicDecodingType);
  if (logPlus) return lookAheadOf<fst::CacheLogAccumulator<fst::StdArc>>(addOn, dynamicDecodingType);
  return lookAheadOf<fst::DefaultAccumulator<fst::StdArc>>(addOn, dynamicDecodingType);
}

std::shared_ptr<FstCache::AddOnFst> readAddOn(const std::string& path, fst::FstReadOptions::FileReadMode mode) {
  util::Stopwatch watch(true);
  std::ifstream in;
  in.exceptions(std::ios::failbit | std::ios::badbit);
  try {
    in.open(path, std::ios::binary);
  } catch (const std::exception& e) {
    throw std::runtime_error("Unable to open file: " + path + ": " + e.what());
  }
  in.exceptions(std::ios::goodbit);
  fst::FstReadOptions options("<unspecified>");
  options.mode = mode;
  std::shared_ptr<FstCache::AddOnFst> addOn(FstCache::AddOnFst::Read(in, options));
  logLoaded("Loaded FST ", path, watch);
  return addOn;
}

// The elements of a cache answer, with the extras the caller asks for.
template <class Result, class Cache, class Value, class Collect>
Result elementsOf(Cache& cache, const std::string& key, const std::string& path, bool computeCrc, bool collectLabels,
                  const std::pair<boost::shared_ptr<Value>, FstCache::LabelSetAndChecksum>& cached, Collect collect) {
  Result elements;
  elements.fst = util::stdShared(cached.first);
  elements.crc = cached.second.crc;
  elements.negativeOutputLabels = cached.second.negativeOutputLabels;
  completeExtras(cache, key, path, computeCrc, collectLabels, &elements, collect);
  return elements;
}

// Get-or-load through the file source's `read`, which computed what the
// first caller asked for; the file size is the entry's size.
template <class Result, class Cache, class Read, class Collect>
Result cachedLoad(Cache& cache, const std::string& key, const std::string& path, bool computeCrc, bool collectLabels,
                  Read read, Collect collect) {
  auto cached = cache.getWithExtra(key, [&](FstCache::LabelSetAndChecksum* extra) {
    util::Stopwatch watch(true);
    Result loaded = read();
    logLoaded("Loaded FST ", path, watch);
    *extra = extrasOf(loaded.crc, loaded.negativeOutputLabels);
    return typename Cache::Loaded(toBoost(loaded.fst), static_cast<uint64_t>(loaded.fileSize));
  });
  return elementsOf<Result>(cache, key, path, computeCrc, collectLabels, cached, collect);
}

}  // namespace

bool FstCache::isEmpty() const { return standard_.isEmpty() && interpolated_.isEmpty() && dfms_.isEmpty(); }

void FstCache::purgeUnused() {
  standard_.purgeUnused();
  interpolated_.purgeUnused();
  dfms_.purgeUnused();
}

uint64_t FstCache::getSizeBytes() const {
  return standard_.getSizeBytes() + interpolated_.getSizeBytes() + dfms_.getSizeBytes();
}

FstElementsSource::Elements FstCache::load(const std::string& type, const std::string& path,
                                           const std::string& accumulator,
                                           const fst::FstReadOptions::FileReadMode& mode, bool computeCrc,
                                           bool collectLabels) {
  const std::string key = standard_.fileKeys().getStatusKey(path) + "_" + type;
  return cachedLoad<Elements>(standard_, key, path, computeCrc, collectLabels, [&] {
    return FstElementsFileSource().load(type, path, accumulator, mode, computeCrc, collectLabels);
  }, collectFstLabels);
}

FstElementsSource::Elements FstCache::loadByHeader(const std::string& path, const std::string& dynamicDecodingType,
                                                   const std::string& accumulator,
                                                   const fst::FstReadOptions::FileReadMode& mode, bool computeCrc,
                                                   bool collectLabels) {
  if (!accumulator.empty() && (dynamicDecodingType == kNoPrecompute || dynamicDecodingType == kPrecomputeRuntime)) {
    return loadMatcher(path, dynamicDecodingType, accumulator, mode, computeCrc, collectLabels);
  }
  const std::string key = standard_.fileKeys().getStatusKey(path) + "_" + dynamicDecodingType;
  return cachedLoad<Elements>(standard_, key, path, computeCrc, collectLabels, [&] {
    return FstElementsFileSource().loadByHeader(path, dynamicDecodingType, accumulator, mode, computeCrc,
                                                collectLabels);
  }, collectFstLabels);
}

FstElementsSource::Elements FstCache::loadMatcher(const std::string& path, const std::string& dynamicDecodingType,
                                                  const std::string& accumulator,
                                                  const fst::FstReadOptions::FileReadMode& mode, bool computeCrc,
                                                  bool collectLabels) {
  const std::string hash = fileKeys_.getHash(path);
  const std::string key = hash + "_" + dynamicDecodingType + "_" + accumulator;
  auto cached = matchers_.getWithExtra(key, [&](LabelSetAndChecksum*) {
    const auto addOn = addOns_.getByKey(hash, [&]() {
      return AddOnImplCache::Loaded(toBoost(readAddOn(path, mode)), 0);
    });
    return MatcherCache::Loaded(toBoost(lookAheadOver(util::stdShared(addOn), dynamicDecodingType, accumulator)), 0);
  });
  return elementsOf<Elements>(matchers_, key, path, computeCrc, collectLabels, cached, collectFstLabels);
}

FstElementsSource::InterpolatedElements FstCache::loadInterpolated(const std::string& type, const std::string& path,
                                                                   bool computeCrc, bool collectLabels) {
  return cachedLoad<InterpolatedElements>(interpolated_, path, path, computeCrc, collectLabels, [&] {
    return FstElementsFileSource().loadInterpolated(type, path, computeCrc, collectLabels);
  }, collectInterpolatedLabels);
}

boost::shared_ptr<DynamicFstMap> FstCache::loadDynamicFstMap(const std::string& path) {
  return dfms_.getByKey(path, [&]() { return DfmCache::Loaded(FstElementsFileSource().loadDynamicFstMap(path), 0); });
}

boost::shared_ptr<const SymbolSet> SymbolSetCache::get(const SymbolSetFileConfig& config) {
  // One file read as two kinds gives two sets: the kind is part of the key.
  const std::string key = fileKeys().getHash(config.path) + "_" + std::to_string(config.sourceType);
  return getByKey(key, [&]() {
    util::Stopwatch watch(true);
    auto set = SymbolSetElementsFileSource().load(config);
    logLoaded("Loaded symbol set from: ", config.path, watch);
    return Loaded(toBoost(std::move(set)), 0);
  });
}

std::shared_ptr<const SymbolSet> SymbolSetCache::load(const SymbolSetFileConfig& config) { return util::stdShared(get(config)); }

boost::shared_ptr<fst::SymbolTable> SymbolTableCache::get(const std::string& fileName,
                                                          const std::string& coreVocabFileName, bool allowNegative) {
  std::string key = fileKeys().getStatusKey(fileName);
  if (!coreVocabFileName.empty()) key += "_" + fileKeys().getStatusKey(coreVocabFileName);
  key += allowNegative ? "_allowNegative" : "_disallowNegative";
  return getByKey(key, [&]() {
    util::Stopwatch watch(true);
    auto table = SymbolTableElementsFileSource().load(fileName, coreVocabFileName, allowNegative);
    logLoaded("Loaded symbol table ", fileName, watch);
    return Loaded(toBoost(std::move(table)), 0);
  });
}

boost::shared_ptr<fst::SymbolTable> SymbolTableCache::get(const std::string& fileName, bool allowNegative) {
  return get(fileName, "", allowNegative);
}

std::shared_ptr<fst::SymbolTable> SymbolTableCache::load(const std::string& fileName,
                                                         const std::string& coreVocabFileName, bool allowNegative) {
  return util::stdShared(get(fileName, coreVocabFileName, allowNegative));
}

}  // namespace ravix
