/*
 * Thins a stream of frames by keeping one out of every lfr_frame_count, starting at offset
 * keep_frame. The position in the pattern lives in counter_, which carries over from packet to
 * packet, so packet boundaries do not affect which frames are kept. Index triples arriving on a
 * separate port are scaled by the same factor and passed on. The builder validates the settings
 * and hands its Config to the node, so it has to be configured before it builds.
 */
#include "ravix/node/downsampler.h"

#include <typeinfo>

#include "ravixconf/Properties.h"

namespace ravix {
namespace node_downsampler {
namespace {

constexpr const char* kSchemaName = "NodeDownsampler";
constexpr const char* kLfrFrameCount = "lfr_frame_count";
constexpr const char* kKeepFrame = "keep_frame";
constexpr long long kLimit = 1024;
constexpr const char* kLimitMessage =
    "Big values here are probably wrong, but if this limit is easy to lift, if necessary.";
constexpr const char* kComponentName = "node_downsampler";

config::ConfigSchema MakeSchema() {
  config::ConfigSchema schema(kSchemaName, 1);
  // A misspelt key is reported as an error instead of silently leaving a default in force.
  schema.SetThrowOnUnrecognizedData(true);
  schema.Register<config::PropertyInt>(kSchemaName, kLfrFrameCount)
      .MakeOptionalWithDefault(1)
      .MustBeGreaterThanOrEqual(1, "")
      .MustBeLessThanOrEqual(kLimit, kLimitMessage);
  schema.Register<config::PropertyInt>(kSchemaName, kKeepFrame)
      .MakeOptionalWithDefault(0)
      .MustBeGreaterThanOrEqual(0, "")
      .MustBeLessThanOrEqual(kLimit, kLimitMessage);
  return schema;
}

}  // namespace

// The initialiser of counter_ reads the member config_, since the parameter has been moved from by
// then. This needs config_ to be declared before counter_ in the class.
NodeDownsampler::NodeDownsampler(std::shared_ptr<node::NodeMetaData> metadata, std::shared_ptr<const Config> config)
    : StandardNode(std::move(metadata)),
      config_(std::move(config)),
      counter_(config_->keep_frame),
      inputFrameIndex_(kInputFrameIndex, [this](node::TypedPacket<IndexTriple>::UPtr packet) {
        OnInputFrameIndex(std::move(packet));
      }),
      outputFrameIndex_(kOutputFrameIndex),
      frameHistory_(kFrameHistoryMetricsEvent) {
  inputFrameIndex_.SetFlags(node::kThrowOnEmptyEvent | node::kThrowOnNullEvent);
  RegisterInboundEventHandler(inputFrameIndex_);
  RegisterOutboundEventHandler(outputFrameIndex_);
  RegisterOutboundEventHandler(frameHistory_);
}

// On entry counter_ is the number of frames to skip before the next one to keep, counted from the
// start of this packet. A null result means there is nothing to pass on. End of utterance does not
// restart the pattern; only Reset does.
NodeDownsampler::OutPacket::UPtr NodeDownsampler::ProcessStreamData(InPacket::UPtr in, node::ProcessingMode mode) {
  switch (mode) {
    case node::ProcessingMode::kEndOfStream:
    case node::ProcessingMode::kEndOfUtterance:
      // The end modes may come without data, whereas normal mode treats a missing or empty packet
      // as an error.
      if (!in) return nullptr;
      break;
    case node::ProcessingMode::kNormal:
      if (!in || in->values.empty()) throw node::ComputeException("Received a nullptr or empty packet!");
      break;
    default:
      throw node::ComputeException(std::string("Unsupported processing mode '") + typeid(node::ProcessingMode).name() +
                                   "'");
  }
  const int32_t count = static_cast<int32_t>(in->values.size());
  const int32_t group = config_->lfr_frame_count;
  // The next frame to keep lies beyond this packet. With counter_ 2 and two frames, both are
  // dropped and counter_ becomes 0, so the next packet's first frame is kept.
  if (counter_ >= count) {
    counter_ -= count;
    ReportDropped(in->values);
    return nullptr;
  }
  // counter_ is below count here, so at least one frame is kept. With 8 frames, a group of 3 and
  // counter_ 1, this gives 6 / 3 + 1 = 3 frames, at indices 1, 4 and 7.
  const int32_t kept = (count - counter_ - 1) / group + 1;
  auto out = std::make_unique<OutPacket>();
  out->values.reserve(static_cast<size_t>(kept));
  // The input packet is consumed: its kept frames move on.
  for (int32_t i = 0; i < kept; ++i) {
    out->values.push_back(std::move(in->values[static_cast<size_t>(counter_ + i * group)]));
  }
  // Rebases the next kept position onto the following packet: in the example above, 1 + 9 - 8 = 2.
  // The result lies between 0 and group - 1.
  counter_ = counter_ + kept * group - count;
  return out;
}

void NodeDownsampler::ReportDropped(const std::vector<FramePayload>& frames) {
  if (!frameHistory_.HasFunction()) return;
  for (const FramePayload& frame : frames) {
    frameHistory_(node::MakePacket<FrameHistoryMetricsEvent>(
        FrameHistoryMetricsEvent(static_cast<uint64_t>(frame.frameIndex()), 0, kComponentName)));
  }
}

void NodeDownsampler::Reset() { counter_ = config_->keep_frame; }

void NodeDownsampler::OnInputFrameIndex(node::TypedPacket<IndexTriple>::UPtr packet) {
  // The callback may be copied into a port of other flags; never read
  // through a null packet.
  if (!packet || !outputFrameIndex_.HasFunction()) return;
  const uint64_t factor = static_cast<uint64_t>(config_->lfr_frame_count);
  // Only the third element is scaled, in place: with a factor of 3, a value of 10 becomes 30.
  for (IndexTriple& triple : packet->values) triple[2] *= factor;
  outputFrameIndex_(std::move(packet));
}

// Offers the handler to each outbound port in turn; a name that neither accepts is an error.
void NodeDownsampler::SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) {
  if (node::TrySetOutboundPort(outputFrameIndex_, handler, name, GetName())) return;
  if (node::TrySetOutboundPort(frameHistory_, handler, name, GetName())) return;
  throw node::HandlerException("Trying to set EventHandler '" + name + "' for Node '" + GetName() +
                               "', but this Node does not support that event: solution - double check the Pipe's "
                               "config.");
}

NodeBuilderDownsampler::NodeBuilderDownsampler(std::shared_ptr<node::NodeMetaData> metadata)
    : NodeBuilder(std::move(metadata)), config_(std::make_shared<Config>()) {}

const config::ConfigSchema& NodeBuilderDownsampler::GetSchema() const {
  static const config::ConfigSchema schema = MakeSchema();
  return schema;
}

// The schema bounds each value alone, and its cap of 1024 makes the narrowing to int32_t lossless.
// The offset must also fall inside the group: a group of 3 allows 0, 1 or 2.
void NodeBuilderDownsampler::ConfigureImpl(const config::ConfigData& config) {
  const config::ConfigData checked = ValidatedAsRoot(config);
  const int32_t group = static_cast<int32_t>(checked[kLfrFrameCount].AsA<long long>());
  const int32_t keep = static_cast<int32_t>(checked[kKeepFrame].AsA<long long>());
  if (keep >= group) {
    throw node::ConfigException(GetName(), std::string(kKeepFrame) + "(" + std::to_string(keep) + ") must be < " +
                                               kLfrFrameCount + "(" + std::to_string(group) + ")");
  }
  // Written only after the checks, so a rejected configuration leaves the earlier values in place.
  // Nodes already built share this object and would see the change.
  config_->lfr_frame_count = group;
  config_->keep_frame = keep;
}

std::unique_ptr<node::Node> NodeBuilderDownsampler::BuildImpl() {
  return std::make_unique<NodeDownsampler>(GetMetaData(), config_);
}

}  // namespace node_downsampler
}  // namespace ravix
