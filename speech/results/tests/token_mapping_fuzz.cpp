// Any byte string either reads as (from, to) pairs, each line of which
// reads back alone to its own pair, or fails with the mapping error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ravix/results/lattice_to_confusion_network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const auto pairs = ravix::readTokenMapping(in, "fuzz");
    std::ostringstream again;
    for (const auto& pair : pairs) again << pair.first << ' ' << pair.second << '\n';
    std::istringstream back(again.str());
    if (ravix::readTokenMapping(back, "again") != pairs) std::abort();
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).find("expected 1:1 integer mapping") == std::string::npos) std::abort();
  }
  return 0;
}
