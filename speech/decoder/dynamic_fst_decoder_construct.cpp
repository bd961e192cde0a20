/*
 * Loads the two halves of a decoding graph, the HCL fst and the root grammar fst, into a static
 * model, and later gathers what single recognitions expanded from it. The load fills the fsts and
 * checksums first, because the optional precompute data and HCLG cache are tied to those checksums
 * and to a numbered list of sub-grammars. The decoder-side object then shares the model's fsts,
 * reports cache statistics and, in dump mode, merges its explored states into a table shared under
 * a mutex. Two mode strings in the decoding config select the optional parts, independently of
 * each other.
 */
#include <boost/make_shared.hpp>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/fstext/g_replace_fst.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char kDynamicFstDecoderConstructSource[] = "decoder/dynamic_fst_decoder_construct";
constexpr int kModelPathLine = 60;
constexpr int kHclLine = 67;
constexpr int kModelTypeLine = 71;
constexpr int kModelPath2Line = 72;
constexpr int kGRootLine = 79;
constexpr int kGRootSortedLine = 81;
constexpr int kLabelVectorLine = 114;
constexpr int kHitsLine = 244;
constexpr int kLookupsLine = 251;
constexpr int kCollectLine = 260;
// Label paired with the root grammar in the replace list and also given to GReplaceStateTable as
// the root; both uses must agree or the table would not find its root.
constexpr int kRootLabel = -3;
constexpr const char kGRootInfoName[] = "g_root";
// Index 1 belongs to the root grammar, so listed sub-grammars start at 2: three of them get 2, 3
// and 4.
constexpr int64_t kFirstSubfstReplaceIndex = 2;

const fst::FstReadOptions::FileReadMode kDynamicReadMode = fst::FstReadOptions::READ;

// Builds the name, checksum and replace index of each grammar. The position in listedSubfsts()
// decides the index, so reordering that list changes the description even when names and checksums
// stay the same.
std::vector<LmSubfstInfo> lmSubfstInfos(const DynamicFstsStaticModel& model, const std::string& gRootChecksum) {
  std::vector<LmSubfstInfo> infos;
  infos.push_back(LmSubfstInfo{kGRootInfoName, gRootChecksum, 1});
  const auto& listed = model.listedSubfsts();
  for (size_t i = 0; i < listed.size(); ++i) {
    infos.push_back(LmSubfstInfo{listed[i].name, listed[i].checksum,
                                 static_cast<uint64_t>(kFirstSubfstReplaceIndex + static_cast<int64_t>(i))});
  }
  return infos;
}

// Reads through the shared cache when there is one and directly otherwise. The reader lambda
// captures the registry, its mutex and both arguments by reference, so it must not be run after
// this function returns.
void loadPrecomputeRuntime(DynamicFstsStaticModel& model, const std::string& hclChecksum,
                           const std::vector<LmSubfstInfo>& infos, PrecomputeDataCache* cache) {
  const std::string& path = model.mDynamicDecodingConfig->runtimeDataFilePath;
  PrecomputeCacheReader::Registry registry;
  std::mutex registryMutex;
  const auto reader = [&]() -> PrecomputeDataCache::Loaded {
    const PrecomputeCacheReader::Result result =
        PrecomputeCacheReader(path, hclChecksum, &infos, &registry, &registryMutex)();
    return {result.value, result.costBytes};
  };
  model.mPrecomputeRuntimeData = cache ? cache->getByKey(path, reader) : reader().first;
  // The version is read through the pointer just stored, so the load has to yield a non-null
  // object.
  model.mPrecomputeDataVersion = model.mPrecomputeRuntimeData->version;
}

void loadHclgCache(DynamicFstsStaticModel& model, const std::string& hclChecksum,
                   const std::vector<LmSubfstInfo>& infos, HclgInitDataCache* cache) {
  HclgCacheReader reader;
  reader.path = model.mDynamicDecodingConfig->hclgCacheFilepath;
  reader.staticChecksum = hclChecksum;
  reader.subfsts = infos;
  const auto load = [&]() -> HclgInitDataCache::Loaded {
    const HclgCacheReader::Result result = reader();
    auto data = boost::make_shared<HclgInitData>();
    data->wrapper = result.value;
    return {data, result.costBytes};
  };
  // The aliasing pointer built from this one points at the inner HclgCache but shares ownership of
  // the whole HclgInitData. The wrapper therefore stays alive with it; storing only the raw inner
  // address would leave the model with a dangling pointer.
  const boost::shared_ptr<HclgInitData> data = cache ? cache->getByKey(reader.path, load) : load().first;
  // The cache's entry lives while some model holds what it loaded.
  model.mHclgCache = boost::shared_ptr<HclgCache>(data, data->wrapper->cache().get());
}

}  // namespace

