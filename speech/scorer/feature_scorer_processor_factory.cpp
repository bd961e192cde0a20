/*
 * Builds the feature scorer processor that the configuration asks for. createProcessor reads the
 * scorer type, prepares the dumps that several builders take, and then hands over to the matching
 * builder. The DNNRT kinds share scorerConfigOf, readClassPriors and createDnnRtProcessor; the
 * iVector route differs in renaming the input component and adding a feature stream for the
 * vector. Parameters for that route must be set with setDnnrtIVectorParams before createProcessor
 * is called.
 */
#include "ravix/scorer/feature_scorer_processor_factory.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>
#include <stdexcept>
#include <string>

#include "kaldi/util/kaldi-io.h"
#include "kaldi/matrix/kaldi-vector.h"

#include "ravix/scorer/gmm_scorer_builders.h"
#include "ravix/scorer/kaldi_mlp_scorer.h"
#include "ravix/scorer/tensilrt_feature_scorer_processor.h"
#include "ravix/scorer/tvm_feature_scorer_processor.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Returns a null pointer when the dump is switched off, so the pointer itself tells whether to
// dump.
boost::shared_ptr<VectorDump> makeDump(bool enabled, const std::string& directory, bool binary,
                                       const std::string& key) {
  if (!enabled) return {};
  VectorDumpSettings settings;
  settings.enabled = true;
  settings.directory = directory;
  settings.binary = binary;
  return boost::make_shared<VectorFileDump>(settings, key);
}

boost::shared_ptr<FeatureScorerProcessorAbc> buildTensilRt(const TensilRtScorerSettings& settings,
                                                           std::shared_ptr<RecognitionContext> context,
                                                           const primitives::FeatureTypeT& featureType) {
  // The network configuration is needed below for both the recurrent flag and the model's path, so
  // an empty path is rejected before anything is read.
  if (settings.networkConfigFilePath.empty()) RAVIX_THROW_AT("assertion \"!scorerConfigFilepath.empty()\" failed");
  const auto networkConfig = inference::readNetworkConfig(settings.networkConfigFilePath);
  TensilRtScorerConfig scorer;
  scorer.frameCount = static_cast<int32_t>(settings.frameCount);
  scorer.featureDimensions = static_cast<int32_t>(settings.featureDimensions);
  scorer.contextFlag = false;
  scorer.recurrent = networkConfig->listsRecurrentComponents;
  TensilRtProcessorSettings processor;
  // A skip count of 0 stands for upsampling being off, whatever count the settings carry.
  processor.skipFrameCount = settings.upsamplingEnabled ? settings.defaultSkipFrameCount : 0;
  processor.publishFrameCount = settings.publishFrameCount;
  processor.fallbackBacklogThreshold = settings.fallbackBacklogThreshold;
  return TensilRtFeatureScorerProcessorBuilder(scorer, processor, std::move(context),
                                               inference::loadNetwork(networkConfig->modelFilepath), networkConfig,
                                               featureType)
      .build();
}

// The input component name that stands for the beamformed channel.
const std::string DEFAULT_BEAMFORMED_COMPONENT = "default";

// An empty path is allowed and gives an empty vector, since nothing is read into counts. Otherwise
// the Kaldi input detects from the file's header whether it is binary, and that flag must be
// handed on to Read.
boost::shared_ptr<const std::vector<float>> readClassCounts(const std::string& path) {
  util::logMessage(util::LOG_DEBUG, "Read DnnRt class priors \"" + path + "\" ...");
  kaldi::Vector<float> counts;
  if (!path.empty()) {
    bool binary = false;
    kaldi::Input input(path, &binary);
    counts.Read(input.Stream(), binary);
  }
  return boost::make_shared<const std::vector<float>>(counts.Data(), counts.Data() + counts.Dim());
}

// The class counts of each output of the mapping: each output's own file
// when the mapping names them, else the configured file for every output
// (an empty path gives empty counts).
boost::shared_ptr<const std::vector<std::vector<float>>> readClassPriors(const DnnRtScorerSettings& settings) {
  const ModelOutputMappingConfig& outputs = settings.componentMapping.outputs;
  auto priors = boost::make_shared<std::vector<std::vector<float>>>();
  if (outputs.pdfcountsFilepaths.empty()) {
    const auto counts = readClassCounts(settings.pdfCountsFilePath);
    // Three output types without files of their own get three copies of the configured counts.
    // With no output types listed, the lower bound of 1 still yields one entry.
    priors->assign(std::max<size_t>(1, outputs.outputTypes.size()), *counts);
  } else {
    // The entries follow the order of the path list, so the list has to be in the same order as
    // the outputs.
    for (const std::string& path : outputs.pdfcountsFilepaths) priors->push_back(*readClassCounts(path));
  }
  return priors;
}

