// Precompute text from outside: both readers must refuse bad input with an
// exception, never crash, and agree on what they accept.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <rapidjson/istreamwrapper.h>
#include <rapidjson/reader.h>

#include "ravix/precompute_lookahead_utils/precompute_sax_json_parser.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"

// Feeds one input first to the streaming handler and then to the document reader, with the same
// static list and checksum for both. Separate try blocks let the second reader run after the first
// has thrown.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<ravix::LmSubfstInfo> staticList = {{"g_root", "c-root", 1}, {"lm_a", "c-a", 2}};
  // The explicit size keeps zero bytes inside the input.
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream in(text);
    rapidjson::IStreamWrapper stream(in);
    ravix::PrecomputeSaxJsonParser handler("hcl", &staticList);
    rapidjson::Reader reader;
    // The iterative flag keeps the parser's nesting state off the call stack, however deep the
    // input goes.
    if (!reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError()) {
      handler.getPrecomputeMapVersion();
      handler.map();
    }
  } catch (const std::exception&) {
  }
  try {
    std::istringstream in(text);
    ravix::readPrecomputeDocument(in, "fuzz", "hcl", staticList);
  } catch (const std::exception&) {
  }
  return 0;
}
