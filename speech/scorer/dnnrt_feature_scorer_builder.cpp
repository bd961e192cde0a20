/*
 * Assembles the scoring chain from a configuration. The first builder loads the network, settles
 * its input and output names, creates the context and evaluator, and wraps them in a batch scorer.
 * The second creates one feature window per channel, uses the first builder for the scorer, and
 * joins both into a processor. The windows are shared: the scorer and the processor hold the same
 * objects, so both must be given the same list.
 */
#include <algorithm>
#include <boost/make_shared.hpp>

#include "ravix/scorer/dnnrt_scorer_builders.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// Placeholder key in the input mapping, replaced by a real input name in inputComponents.
const char* const kDnnrtDefaultComponent = "default";
const char* const kContextName = "FeatureBatchScorer";
constexpr uint32_t kVariadicDimension = 1;

// The names the network's inputs go by: a lone default entry takes the
// component configuration's input, else the configured one, else the
// network's single input.
std::map<std::string, DnnInputComponent> inputComponents(const DnnRtScorerConfig& config,
                                                         const inference::Network& network) {
  std::map<std::string, DnnInputComponent> inputs = config.inputMapping;
  // A mapping with several entries, or with a single entry under another name, is taken to hold
  // real input names and is returned unchanged.
  if (inputs.size() != 1 || inputs.begin()->first != kDnnrtDefaultComponent) return inputs;
  std::string name;
  if (config.networkComponentConfig) name = config.networkComponentConfig->inputComponent;
  if (name.empty()) name = config.inputName;
  if (name.empty()) name = inference::getSingleInputName(network.dnnRt);
  // Just the name is replaced; the channel setting is kept. With an input name of "feats"
  // configured, {default: channel 0} becomes {feats: channel 0}.
  const DnnInputComponent source = inputs.begin()->second;
  return {{name, source}};
}

// Explicit output names win, then the component configuration's score output, then the network's
// single output. The order returned here fixes the index by which sizes, priors and posterior
// types are matched later.
std::vector<std::string> outputComponents(const DnnRtScorerConfig& config, const inference::Network& network) {
  if (!config.outputNames.empty()) return config.outputNames;
  if (config.networkComponentConfig && !config.networkComponentConfig->scoreOutputComponent.empty()) {
    return {config.networkComponentConfig->scoreOutputComponent};
  }
  return {inference::getSingleOutputName(network.dnnRt)};
}

}  // namespace

DnnRtFeatureScorerBuilder::DnnRtFeatureScorerBuilder(
    DnnRtScorerConfig config, std::vector<boost::shared_ptr<BatchFeatureWindow>> windows,
    std::vector<boost::shared_ptr<FeatureStream>> featureStreams,
    boost::shared_ptr<const std::vector<std::vector<float>>> priors, boost::shared_ptr<DnnRtSource> source,
    primitives::FeatureTypeT featureType, bool keepRawOutputs, boost::shared_ptr<VectorDump> inputDump,
    boost::shared_ptr<VectorDump> outputDump)
    : config_(std::move(config)), windows_(std::move(windows)), featureStreams_(std::move(featureStreams)),
      priors_(std::move(priors)), mDnnRtSource(std::move(source)), featureType_(std::move(featureType)),
      keepRawOutputs_(keepRawOutputs), inputDump_(std::move(inputDump)), outputDump_(std::move(outputDump)) {}

