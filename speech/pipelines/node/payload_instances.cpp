// The payload types the engine's nodes exchange, each a full instance of
// the packet and handler templates.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ravix/metrics/metrics_event.h"
#include "ravix/node/channel_norm_events.h"
#include "ravix/node/emitters.h"
#include "ravix/node/event_handler.h"
#include "ravix/node/packet.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/primitives/frame_payload.h"

namespace ravix {
namespace node {

// Variadic because the preprocessor splits arguments at the comma in std::array<uint64_t, 2>;
// __VA_ARGS__ joins the pieces again. Each use emits all members of both templates into this
// object file.
#define RAVIX_NODE_PAYLOAD(...)                 \
  template class TypedPacket<__VA_ARGS__>;      \
  template class TypedEventHandler<__VA_ARGS__>;
// List a type once: a program may hold one explicit instantiation definition of each template for
// it. A new payload type needs its own line.
RAVIX_NODE_PAYLOAD(std::string)
RAVIX_NODE_PAYLOAD(LogWithMetadata)
RAVIX_NODE_PAYLOAD(MetricReportData)
RAVIX_NODE_PAYLOAD(int)
RAVIX_NODE_PAYLOAD(short)
RAVIX_NODE_PAYLOAD(std::array<uint64_t, 2>)
RAVIX_NODE_PAYLOAD(std::array<uint64_t, 3>)
RAVIX_NODE_PAYLOAD(primitives::FramePayload)
RAVIX_NODE_PAYLOAD(FrameHistoryMetricsEvent)
RAVIX_NODE_PAYLOAD(FeatureOutOfBoundsEvent)
RAVIX_NODE_PAYLOAD(SaveChannelHistoryEvent)
RAVIX_NODE_PAYLOAD(node_channel_norm::ChannelNormState)
RAVIX_NODE_PAYLOAD(std::shared_ptr<primitives::FeatureTypeT>)
#undef RAVIX_NODE_PAYLOAD

}  // namespace node
}  // namespace ravix
