/*
 * Reads each fuzzer input as a network and, if it is ONNX, propagates it once with a 1x1 matrix at
 * each named input. Standard exceptions count as normal refusals.
 */
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>

#include "TensilRt/dnn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    TensilRt::kaldi::DnnRt network;
    if (network.Read(in, true) != TensilRt::kaldi::kFormatOnnx) return 0;
    auto context = network.BuildNewContext();
    for (const auto& name : network.GetInputNames()) {
      TensilRt::kaldi::Matrix<float> m(1, 1);
      context->SetInput(name, m);
    }
    context->Propagate();
  } catch (const std::exception&) {
  }
  return 0;
}
