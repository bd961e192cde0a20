// A model image with a magic header, a version and aligned blocks whose
// sizes come from the image: walking it either works or throws, never reads
// outside it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/system/binary_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    ravix::MemoryMapper mapper(bytes.data(), bytes.size(), "fuzz-model");
    mapper.checkVersion(1);
    const uint32_t blocks = mapper.readUInt32() % 8;
    for (uint32_t i = 0; i < blocks; ++i) mapper.takeBlock(mapper.readUInt32() % 4096, true);
  } catch (const std::runtime_error&) {
  }
  std::istringstream in(bytes);
  try {
    ravix::BinaryReader reader(&in, "fuzz-model");
    reader.checkVersion(1);
    std::vector<char> block(reader.readUInt32() % 4096);
    reader.readBytes(block.data(), static_cast<uint32_t>(block.size()), true);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
