// Array blocks of model files, read into owned storage and mapped in
// place: any bytes are refused cleanly, and both loaders agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

#include "ravix/util/one_dim_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy aligned for the elements, as model images are.
  std::string image(reinterpret_cast<const char*>(data), size);
  std::istringstream in(image);
  ravix::BinaryReader reader(&in, nullptr);
  ravix::OneDimArray<float> copied;
  bool read = false;
  // The reader allocates what the block claims before reading it; claims
  // beyond the input are the mapper's to refuse.
  uint64_t claimed = 0;
  if (size >= 12) std::memcpy(&claimed, data + 4, sizeof claimed);
  if (size >= 12 && claimed <= size / sizeof(float)) {
    copied.read(reader);
    read = static_cast<bool>(in);
  }
  ravix::MemoryMapper mapper(image.data(), image.size(), nullptr);
  ravix::OneDimArray<float> mapped;
  try {
    mapped.map(mapper);
  } catch (const std::exception&) {
    return 0;
  }
  if (read && (copied.size() != mapped.size() || reader.position() != mapper.position())) __builtin_trap();
  if (read && copied.size() != 0 &&
      std::memcmp(copied.data(), reinterpret_cast<const char*>(mapped.data()), copied.size() * sizeof(float)) != 0) {
    __builtin_trap();
  }
  return 0;
}
