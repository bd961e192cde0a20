// A legacy "key = value" configuration file, read from disk as the engine
// reads it (includes resolved against its folder).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <string>

#include "ravixconf/FilePath.h"
#include "ravixconf/LegacyConfigReader.h"
#include "port/testing/temp_root.h"

using namespace ravix::config;

namespace {
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static const auto* folder = new port::testing::TempRoot("legacyfuzz");  // never destroyed: removed at exit
  g_file = folder->path() + "/engine.conf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  {
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  try {
    LegacyConfigReader().ReadFile(ravix::stdutil::FilePath(g_file), DataSource::kNoFile);
  } catch (const std::exception &) {
  }
  return 0;
}
