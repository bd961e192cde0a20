// Any bytes either read as lookahead metadata that writes back, or raise an
// exception; nothing reads outside the blob.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "ravix/lookaheadmetadata/lookahead_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto record = ravix::lookaheadmetadata::LookaheadMetadata::fromBlob(data, size);
    record->toBlob();
  } catch (const std::exception&) {
  }
  try {
    const auto json = ravix::Json::parse(std::string(reinterpret_cast<const char*>(data), size));
    ravix::lookaheadmetadata::LookaheadMetadata::fromJson(json)->toJson();
  } catch (const std::exception&) {
  }
  return 0;
}