// The mapping's inputs over the recognition's channels (one beamformed
// channel when it names none); the reserved empty name is the default
// component, which the scorer builder names after the network.
std::map<std::string, DnnInputComponent> inputComponentsOf(const ModelInputMappingConfig& inputs,
                                                           const RecognitionContext& context) {
  ChannelTypeList channels = context.getChannelTypeList();
  // The fallback channel is added to the local list, for a recognition that reports no channels.
  if (channels.types.empty()) channels.types.push_back(ChannelType{RAVIX_CHANNEL_BEAMFORMED});
  std::map<std::string, DnnInputComponent> components;
  for (const auto& entry : inputs.getInputComponents(channels)) {
    const std::string name = entry.first.empty() ? DEFAULT_BEAMFORMED_COMPONENT : entry.first;
    // An input that is itself named "default" shares its slot with the empty name, and the one
    // visited later replaces the other.
    components[name] = DnnInputComponent{entry.second.first, entry.second.second};
  }
  return components;
}

// Translates the settings into the form the scorer builder takes, for the plain and the iVector
// route alike. The context is used to resolve the input mapping against the recognition's
// channels.
DnnRtScorerConfig scorerConfigOf(const DnnRtScorerSettings& settings, const RecognitionContext& context) {
  DnnRtScorerConfig config;
  config.modelFilePath = settings.modelFilePath;
  config.acousticScale = settings.acousticScale;
  config.batchSize = static_cast<int32_t>(settings.batchSize);
  config.maxBatchSize = static_cast<int32_t>(settings.maxBatchSize);
  config.dynamicBatching = settings.dynamicBatching;
  config.upsamplingEnabled = settings.upsamplingEnabled;
  config.defaultSkipFrameCount = settings.defaultSkipFrameCount;
  config.fallbackSkipFrameCount = settings.fallbackSkipFrameCount;
  config.fallbackBacklogThreshold = settings.fallbackBacklogThreshold;
  // The component configuration is optional; without a path the field keeps its default value.
  if (!settings.networkComponentFilePath.empty()) {
    config.networkComponentConfig = inference::readNetworkComponentConfig(settings.networkComponentFilePath);
  }
  config.initializeFrameCount = settings.initializeFrameCount;
  config.softmaxOutput = settings.softmaxOutput;
  config.sessionEndFramePushCount = static_cast<int32_t>(settings.sessionEndFramePushCount);
  config.contextFlag = settings.isGeneralDecoder;
  config.inputMapping = inputComponentsOf(settings.componentMapping.inputs, context);
  const ModelOutputMappingConfig& outputs = settings.componentMapping.outputs;
  // Output names and posterior types are copied separately and belong together by position, so
  // both lists must keep the mapping's order.
  config.outputNames = outputs.componentNames;
  config.posteriorTypes.assign(outputs.outputTypes.begin(), outputs.outputTypes.end());
  return config;
}

}  // namespace

FeatureScorerProcessorFactory::FeatureScorerProcessorFactory(
    std::shared_ptr<const ScorerConfigProvider> configProvider,
    std::shared_ptr<AdaptationAcousticModelProvider> amProvider, std::shared_ptr<RecognitionContext> context,
    primitives::FeatureTypeT featureType)
    : mConfigProvider(std::move(configProvider)),
      mAmProvider(std::move(amProvider)),
      mContext(std::move(context)),
      mFeatureType(std::move(featureType)) {
  // Only the configuration provider is required at this point. The acoustic model provider and the
  // context may be null as long as the chosen scorer type does not need them; createProcessor
  // checks them in the branches that do.
  RAVIX_ASSERT(mConfigProvider);
}

// A plain DNNRT scorer becomes an iVector scorer once both the vector and its settings have been
// supplied. The explicit iVector type returns true even without them, and createIVectorProcessor
// then fails on its own assertions.
bool FeatureScorerProcessorFactory::useDnnrtIVector(const ScorerTypeConfig& kind) const {
  if (kind.getType() == ScorerTypeConfig::DNNRT_IVECTOR) return true;
  return kind.getType() == ScorerTypeConfig::DNNRT && mDnnrtIVectorScorerConfig && mIVector;
}

