// Network files with the engine's layers from outside: the first byte
// picks the text or binary token form, the rest is the network.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/nnet-simd/quantized-components.h"
#include "kaldi/nnet/nnet-nnet.h"

namespace {
void Quiet(const kaldi::LogEnvelope &, const std::string &) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    kaldi::SetLogHandler(Quiet);
    kaldi::RegisterEngineComponents();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  std::istringstream is(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
  kaldi::Nnet net;
  try {
    net.Read(is, binary);
  } catch (const std::exception &) {
    return 0;
  }
  if (net.NumComponents() == 0 || net.InputDim() > 4096) return 0;
  kaldi::Matrix<float> in(2, net.InputDim()), out;
  for (kaldi::MatrixIndexT c = 0; c < in.NumCols(); ++c) in(0, c) = 0.25f * static_cast<float>(c % 5);
  try {
    net.Propagate(in, &out);
  } catch (const std::exception &) {
  }
  return 0;
}
