// The keyword spotter machine's state graph from arbitrary configuration
// text: refused with an exception or built, never a crash or a deep
// recursion.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/spotter/keyword_spotter_machine.h"
#include "ravix/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto json = ravix::Json::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (json) ravix::KeywordSpotterMachine::buildGraph(*json);
  } catch (const std::exception&) {
  }
  return 0;
}