void FeatureScorerProcessorFactory::setDnnrtIVectorParams(
    boost::shared_ptr<const std::vector<float>> iVector,
    boost::shared_ptr<const DnnRtIVectorScorerSettings> dnnrtIVectorScorerConfig,
    boost::shared_ptr<const IVectorStats> initialIVectorStats) {
  // The configured type is checked first because the vector has a use with these two DNNRT types
  // and no other.
  const auto scorerType = mConfigProvider->getScorerType(kArrangementIdx).getType();
  RAVIX_ASSERT(scorerType == ScorerTypeConfig::DNNRT_IVECTOR || scorerType == ScorerTypeConfig::DNNRT);
  RAVIX_ASSERT(iVector);
  RAVIX_ASSERT(dnnrtIVectorScorerConfig);
  // The members are replaced after the checks have passed. The initial statistics are not checked
  // and may be null.
  mIVector = std::move(iVector);
  mDnnrtIVectorScorerConfig = std::move(dnnrtIVectorScorerConfig);
  mInitialIVectorStats = std::move(initialIVectorStats);
}

void FeatureScorerProcessorFactory::createDumps() {
  // Old dumps are dropped first, so a second createProcessor call does not carry over those of the
  // previous one when dumping is now off.
  mFeatureDump.reset();
  mOutputDump.reset();
  // Dumps are made for the default feature type; a factory for another feature stream leaves both
  // pointers null.
  if (!(mFeatureType == primitives::FeatureTypeT())) return;
  const ScorerDumpConfig dump = mConfigProvider->getScorerDumpConfig();
  // The recognition id serves as the dump key, and a factory without a context uses an empty key.
  const std::string key = mContext ? mContext->getRecognitionId(false) : std::string();
  // The binary flag of the output dump also decides the format of the feature dump.
  mFeatureDump = makeDump(dump.dumpFeatures, dump.featuresDirectory, dump.dumpOutputInBinary, key);
  mOutputDump = makeDump(dump.dumpOutput, dump.outputDirectory, dump.dumpOutputInBinary, key);
}

boost::shared_ptr<FeatureScorerProcessorAbc> FeatureScorerProcessorFactory::createIVectorProcessor() {
  RAVIX_ASSERT(mDnnrtIVectorScorerConfig);
  RAVIX_ASSERT(mIVector);
  RAVIX_ASSERT(mContext);
  const DnnRtIVectorScorerSettings& settings = *mDnnrtIVectorScorerConfig;
  // Both names are used as input names below, one as the key of the input mapping and one for the
  // vector's stream.
  if (settings.lfbeStreamName.empty() || settings.ivectorStreamName.empty()) {
    RAVIX_THROW_AT("iVector and LFBE feature stream names must not be empty");
  }
  // The model's mapping: its one component, the beamformed channel, takes
  // the filter-bank stream's name.
  DnnRtScorerConfig config = scorerConfigOf(settings, *mContext);
  // The mapping is copied because config.inputMapping is replaced below by one built from its
  // single entry.
  const std::map<std::string, DnnInputComponent> componentMap = config.inputMapping;
  RAVIX_ASSERT(componentMap.size() == 1);
  // A model with a differently named input is refused here, because the renaming assumes the
  // default component.
  RAVIX_ASSERT(componentMap.begin()->first == DEFAULT_BEAMFORMED_COMPONENT);
  config.inputMapping = {{settings.lfbeStreamName, componentMap.begin()->second}};
  // Decoding modes that let another thread set the vector are not told to
  // the factory here, so the stream always locks.
  mIVectorStream = boost::make_shared<LockableFeatureStream<boost::mutex>>(settings.ivectorStreamName, *mIVector);
  // The stream is also kept in mIVectorStream, so the factory and the processor share one object.
  // The settings are passed along as well, because the class priors are read from them and not
  // from config.
  return createDnnRtProcessor(settings, std::move(config), {mIVectorStream});
}

