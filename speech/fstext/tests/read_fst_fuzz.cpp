// OpenFST files of any bytes read by their header: refused with an error
// or read and walked, never sized from a lying count.
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "ravix/fstext/fst_loading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const auto graph = ravix::readFst(in, "fuzz");
    std::set<int64_t> labels;
    ravix::collectNegativeOutputLabels(*graph, &labels);
  } catch (const std::exception&) {
  }
  return 0;
}
