/*
 * Passes frames through a NodeDownsampler, so that the ones it keeps go on down the pipeline and
 * the others leave as DownsampledFramePayload events. The constructor builds the node and routes
 * its metrics events to the recognition context. For a frame, process first reads the node's
 * counter to decide how much of the frame to hand over, then lets the node's output decide between
 * publishing and the event.
 */
#include "ravix/scorer/downsampler_processor.h"

#include <boost/make_shared.hpp>

#include "ravix/node/node_builder.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravixconf/ConfigDataBuilder.h"

namespace ravix {
namespace {

constexpr const char* kName = "Downsampler";

std::unique_ptr<node_downsampler::NodeDownsampler> buildNode(uint32_t lfrFrameCount, bool keepFirstFrame) {
  // The kept position is zero-based: with lfrFrameCount 3 it is 0 when the first frame is kept and
  // 2 otherwise.
  const int32_t keep = keepFirstFrame ? 0 : static_cast<int32_t>(lfrFrameCount) - 1;
  const auto config = config::ConfigDataBuilder::MakeObject("NodeDownsampler")
                          .WithMember("lfr_frame_count", static_cast<long long>(lfrFrameCount))
                          .WithMember("keep_frame", static_cast<long long>(keep))
                          .Build();
  node_downsampler::NodeBuilderDownsampler builder(std::make_shared<node::NodeMetaData>(kName));
  builder.Configure(*config);
  std::unique_ptr<node::Node> built = builder.Build();
  // Ownership moves from the base pointer to the derived one without a runtime type check, so the
  // builder must have produced a NodeDownsampler.
  std::unique_ptr<node_downsampler::NodeDownsampler> node(static_cast<node_downsampler::NodeDownsampler*>(built.release()));
  return node;
}

}  // namespace

DownsamplerProcessor::DownsamplerProcessor(std::shared_ptr<RecognitionContext> context, uint32_t lfrFrameCount,
                                           bool keepFirstFrame)
    : Processor(kName, std::move(context)), node_(buildNode(lfrFrameCount, keepFirstFrame)) {
  const ContextPtr& recognition = context_;
  // The handler holds its own copy of the context pointer and does not capture this, so it does
  // not depend on the processor's members.
  node_->SetOutboundEventHandler(node::TypedEventHandler<FrameHistoryMetricsEvent>(
      node_downsampler::NodeDownsampler::kFrameHistoryMetricsEvent,
      [recognition](FrameHistoryMetricsEvent event) {
        emitStageMetricsEvent(recognition, event.frameIndex(), event.milestone(), *event.name());
      },
      0));
}

DownsamplerProcessor::~DownsamplerProcessor() = default;

void DownsamplerProcessor::process(boost::shared_ptr<FramePayload> payload) {
  if (!payload) return;
  primitives::FramePayload& frame = *payload;
  // A frame to be kept goes through the node (moved when nobody else holds
  // it); a frame to be dropped stays whole for the event, and the node,
  // which only counts it and reports its index, gets a shell of it.
  const bool keeps = node_->Counter() == 0;
  auto packet = std::make_unique<node::TypedPacket<primitives::FramePayload>>();
  if (!keeps) {
    packet->values.emplace_back(frame.frameIndex(), frame.channelCount(), frame.originMarker());
  } else if (payload.use_count() == 1) {
    packet->values.push_back(std::move(frame));
  } else {
    packet->values.push_back(frame);
  }
  auto out = node_->ProcessStreamData(std::move(packet), node::ProcessingMode::kNormal);
  if (out && !out->values.empty()) {
    for (primitives::FramePayload& kept : out->values) {
      // The node's result goes back into the payload object that came in, which the move above may
      // have emptied, so the same pointer is published with its content restored.
      frame = std::move(kept);
      publish(payload);
    }
    return;
  }
  // A frame the node gave nothing back for is marked and sent as an event, so it does not reach
  // the next stage as an ordinary frame.
  payload->setDownsampled(true);
  publishEvent(boost::any(std::make_shared<DownsampledFramePayload>(payload)));
}

void addDownsamplerProcessor(Pipeline& pipeline, std::shared_ptr<RecognitionContext> context, uint32_t lfrFrameCount) {
  // With a count of 0 or 1 there is nothing to thin out, and the pipeline is left without this
  // stage.
  if (lfrFrameCount < 2) return;
  pipeline.appendProcessor(boost::make_shared<DownsamplerProcessor>(std::move(context), lfrFrameCount, true));
}

}  // namespace ravix