std::shared_ptr<const fst::StdFst> loadFstByType(FstElementsSource& source, const std::string& type,
                                                 const std::string& path) {
  return source.load(type, path, "", kDynamicReadMode, false, false).fst;
}

// Expects mDynamicDecodingConfig and the listed sub-grammars to be set on the model beforehand,
// and in dump mode the aggregate table object as well, since all are read here without being
// created. Steps run in dependency order: HCL, root grammar, grammar list, then the two modes. A
// throw part way leaves the fields assigned so far in place.
void loadDynamicFstsStaticModel(DynamicFstsStaticModel& model, const ComposeFstConfig& config,
                                FstElementsSource& fstSource, PrecomputeDataCache* precomputeDataCache,
                                HclgInitDataCache* hclgCacheDataCache) {
  const DynamicDecodingConfig& decoding = *model.mDynamicDecodingConfig;
  requireNonEmpty(config.modelFilepath, "config.model_filepath", kDynamicFstDecoderConstructSource, kModelPathLine);
  const FstElementsSource::Elements hcl =
      fstSource.loadByHeader(config.modelFilepath, decoding.precomputeMode, decoding.lookaheadMatcherAccumulator,
                             kDynamicReadMode, true, false);
  model.mHclElements = boost::make_shared<const FstElementsSource::Elements>(hcl);
  model.mHCLFst = hcl.fst;
  if (!model.mHCLFst) throwRuntimeErrorAt("assertion \"mHCLFst\" failed", kDynamicFstDecoderConstructSource, kHclLine);
  requireNonEmpty(config.modelFiletype, "config.model_filetype", kDynamicFstDecoderConstructSource, kModelTypeLine);
  requireNonEmpty(config.modelFilepath2, "config.model_filepath2", kDynamicFstDecoderConstructSource, kModelPath2Line);
  const FstElementsSource::Elements gRoot = fstSource.load(
      config.modelFiletype, config.modelFilepath2, decoding.lookaheadMatcherAccumulator, kDynamicReadMode, true, false);
  model.mGRoot = gRoot.fst;
  if (!model.mGRoot) throwRuntimeErrorAt("assertion \"mGRoot\" failed", kDynamicFstDecoderConstructSource, kGRootLine);
  // Passing false asks only for property bits already recorded, without scanning the arcs. A
  // grammar that happens to be sorted but does not carry the bit is rejected too. Composition
  // looks up HCL output labels among the grammar's input labels, which is why the order matters.
  if (!model.mGRoot->Properties(fst::kILabelSorted, false)) {
    throwRuntimeErrorAt("assertion \"mGRoot->Properties(fst::kILabelSorted, false)\" failed",
                        kDynamicFstDecoderConstructSource, kGRootSortedLine);
  }
  std::vector<LmSubfstInfo> infos;
  // The list stays empty only when both features are off; otherwise it is built once and shared by
  // whichever branches below need it.
  if (decoding.precomputeMode != "no_precompute" || decoding.composeCacheMode != "no_hclg_cache") {
    infos = lmSubfstInfos(model, gRoot.crc);
  }
  model.mHclRootName = config.rawModelFilepath;
  model.mGRootName = config.rawModelFilepath2;

  if (decoding.precomputeMode == "precompute_runtime") {
    loadPrecomputeRuntime(model, hcl.crc, infos, precomputeDataCache);
  } else if (decoding.precomputeMode == "precompute_serialize") {
    model.mPrecomputeSerializationMap = boost::make_shared<PrecomputeSerializationMapWrapper>(infos, hcl.crc);
  } else if (decoding.precomputeMode != "no_precompute") {
    // An unrecognised precompute mode stops the load here, before the compose cache mode is looked
    // at.
    throw std::runtime_error("Unknown dynamicDecodingMode: " + decoding.precomputeMode);
  }

  if (decoding.composeCacheMode == "hclg_cache_init") {
    loadHclgCache(model, hcl.crc, infos, hclgCacheDataCache);
  } else if (decoding.composeCacheMode == "hclg_cache_gen") {
    // Generation starts from a newly made cache, tagged with the same grammar list and HCL
    // checksum that the init branch hands to its reader.
    model.mHclgCacheWrapper = boost::make_shared<HclgCacheWrapper>(infos, hcl.crc, boost::make_shared<HclgCache>());
  } else if (decoding.composeCacheMode == "hclg_cache_dump") {
    ListedFstsStaticModel::ReplaceList list;
    // Needs mGRoot, set above. With false the list borrows the model's own fst pointers instead of
    // making recognition copies.
    model.getStaticSubfstLabelVector(list, false);
    model.mAggregateExpandedComposeStateTable->mGFstStateTable =
        boost::make_shared<fst::GReplaceStateTable>(list, kRootLabel);
  }
}

