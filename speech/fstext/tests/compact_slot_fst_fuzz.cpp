// Compact slot FST files of any bytes: refused with an error or read,
// every state's arcs walked and matched, never outside the bits.
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "ravix/fstext/compact_slot_fst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    std::unique_ptr<fst::CompactSlotFst> slot(fst::CompactSlotFst::Read(in, fst::FstReadOptions("fuzz")));
    fst::CompactSlotMatcher matcher(*slot, fst::MATCH_INPUT);
    for (int s = 0; s < slot->NumStates(); ++s) {
      slot->Final(s);
      matcher.SetState(s);
      for (fst::ArcIterator<fst::StdFst> arcs(*slot, s); !arcs.Done(); arcs.Next()) {
        if (matcher.Find(arcs.Value().ilabel)) matcher.Value();
      }
      matcher.Find(0);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
