/*
 * Builds the end-point arbitrator's settings by looking up, in the configuration's component maps,
 * the tensor names its switched-on inputs and its output need. Configuration problems do not
 * throw: each is logged and sets the disabled flag, and the checks carry on, so one pass reports
 * them all. The settings are returned either way, and callers have to read the flag.
 */
#include "ravix/e2e_decoder/ep_promoter.h"

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace e2e_decoder {
namespace {

constexpr const char kContextName[] = "EpPromoter";

// Nothing here clears the flag again, so a later check that passes cannot undo an earlier failure.
void disable(EpPromoterSettings& settings, const std::string& message) {
  util::logMessage(util::LOG_ERROR, message);
  settings.disabled = true;
}

// An input the switched-on downstream output needs.
void requireInput(EpPromoterSettings& settings, const EpPromoterConfig& config, const std::string& name,
                  const std::string& what, std::string& tensor) {
  // A missing name gives two ERROR lines, one from findTensorName and one from the call below.
  if (findTensorName(config.inputComponents, name, tensor)) return;
  disable(settings, "Downstream model config specified using " + what + ", but " + name +
                        " is not specified in EP Arbitrator's input components. Disabling arbitrator");
}

}  // namespace

bool findTensorName(const std::map<std::string, std::string>& components, const std::string& name,
                    std::string& tensor) {
  const auto found = components.find(name);
  // On failure the caller's string is left as it was, so in the settings the name stays empty.
  if (found == components.end()) {
    util::logMessage(util::LOG_ERROR, "Could not find tensor name " + name + " in EP Promoter config; disabling promoter");
    return false;
  }
  tensor = found->second;
  return true;
}

boost::shared_ptr<EpPromoterSettings> makeEpPromoterSettings(
    const boost::shared_ptr<const EpPromoterConfig>& epPromoterConfig,
    const boost::shared_ptr<inference::Network>& epPromoterDnn, boost::shared_ptr<VadCollector> vadCollector,
    const RnntDecoderMakers& makers) {
  RAVIX_ASSERT(!!epPromoterConfig);
  RAVIX_ASSERT(!!epPromoterDnn);
  const EpPromoterConfig& config = *epPromoterConfig;
  auto settings = boost::make_shared<EpPromoterSettings>();
  settings->switches = config.downstream;
  // The parameter is empty after this move; the check further down must read
  // settings->vadCollector.
  settings->vadCollector = std::move(vadCollector);
  settings->speechPosteriorInputLayer = config.speechPosteriorInputLayer;
  settings->endpointResultInputLayer = config.endpointResultInputLayer;
  // Made before the checks, so disabled settings go through this step too.
  settings->context = makers.inferenceContext(*epPromoterDnn, kContextName);

  const DownstreamModelSwitches& use = config.downstream;
  if (use.useOneBestSubwords) {
    requireInput(*settings, config, "joint_input_layer", "one best subwords", settings->jointInputLayer);
  }
  if (use.useEncoderOutputs) {
    requireInput(*settings, config, "transcription_input_layer", "encoder outputs", settings->transcriptionInputLayer);
  }
  if (use.useFinalWordPosterior) {
    requireInput(*settings, config, "final_word_posterior_layer", "the final word posterior",
                 settings->finalWordPosteriorLayer);
  }
  // Looked up whatever the switches say, unlike the inputs above.
  if (!findTensorName(config.outputComponents, "output_layer", settings->outputLayer)) {
    disable(*settings, "Ep Arbitrator config did not specify output_layer in the output components. Disabling arbitrator.");
  }
  if (!config.speechPosteriorInputLayer.empty() && !settings->vadCollector) {
    disable(*settings, "Ep Arbitrator config specified a speech posterior input but no vad collector was provided");
  }
  const bool anyDownstreamInput = use.useOneBestSubwords || use.useEncoderOutputs || use.useFinalWordPosterior;
  // One input is enough: a speech posterior layer alone passes with all three switches off. A
  // switch counts even if its tensor was not found, which has been reported already.
  if (!anyDownstreamInput && config.speechPosteriorInputLayer.empty() && config.endpointResultInputLayer.empty()) {
    disable(*settings, "No inputs used in EP Promoter config; disabling promoter");
  }
  return settings;
}

}  // namespace e2e_decoder
}  // namespace ravix
