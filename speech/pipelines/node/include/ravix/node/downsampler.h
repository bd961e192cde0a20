// Lowers the frame rate: of every lfr_frame_count consecutive frames keeps
// the one at position keep_frame, counting across packets; rescales frame
// index events by the same factor and reports dropped frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ravix/metrics/metrics_event.h"
#include "ravix/node/node.h"
#include "ravix/node/node_builder.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix_export.h"

namespace ravix {
namespace node_downsampler {

using FramePayload = primitives::FramePayload;
using IndexTriple = std::array<uint64_t, 3>;

struct Config {
  int32_t lfr_frame_count = 0;
  int32_t keep_frame = 0;
};

class RAVIX_API NodeDownsampler : public node::StandardNode<FramePayload, FramePayload> {
 public:
  static constexpr const char* kInputFrameIndex = "input_frame_index";
  static constexpr const char* kOutputFrameIndex = "output_frame_index";
  static constexpr const char* kFrameHistoryMetricsEvent = "frame_history_metrics_event";

  NodeDownsampler(std::shared_ptr<node::NodeMetaData> metadata, std::shared_ptr<const Config> config);

  using node::StandardNode<FramePayload, FramePayload>::ProcessStreamData;
  OutPacket::UPtr ProcessStreamData(InPacket::UPtr in, node::ProcessingMode mode) override;
  void Reset() override;
  // The index, relative to the next packet's first frame, of the next frame kept.
  int32_t Counter() const { return counter_; }

 protected:
  void SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) override;

 private:
  void OnInputFrameIndex(node::TypedPacket<IndexTriple>::UPtr packet);
  void ReportDropped(const std::vector<FramePayload>& frames);

  std::shared_ptr<const Config> config_;
  int32_t counter_;
  node::TypedEventHandler<IndexTriple> inputFrameIndex_;
  node::TypedEventHandler<IndexTriple> outputFrameIndex_;
  node::TypedEventHandler<FrameHistoryMetricsEvent> frameHistory_;
};

class RAVIX_API NodeBuilderDownsampler : public node::NodeBuilder {
 public:
  explicit NodeBuilderDownsampler(std::shared_ptr<node::NodeMetaData> metadata);

  const config::ConfigSchema& GetSchema() const override;

 protected:
  void ConfigureImpl(const config::ConfigData& config) override;
  std::unique_ptr<node::Node> BuildImpl() override;

 private:
  std::shared_ptr<Config> config_;
};

}  // namespace node_downsampler
}  // namespace ravix
