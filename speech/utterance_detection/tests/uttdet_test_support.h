// What the utterance-detection tests share: the reference folder of
// uttdet_ref.py, its matrices, a context of one channel and a sink of
// published frames.
#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/api_event_manager.h"
#include "ravix/util/json.h"

namespace ravix {
namespace uttdet_test {

// Supplies both ends of a detection chain to the tests, along with the matrices they feed in. The
// script call sits behind a function-local static, so it is made on first use, and each later Ref
// reads from the same folder. Context builds a one-channel recognition context around a Recorder,
// which collects the client's decode events, while a Sink attached as an observer collects the
// frames that come out.
inline const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      UTTDET_TEST_PYTHON, std::string(UTTDET_TEST_DIR) + "/uttdet_ref.py",
      {std::string(UTTDET_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, UTTDET_REF_CACHE);
  return dir;
}

// A file that can't be opened or has a bad header marks the test as failed but doesn't stop it:
// the caller gets an empty matrix, so a loop up to NumCols() runs zero times.
inline kaldi::Matrix<double> Ref(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(References() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return m;
  }
  // InitKaldiInputStream has already consumed the binary marker and set the flag, so Read has to
  // continue on the same stream with that flag.
  m.Read(in, binary);
  return m;
}

class Sink : public ProcessorObserver<FramePayloadPtr> {
 public:
  std::vector<FramePayloadPtr> frames;
  int sessionEnds = 0;

 protected:
  void process(FramePayloadPtr payload) override { frames.push_back(payload); }
  void processSessionEnd() override { ++sessionEnds; }
};

// The client's decode events: (type, sample index).
class Recorder : public EmptyRecognizerCallback {
 public:
  void decodeEvent(int type, const boost::shared_ptr<Json>& json) override {
    // The index arrives as a string member; std::stoull throws if the text doesn't start with a
    // number.
    events.emplace_back(type, std::stoull(json->getMember("event_sample_index")->getString()));
  }
  std::vector<std::pair<int, uint64_t>> events;
};

// A context whose client events reach the recorder.
inline ContextPtr Context(const boost::shared_ptr<Recorder>& recorder) {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  // The recorder goes in twice: as the context's own callback and as the one behind its
  // ApiEventManager.
  return std::make_shared<RecognitionContext>(
      "uttdet", makeDefaultFrameModel(), channels, recorder, boost::shared_ptr<ProcessorDebugList>(),
      RecognizerConfig(), boost::weak_ptr<Pipeline>(), false, boost::shared_ptr<const Json>(), 500,
      boost::make_shared<std::vector<SupplementalSubfstInfo>>(), boost::shared_ptr<const MetadataRedactor>(),
      boost::shared_ptr<TaskGofer>(), boost::make_shared<ApiEventManager>(recorder), true,
      std::unique_ptr<TensorProvider>());
}

}  // namespace uttdet_test
}  // namespace ravix
