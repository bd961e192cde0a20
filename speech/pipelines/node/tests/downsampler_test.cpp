// The downsampler: kept frames across packets for the group sizes and
// positions, frame-index triples, frame-history events and mode errors.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "node_test_support.h"
#include "ravix/node/downsampler.h"

namespace ravix {
namespace node_test {
namespace {

using node_downsampler::NodeBuilderDownsampler;
using node_downsampler::NodeDownsampler;
using Triple = std::array<uint64_t, 3>;

// One frame in every group is kept, at the zero-based position keep, so keep must be smaller than
// group.
std::unique_ptr<node::Node> Downsampler(long long group, long long keep) {
  NodeBuilderDownsampler builder(std::make_shared<node::NodeMetaData>("D"));
  builder.Configure(*ConfigDataBuilder::MakeObject("NodeDownsampler")
                         .WithMember("lfr_frame_count", group)
                         .WithMember("keep_frame", keep)
                         .Build());
  return builder.Build();
}

// Packets of consecutive frames: the kept running indices and the counter
// after every packet.
struct LfrCase {
  // The counter is the number of frames still to skip before the next kept one, so it starts at
  // keep. For 8/5 and a packet of two frames it goes from 5 to 3.
  long long group, keep;
  std::vector<int> packets;
  std::vector<int64_t> kept;
  std::vector<int32_t> counters;
  // These are the indices reported by events, not every frame left out. Only a packet that keeps
  // nothing reports its frames: for 3/0 the packet with 7 and 8 does, while 1, 2, 4 and 5 go
  // unreported because their packet also held kept frames.
  std::vector<uint64_t> dropped;
};

TEST(NodeDownsampler, KeptFramesAcrossPackets) {
  const LfrCase cases[] = {
      {1, 0, {1, 1, 1}, {0, 1, 2}, {0, 0, 0}, {}},
      {3, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 5, 8}, {1, 0, 2, 1, 0, 2, 1, 0, 2}, {0, 1, 3, 4, 6, 7}},
      {3, 0, {7, 2, 1}, {0, 3, 6, 9}, {2, 0, 2}, {7, 8}},
      {8, 5, {2}, {}, {3}, {0, 1}},
      {4, 1, {3, 6}, {1, 5}, {2, 0}, {}},
  };
  for (const LfrCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.keep));
    auto node = Downsampler(c.group, c.keep);
    std::vector<uint64_t> dropped;
    node->SetOutboundEventHandler(node::TypedEventHandler<FrameHistoryMetricsEvent>(
        "frame_history_metrics_event",
        [&dropped](FrameHistoryMetricsEvent e) {
          EXPECT_EQ(*e.name(), "node_downsampler");
          EXPECT_EQ(e.milestone(), 0);
          dropped.push_back(e.frameIndex());
        },
        0));
    std::vector<int64_t> kept;
    // Runs on across the packets of a case, so the expected indices count from the start of the
    // stream and show whether the position in the group survives a packet boundary.
    int64_t next = 0;
    for (size_t p = 0; p < c.packets.size(); ++p) {
      std::vector<FramePayload> frames;
      for (int i = 0; i < c.packets[p]; ++i) frames.emplace_back(next++, 1, 1);
      for (const FramePayload& frame : Process(*node, std::move(frames))) kept.push_back(frame.frameIndex());
      // One counter is expected per packet, so counters must be as long as packets or this index
      // runs past its end.
      EXPECT_EQ(dynamic_cast<NodeDownsampler&>(*node).Counter(), c.counters[p]) << "packet " << p;
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(dropped, c.dropped);
    // Reset() returns to the start of a group, where the counter equals keep whatever position the
    // stream had reached.
    node->Reset();
    EXPECT_EQ(dynamic_cast<NodeDownsampler&>(*node).Counter(), c.keep);
  }
}

TEST(NodeDownsampler, FrameIndexTriplesScaleByTheGroupSize) {
  auto node = Downsampler(4, 0);
  node::EventHandler& input = node->GetInboundEventHandler("input_frame_index");
  // Without a callback the triple is dropped.
  input(std::unique_ptr<node::Packet>(node::MakePacket<Triple>(Triple{1, 2, 7})));
  std::vector<Triple> out;
  node->SetOutboundEventHandler(
      node::TypedEventHandler<Triple>("output_frame_index", [&out](Triple t) { out.push_back(t); }, 0));
  input(std::unique_ptr<node::Packet>(node::MakePacket<Triple>(std::vector<Triple>{{1, 2, 7}, {3, 4, 0}})));
  // Only the third number is multiplied by the group size, 7 * 4 = 28; the first two pass
  // unchanged. A packet of two triples produces two events in the same order.
  EXPECT_EQ(out, (std::vector<Triple>{{1, 2, 28}, {3, 4, 0}}));
  EXPECT_TRUE(Contains(ThrownText<node::InputException>([&] { input(std::unique_ptr<node::Packet>()); }),
                       "received a null event"));
  EXPECT_TRUE(Contains(ThrownText<node::InputException>([&] {
                         input(std::unique_ptr<node::Packet>(node::MakePacket<Triple>(std::vector<Triple>())));
                       }),
                       "received an empty event"));
}

TEST(NodeDownsampler, ModesAndPackets) {
  auto node = Downsampler(2, 1);
  // The two end modes may arrive without frames, as a null or an empty packet, and give null back.
  // In normal mode both forms are errors.
  EXPECT_EQ(node->ProcessStreamData(nullptr, node::ProcessingMode::kEndOfStream), nullptr);
  EXPECT_EQ(node->ProcessStreamData(std::unique_ptr<node::Packet>(node::MakePacket<FramePayload>(std::vector<FramePayload>())),
                                    node::ProcessingMode::kEndOfUtterance),
            nullptr);
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { node->ProcessStreamData(nullptr, node::ProcessingMode::kNormal); }),
            "Received a nullptr or empty packet!");
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { Process(*node, {}); }), "Received a nullptr or empty packet!");
  // A real frame is sent so that the packet itself is acceptable and the unknown mode is the only
  // thing left to refuse.
  EXPECT_EQ(ThrownText<node::ComputeException>([&] { Process(*node, {FramePayload()}, static_cast<node::ProcessingMode>(3)); }),
            "Unsupported processing mode 'N5ravix4node14ProcessingModeE'");
  // A refused packet leaves the counter as it was.
  EXPECT_EQ(dynamic_cast<NodeDownsampler&>(*node).Counter(), 1);
}

