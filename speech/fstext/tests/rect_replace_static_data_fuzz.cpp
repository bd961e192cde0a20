// The replace state table's static data as the HCLG cache holds it: any
// bytes either fail to read with an exception or give a table that answers.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ravix/fstext/rect_replace_state_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto staticData = boost::make_shared<fst::GReplaceStateTable::StaticData>();
  try {
    staticData->Read(in, 4096);
    fst::GReplaceStateTable table(staticData);
    const int start = table.FindState(fst::GReplaceStateTable::StateTuple(0, 1, 0));
    table.Tuple(start);
    table.FindState(fst::GReplaceStateTable::StateTuple(1, 1, 0));
  } catch (const std::exception&) {
  }
  return 0;
}
