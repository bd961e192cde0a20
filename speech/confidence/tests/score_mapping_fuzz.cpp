// Score-mapping files: any bytes give no mapping, a mapping the reader
// vouches for (paired, sorted, within [0, 1], and mapping into that range),
// or an exception; never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/confidence/score_mapping.h"
#include "ravix/util/json.h"

namespace {

bool inUnitRange(float value) { return value >= 0.0F && value <= 1.0F; }

void checkMapping(const ravix::ScoreMapping& mapping) {
  if (mapping.rawScores.empty() || mapping.rawScores.size() != mapping.mappedScores.size()) __builtin_trap();
  if (!std::is_sorted(mapping.rawScores.begin(), mapping.rawScores.end())) __builtin_trap();
  for (const float probe : {0.0F, 0.3F, 0.5F, 1.0F}) {
    for (const bool interpolate : {false, true}) {
      if (!inUnitRange(ravix::mapScore(probe, mapping, interpolate))) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto json = ravix::Json::parse(std::string(reinterpret_cast<const char*>(data), size));
    const auto mapping =
        ravix::parseConfidenceScoreMapping(json, ravix::kUtteranceDirectednessMappingName, ravix::kStableScoresKey);
    if (mapping) checkMapping(*mapping);
  } catch (const std::exception&) {
  }
  return 0;
}
