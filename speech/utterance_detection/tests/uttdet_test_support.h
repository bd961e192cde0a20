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

namespace ravix {
namespace uttdet_test {

inline const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      UTTDET_TEST_PYTHON, std::string(UTTDET_TEST_DIR) + "/uttdet_ref.py",
      {std::string(UTTDET_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, UTTDET_REF_CACHE);
  return dir;
}

inline kaldi::Matrix<double> Ref(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(References() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return m;
  }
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

}  // namespace uttdet_test
}  // namespace ravix
