// Any bytes either unpack into entries or raise a runtime error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ravix/system/blob_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ravix::Archiver::Entries entries;
  try {
    ravix::Archiver::read(data, size, entries);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
