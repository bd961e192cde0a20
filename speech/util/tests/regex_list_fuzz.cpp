// Any expression list either compiles or is rejected with an exception.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "ravix/util/logging.h"
#include "ravix/util/regex_cache.h"

namespace {
class SilentLogger : public ravix::util::Logger {
 public:
  void logMessage(int, const std::string&) const override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int counter = 0;
  // The counter is zero only on the first input, so the logger is registered once per process.
  if (counter == 0) ravix::util::registerLogger(boost::shared_ptr<ravix::util::Logger>(new SilentLogger()), "");
  // Process ID and counter make each path new, so no list from an earlier input can be returned.
  const std::string path = "/tmp/ravix_regex_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  // The temporary stream closes at the end of this statement, flushing the bytes before they are
  // read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    ravix::RegexCache::getRegexArray(path);
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  return 0;
}
