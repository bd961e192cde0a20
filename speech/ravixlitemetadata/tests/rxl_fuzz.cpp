// Any bytes either read as a metadata tree that converts and writes, or
// raise a runtime error; nothing reads outside the blob.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ravix/litemetadata/metadata.h"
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
  if (size == 0) return 0;
  using namespace ravix::litemetadata;
  try {
    hasMetadataMagic(data, static_cast<int64_t>(size));
    if (!detectMetadataType(data, static_cast<int64_t>(size))) return 0;
    MetadataNode tree;
    parseMetadataNode(data, static_cast<int64_t>(size), tree);
    std::vector<uint8_t> out;
    size_t position = 0;
    serializeMetadataNode(tree, position, out, 1 << 20);
    ravix::Json json;
    metadataTreeToJson(std::move(tree), json);
  } catch (const std::exception&) {
  }
  return 0;
}
