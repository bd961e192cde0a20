/*
 * Turns a tree of decoder configuration nodes into a matching tree of construct objects that later
 * supply FSTs to decoders. The builder is a visitor: build() lets the node call back the visit
 * overload for its kind, and that overload leaves its product in mResult. Leaf kinds load their
 * FSTs or models through the elements source, while union and concatenation start a further
 * builder for each child. Once built, the combining constructs pass most requests on to their
 * children and gather the answers in child order.
 */
#include "ravix/decoder/decode_fst_construct.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/decoder/dynamic_fst_composer.h"
#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/decoder/listed_fsts_static_model.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr const char kDecodeFstConstructSource[] = "decoder/decode_fst_construct";
constexpr int kFstElementsSourceLine = 19;
constexpr const char kEnrollmentSource[] = "decoder/enrollment_decode_fst_construct";
constexpr int kEnrollmentSourceLine = 18;
constexpr const char kConfigSource[] = "config/decoder_config";
constexpr int kRnntLine = 190;
// Marks a node without a rescoring id, and also stands in for real ids when node indices are
// switched off.
constexpr int kNoNodeIndex = -1;
const fst::FstReadOptions::FileReadMode kReadMode = fst::FstReadOptions::READ;

// Adds up one counter over all elements, giving 0 for an empty list. Elements are dereferenced
// unchecked, so none may be null.
template <class Figure>
uint64_t sumOf(const std::vector<boost::shared_ptr<DynamicFstsForDecoders>>& elements, Figure figure) {
  uint64_t sum = 0;
  for (const auto& element : elements) sum += figure(*element);
  return sum;
}

}  // namespace

DynamicFstsForDecoders::DynamicFstsForDecoders(std::shared_ptr<const fst::StdFst> fst, const std::string& rootName)
    : mFst(std::move(fst)), mRootNameProvider(boost::make_shared<SimpleRootNameProvider>(rootName)) {}

DynamicFstsForDecoders::DynamicFstsForDecoders(std::shared_ptr<const fst::StdFst> fst,
                                               boost::shared_ptr<RootNameProvider> provider)
    : mFst(std::move(fst)), mRootNameProvider(std::move(provider)) {}

void DynamicFstsForDecoders::collectExpandedStates() {}
DynamicFstsForDecoders::~DynamicFstsForDecoders() = default;

// For combinations without an FST of their own: the base gets a null FST and an empty root name,
// and only the elements carry graphs.
CombinationFstsForDecoders::CombinationFstsForDecoders(std::vector<boost::shared_ptr<DynamicFstsForDecoders>> elements)
    : DynamicFstsForDecoders(nullptr, std::string()), mElements(std::move(elements)) {}

CombinationFstsForDecoders::CombinationFstsForDecoders(std::shared_ptr<const fst::StdFst> fst,
                                                       std::vector<boost::shared_ptr<DynamicFstsForDecoders>> elements)
    : DynamicFstsForDecoders(std::move(fst), "<combination FST>"), mElements(std::move(elements)) {}

// This and the next three counters keep no figures of their own; each call sums the elements
// again, and nested combinations sum recursively.
uint64_t CombinationFstsForDecoders::getPrecomputeLookups() const {
  return sumOf(mElements, [](const DynamicFstsForDecoders& e) { return e.getPrecomputeLookups(); });
}
uint64_t CombinationFstsForDecoders::getPrecomputeHits() const {
  return sumOf(mElements, [](const DynamicFstsForDecoders& e) { return e.getPrecomputeHits(); });
}
uint64_t CombinationFstsForDecoders::getHclgCacheHits() const {
  return sumOf(mElements, [](const DynamicFstsForDecoders& e) { return e.getHclgCacheHits(); });
}
uint64_t CombinationFstsForDecoders::getHclgCacheLookups() const {
  return sumOf(mElements, [](const DynamicFstsForDecoders& e) { return e.getHclgCacheLookups(); });
}

// Default for constructs without precomputed data: an empty list, so combining constructs can ask
// every child without checking its kind.
std::vector<boost::shared_ptr<PrecomputeSerializationMapWrapper>> DecodeFstConstruct::getPrecomputeSerializationMaps()
    const {
  return {};
}
void DecodeFstConstruct::serializePrecomputeData() {}
void DecodeFstConstruct::dumpHclgCache() {}
DecodeFstConstruct::~DecodeFstConstruct() = default;

// Ignores both arguments and returns the same shared object on every call, so all decoders of this
// construct work on one FST set.
boost::shared_ptr<DynamicFstsForDecoders> StandardDecodeFstConstruct::createFstsForDecoders(
    const boost::shared_ptr<DecodeGraphMetricsHolder>&, const boost::shared_ptr<SupplementalFstReconciler>&) {
  return mFstsForDecoders;
}

