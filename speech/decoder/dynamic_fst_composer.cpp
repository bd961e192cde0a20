/*
 * Builds the decoding graph at run time by composing a static HCL with a G put together from
 * sub-FSTs. createFstsForDecoders gathers the sub-FSTs, picks a state table, builds G and then
 * reaches the composition through three choices made from configuration strings: accumulator,
 * cache mode and precompute mode. State tables pass from hand to hand as plain pointers, and the
 * finished FSTs take them over, so the order of these steps matters. The other methods write out
 * the precompute map and the HCLG cache, each in its own mode only.
 */
#include "ravix/decoder/dynamic_fst_composer.h"

#include <fst/vector-fst.h>

#include <boost/make_shared.hpp>
#include <climits>
#include <stdexcept>

#include "ravix/decoder/supplemental_fst_reconciler.h"
#include "ravix/fstext/lookahead_filter.h"
#include "ravix/fstext/precompute_lookahead_matchers.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"
#include "ravix/system/files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/scoped_time_logger.h"

namespace ravix {
namespace {

constexpr const char kDynamicFstComposerSource[] = "decoder/dynamic_fst_composer";
constexpr const char kConstructSource[] = "decoder/dynamic_fst_decoder_construct";
constexpr int kStaticCacheLine = 54;
constexpr int kReconcilerLine = 80;
constexpr int kSerializeTableLine = 131;
constexpr int kInitTableLine = 234;
constexpr int kOwnTableLine = 241;
constexpr int kHandedTableLine = 245;
constexpr int kSerializeMapLine = 207;
constexpr int kDumpTableLine = 236;
// The root label of G. The replace FST and a state table made from the list are both given it, and
// they have to agree.
constexpr int kComposerRootLabel = -3;
// The label of the empty FST every G carries last.
constexpr int kEmptyFstLabel = INT_MIN;
// The stream open mode of the files written here.
constexpr unsigned kOutputMode = std::ios::out;

using LogPlus = fst::CacheLogAccumulator<fst::StdArc>;
using TropicalPlus = fst::DefaultAccumulator<fst::StdArc>;
using SerializeTable = HclgSerializeComposeStateTable;

// A plain table sets neither flag, and composeWith then leaves the options' state table as it
// found it.
template <class Table>
struct TableKind {
  static constexpr bool kRuntime = std::is_same<Table, HclgRuntimeComposeStateTable>::value;
  static constexpr bool kSerialize = std::is_same<Table, SerializeTable>::value;
};

// One composition over the mode's matcher `M1`: `attach` gives the matcher
// the mode's map and G.
template <class M1, class StateTable, class Attach>
void composeWith(DynamicFstComposer& composer, const boost::shared_ptr<HclgCache>& cache, StateTable* table,
                 bool precompute, Attach attach) {
  using Options = fst::HclgComposeFstOptions<M1, StateTable>;
  using HclFst = fst::RavixOLabelLookAheadFstOf<M1>;
  Options options;
  options.gc = true;
  options.gc_limit = composer.mConfig.fstArcCacheSize;
  options.static_cache = nullptr;
  // Stands when there is no static cache; the runtime branch below replaces it with the size of
  // the loaded one.
  options.static_cache_size = INT_MAX;
  // A cast to a reference throws std::bad_cast on a mismatch, so the loaded HCL must have been
  // made for the matcher type that the precompute mode selects.
  const auto& hcl = dynamic_cast<const HclFst&>(*composer.mStaticModel->mHCLFst);
  const fst::StdFst& g = *composer.mGFst;
  ravix::fillLookAheadComposeOptions<M1>(hcl, g, precompute, attach, &options);
  if constexpr (TableKind<StateTable>::kRuntime) {
    options.static_cache = cache ? cache->staticCache() : nullptr;
    if (!options.static_cache) {
      // No composition exists yet that could take the filter over, so it is freed by hand before
      // the throw.
      delete options.filter;
      throwRuntimeErrorAt("assertion \"!!opts.static_cache\" failed", kDynamicFstComposerSource, kStaticCacheLine);
    }
    options.static_cache_size = static_cast<int>(options.static_cache->size());
    // Each composition gets a table of its own on top of the compose table in the shared cache.
    options.state_table = new StateTable(cache->composeTable.get());
  } else if constexpr (TableKind<StateTable>::kSerialize) {
    // A table handed in collects the states of this composition for its holder; with none, the
    // composition gets a fresh one.
    options.state_table = table ? table : new StateTable();
  }
  util::ScopedTimeLogger timer("Composing full FST took %ld ms.");
  // Takes the FSTs from the matchers, so that the composition and its matchers work on the same
  // objects.
  composer.mComposeFst =
      std::make_shared<fst::HclgComposeFst>(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
}

std::shared_ptr<const fst::GReplaceFst> buildG(DynamicFstComposer& composer, ListedFstsStaticModel::ReplaceList& list,
                                          fst::GReplaceStateTable* table) {
  fst::GReplaceFstOptions options(fst::CacheOptions(true, composer.mConfig.fstArcCacheSize), kComposerRootLabel);
  // G deletes the listed FSTs when it goes, so each entry must be one that nobody else will
  // delete.
  options.take_ownership = true;
  options.state_table = table;
  util::ScopedTimeLogger timer("Composing G FST took %ld ms.");
  return std::make_shared<fst::GReplaceFst>(list, options);
}

// The list's FSTs when G could not take them over.
void deleteListed(ListedFstsStaticModel::ReplaceList& list) {
  for (auto& entry : list) delete entry.second;
  list.clear();
}

}  // namespace

DynamicFstComposer::DynamicFstComposer(const ComposeFstConfig& config,
                                       boost::shared_ptr<DecodeGraphMetricsHolder> metricsHolder,
                                       const DynamicFstsStaticModel* staticModel,
                                       boost::shared_ptr<SupplementalFstReconciler> reconciler,
                                       HclgSerializeComposeStateTable* serializeComposeStateTable,
                                       fst::GReplaceStateTable* gFstStateTable)
    : mConfig(config),
      mMetricsHolder(std::move(metricsHolder)),
      mStaticModel(staticModel),
      mSupplementalFstReconciler(std::move(reconciler)),
      mSerializeComposeStateTable(serializeComposeStateTable),
      mGFstStateTable(gFstStateTable) {
  if (!mSupplementalFstReconciler) {
    throwRuntimeErrorAt("assertion \"mSupplementalFstReconciler\" failed", kDynamicFstComposerSource, kReconcilerLine);
  }
}

// Chooses the matcher type by precompute mode. The type is fixed at compile time, so each mode is
// its own instantiation of composeWith, and the attach function hands over what that matcher
// needs: nothing for the plain one, the map and G for the other two. An unknown mode throws before
// anything is composed.
template <class Accumulator, class StateTable>
void composeLookAheadFst(DynamicFstComposer& composer, const boost::shared_ptr<HclgCache>& cache, StateTable* table) {
  using PlainMatcher =
      fst::LabelLookAheadMatcher<fst::RavixHclSortedMatcher, fst::olabel_lookahead_flags, Accumulator>;
  using SerializeMatcher = fst::SerializationLabelLookAheadMatcher<Accumulator>;
  using RuntimeMatcher = fst::PrecomputeRuntimeLabelLookAheadMatcher<Accumulator>;
  const std::string& mode = composer.mConfig.dynamicDecodingConfig.precomputeMode;
  const fst::StdFst* g = composer.mGFst.get();
  if (mode == "no_precompute") {
    composeWith<PlainMatcher>(composer, cache, table, false, [](PlainMatcher&) {});
  } else if (mode == "precompute_serialize") {
    PrecomputeSerializationMapWrapper* map = composer.mStaticModel->mPrecomputeSerializationMap.get();
    // The matcher receives plain pointers to the map and to G. composedKeepingItsParts holds their
    // owners for as long as the composition is in use.
    composeWith<SerializeMatcher>(composer, cache, table, true, [map, g](SerializeMatcher& matcher) {
      matcher.precomputeMap = map;
      matcher.replaceFst = g;
    });
  } else if (mode == "precompute_runtime") {
    PreComputeRuntimeMapWithMetrics* map = composer.mPrecomputeRuntimeMap.get();
    composeWith<RuntimeMatcher>(composer, cache, table, true, [map, g](RuntimeMatcher& matcher) {
      matcher.precomputeMap = map;
      matcher.replaceFst = g;
    });
  } else {
    throw std::runtime_error("Unsupported dynamic decoding mode: " + mode);
  }
}

// The template is defined in this source file, so the combinations needed elsewhere are
// instantiated here: two accumulators times three state tables. A new table or accumulator type
// needs its own lines.
template RAVIX_API void composeLookAheadFst<TropicalPlus, PlainComposeStateTable>(DynamicFstComposer&,
                                                                                   const boost::shared_ptr<HclgCache>&,
                                                                                   PlainComposeStateTable*);
template RAVIX_API void composeLookAheadFst<LogPlus, PlainComposeStateTable>(DynamicFstComposer&,
                                                                              const boost::shared_ptr<HclgCache>&,
                                                                              PlainComposeStateTable*);
template RAVIX_API void composeLookAheadFst<TropicalPlus, SerializeTable>(DynamicFstComposer&,
                                                                           const boost::shared_ptr<HclgCache>&,
                                                                           SerializeTable*);
template RAVIX_API void composeLookAheadFst<LogPlus, SerializeTable>(DynamicFstComposer&,
                                                                      const boost::shared_ptr<HclgCache>&,
                                                                      SerializeTable*);
template RAVIX_API void composeLookAheadFst<TropicalPlus, HclgRuntimeComposeStateTable>(
    DynamicFstComposer&, const boost::shared_ptr<HclgCache>&, HclgRuntimeComposeStateTable*);
template RAVIX_API void composeLookAheadFst<LogPlus, HclgRuntimeComposeStateTable>(
    DynamicFstComposer&, const boost::shared_ptr<HclgCache>&, HclgRuntimeComposeStateTable*);

namespace {

// Maps the cache mode to a state table type: plain without a cache, the serializing table when a
// cache is dumped or generated, and the runtime table over the loaded cache for "hclg_cache_init".
// Dumping makes its own table, while generating uses the one handed to the composer.
template <class Accumulator>
void composeByCacheMode(DynamicFstComposer& composer) {
  const std::string& mode = composer.mConfig.dynamicDecodingConfig.composeCacheMode;
  if (mode == "no_hclg_cache") {
    composeLookAheadFst<Accumulator, PlainComposeStateTable>(composer, nullptr);
  } else if (mode == "hclg_cache_dump") {
    if (composer.mSerializeComposeStateTable) {
      throwRuntimeErrorAt("assertion \"!mSerializeComposeStateTable\" failed", kDynamicFstComposerSource,
                          kSerializeTableLine);
    }
    // The composition takes the table over once it is made.
    std::unique_ptr<SerializeTable> table(new SerializeTable());
    // The composer keeps a plain pointer, which later goes into the result. Once the composition
    // owns the table, that pointer is good only while the composition lives.
    composer.mSerializeComposeStateTable = table.get();
    composeLookAheadFst<Accumulator, SerializeTable>(composer, nullptr, table.get());
    table.release();
  } else if (mode == "hclg_cache_gen") {
    composeLookAheadFst<Accumulator, SerializeTable>(composer, nullptr, composer.mSerializeComposeStateTable);
  } else if (mode == "hclg_cache_init") {
    composeLookAheadFst<Accumulator, HclgRuntimeComposeStateTable>(composer, composer.mStaticModel->mHclgCache);
  } else {
    throw std::runtime_error("Unsupported compose cache mode: " + mode);
  }
}

// The composition, keeping alive what it points to (the maps its matcher
// consults, G, the loaded HCLG cache), however long a decoder holds it.
std::shared_ptr<const fst::StdFst> composedKeepingItsParts(const DynamicFstComposer& composer) {
  struct Parts {
    std::shared_ptr<const fst::StdFst> composed;
    std::shared_ptr<const fst::GReplaceFst> g;
    boost::shared_ptr<PreComputeRuntimeMapWithMetrics> runtimeMap;
    boost::shared_ptr<PrecomputeSerializationMapWrapper> serializationMap;
    boost::shared_ptr<HclgCache> hclgCache;
  };
  auto parts = std::make_shared<Parts>(Parts{composer.mComposeFst, composer.mGFst, composer.mPrecomputeRuntimeMap,
                                             composer.mStaticModel->mPrecomputeSerializationMap,
                                             composer.mStaticModel->mHclgCache});
  // Read before parts is moved from in the next line. The returned pointer uses shared_ptr's
  // aliasing form: it points at the composition but counts references on the whole bundle, so the
  // maps, G and the cache last until the final holder lets go.
  const fst::StdFst* composed = parts->composed.get();
  return std::shared_ptr<const fst::StdFst>(std::move(parts), composed);
}

// The G state table of this recognition.
fst::GReplaceStateTable* chooseGStateTable(DynamicFstComposer& composer, const ListedFstsStaticModel::ReplaceList& list) {
  const std::string& mode = composer.mConfig.dynamicDecodingConfig.composeCacheMode;
  const HclgCache* cache = composer.mStaticModel->mHclgCache.get();
  const bool staticData = cache && cache->replaceStaticData;
  // Loaded replace data serves as the base of a fresh table. In the same mode without such data,
  // control falls through to the last case, which needs a table handed in.
  if (staticData && mode == "hclg_cache_init") {
    if (composer.mGFstStateTable)
      throwRuntimeErrorAt("assertion \"!mGFstStateTable\" failed", kDynamicFstComposerSource, kInitTableLine);
    return new fst::GReplaceStateTable(cache->replaceStaticData);
  }
  if (mode == "hclg_cache_dump" || mode == "no_hclg_cache") {
    // These modes make their own table; one handed in would go unused, so it is refused.
    if (composer.mGFstStateTable)
      throwRuntimeErrorAt("assertion \"!mGFstStateTable\" failed", kDynamicFstComposerSource, kOwnTableLine);
    return new fst::GReplaceStateTable(list, kComposerRootLabel);
  }
  if (!composer.mGFstStateTable)
    throwRuntimeErrorAt("assertion \"!!mGFstStateTable\" failed", kDynamicFstComposerSource, kHandedTableLine);
  return composer.mGFstStateTable;
}

}  // namespace

// Works in a fixed order: precompute index, list of sub-FSTs, G state table, supplemental FSTs, G
// itself, then the composition. G must exist before the composition, because the matchers keep a
// pointer to it. What the result needs to stay usable is copied from the composer at the end.
boost::shared_ptr<DynamicFstsForDecoders> ComposeDecodeFstConstruct::createFstsForDecoders(
    const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
    const boost::shared_ptr<SupplementalFstReconciler>& reconciler) {
  DynamicFstComposer composer(mConfig, metricsHolder, mStaticModel.get(), reconciler, mSerializeComposeStateTable,
                              mGFstStateTable);
  if (const auto& data = mStaticModel->mPrecomputeRuntimeData) {
    // The index the loader built is shared; data made otherwise is indexed
    // for this composition.
    composer.mPrecomputeRuntimeMap =
        data->index ? boost::make_shared<PreComputeRuntimeMapWithMetrics>(data->index, mStaticModel->mPrecomputeDataVersion)
                    : boost::make_shared<PreComputeRuntimeMapWithMetrics>(data->map, mStaticModel->mPrecomputeDataVersion);
  }
  util::logMessage(util::LOG_DEBUG, "Dynamically composing FSTs.");
  ListedFstsStaticModel::ReplaceList list;
  // G takes the list's FSTs and its state table over once it is made.
  std::unique_ptr<fst::GReplaceStateTable> madeTable;
  try {
    mStaticModel->getStaticSubfstLabelVector(list, true);
    fst::GReplaceStateTable* table = chooseGStateTable(composer, list);
    // Only a table made here is guarded; one handed in has another owner. The comparison has to
    // come before the next line, which overwrites the pointer it compares with.
    if (table != composer.mGFstStateTable) madeTable.reset(table);
    composer.mGFstStateTable = table;
    if (composer.mMetricsHolder) composer.mMetricsHolder->replaceStateTableMetrics = table->metricsCollector().metrics();
    const auto& labels = reconciler->lmSubfstLabels();
    // The static sub-FSTs are in the list already, so the loop starts behind them and relies on
    // the reconciler listing them first. With 2 static labels out of 5, entries 2, 3 and 4 are
    // added.
    for (size_t i = reconciler->staticSubfstLabels().size(); i < labels.size(); ++i) {
      // G deletes its entries, so it gets a copy and the reconciler keeps its own FST.
      list.emplace_back(labels[i].first, recognitionCopy(*labels[i].second));
    }
    list.emplace_back(kEmptyFstLabel, new fst::StdVectorFst());
    madeTable.release();
    composer.mGFst = buildG(composer, list, table);
  } catch (...) {
    // Building G is the last step of the try block, so the list cleaned up here was not taken over
    // by a finished G.
    deleteListed(list);
    throw;
  }
  // With false, OpenFst reports only properties it already knows and does not scan the FST. The
  // warning can therefore also appear when the sort order is merely unknown.
  if (!composer.mGFst->Properties(fst::kILabelSorted, false)) {
    util::logMessage(util::LOG_WARN, "Dynamic G is not ilabel sorted, this will make composition super slow!");
  }
  const std::string& accumulator = mConfig.dynamicDecodingConfig.lookaheadMatcherAccumulator;
  // The accumulator decides how the weights of several arcs are combined during look-ahead:
  // log_plus adds them up as probabilities, tropical_plus keeps the best one.
  if (accumulator == "log_plus") {
    composeByCacheMode<LogPlus>(composer);
  } else if (accumulator == "tropical_plus") {
    composeByCacheMode<TropicalPlus>(composer);
  } else {
    throw std::runtime_error("Unsupported lookahead matcher accumulator: " + accumulator);
  }
  auto result = boost::make_shared<ComposeFstsForDecoders>(composedKeepingItsParts(composer), *mStaticModel);
  result->mPrecomputeRuntimeMap = composer.mPrecomputeRuntimeMap;
  result->mGFst = composer.mGFst;
  // Both state tables go along as plain pointers, usable only while the composition and G are
  // alive.
  result->mSerializeComposeStateTable = composer.mSerializeComposeStateTable;
  result->mGFstStateTable = composer.mGFstStateTable;
  return result;
}

std::vector<boost::shared_ptr<PrecomputeSerializationMapWrapper>>
ComposeDecodeFstConstruct::getPrecomputeSerializationMaps() const {
  // Returns one map or none; a missing static model counts as none.
  if (!mStaticModel || !mStaticModel->mPrecomputeSerializationMap) return {};
  return {mStaticModel->mPrecomputeSerializationMap};
}

// Does nothing outside "precompute_serialize", so callers need not check the mode. With an empty
// path the map goes to standard output, otherwise to the named file.
void ComposeDecodeFstConstruct::serializePrecomputeData() {
  const DynamicDecodingConfig& decoding = mConfig.dynamicDecodingConfig;
  if (decoding.precomputeMode != "precompute_serialize") return;
  // Checked before the file is opened, so a missing map does not touch an existing file.
  if (!mStaticModel->mPrecomputeSerializationMap) {
    throwRuntimeErrorAt("assertion \"mPrecomputeSerializationMap\" failed", kConstructSource, kSerializeMapLine);
  }
  if (decoding.serializedDataFilePath.empty()) {
    writePrecomputeMap(std::cout, *mStaticModel->mPrecomputeSerializationMap);
    std::cout.flush();
    return;
  }
  const auto out = ravix::write(decoding.serializedDataFilePath, false, kOutputMode);
  writePrecomputeMap(*out, *mStaticModel->mPrecomputeSerializationMap);
  out->flush();
}

// Does nothing outside "hclg_cache_dump". It writes the aggregate table held by the static model,
// not the table of a single composition, and that aggregate must have its G state table by then.
void ComposeDecodeFstConstruct::dumpHclgCache() {
  const DynamicDecodingConfig& decoding = mConfig.dynamicDecodingConfig;
  if (decoding.composeCacheMode != "hclg_cache_dump") return;
  const auto& mAggregateExpandedComposeStateTable = mStaticModel->mAggregateExpandedComposeStateTable;
  if (!(!!mAggregateExpandedComposeStateTable->mGFstStateTable)) {
    throwRuntimeErrorAt("assertion \"!!mAggregateExpandedComposeStateTable->mGFstStateTable\" failed",
                        kConstructSource, kDumpTableLine);
  }
  const auto out = ravix::write(decoding.hclgCacheFilepath, false, kOutputMode);
  mAggregateExpandedComposeStateTable->write(*out);
  // Flushed here, so the data has left the stream's buffer before the method returns.
  out->flush();
}

}  // namespace ravix
