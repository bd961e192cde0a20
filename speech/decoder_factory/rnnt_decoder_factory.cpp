/*
 * Loading happens once, in the constructor: it looks up the special word ids in the subword table,
 * then loads the networks, the rescorer's FSTs and the promoter network, and asserts on what it
 * cannot do without. createDecoder then assembles one decoder per call from these stored parts and
 * the call's arguments. It builds the search core first, hands that to the decoder, makes a
 * lattice constructor and joins the two. The search core, decoder and lattice constructor come
 * from the callables in mMakers, so this code only fills their input records. promoterSettings
 * also sets mDownstream, which each call writes anew.
 */
#include "ravix/decoder_factory/rnnt_decoder_factory.h"

#include <boost/make_shared.hpp>

#include "ravix/config/rescorer_lm_config.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/decoder/rnnt_travelogue_factory.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/dynamic_pruning/dynamic_pruning_strategy.h"
#include "ravix/e2e_decoder/ep_promoter.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/util/located_error.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace e2e_decoder {
namespace {

// The value SymbolTable::Find returns for a missing symbol, so look-up results can be compared
// with it directly.
constexpr int32_t SYMBOL_NOT_FOUND = -1;
// The switches a downstream model gets by default when no promoter names
// its own: everything but the final word posterior and the start word.
constexpr DownstreamModelSwitches kDefaultDownstream{true, true, true, true, false, false, true};
constexpr bool kAllowNegativeIds = false;

// The returned reference points into the decoder configuration and is good only while that
// configuration lives.
const RnntModelConfig& rnntModelConfigOf(const SingleDecoderConfig& decoder) {
  // The cast gives null both for a missing model configuration and for one of another type, so one
  // assertion covers both.
  const auto* rnntModelConfig = dynamic_cast<const RnntModelConfig*>(decoder.modelConfig.get());
  RAVIX_ASSERT(!!rnntModelConfig);
  return *rnntModelConfig;
}

// Find returns a 64-bit id; the cast keeps -1 as -1, so a miss still equals SYMBOL_NOT_FOUND.
int32_t idOf(const fst::SymbolTable& table, const std::string& symbol) {
  return static_cast<int32_t>(table.Find(symbol));
}

// The decoder's rescorer language-model configuration; none without one.
boost::shared_ptr<const RescorerLmConfig> rescorerConfigOf(const SingleDecoderConfig& decoder) {
  // Just the first configuration counts; later entries in the list are not read here.
  return decoder.rescorerConfigs.empty() ? nullptr : decoder.rescorerConfigs.front();
}

bool partialDecoderFeatures(const DecoderSettingsRecord& settings) {
  // Either setting alone is enough, and an interval of zero or less does not count as a request.
  return settings.partialDecoderFeatureEventIntervalMsec > 0 || settings.publishUtterancePartialDecoderFeature;
}

}  // namespace