std::vector<boost::shared_ptr<PrecomputeSerializationMapWrapper>>
CombineDecodeFstConstruct::getPrecomputeSerializationMaps() const {
  std::vector<boost::shared_ptr<PrecomputeSerializationMapWrapper>> maps;
  for (const auto& sub : mSubConstructs) {
    const auto more = sub->getPrecomputeSerializationMaps();
    maps.insert(maps.end(), more.begin(), more.end());
  }
  return maps;
}

void CombineDecodeFstConstruct::serializePrecomputeData() {
  for (const auto& sub : mSubConstructs) sub->serializePrecomputeData();
}

// Asks each child once with the same holder and reconciler. Position i in the result belongs to
// sub-construct i, an order that mNodeIndices follows too.
std::vector<boost::shared_ptr<DynamicFstsForDecoders>> CombineDecodeFstConstruct::subFstSets(
    const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
    const boost::shared_ptr<SupplementalFstReconciler>& reconciler) {
  std::vector<boost::shared_ptr<DynamicFstsForDecoders>> sets;
  for (const auto& sub : mSubConstructs) sets.push_back(sub->createFstsForDecoders(metricsHolder, reconciler));
  return sets;
}

UnionFstConstruct::~UnionFstConstruct() = default;
ConcatFstConstruct::~ConcatFstConstruct() = default;

// Loads the enrollment graph during construction and keeps only the FST from the loaded elements.
// A missing source throws, so a finished object has been through the load.
EnrollmentDecodeFstConstruct::EnrollmentDecodeFstConstruct(const EnrollmentFstConfig& config,
                                                           const boost::shared_ptr<FstElementsSource>& source) {
  const auto fstSource = source;
  if (!fstSource) throwRuntimeErrorAt("assertion \"fstSource\" failed", kEnrollmentSource, kEnrollmentSourceLine);
  const auto elements = fstSource->loadByHeader(config.modelFilepath, "no_precompute",
                                                config.lookaheadMatcherAccumulator, kReadMode, false, false);
  mGraph = elements.fst;
}

// The config node and the two symbol paths are kept as plain pointers, so they must stay alive
// until build() has returned. The sources, caches and static model are shared.
DecodeFstConstructBuilder::DecodeFstConstructBuilder(
    boost::shared_ptr<const SingleDecoderConfig> decoderConfig, int passThrough,
    const boost::shared_ptr<ModelConfigNode>* configNode, const std::string* outputSymbolsPath,
    const std::string* inputSymbolsPath, boost::shared_ptr<FstElementsSource> fstElementsSource,
    boost::shared_ptr<SymbolTableElementsSource> symbolTableSource,
    boost::shared_ptr<PrecomputeDataCache> precomputeDataCache, boost::shared_ptr<HclgInitDataCache> hclgCacheDataCache,
    boost::shared_ptr<const ListedFstsStaticModel> staticModel)
    : mDecoderConfig(std::move(decoderConfig)),
      mPassThrough(passThrough),
      mConfigNode(configNode),
      mOutputSymbolsPath(outputSymbolsPath),
      mInputSymbolsPath(inputSymbolsPath),
      mFstElementsSource(std::move(fstElementsSource)),
      mSymbolTableSource(std::move(symbolTableSource)),
      mPrecomputeDataCache(std::move(precomputeDataCache)),
      mHclgInitDataCache(std::move(hclgCacheDataCache)),
      mStaticModel(std::move(staticModel)) {}

DecodeFstConstructBuilder::~DecodeFstConstructBuilder() = default;

// Requires a non-null node. The accept call picks the visit overload from the node's dynamic type,
// and that overload must set mResult or throw, because the member is returned as it stands.
boost::shared_ptr<DecodeFstConstruct> DecodeFstConstructBuilder::build() {
  RAVIX_ASSERT(mConfigNode && *mConfigNode);
  (*mConfigNode)->accept(*this);
  return mResult;
}

void DecodeFstConstructBuilder::visit(const StandardFstConfig& config) {
  auto construct = boost::make_shared<StandardDecodeFstConstruct>();
  if (!mFstElementsSource) {
    throwRuntimeErrorAt("assertion \"fstElementsSource\" failed", kDecodeFstConstructSource, kFstElementsSourceLine);
  }
  const auto elements =
      mFstElementsSource->load(config.model.fileType, config.model.filePath, "", kReadMode, false, false);
  // The graph is read from filePath, but the root name comes from rawFilePath.
  construct->mFstsForDecoders = boost::make_shared<StandardFstsForDecoders>(elements.fst, config.model.rawFilePath);
  mResult = construct;
}

