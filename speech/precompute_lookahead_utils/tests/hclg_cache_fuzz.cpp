// The HCLG cache stream: any bytes either fail with an exception or give a
// cache whose sections answer and whose expanded states, and the states
// their arcs lead to, all have compose state tuples.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ravix/precompute_lookahead_utils/hclg_cache_wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ravix::HclgCacheWrapper wrapper({{"g_root", "a", 1}}, "c", nullptr);
  try {
    wrapper.read(in);
    const auto& cache = *wrapper.cache();
    if (cache.composeTable) {
      for (int s = 0; s < cache.composeTable->Size(); ++s) cache.composeTable->Find(cache.composeTable->Tuple(s));
    }
    if (const auto* states = cache.staticCache()) {
      const int tuples = cache.composeTable ? cache.composeTable->Size() : 0;
      if (static_cast<int64_t>(states->size()) > tuples) __builtin_trap();
      for (const auto* state : *states) {
        for (const auto& arc : state->arcs_) {
          if (arc.nextstate < 0 || arc.nextstate >= tuples) __builtin_trap();
        }
      }
    }
    if (cache.replaceStaticData) {
      fst::GReplaceStateTable table(cache.replaceStaticData);
      table.FindState(fst::GReplaceStateTable::StateTuple(0, 1, 0));
    }
  } catch (const std::exception&) {
  }
  return 0;
}
