// Compose state lists of any bytes: refused with an error or read and
// looked up, never sized from a lying count.
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "ravix/fstext/compose_state_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const fst::StaticComposeStateTable table(in);
    fst::RuntimeComposeStateTable<fst::StdArc> runtime(&table);
    for (int s = 0; s < table.Size(); ++s) {
      if (runtime.FindState(table.Tuple(s)) >= runtime.Size()) __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
