// Any 128 low bits either read as one metadata record or as none.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ravix/signalprocessing/audio_metadata_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::bitset<128> bits;
  for (size_t i = 0; i < 128 && i / 8 < size; ++i) bits[i] = (data[i / 8] >> (7 - i % 8)) & 1;
  const auto frame = ravix::parseLsbWindow(bits);
  if (frame && (!frame->record || frame->major > 2)) std::abort();
  return 0;
}
