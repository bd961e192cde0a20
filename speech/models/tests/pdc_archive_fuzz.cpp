// Model archives as clients hand them over: any bytes are read as an
// archive and its compatibility records, refused cleanly or accepted,
// never a crash or a read past the data.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ravix/models/pdc_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fuzzer's buffer is copied so that a read past it is one past a heap block.
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    const ravix::PdcArchive archive(bytes.data(), static_cast<int>(bytes.size()), "fuzz");
    archive.engineCompatibility().verifyEngineCompatibility(1, 5, "supplemental_model");
    ravix::ModelCompatibilityInfo::verifyModelCompatibility(archive.modelCompatibility(),
                                                            ravix::ModelCompatibilityInfo(2, 1));
  } catch (const std::exception&) {
  }
  return 0;
}
