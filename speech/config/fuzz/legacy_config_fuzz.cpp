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

using namespace ravix::config;

namespace {
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char folder[] = "/tmp/legacyfuzzXXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_file = std::string(folder) + "/engine.conf";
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