// The lattice dump directory stays empty unless dumping is switched on, even when the search
// configuration names one.
RnntDecoderFactory::RnntDecoderFactory(boost::shared_ptr<const RescorerConfigProvider> rescorers,
                                       boost::shared_ptr<const SingleDecoderConfig> decoderConfig,
                                       const SearchConfig& search, bool frameEntropy,
                                       boost::shared_ptr<const EpPromoterConfig> epPromoter, RnntDecoderMakers makers)
    : mRescorerConfigProvider(std::move(rescorers)),
      mDecoderConfig(std::move(decoderConfig)),
      mDecoderSettings(search.decoderSettings),
      mCompiler(search.supplementalModelCompiler),
      mFrameEntropy(frameEntropy),
      mLatticeDumpDirectory(search.dumpLattices ? search.latticesSaveDirectory : std::string()),
      mNBest(search.numBest),
      mEpPromoterConfig(std::move(epPromoter)),
      mMakers(std::move(makers)) {
  // The arguments have been moved from by now, so the checks look at the members.
  RAVIX_ASSERT(!!mRescorerConfigProvider);
  RAVIX_ASSERT(!!mDecoderConfig);
  const RnntModelConfig& model = rnntModelConfigOf(*mDecoderConfig);
  const auto& predictionNetworkConfig = model.predictionNetwork;
  const auto& jointNetworkConfig = model.jointNetwork;
  RAVIX_ASSERT(!!predictionNetworkConfig);
  RAVIX_ASSERT(!!jointNetworkConfig);
  const auto& resources = mRescorerConfigProvider->resources();

  // Without a table there is nothing to look the words up in: refused
  // before any look-up.
  std::shared_ptr<const fst::SymbolTable> rawSubwordSymbolTable;
  if (resources.symbolTableSource) {
    rawSubwordSymbolTable = resources.symbolTableSource->load(jointNetworkConfig->symbolTableName, kAllowNegativeIds);
  }
  RAVIX_ASSERT(rawSubwordSymbolTable);

  // This id comes straight from the configuration as a number; the start word and the delimiter
  // below are looked up by name.
  mTransitionWordId = jointNetworkConfig->transitionWordId;
  RAVIX_ASSERT(mTransitionWordId != SYMBOL_NOT_FOUND);
  // An empty name means there is no optional word, and the member keeps its initial value.
  if (!jointNetworkConfig->optionalWord.empty()) {
    mOptionalWordId = idOf(*rawSubwordSymbolTable, jointNetworkConfig->optionalWord);
  }
  mStartWordId = idOf(*rawSubwordSymbolTable, predictionNetworkConfig->startWord);
  RAVIX_ASSERT(mStartWordId != SYMBOL_NOT_FOUND);
  mWordDelimiterId = idOf(*rawSubwordSymbolTable, jointNetworkConfig->wordDelimiter);
  RAVIX_ASSERT(mWordDelimiterId != SYMBOL_NOT_FOUND);
  mSubwords = boost::make_shared<const SubwordSymbolTable>(rawSubwordSymbolTable.get(), jointNetworkConfig->wordDelimiter);

  const auto& networks = resources.networkSource;
  // Checked once for every network load below, the promoter's included.
  RAVIX_ASSERT(!!networks);
  mPredictionNetwork = networks->load(predictionNetworkConfig->networkPath);
  mJointNetwork = networks->load(jointNetworkConfig->networkPath);
  // The sub-networks keep the order of the configured paths.
  for (const auto& path : jointNetworkConfig->subNetworkPaths) mJointSubNetworks.push_back(networks->load(path));

  if (const auto rescorer = rescorerConfigOf(*mDecoderConfig)) {
    FstFileList files;
    rescorer->collectFstFiles(files);
    // The FST store is needed only when the rescorer names files; a rescorer without any works
    // with no store.
    if (!files.empty()) RAVIX_ASSERT(!!resources.fstStore);
    for (const auto& file : files) mRescorerFsts.push_back(loadFstByType(*resources.fstStore, file.first, file.second));
  }

  // Filled after mSubwords is built, because the artificial delimiter index is read from that
  // table.
  mSubwordConfig.wordDelimiterId = mWordDelimiterId;
  mSubwordConfig.artificialDelimiterIndex = static_cast<int32_t>(mSubwords->artificialDelimiterIndex());
  mSubwordConfig.symbols = mSubwords;

  if (mEpPromoterConfig) mEpPromoterNetwork = networks->load(mEpPromoterConfig->networkPath);
}

RnntDecoderFactory::~RnntDecoderFactory() = default;

// Returns null without a promoter configuration, but sets mDownstream either way.
boost::shared_ptr<EpPromoterSettings> RnntDecoderFactory::promoterSettings(const DecoderCreationArgs& args) {
  if (!mEpPromoterConfig) {
    mDownstream = args.downstreamModelDefault ? kDefaultDownstream : DownstreamModelSwitches();
    return nullptr;
  }
  // A promoter's own switches win: the downstreamModelDefault argument is not looked at on this
  // path.
  mDownstream = mEpPromoterConfig->downstream;
  return makeEpPromoterSettings(mEpPromoterConfig, mEpPromoterNetwork, args.vadCollector, mMakers);
}

