#include <boost/make_shared.hpp>

#include "ravix/core/pipeline.h"
#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/dnn_vad.h"
#include "ravix/utterance_detection/vad_detectors.h"

namespace ravix {
namespace {

boost::shared_ptr<VectorDump> openDump(const VectorDumpSettings& settings, const ContextPtr& context) {
  if (!settings.enabled) return boost::make_shared<VectorDump>(false);
  return boost::make_shared<VectorFileDump>(settings, context->getRawRecognitionId());
}

}  // namespace

VadModelSource::~VadModelSource() = default;

boost::shared_ptr<VadProcessor> buildVadProcessor(const VadModelSource& modelSet, const VadConfig& config,
                                                  ContextPtr context,
                                                  const primitives::FeatureTypeT& defaultInputFeatureType,
                                                  int32_t delay, Pipeline* pipeline, const VectorDumpSettings& dumps) {
  if (config.mode != kVadModeDnn) return {};
  const auto& dnnVadConfig = config.dnnVadConfig;
  RAVIX_ASSERT(dnnVadConfig);
  const auto network = modelSet.getNetwork(dnnVadConfig->networkName);
  RAVIX_ASSERT(network);
  const primitives::FeatureTypeT inputType = dnnVadConfig->featureTypeName.empty()
                                                 ? defaultInputFeatureType
                                                 : primitives::featureTypeFromFeatureName(dnnVadConfig->featureTypeName);
  const bool recurrent = !dnnVadConfig->recurrentInputs.empty();
  auto evaluator = inference::mapRecurrentComponents(*network, "VAD", recurrent, dnnVadConfig->recurrentInputs,
                                                     dnnVadConfig->recurrentOutputs, 1, true);
  auto calculator = boost::make_shared<DnnVadCalculator>(
      network, evaluator, modelSet.getInputMapping(),
      std::vector<std::string>{dnnVadConfig->speechPosteriorTag, dnnVadConfig->endpointingEmbeddingTag,
                               dnnVadConfig->acousticEmbeddingTag},
      inputType, context, openDump(dumps, context), openDump(dumps, context));
  auto processor = boost::make_shared<VadProcessor>(calculator, context, delay, inputType, openDump(dumps, context),
                                                    openDump(dumps, context));
  if (pipeline) pipeline->appendProcessor(processor);
  return processor;
}

}  // namespace ravix