// Appends the root first and the static sub-grammars after it, an order that the replace ids
// depend on. Existing entries in out are kept and left out of the check: with two static
// sub-grammars, exactly three entries must have been added.
void DynamicFstsStaticModel::getStaticSubfstLabelVector(ReplaceList& out, bool copy) const {
  const size_t before = out.size();
  out.emplace_back(kRootLabel, copy ? recognitionCopy(*mGRoot) : mGRoot.get());
  appendStaticSubfsts(out, copy);
  if (out.size() - before != staticSubfsts().size() + 1) {
    throwRuntimeErrorAt("assertion \"staticSubFstsLabelVector.size() == mStaticSubfsts.size() + 1\" failed",
                        kDynamicFstDecoderConstructSource, kLabelVectorLine);
  }
}

ComposeFstsForDecoders::ComposeFstsForDecoders(std::shared_ptr<const fst::StdFst> composed,
                                               const DynamicFstsStaticModel& model)
    : DynamicFstsForDecoders(std::move(composed),
                             boost::make_shared<ComposeRootNameProvider>(model.mHclRootName, model.mGRootName)),
      mGRoot(model.mGRoot),
      mHCLFst(model.mHCLFst),
      mStaticModel(model) {}

uint64_t ComposeFstsForDecoders::getPrecomputeLookups() const {
  return mPrecomputeRuntimeMap ? mPrecomputeRuntimeMap->lookups() : 0;
}

uint64_t ComposeFstsForDecoders::getPrecomputeHits() const {
  return mPrecomputeRuntimeMap ? mPrecomputeRuntimeMap->hits() : 0;
}

// The statistics exist only on HclgComposeFst, so any other fst type held in mFst ends in an
// error. The line argument tells the callers apart in that error.
const fst::HclgComposeFst& ComposeFstsForDecoders::composition(int line) const {
  const auto* composeFst = dynamic_cast<const fst::HclgComposeFst*>(mFst.get());
  if (!composeFst) throwRuntimeErrorAt("assertion \"!!composeFst\" failed", kDynamicFstDecoderConstructSource, line);
  return *composeFst;
}

uint64_t ComposeFstsForDecoders::getHclgCacheHits() const {
  return composition(kHitsLine).impl().staticStatesRequested();
}

// A lookup is either answered from static states or leads to an expansion, so 30 static requests
// and 10 expansions give 40 lookups, of which getHclgCacheHits() reports 30.
uint64_t ComposeFstsForDecoders::getHclgCacheLookups() const {
  const auto& impl = composition(kLookupsLine).impl();
  return impl.staticStatesRequested() + impl.expansions();
}

