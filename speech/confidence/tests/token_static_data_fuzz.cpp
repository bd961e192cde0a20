// Static confidence data files: any bytes give a table or a
// std::runtime_error naming the file, and a table never holds a negative
// statistic.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ravix/confidence/token_static_data.h"

namespace {

std::string scratchFile() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/token_static_data_fuzz." + std::to_string(getpid());
}

template <typename Map>
void requireNotNegative(const Map& map) {
  for (const auto& entry : map) {
    if (entry.first < 0 || entry.second < 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const auto table = ravix::TokenStaticDataDeserializer().deserialize(path);
    requireNotNegative(table->mWordErrRate);
    requireNotNegative(table->mPercentCorrect);
    requireNotNegative(table->mWordErrFreq);
    requireNotNegative(table->mPhonemeCount);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).find("An error occurred while reading '" + path + "': ") != 0) __builtin_trap();
  }
  // Gone after every input, so that no run leaves it behind.
  ::unlink(path.c_str());
  return 0;
}
