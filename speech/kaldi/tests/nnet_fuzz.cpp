// Fuzz target: nnet1 networks read from memory, binary or text by the
// header, propagated over a few frames and written back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/nnet/nnet-nnet.h"

namespace {
void Quiet(const kaldi::LogEnvelope &, const std::string &) {}
// Larger inputs only slow the fuzzer down.
constexpr int32_t kMaxFuzzDim = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kaldi::SetLogHandler(Quiet);
  std::istringstream is(std::string(reinterpret_cast<const char *>(data), size));
  try {
    bool binary = false;
    if (!kaldi::InitKaldiInputStream(is, &binary)) return 0;
    kaldi::Nnet net;
    net.Read(is, binary);
    if (net.NumComponents() == 0 || net.InputDim() > kMaxFuzzDim) return 0;
    kaldi::Matrix<float> in(3, net.InputDim()), out;
    in.Set(0.5f);
    net.Propagate(in, &out);
    std::ostringstream os;
    net.Write(os, binary);
  } catch (const std::runtime_error &) {
  }
  return 0;
}
