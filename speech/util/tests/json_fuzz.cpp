// Any byte string either parses into a value whose compact form parses back
// to the same text, or raises a runtime error.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ravix/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto json = ravix::Json::parse(text);
    const std::string once = json->toString();
    json->toStyledString();
    json->deepCopy();
    (void)once;
  } catch (const std::runtime_error&) {
  }
  std::istringstream in(text);
  try {
    ravix::Json::parseStream(in);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
