// Configuration texts for the four node builders: the first byte picks the
// builder, the rest is a JSON document. Any text gives a built node or a
// standard exception, and a built node takes a packet without crashing.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ravix/node/audio_framer.h"
#include "ravix/node/channel_norm.h"
#include "ravix/node/downsampler.h"
#include "ravix/node/feature_extractor.h"
#include "ravixconf/Platform.h"

namespace {

using ravix::node::NodeBuilder;
using ravix::node::NodeMetaData;

std::unique_ptr<NodeBuilder> MakeBuilder(uint8_t which) {
  auto metadata = std::make_shared<NodeMetaData>("fuzz");
  switch (which % 4) {
    case 0: return std::make_unique<ravix::node_audio_framer::NodeBuilderAudioFramer>(metadata);
    case 1: return std::make_unique<ravix::node_feature_extractor::NodeBuilderFeatureExtractor>(metadata);
    case 2: return std::make_unique<ravix::node_channel_norm::NodeBuilderChannelNorm>(metadata);
    default: return std::make_unique<ravix::node_downsampler::NodeBuilderDownsampler>(metadata);
  }
}

// One packet of the node's input kind: audio for the framer, a frame of
// 512 samples with a feature of each small dimension for the others.
std::unique_ptr<ravix::node::Packet> Input(uint8_t which) {
  if (which % 4 == 0) return ravix::node::MakePacket<short>(std::vector<short>(1600, 100));
  ravix::primitives::FramePayload frame;
  auto samples = boost::make_shared<kaldi::Vector<float>>(512);
  samples->Set(3.0f);
  frame.setChannelFrame(samples, ravix::primitives::FeatureTypeT(), 0);
  frame.setChannelFeature(boost::make_shared<kaldi::Vector<float>>(40), ravix::primitives::FeatureTypeT(), 0);
  return ravix::node::MakePacket<ravix::primitives::FramePayload>(std::move(frame));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    std::unique_ptr<NodeBuilder> builder = MakeBuilder(data[0]);
    builder->SetConsoleEcho(false);
    auto config = ravix::config::Platform::GetInstance().LoadConfigBuffer(builder->GetSchema(), text, "json");
    builder->Configure(*config);
    std::unique_ptr<ravix::node::Node> node = builder->Build();
    node->ProcessStreamData(Input(data[0]), ravix::node::ProcessingMode::kNormal);
    node->ProcessStreamData(nullptr, ravix::node::ProcessingMode::kEndOfStream);
  } catch (const std::exception&) {
  }
  return 0;
}
