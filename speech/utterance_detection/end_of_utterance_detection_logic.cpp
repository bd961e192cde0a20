#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using DecisionPtr = boost::shared_ptr<EndpointDecision>;
using DecisionList = std::vector<DecisionPtr>;

[[noreturn]] void unsupported() { throw std::invalid_argument("unsupported end of speech mode"); }

std::unique_ptr<VadVotingQueue> endQueue(const EndOfUtteranceLogicInputs& in, const VadQueueDetectionSpec& spec,
                                         bool requireFullWindow) {
  return std::unique_ptr<VadVotingQueue>(new VadVotingQueue(
      in.extractor, makeCountingQuery(true, spec, true, requireFullWindow, voteFrameModel(*in.frameModel))));
}

float decodingRate(const EndOfUtteranceLogicInputs& in) {
  return static_cast<float>(std::max<uint32_t>(1, in.frameModel->timeReductionFactor()));
}

DecisionPtr vadDecision(const EndOfUtteranceLogicInputs& in, const VadQueueDetectionSpec& spec) {
  return boost::make_shared<VadEndpointDecision>(spec.bypassArbitrator, endQueue(in, spec, true), decodingRate(in));
}

void addTimeout(DecisionList& list, const EndpointUttdetLogicConfig& config, const EndOfUtteranceLogicInputs& in) {
  if (!config.timeoutVadQueue) return;
  list.push_back(boost::make_shared<VadTimeoutDecision>(config.timeoutVadQueue->bypassArbitrator,
                                                        endQueue(in, *config.timeoutVadQueue, false), decodingRate(in)));
}

boost::shared_ptr<VectorDump> openDump(const VectorDumpSettings& settings, const ContextPtr& context) {
  if (!settings.enabled || !context) return boost::make_shared<VectorDump>(false);
  return boost::make_shared<VectorFileDump>(settings, context->getRawRecognitionId());
}

DnnEndpointIo dnnIo(const EndpointDnnConfig& dnn, const EndOfUtteranceLogicInputs& in) {
  DnnEndpointIo io;
  io.network = in.network;
  io.inputTag = dnn.inputTag;
  io.outputTag = dnn.outputTag;
  io.metadata = in.metadata;
  io.inputDump = openDump(dnn.dumps, in.context);
  io.outputDump = openDump(dnn.dumps, in.context);
  io.vadEpEmbeddingDim = in.vadDnnEpEmbeddingOutputDim;
  return io;
}

DynamicThreshold threshold(const EndpointDnnConfig& dnn, const EndOfUtteranceLogicInputs& in) {
  return DynamicThreshold(dnn.epThreshold, dnn.dynamicThreshold, in.extractor);
}

// contextual, one_best, vad, vad_timeout, pause_duration.
DecisionList dynamicList(const EndpointUttdetLogicConfig& config, const EndOfUtteranceLogicInputs& in,
                         const boost::shared_ptr<EndPointFeaturesCalculator>& calculator) {
  const EndpointDynamicConfig& dynamicConfig = config.dynamicConfig;
  RAVIX_ASSERT(dynamicConfig.endpointMinPauseDuration <= dynamicConfig.endpointMaxPauseDuration);
  const int32_t nextFrame = static_cast<int32_t>(std::min(
      std::max(dynamicConfig.expectedFinalPauseDurationThreshold, dynamicConfig.endpointMinPauseDuration),
      dynamicConfig.endpointMaxPauseDuration));
  if (nextFrame < 0)
    RAVIX_THROW_AT("Expected nextFrame to be non-negative but it was actually " + std::to_string(nextFrame));
  const DecisionFrameModel frames = decisionFrameModel(*in.frameModel);
  const auto firstCheck =
      in.utteranceStartFrame + static_cast<uint64_t>(static_cast<float>(nextFrame) * frames.framesPerDecoderStep());
  DecisionList list;
  if (dynamicConfig.contextualFinalPauseDurationThreshold)
    list.push_back(boost::make_shared<ContextualEndpointDecision>(
        dynamicConfig.bypassArbitrator, *dynamicConfig.contextualFinalPauseDurationThreshold, in.collector,
        calculator));
  list.push_back(boost::make_shared<OneBestFeaturesEndpointDecision>(
      dynamicConfig.bypassArbitrator || config.search.bypassArbitrator, dynamicConfig.endpointMinPauseDuration,
      config.search.count, frames, firstCheck, in.collector, calculator));
  list.push_back(vadDecision(in, config.vadQueue));
  addTimeout(list, config, in);
  list.push_back(boost::make_shared<PauseDurationEndpointDecision>(dynamicConfig, in.collector, calculator));
  return list;
}

