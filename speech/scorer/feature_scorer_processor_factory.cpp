#include "ravix/scorer/feature_scorer_processor_factory.h"

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/scorer/gmm_scorer_builders.h"
#include "ravix/scorer/kaldi_mlp_scorer.h"
#include "ravix/scorer/tensilrt_feature_scorer_processor.h"
#include "ravix/scorer/tvm_feature_scorer_processor.h"
#include "ravix/util/located_error.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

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
  if (settings.networkConfigFilePath.empty()) RAVIX_THROW_AT("assertion \"!scorerConfigFilepath.empty()\" failed");
  const auto networkConfig = inference::readNetworkConfig(settings.networkConfigFilePath);
  TensilRtScorerConfig scorer;
  scorer.frameCount = static_cast<int32_t>(settings.frameCount);
  scorer.featureDimensions = static_cast<int32_t>(settings.featureDimensions);
  scorer.contextFlag = false;
  scorer.recurrent = networkConfig->listsRecurrentComponents;
  TensilRtProcessorSettings processor;
  processor.skipFrameCount = settings.upsamplingEnabled ? settings.defaultSkipFrameCount : 0;
  processor.publishFrameCount = settings.publishFrameCount;
  processor.fallbackBacklogThreshold = settings.fallbackBacklogThreshold;
  return TensilRtFeatureScorerProcessorBuilder(scorer, processor, std::move(context),
                                               inference::loadNetwork(networkConfig->modelFilepath), networkConfig,
                                               featureType)
      .build();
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
  RAVIX_ASSERT(mConfigProvider);
}

bool FeatureScorerProcessorFactory::useDnnrtIVector(const ScorerTypeConfig& kind) const {
  // The i-vector settings are set only with the network-runtime scorers'
  // builders; until then only the dedicated kind takes the route.
  return kind.getType() == ScorerTypeConfig::DNNRT_IVECTOR;
}

void FeatureScorerProcessorFactory::createDumps() {
  mFeatureDump.reset();
  mOutputDump.reset();
  if (!(mFeatureType == primitives::FeatureTypeT())) return;
  const ScorerDumpConfig dump = mConfigProvider->getScorerDumpConfig();
  const std::string key = mContext ? mContext->getRecognitionId(false) : std::string();
  mFeatureDump = makeDump(dump.dumpFeatures, dump.featuresDirectory, dump.dumpOutputInBinary, key);
  mOutputDump = makeDump(dump.dumpOutput, dump.outputDirectory, dump.dumpOutputInBinary, key);
}

void FeatureScorerProcessorFactory::createIVectorProcessor() {
  // The route's first check: its settings cannot be given in this build.
  RAVIX_THROW_AT("assertion \"mDnnrtIVectorScorerConfig\" failed");
}

boost::shared_ptr<FeatureScorerProcessorAbc> FeatureScorerProcessorFactory::createTvmProcessor() {
  const TvmScorerSettings settings = mConfigProvider->getTvmScorerConfig();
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
  createDumps();
  if (useDnnrtIVector(kind)) createIVectorProcessor();
  switch (kind.getType()) {
    case ScorerTypeConfig::KALDI_GMM:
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
    case ScorerTypeConfig::DNNRT:
      throw std::logic_error("No processor builder for scorer type " + std::to_string(kind.getType()) +
                             " in this build.");
    default:
      RAVIX_THROW_AT("Unknown scorer type configured.");
  }
}

}  // namespace ravix