// Prepares a static model for dynamic composition, either from the listed files or from a model
// supplied to the builder, and then completes it with the settings and caches of this node.
void DecodeFstConstructBuilder::visit(const ComposeFstConfig& config) {
  RAVIX_ASSERT(mFstElementsSource);
  auto construct = boost::make_shared<ComposeDecodeFstConstruct>();
  construct->mConfig = config;
  boost::shared_ptr<DynamicFstsStaticModel> model;
  if (!mStaticModel) {
    // The symbol paths are needed only on this branch; with a supplied static model they may be
    // null.
    RAVIX_ASSERT(mInputSymbolsPath && mOutputSymbolsPath);
    model = boost::make_shared<DynamicFstsStaticModel>(ListedFstsStaticModel(
        config.supplementalFstConfig(), *mInputSymbolsPath, *mOutputSymbolsPath, mFstElementsSource,
        mSymbolTableSource));
  } else {
    // Makes a separate object from the supplied model, so the fields set below belong to this
    // construct and the supplied model can serve several compose nodes.
    model = boost::make_shared<DynamicFstsStaticModel>(*mStaticModel);
  }
  model->mDynamicDecodingConfig = boost::make_shared<DynamicDecodingConfig>(config.dynamicDecodingConfig);
  // Each compose node gets its own new cache and state table, even when several nodes start from
  // the same static model.
  model->mHclgCache = boost::make_shared<HclgCache>();
  model->mAggregateExpandedComposeStateTable = boost::make_shared<HclgCacheExpandedStateTable>();
  // Runs after the configuration and caches are set, so the loader receives a model that already
  // has them. The two data caches are passed as plain pointers, null if the builder was given
  // none.
  loadDynamicFstsStaticModel(*model, config, *mFstElementsSource, mPrecomputeDataCache.get(),
                             mHclgInitDataCache.get());
  construct->mStaticModel = model;
  mResult = construct;
}

// Builds all children and records their node indices, one per child in order and then one for this
// node, so mNodeIndices is one longer than mSubConstructs. With rescoring type "none", child ids 4
// and -1 and own id 7, the list is 4, -1, 7 and mHasNodeIndices is true. With another type or no
// decoder config it is -1, -1, -1 and false.
void DecodeFstConstructBuilder::buildCombination(const InternalModelConfigNode& config,
                                                 CombineDecodeFstConstruct& construct) {
  construct.mHasNodeIndices = config.exactMatchRescoringId != kNoNodeIndex;
  const bool useNodeIndices = mDecoderConfig && mDecoderConfig->rescoringType == "none";
  // A combination of nothing is rejected before any child is built.
  if (config.children.empty()) {
    util::logMessage(util::LOG_ERROR, config.modelType() + " has no sub-configs");
    throw std::invalid_argument(config.modelType() + " config is invalid");
  }
  for (const auto& child : config.children) {
    RAVIX_ASSERT(child);
    construct.mHasNodeIndices |= child->exactMatchRescoringId != kNoNodeIndex;
    // A builder holds one node and one result, so every child needs its own. The address of the
    // loop variable is good enough because the builder is gone before the next round. Children
    // that are combinations recurse through the same path.
    DecodeFstConstructBuilder sub(mDecoderConfig, mPassThrough, &child, mOutputSymbolsPath, mInputSymbolsPath,
                                  mFstElementsSource, mSymbolTableSource, mPrecomputeDataCache, mHclgInitDataCache,
                                  mStaticModel);
    construct.mSubConstructs.push_back(sub.build());
    construct.mNodeIndices.push_back(useNodeIndices ? child->exactMatchRescoringId : kNoNodeIndex);
  }
  // Comes after the loop because the loop only ORs in found ids; this step clears the flag if
  // indices are not in use.
  construct.mHasNodeIndices &= useNodeIndices;
  construct.mNodeIndices.push_back(useNodeIndices ? config.exactMatchRescoringId : kNoNodeIndex);
}

void DecodeFstConstructBuilder::visit(const UnionFstConfig& config) {
  auto construct = boost::make_shared<UnionDecodeFstConstruct>();
  buildCombination(config, *construct);
  // Stored only once all children are built, so an exception from a child leaves mResult
  // untouched.
  mResult = construct;
}

void DecodeFstConstructBuilder::visit(const ConcatFstConfig& config) {
  auto construct = boost::make_shared<ConcatDecodeFstConstruct>();
  construct->mOptionalParts.resize(config.optionalFlags.size());
  // Entry i takes over optionalFlags[i]; the vector gets its length from the flags, not from the
  // children.
  for (size_t i = 0; i < config.optionalFlags.size(); ++i) construct->mOptionalParts[i] = config.optionalFlags[i];
  buildCombination(config, *construct);
  mResult = construct;
}

void DecodeFstConstructBuilder::visit(const EnrollmentFstConfig& config) {
  // The source is passed on unchecked here because the constructor tests it for null and throws.
  mResult = boost::make_shared<EnrollmentDecodeFstConstruct>(config, mFstElementsSource);
}

// Always throws, so a tree containing such a node anywhere cannot be built.
void DecodeFstConstructBuilder::visit(const e2e_decoder::RnntModelConfig&) {
  throwRuntimeErrorAt("assertion \"!\\\"Rnnt model unsupported\\\"\" failed", kConfigSource, kRnntLine);
}

}  // namespace ravix