boost::shared_ptr<ScorerAbc> DnnRtFeatureScorerBuilder::build() {
  RAVIX_ASSERT(mDnnRtSource);
  const boost::shared_ptr<inference::Network> network = mDnnRtSource->load(config_.modelFilePath);
  RAVIX_ASSERT(network);
  // Set before the context is created from this network further down.
  network->contextFlag = config_.contextFlag;
  const auto inputs = inputComponents(config_, *network);
  const std::vector<std::string> outputs = outputComponents(config_, *network);
  std::vector<int> outputDims;
  for (const std::string& name : outputs) outputDims.push_back(network->dnnRt.OutputDim(name));
  const auto* components = config_.networkComponentConfig.get();
  // Recurrent inputs decide this alone: if there are none, the configured recurrent outputs are
  // ignored too and both name lists passed on are empty.
  const bool recurrent = components && !components->recurrentInputs.empty();
  const std::vector<std::string> noNames;
  const auto context =
      inference::mapRecurrentComponents(*network, kContextName, recurrent, recurrent ? components->recurrentInputs : noNames,
                                        recurrent ? components->recurrentOutputs : noNames, kVariadicDimension, true);
  auto evaluator = boost::make_shared<DnnRtEvaluator>(
      priors_ ? *priors_ : std::vector<std::vector<float>>(), inputs, outputs, config_.acousticScale, featureStreams_,
      network, context, config_.batchSize, config_.softmaxOutput, inputDump_, outputDump_, MultiModelSources{},
      std::string());
  BatchScorerSettings settings;
  // Stays -1 when no output carries decoding scores; if several do, the last one counts. For the
  // types {ATTENTION_EMBEDDING, DECODING_SCORES} the raw flags are {true, false} and the index is
  // 1.
  int decodingIndex = -1;
  for (size_t i = 0; i < config_.posteriorTypes.size(); ++i) {
    // Embeddings are not scores, so log, prior and scale must not touch them. The evaluator's
    // postProcess asserts one flag per output, so the posterior types should line up with the
    // output names.
    settings.useRawScoresForOutput.push_back(config_.posteriorTypes[i] == ATTENTION_EMBEDDING);
    if (config_.posteriorTypes[i] == DECODING_SCORES) decodingIndex = static_cast<int>(i);
  }
  settings.defaultSkipCount = static_cast<int>(config_.defaultSkipFrameCount);
  settings.fallbackSkipCount = static_cast<int>(config_.fallbackSkipFrameCount);
  settings.keepRawOutputs = keepRawOutputs_;
  settings.featureType = featureType_;
  settings.maxBatchSize = config_.maxBatchSize;
  settings.dynamicBatching = config_.dynamicBatching;
  settings.sessionEndFramePushCount = config_.sessionEndFramePushCount;
  // Converts the pointers to their base type; the windows themselves are shared, not copied.
  std::vector<boost::shared_ptr<BatchFeatureSource>> sources(windows_.begin(), windows_.end());
  return boost::make_shared<BatchScorer>(outputDims, decodingIndex, evaluator, sources, settings);
}

// The frame model is read through the context_ member because the parameter has been moved from by
// then. This needs a non-null context and context_ declared ahead of frameModel_.
DnnRtFeatureScorerProcessorBuilder::DnnRtFeatureScorerProcessorBuilder(
    DnnRtScorerConfig config, std::shared_ptr<RecognitionContext> context,
    boost::shared_ptr<const std::vector<std::vector<float>>> priors, boost::shared_ptr<DnnRtSource> source,
    std::vector<boost::shared_ptr<FeatureStream>> featureStreams, primitives::FeatureTypeT featureType,
    bool keepRawOutputs, boost::shared_ptr<VectorDump> inputDump, boost::shared_ptr<VectorDump> outputDump)
    : config_(std::move(config)), context_(std::move(context)), frameModel_(context_->getFrameModel()),
      priors_(std::move(priors)), source_(std::move(source)), featureStreams_(std::move(featureStreams)),
      featureType_(std::move(featureType)), keepRawOutputs_(keepRawOutputs), inputDump_(std::move(inputDump)),
      outputDump_(std::move(outputDump)) {}

boost::shared_ptr<FeatureScorerProcessorAbc> DnnRtFeatureScorerProcessorBuilder::build() {
  std::vector<boost::shared_ptr<BatchFeatureWindow>> windows;
  // An empty channel list still gets one window, so the scorer has a source to read from.
  const size_t channels = std::max<size_t>(1, context_->getChannelTypeList().types.size());
  for (size_t c = 0; c < channels; ++c) windows.push_back(boost::make_shared<BatchFeatureWindow>(config_.maxBatchSize));
  const auto built = DnnRtFeatureScorerBuilder(config_, windows, featureStreams_, priors_, source_, featureType_,
                                               keepRawOutputs_, inputDump_, outputDump_)
                         .build();
  // The first builder returns the abstract scorer type, while the processor builder needs the
  // concrete batch scorer.
  const auto batchScorer = boost::dynamic_pointer_cast<BatchScorer>(built);
  RAVIX_ASSERT(batchScorer);
  FeatureBatchScorerSettings settings;
  settings.scoreUpsamplingEnabled = config_.upsamplingEnabled;
  // The record holds samples; the processor takes milliseconds.
  const auto samplesPerMsec = static_cast<int64_t>(std::max<uint32_t>(1, frameModel_.modelSamplesPerMsec()));
  // A negative threshold is passed on as exactly -1 instead of being divided. Otherwise, at 16
  // samples per millisecond, 8000 samples become 500 milliseconds, with any remainder dropped.
  settings.fallbackBacklogThresholdMsec =
      config_.fallbackBacklogThreshold < 0 ? -1 : config_.fallbackBacklogThreshold / samplesPerMsec;
  settings.initializeFrameCount = static_cast<int>(config_.initializeFrameCount);
  settings.posteriorTypes = config_.posteriorTypes;
  return FeatureBatchScorerProcessorBuilder(windows, batchScorer, context_, frameModel_, settings).build();
}

}  // namespace ravix
