// What the front-end processor tests share: contexts of a given channel
// layout, frames of feature vectors, and a sink that keeps what a
// processor publishes.
#pragma once

#include <boost/make_shared.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace frontend_test {

// Channel types (0 beamformed) and metrics on, metrics kept by the sink.
class MetricsRecorder : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
};

inline ContextPtr Context(const std::vector<int32_t>& types = {0}) {
  ChannelTypeList channels;
  for (int32_t t : types) channels.types.push_back(ChannelType{t});
  return std::make_shared<RecognitionContext>(
      "test", makeDefaultFrameModel(), channels, boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(), boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 500, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(),
      boost::shared_ptr<ApiEventManager>(), true, std::unique_ptr<TensorProvider>());
}

// A frame whose channels carry the given vectors under the type.
inline FramePayloadPtr Frame(int64_t index, const std::vector<std::vector<float>>& channels,
                             const primitives::FeatureTypeT& type = primitives::FeatureTypeT()) {
  auto frame = boost::make_shared<FramePayload>(index, static_cast<int32_t>(channels.size()));
  for (size_t c = 0; c < channels.size(); ++c) {
    auto v = boost::make_shared<kaldi::Vector<float>>(static_cast<int32_t>(channels[c].size()));
    for (size_t i = 0; i < channels[c].size(); ++i) (*v)(static_cast<int32_t>(i)) = channels[c][i];
    frame->setChannelFeature(v, type, static_cast<int32_t>(c));
  }
  return frame;
}

inline std::vector<float> Values(const FramePayload& frame, int32_t channel = 0,
                                 const primitives::FeatureTypeT& type = primitives::FeatureTypeT()) {
  const auto v = frame.channelFeature(type, channel);
  return v ? std::vector<float>(v->Data(), v->Data() + v->Dim()) : std::vector<float>();
}

class Sink : public ProcessorObserver<FramePayloadPtr> {
 public:
  std::vector<FramePayloadPtr> frames;
  int sessionEnds = 0;

 protected:
  void process(FramePayloadPtr payload) override { frames.push_back(payload); }
  void processSessionEnd() override { ++sessionEnds; }
};

template <typename P>
boost::shared_ptr<Sink> Observe(P& processor) {
  auto sink = boost::make_shared<Sink>();
  processor.addObserver(sink);
  return sink;
}

using test_support::Contains;
using test_support::StartsWith;
using test_support::ThrownText;


}  // namespace frontend_test
}  // namespace ravix
