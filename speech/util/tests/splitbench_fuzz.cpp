// Any file content yields a definition list; the reader never throws.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ravix/util/logging.h"
#include "ravix/util/splitbench.h"

namespace {
// The reader's notices would flood the output.
class SilentLogger : public ravix::util::Logger {
 public:
  void logMessage(int, const std::string&) const override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int counter = 0;
  if (counter == 0) ravix::util::registerLogger(boost::shared_ptr<ravix::util::Logger>(new SilentLogger()), "");
  // Every input gets its own path: the reader caches by path.
  const std::string path = "/tmp/ravix_splitbench_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ravix::SplitbenchSerializer::readSplitbenchsFromFile(path);
  std::remove(path.c_str());
  return 0;
}
