// What the front-end processor tests share: contexts of a given channel
// layout, frames of feature vectors, and a sink that keeps what a
// processor publishes.
#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace frontend_test {

// Channel types (0 beamformed) and metrics on, metrics kept by the sink.
class MetricsRecorder : public MetricsSink {
 public:
  // Events are kept as shared pointers in order of arrival, so a test can inspect them after the
  // processor that sent them is gone.
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { events.push_back(event); }
  bool takesFrameHistory() const override { return takesHistory; }
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
  // The answer takesFrameHistory() gives. It starts true, and a test can set it to false before
  // running a processor.
  bool takesHistory = true;
};

// Builds a one-channel context of type 0 unless told otherwise; Context({0, 1}) gives two channels
// in that order. A null callback is replaced by EmptyRecognizerCallback and a null frame model by
// the default one, so a test names just the part it cares about.
inline ContextPtr Context(const std::vector<int32_t>& types = {0}, const RecognizerConfig& config = RecognizerConfig(),
                          boost::shared_ptr<RecognizerCallbackAbc> callback = nullptr,
                          std::shared_ptr<const RavixRecognitionFrameModel> frameModel = nullptr) {
  ChannelTypeList channels;
  for (int32_t t : types) channels.types.push_back(ChannelType{t});
  return std::make_shared<RecognitionContext>(
      "test", frameModel ? frameModel : makeDefaultFrameModel(), channels,
      callback ? callback : boost::make_shared<EmptyRecognizerCallback>(),
      boost::shared_ptr<ProcessorDebugList>(), config, boost::weak_ptr<Pipeline>(), false,
      boost::shared_ptr<const Json>(), 500, boost::make_shared<std::vector<SupplementalSubfstInfo>>(),
      boost::shared_ptr<const MetadataRedactor>(), boost::shared_ptr<TaskGofer>(),
      boost::shared_ptr<ApiEventManager>(), true, std::unique_ptr<TensorProvider>());
}

// A frame whose channels carry the given vectors under the type.
inline FramePayloadPtr Frame(int64_t index, const std::vector<std::vector<float>>& channels,
                             const primitives::FeatureTypeT& type = primitives::FeatureTypeT()) {
  auto frame = boost::make_shared<FramePayload>(index, static_cast<int32_t>(channels.size()));
  for (size_t c = 0; c < channels.size(); ++c) {
    // Each channel gets a vector of its own length, so channels of one frame may differ in
    // dimension. The values are copied, and the caller's vectors may go away afterwards.
    auto v = boost::make_shared<kaldi::Vector<float>>(static_cast<int32_t>(channels[c].size()));
    for (size_t i = 0; i < channels[c].size(); ++i) (*v)(static_cast<int32_t>(i)) = channels[c][i];
    frame->setChannelFeature(v, type, static_cast<int32_t>(c));
  }
  return frame;
}

inline std::vector<float> Values(const FramePayload& frame, int32_t channel = 0,
                                 const primitives::FeatureTypeT& type = primitives::FeatureTypeT()) {
  const auto v = frame.channelFeature(type, channel);
  // A missing feature comes back as an empty vector instead of a null dereference, so a size check
  // in the test catches it.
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
  // Attach the sink before pushing input: it records what reaches it through process(), in the
  // order published, and counts session ends apart from the frames.
  auto sink = boost::make_shared<Sink>();
  processor.addObserver(sink);
  return sink;
}

// A matrix a reference script wrote (vectors are one-row matrices).
inline kaldi::Matrix<double> ReadMatrix(const std::string& dir, const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(dir + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  // InitKaldiInputStream consumes Kaldi's binary marker, if there is one, and sets the flag that
  // Read needs to choose the format.
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    // ADD_FAILURE marks the test failed but lets it run on, since a function that returns a value
    // cannot use ASSERT. The caller then gets a 0 by 0 matrix.
    ADD_FAILURE() << "no reference " << name << " in " << dir;
    return m;
  }
  m.Read(in, binary);
  return m;
}

// The folder of features_ref.py's references.
inline const std::string& FeatureReferences() {
  // The static local runs the script at the first call; later calls in the same process reuse the
  // folder.
  static const std::string dir = port::testing::scriptOutput(
      FRONTEND_TEST_PYTHON, std::string(FRONTEND_TEST_DIR) + "/features_ref.py",
      {std::string(FRONTEND_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, FRONTEND_REF_CACHE);
  return dir;
}

inline std::vector<float> Row(const kaldi::Matrix<double>& m, int32_t row) {
  std::vector<float> values;
  // The references are stored as doubles and narrowed here to compare with the processors' floats.
  for (int32_t c = 0; c < m.NumCols(); ++c) values.push_back(static_cast<float>(m(row, c)));
  return values;
}

// The largest |a - b| / max(1, |b|).
inline double RelativeDifference(const std::vector<float>& a, const std::vector<float>& b) {
  // Infinity fails any upper bound a test sets, so a wrong length cannot pass as a small
  // difference.
  if (a.size() != b.size()) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Large values are judged relatively and small ones absolutely: 201 against 200 gives 1 / 200
    // = 0.005, while 0.75 against 0.5 gives 0.25 / 1 = 0.25. The floor of 1 also avoids dividing
    // by zero.
    worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(static_cast<double>(b[i]))));
  }
  return worst;
}

using test_support::Contains;
using test_support::StartsWith;
using test_support::ThrownText;


}  // namespace frontend_test
}  // namespace ravix
