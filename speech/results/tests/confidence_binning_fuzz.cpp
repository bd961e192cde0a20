// Directedness score binnings from the confidence configuration: any bytes
// give bins that keep the binning's rules, or an exception; never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/results/confidence_annotator_builder.h"
#include "ravix/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto config = ravix::Json::parse(std::string(reinterpret_cast<const char*>(data), size));
    const ravix::DirectednessBinning binning = ravix::parseDirectednessBinning(config);
    if (binning.bins.size() != static_cast<size_t>(binning.totalBins)) __builtin_trap();
    for (const ravix::DirectednessBin& bin : binning.bins) {
      if (!(bin.lowerThreshold < bin.upperThreshold) || !(bin.value >= 0.0f && bin.value <= 1.0f)) __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
