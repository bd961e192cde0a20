// Hash-quantized LM files of any bytes: refused with an error or read,
// every array's bits walked, never reading outside the mapping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ravix/fstext/hash_ngram_quant_lm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/hash_lm_fuzz." + std::to_string(getpid());
  }();
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  try {
    const auto loaded = ravix::HashNgramQuantLmReader(path)();
    uint64_t sum = 0;
    for (const auto& array : loaded.first->arrays) {
      for (uint64_t p = 0; p + 13 <= array->bitCount(); p += 13) sum += array->get(p, 13);
      if (array->bitCount() > 0) sum += array->get(array->bitCount() - 1, 1);
    }
    static_cast<void>(sum);
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  return 0;
}