boost::shared_ptr<FeatureScorerProcessorAbc> FeatureScorerProcessorFactory::createDnnRtProcessor(
    const DnnRtScorerSettings& settings, DnnRtScorerConfig config,
    std::vector<boost::shared_ptr<FeatureStream>> featureStreams) {
  // A source that has been set takes precedence; otherwise the model comes from disk.
  const boost::shared_ptr<DnnRtSource> source = mDnnRtSource ? mDnnRtSource : boost::make_shared<DnnRtDiskSource>();
  return DnnRtFeatureScorerProcessorBuilder(std::move(config), mContext, readClassPriors(settings),
                                            source, std::move(featureStreams), mFeatureType, mPublishScores,
                                            mFeatureDump, mOutputDump)
      .build();
}

boost::shared_ptr<FeatureScorerProcessorAbc> FeatureScorerProcessorFactory::createTvmProcessor() {
  const TvmScorerSettings settings = mConfigProvider->getTvmScorerConfig();
  // A pool source that has been set replaces loading, so a pool can be supplied from outside.
  // Either way the result must not be null.
  const boost::shared_ptr<TvmRtPoolBase> pool =
      mTvmPoolSource ? mTvmPoolSource(settings.tvm) : loadTvmRtPool(settings.tvm).pool;
  RAVIX_ASSERT(pool);
  TvmProcessorSettings processor;
  processor.skipFrameCount = settings.upsamplingEnabled ? settings.defaultSkipFrameCount : 0;
  processor.fallbackBacklogThreshold = settings.fallbackBacklogThreshold;
  return TvmFeatureScorerProcessorBuilder(settings.tvm, processor, mContext, pool, mFeatureDump, mOutputDump).build();
}

boost::shared_ptr<FeatureScorerProcessorAbc> FeatureScorerProcessorFactory::createProcessor() {
  const ScorerTypeConfig kind = mConfigProvider->getScorerType(kArrangementIdx);
  // This must run before any builder, since the builders receive mFeatureDump and mOutputDump as
  // they are at that moment.
  createDumps();
  // The test stands before the switch because a DNNRT scorer with an iVector would otherwise take
  // the plain DNNRT case.
  if (useDnnrtIVector(kind)) return createIVectorProcessor();
  switch (kind.getType()) {
    case ScorerTypeConfig::KALDI_GMM:
      // Three of the four GMM kinds take their acoustic model from the provider and need it to be
      // set. The hierarchical one is built from its configuration and the context.
      RAVIX_ASSERT(mAmProvider);
      return KaldiGmmFeatureScorerProcessorBuilder(mConfigProvider->getKaldiGmmScorerConfig(),
                                                   mAmProvider->kaldiAcousticModel(), mContext)
          .build();
    case ScorerTypeConfig::RAVIX_GMM:
      RAVIX_ASSERT(mAmProvider);
      return RavixGmmFeatureScorerProcessorBuilder(mConfigProvider->getRavixGmmScorerConfig(),
                                                   mAmProvider->flatAcousticModel(), mContext)
          .build();
    case ScorerTypeConfig::HIERARCHICAL_GMM:
      return HierarchicalGmmFeatureScorerProcessorBuilder(mConfigProvider->getHierarchicalGmmScorerConfig(), mContext)
          .build();
    case ScorerTypeConfig::QUANTIZED_GMM:
      RAVIX_ASSERT(mAmProvider);
      return QuantizedGmmFeatureScorerProcessorBuilder(mConfigProvider->getQuantizedGmmScorerConfig(),
                                                       mAmProvider->quantizedAcousticModel(), mContext)
          .build();
    case ScorerTypeConfig::KALDI_MLP:
      return KaldiMlpFeatureScorerProcessorBuilder(mConfigProvider->getKaldiMlpScorerConfig(), mContext, mFeatureDump,
                                                   mOutputDump)
          .build();
    case ScorerTypeConfig::NEURAL_RUNTIME:
      return buildTensilRt(mConfigProvider->getTensilRtScorerConfig(), mContext, mFeatureType);
    case ScorerTypeConfig::TVM:
      return createTvmProcessor();
    case ScorerTypeConfig::DNNRT: {
      // The context is dereferenced below to resolve the input channels, so it has to be present
      // for this type.
      RAVIX_ASSERT(mContext);
      const DnnRtScorerSettings settings = mConfigProvider->getDnnRtScorerConfig(kArrangementIdx);
      // The empty list means that no extra feature streams are fed in, unlike on the iVector
      // route.
      return createDnnRtProcessor(settings, scorerConfigOf(settings, *mContext), {});
    }
    default:
      // Reached for a type without a case above, including a newly added one until it gets its own
      // builder here.
      RAVIX_THROW_AT("Unknown scorer type configured.");
  }
}

}  // namespace ravix
