// Any bytes either deserialize to a JSON document that writes, or raise an
// exception; nothing reads outside the blob.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "ravix/litemetadata/metadata_blob.h"
#include "ravix/util/logging.h"

namespace {
class SilentLogger : public ravix::util::Logger {
 public:
  void logMessage(int, const std::string&) const override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = false;
  if (!quiet) {
    ravix::util::registerLogger(boost::shared_ptr<ravix::util::Logger>(new SilentLogger()), "");
    quiet = true;
  }
  if (size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) return 0;
  try {
    ravix::MetadataBlob::deserialize(data, static_cast<int>(size))->toString();
  } catch (const std::exception&) {
  }
  return 0;
}