// Copies into the shared table those composed states that involve static grammars only, since
// states touching a grammar specific to this recognition would mean nothing to another one. Does
// nothing outside dump mode.
void ComposeFstsForDecoders::collectExpandedStates() {
  if (mStaticModel.mDynamicDecodingConfig->composeCacheMode != "hclg_cache_dump") return;
  if (!((!!mSerializeComposeStateTable) && (!!mGFstStateTable))) {
    throwRuntimeErrorAt("assertion \"(!!mSerializeComposeStateTable) && (!!mGFstStateTable)\" failed",
                        kDynamicFstDecoderConstructSource, kCollectLine);
  }
  using GTuple = fst::GReplaceStateTable::StateTuple;
  // Replace ids run from 1 for the root through the static sub-grammars, so with three of them the
  // last static id is 4 and id 5 is already dynamic. A negative id turns into a huge unsigned
  // value and counts as not static.
  const uint32_t lastStatic = static_cast<uint32_t>(mStaticModel.staticSubfsts().size()) + 1;
  const auto gTupleOf = [this](int gState) { return GTuple(mGFstStateTable->Tuple(gState)); };
  const auto isStatic = [&](int s) {
    return static_cast<uint32_t>(gTupleOf(mSerializeComposeStateTable->Tuple(s).StateId2()).fst_id) <= lastStatic;
  };
  // Many states share a stack prefix, so the verdict for each prefix is remembered and its entries
  // are scanned once.
  std::unordered_map<int, bool> usablePrefix;
  const auto prefixUsable = [&](int prefixId) {
    const auto known = usablePrefix.find(prefixId);
    if (known != usablePrefix.end()) return known->second;
    bool usable = true;
    // The prefix holds the grammars to return to. A state inside a static grammar is still
    // unusable if it was entered from a dynamic one; an empty prefix passes.
    for (const auto& entry : mGFstStateTable->GetStackPrefix(prefixId).prefix_) {
      if (static_cast<uint32_t>(entry.fst_id) > lastStatic) usable = false;
    }
    usablePrefix.emplace(prefixId, usable);
    return usable;
  };
  // Phase 1, on this recognition's own tables only. Walking the arcs may
  // add states; those are past `count` and not looked at.
  std::vector<int> kept;
  const int count = mSerializeComposeStateTable->Size();
  // Ids in the compose state table are used directly as state ids of mFst, so the two must number
  // states alike.
  for (int s = 0; s < count; ++s) {
    if (!isStatic(s)) continue;
    if (!prefixUsable(gTupleOf(mSerializeComposeStateTable->Tuple(s).StateId2()).prefix_id)) continue;
    // One arc into a dynamic grammar disqualifies the state, because its arc list could not be
    // reused elsewhere. A state without arcs stays closed and is kept.
    bool closed = true;
    for (fst::ArcIterator<fst::StdFst> arcs(*mFst, s); !arcs.Done() && closed; arcs.Next()) {
      closed = isStatic(arcs.Value().nextstate);
    }
    if (closed) kept.push_back(s);
  }
  // Phase 2, into the shared table.
  HclgCacheExpandedStateTable& aggregate = *mStaticModel.mAggregateExpandedComposeStateTable;
  // Taken only now, so the arc walk above does not hold up other recognitions that are merging.
  std::lock_guard<std::mutex> lock(aggregate.mMutex);
  fst::GReplaceStateTable& target = *aggregate.mGFstStateTable;
  // Both maps go from this recognition's ids to the shared table's ids, which differ because each
  // table numbers entries in the order it meets them.
  std::unordered_map<int, int> newPrefix;
  std::unordered_map<int, int> newGState;
  for (const int s : kept) {
    const fst::HclgStateTuple tuple = mSerializeComposeStateTable->Tuple(s);
    const int gState = tuple.StateId2();
    auto translated = newGState.find(gState);
    if (translated == newGState.end()) {
      // For example, local state 7 may stand for prefix 3, grammar 2, state 15. If prefix 3
      // becomes 1 in the shared table, the tuple (1, 2, 15) is looked up there, and the id it
      // returns, say 42, replaces 7.
      const GTuple g = gTupleOf(gState);
      auto prefix = newPrefix.find(g.prefix_id);
      if (prefix == newPrefix.end()) {
        prefix = newPrefix.emplace(g.prefix_id, target.FindPrefixId(mGFstStateTable->GetStackPrefix(g.prefix_id))).first;
      }
      // Grammar id and inner state pass unchanged, which relies on both tables listing the root
      // and static sub-grammars in the same order.
      const int id = target.FindState(GTuple(prefix->second, g.fst_id, g.fst_state));
      if (id < 0) {
        throwRuntimeErrorAt("new G state id should be non negative, but was " + std::to_string(id),
                            "decoder/hclg_cache_expanded_state_table", 78);
      }
      translated = newGState.emplace(gState, id).first;
    }
    // Only the grammar side is renumbered; the HCL state and the filter state are carried over as
    // they are.
    aggregate.countExpansion(fst::HclgStateTuple(tuple.StateId1(), translated->second, tuple.GetFilterState()));
  }
}

}  // namespace ravix
