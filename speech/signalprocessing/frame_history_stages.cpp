/*
 * Two small stages that hand each frame payload on: one first sets a feature's enabled flag from a
 * client property, the other first emits a stage event.
 */
#include "ravix/signalprocessing/frame_history_stages.h"

namespace ravix {
namespace {

constexpr const char* kAedEnabled = "AcousticEventDetectionEnabled";

}  // namespace

AedFeatureTogglerProcessor::AedFeatureTogglerProcessor(ContextPtr context, const primitives::FeatureTypeT& toggled)
    : FrontendProcessor("AedFeatureToggler", std::move(context)), toggled_(toggled) {}

void AedFeatureTogglerProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  // Without original audio the flag stays as it was.
  if (payload->originalAudio()) {
    const auto properties = getClientProperties(*payload->originalAudio()->bufferInfo());
    // Missing properties, a missing key and the value 0 all mean disabled.
    bool enabled = false;
    if (properties) {
      const auto found = properties->find(kAedEnabled);
      enabled = found != properties->end() && found->second != 0;
    }
    payload->setFeatureEnabled(toggled_, enabled);
  }
  publish(payload);
}

FrameHistoryStarter::FrameHistoryStarter(ContextPtr context)
    : Processor("FrameHistoryStarter", contextOrDefault(std::move(context))) {}

void FrameHistoryStarter::process(FramePayloadPtr payload) {
  // Emitted first, because publish() takes the pointer by move.
  emitStageMetricsEvent(getContext(), static_cast<uint64_t>(payload->frameIndex()), 1, "frameStart");
  publish(std::move(payload));
}

}  // namespace ravix
