// Dynamic FST map documents of any bytes: read or refused (logged), never
// thrown; a map that reads writes back to one with the same lookups.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ravix/fstext/dynamic_fst_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto map = ravix::DynamicFstMap::read(std::vector<unsigned char>(data, data + size));
  if (!map) return 0;
  const auto again = ravix::DynamicFstMap::read(map->write());
  if (!again) abort();
  ravix::DynamicFstMapStats stats(nullptr);
  for (const auto& target : map->targets()) {
    const ravix::DynamicFstMap::ContextChoices choices{{map->contextChoiceName(), target}};
    if (map->lookup(choices, stats) != again->lookup(choices, stats)) abort();
  }
  if (map->lookup({}, stats) != again->lookup({}, stats)) abort();
  return 0;
}
