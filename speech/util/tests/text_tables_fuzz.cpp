// Properties files and phone tables from any bytes: read or rejected with a
// runtime error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ravix/util/engine_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  // Each parser has its own try block, so input that one rejects still reaches the next. An
  // exception of another type escapes and ends the run.
  try {
    ravix::PropertiesMap map(in, "fuzz");
    for (const auto& entry : map.entries()) map.get(entry.first);
  } catch (const std::runtime_error&) {
  }
  try {
    ravix::parseVersionString(text);
  } catch (const std::runtime_error&) {
  }
  // The process id keeps fuzzers running side by side from overwriting each other's tables.
  const std::string base = "/tmp/ravix_tables_fuzz_" + std::to_string(getpid());
  {
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the table opens it.
    std::ofstream(base + ".syms", std::ios::binary) << text;
    std::ofstream(base + ".classes", std::ios::binary) << text;
  }
  try {
    ravix::Id2phone table(base + ".syms", base + ".classes", true);
    table.isValid(0);
    table.getPhone(0);
  } catch (const std::runtime_error&) {
  }
  std::remove((base + ".syms").c_str());
  std::remove((base + ".classes").c_str());
  return 0;
}