TEST(NodeDownsampler, Configuration) {
  NodeBuilderDownsampler defaults(std::make_shared<node::NodeMetaData>("D"));
  defaults.Configure(*ConfigDataBuilder::MakeObject("NodeDownsampler").Build());
  // With neither member given, both frames sent come out, so the defaults keep everything.
  auto every = defaults.Build();
  EXPECT_EQ(Process(*every, {FramePayload(), FramePayload()}).size(), 2u);

  NodeBuilderDownsampler same(std::make_shared<node::NodeMetaData>("D"));
  // Each value is acceptable alone; only the comparison between them fails. That is the node's own
  // check and raises node::ConfigException, while the single-member refusals below raise
  // config::ConfigException.
  EXPECT_EQ(ThrownText<node::ConfigException>([&] {
              same.Configure(*ConfigDataBuilder::MakeObject("NodeDownsampler")
                                  .WithMember("lfr_frame_count", 2LL)
                                  .WithMember("keep_frame", 2LL)
                                  .Build());
            }),
            "Error occurred while configuring node 'D': keep_frame(2) must be < lfr_frame_count(2)");
  EXPECT_FALSE(same.IsConfigured());
  // Values outside their range on either side, and a member that the schema does not know. The
  // error must name the member concerned.
  const std::pair<const char*, long long> refused[] = {{"lfr_frame_count", 0}, {"lfr_frame_count", 2000},
                                                       {"keep_frame", -1}, {"frames", 1}};
  for (const auto& r : refused) {
    NodeBuilderDownsampler builder(std::make_shared<node::NodeMetaData>("D"));
    const std::string text = ThrownText<config::ConfigException>([&] {
      builder.Configure(*ConfigDataBuilder::MakeObject("NodeDownsampler").WithMember(r.first, r.second).Build());
    });
    EXPECT_TRUE(Contains(text, r.first)) << text;
  }
  NodeBuilderDownsampler big(std::make_shared<node::NodeMetaData>("D"));
  // 1025 is already too large, and the message adds a hint for whoever wrote the configuration,
  // beyond naming the member.
  EXPECT_TRUE(Contains(ThrownText<config::ConfigException>([&] {
                         big.Configure(*ConfigDataBuilder::MakeObject("NodeDownsampler")
                                            .WithMember("lfr_frame_count", 1025LL)
                                            .Build());
                       }),
                       "Big values here are probably wrong"));
}

}  // namespace
}  // namespace node_test
}  // namespace ravix
