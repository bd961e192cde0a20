/*
 * Feeds each fuzzer input as key file text to a fresh database.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "sigmark/sigmark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sgmk::KeyDb db;
  db.parse(std::string(reinterpret_cast<const char*>(data), size));
  db.count();
  return 0;
}