// The stored networks and tables are reused and nothing is loaded here directly. The call needs a
// context, as the recognizer configuration is read from it.
boost::shared_ptr<DecoderInterface> RnntDecoderFactory::createDecoder(const DecoderCreationArgs& args) {
  const RnntModelConfig& model = rnntModelConfigOf(*mDecoderConfig);
  const auto& predictionNetworkConfig = model.predictionNetwork;
  RAVIX_ASSERT(!!predictionNetworkConfig);
  auto jointNetworkConfig = model.jointNetwork;
  if (args.jointNetworkOverride) {
    // The override replaces the joint configuration for the search core only. The word ids and the
    // subword table remain those the constructor took from the model's own joint configuration.
    jointNetworkConfig = args.jointNetworkOverride;
    if (args.context) args.context->setJointNetworkOverridden(1);
  }
  RAVIX_ASSERT(!!jointNetworkConfig);

  boost::shared_ptr<LmRescorerFactory> rescorerFactory;
  if (const auto rescorer = rescorerConfigOf(*mDecoderConfig)) {
    rescorerFactory = boost::make_shared<LmRescorerFactory>(
        rescorer, mCompiler, lmRescorerResources(*mRescorerConfigProvider, args.wordSymbolTable));
  }

  auto promoter = promoterSettings(args);

  boost::shared_ptr<TravelogueFactory> travelogues;
  if (mDecoderSettings.enableTravelogues) {
    const auto context = args.context;
    // The deleter does nothing itself, but its captured copy of the context keeps the context
    // alive as long as the sink is held. Without a context both the sink and the redactor are
    // null.
    const auto sink = context ? boost::shared_ptr<MetaStreamSink>(context.get(), [context](const void*) {}) : nullptr;
    travelogues = boost::make_shared<RNNTTravelogueFactory>(
        sink, context ? context->getMetadataRedactor() : nullptr, args.wordSymbolTable);
  }

  SearchCoreInputs core;
  // A plain pointer that owns nothing: whatever keeps it needs this factory to live at least as
  // long.
  core.factory = this;
  core.prediction = predictionNetworkConfig;
  core.joint = jointNetworkConfig;
  core.transitionWordId = mTransitionWordId;
  core.optionalWordId = mOptionalWordId;
  core.startWordId = mStartWordId;
  core.wordDelimiterId = mWordDelimiterId;
  core.subwords = mSubwords;
  core.rescorerFactory = std::move(rescorerFactory);
  core.words = args.wordSymbolTable;
  core.context = args.context;
  // The core has to exist before the decoder's inputs are filled, because the decoder takes it
  // over.
  auto searchCore = mMakers.searchCore(core);

  const auto& context = args.context;
  // Needed from here on, since the preview settings are read through the context.
  RAVIX_ASSERT(context);
  RnntDecoderInputs decoder;
  decoder.decoderConfig = mDecoderConfig;
  decoder.decoderSettings = mDecoderSettings;
  decoder.context = context;
  decoder.searchCore = std::move(searchCore);
  decoder.preview.publish = context->getRecognizerConfig().publishPreviewResults;
  decoder.preview.intervalFrames = previewIntervalFrames(context.get(), mDecoderSettings, context->getFrameModel());
  decoder.downstreamModelDefault = args.downstreamModelDefault;
  decoder.frameEntropy = mFrameEntropy;
  decoder.promoter = std::move(promoter);
  // The first search and the rescoring each get their own strategy, from separate configurations.
  decoder.dynamicPruning = createDynamicPruningStrategy(mDecoderConfig->dynamicPruning);
  decoder.rescoringDynamicPruning = createDynamicPruningStrategy(mDecoderConfig->rescoringDynamicPruning);
  decoder.partialDecoderFeatures = partialDecoderFeatures(mDecoderSettings);
  decoder.travelogues = std::move(travelogues);
  const DecoderProcessor decoderProcessor = mMakers.decoder(std::move(decoder));

  const auto& subWordSymbolTable = mSubwords;
  RAVIX_ASSERT(!!subWordSymbolTable && !subWordSymbolTable->empty());
  LatticeConstructorInputs lattice;
  lattice.subwords = mSubwords;
  lattice.transitionWordId = mTransitionWordId;
  lattice.optionalWordId = mOptionalWordId;
  lattice.wordDelimiterId = mWordDelimiterId;
  // The two length normalizations come from different model settings: the RNN-T one goes to the
  // acoustic side, the shallow-fusion one to the graph side.
  lattice.acousticLengthNormalization = model.rnntLengthNormalization;
  lattice.graphLengthNormalization = model.shallowFusionLengthNormalization;
  lattice.words = args.wordSymbolTable;
  lattice.nBest = mNBest;
  lattice.latticeDumpDirectory = mLatticeDumpDirectory;
  const auto latticeConstructor = mMakers.latticeConstructor(lattice);

  return joinDecoderAndLatticeConstructor(mMakers, decoderProcessor, latticeConstructor);
}

}  // namespace e2e_decoder
}  // namespace ravix