DecisionList decisionList(const EndpointUttdetLogicConfig& config, const EndOfUtteranceLogicInputs& in) {
  switch (config.mode) {
    case kModeAllSpeech:
      return {boost::make_shared<AllSpeechEndpointDecision>(true)};
    case kModeVadQueue:
      return {vadDecision(in, config.vadQueue), boost::make_shared<AllNonSpeechEndpointDecision>(true)};
    case kModeDynamic:
    case kModeDynamicV2:
    case kModeDynamicDnn: {
      const auto calculator =
          config.mode == kModeDynamic
              ? boost::shared_ptr<EndPointFeaturesCalculator>(new LegacyUttdetEndPointFeaturesCalculator())
              : makeEndPointFeaturesCalculator(config.dynamicConfig.pseudoFinalPauseDurationThreshold);
      DecisionList list = dynamicList(config, in, calculator);
      if (config.mode == kModeDynamicDnn) {
        const auto& network = in.network;
        RAVIX_ASSERT(network);
        list.push_back(boost::make_shared<DnnEndpointDecision>(
            config.epDnn.bypassArbitrator, in.collector, calculator,
            static_cast<bool>(config.dynamicConfig.pseudoFinalPauseDurationThreshold), dnnIo(config.epDnn, in),
            threshold(config.epDnn, in)));
      }
      list.push_back(boost::make_shared<UnderMinEndpointDecision>(config.dynamicConfig, in.collector, calculator));
      return list;
    }
    case kModeDetermined:
    case kModeLooselyDetermined: {
      RAVIX_ASSERT(in.determinedRange);
      return {boost::make_shared<SampleRangeEndpointDecision>(true, *in.determinedRange,
                                                              config.mode == kModeLooselyDetermined),
              boost::make_shared<AllSpeechEndpointDecision>(true)};
    }
    case kModeVadAssistedDnn:
    case kModeRnntDecoderAssistedDnn: {
      DecisionList list{vadDecision(in, config.vadQueue)};
      addTimeout(list, config, in);
      if (config.mode == kModeRnntDecoderAssistedDnn)
        list.push_back(
            boost::make_shared<DecoderEndpointSignalDecision>(config.decoderEndpointDecisionBypass, in.collector));
      const auto& network = in.network;
      RAVIX_ASSERT(network);
      list.push_back(boost::make_shared<VadAssistedDnnEndpointDecision>(
          config.epDnn.bypassArbitrator, dnnIo(config.epDnn, in), threshold(config.epDnn, in), in.context,
          config.epDnn.frameInputs, config.epDnn.frameOutputs));
      return list;
    }
    default:
      unsupported();
  }
}

LogicPtr adaptiveLogic(const EndpointUttdetLogicConfig& config, const EndOfUtteranceLogicInputs& in) {
  const EndpointAdaptiveConfig& adaptive = config.adaptive;
  RAVIX_ASSERT(adaptive.defaultConfig && adaptive.specialConfig);
  // The two sub-logics run no network and no determined range.
  EndOfUtteranceLogicInputs sub = in;
  sub.utteranceStartFrame = 0;
  sub.determinedRange = boost::none;
  sub.network.reset();
  sub.vadDnnEpEmbeddingOutputDim = 0;
  sub.context.reset();
  return boost::make_shared<AdaptiveEndDetectionLogic>(
      in.collector, adaptive.maxQueueSize, adaptive.votesNeededToSwitch, deltaVector(adaptive.deltas),
      deltaVector(adaptive.returnDeltas), adaptive.specialDecoderIndex,
      createEndOfUtteranceDetectionLogic(*adaptive.defaultConfig, sub),
      createEndOfUtteranceDetectionLogic(*adaptive.specialConfig, sub), in.metadata, config.settingType);
}

LogicPtr speculativeLogic(const EndpointUttdetLogicConfig& config, const EndOfUtteranceLogicInputs& in) {
  std::vector<LogicPtr> detectors;
  for (const auto& endpointer : config.speculative.endpointers) {
    RAVIX_ASSERT(endpointer);
    detectors.push_back(createEndOfUtteranceDetectionLogic(*endpointer, in));
  }
  return boost::make_shared<SpeculativeEndDetectionLogic>(std::move(detectors), config.speculative.tCount,
                                                          in.collector);
}

std::string names(const DecisionList& list) {
  std::string text;
  for (const auto& decision : list) text += (text.empty() ? "" : ", ") + decision->getName();
  return text;
}

}  // namespace

std::vector<float> deltaVector(const std::map<std::string, float>& deltas) {
  std::vector<float> values(deltas.size() + 1, 0.0f);
  for (const auto& entry : deltas) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(entry.first.c_str(), &end, 10);
    if (entry.first.empty() || *end != '\0' || index >= values.size())
      throw std::invalid_argument("Invalid decoder index '" + entry.first + "' in adaptive endpointer deltas");
    values[index] = entry.second;
  }
  return values;
}

LogicPtr createEndOfUtteranceDetectionLogic(const EndpointUttdetLogicConfig& config,
                                            const EndOfUtteranceLogicInputs& inputs) {
  RAVIX_ASSERT(inputs.frameModel);
  if (config.mode == kModeAdaptive) return adaptiveLogic(config, inputs);
  if (config.mode == kModeSpeculative) return speculativeLogic(config, inputs);
  DecisionList list = decisionList(config, inputs);
  util::logMessage(util::LOG_INFO, "Endpointing decisions are [ " + names(list) + " ].");
  auto logic = boost::make_shared<SimpleEndDetectionLogic>(std::move(list), inputs.context, config.settingType);
  return logic;
}

}  // namespace ravix
