// Supplemental tensor blobs arrive from clients: the first byte chooses the
// encoding (JSON arrays, Kaldi archive, numpy), the rest is the blob.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/util/tensor_data_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const ravix::TensorArtifact::Format kFormats[] = {ravix::TensorArtifact::Format::JSON_ARRAY,
                                                           ravix::TensorArtifact::Format::KALDI_ARK,
                                                           ravix::TensorArtifact::Format::NUMPY};
  const auto format = kFormats[data[0] % 3];
  auto blob = boost::make_shared<ravix::SupplementalArtifact>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    auto tensor = ravix::TensorDataStore::makeSupplementalReader("a", format, blob)->read();
    if (tensor) {
      size_t count = 1;
      for (int32_t d : *tensor->shape()) count *= static_cast<size_t>(d);
      if (count != tensor->values().size()) __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
