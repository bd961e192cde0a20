// Tokenizer configurations from outside: read into a record or refused
// with an exception, never crashing on values of the wrong kind or depth.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "ravix/tokenizer/tokenizer_config.h"

namespace {

class ZeroClock : public ravix::util::SteadyClock {
 public:
  int64_t nowNsec() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto clock = std::make_shared<ZeroClock>();
  // The reader's error line goes to standard error: keep the run quiet.
  static const bool quiet = [] {
    std::cerr.setstate(std::ios::failbit);
    return true;
  }();
  (void)quiet;
  try {
    zarn::parseTokenizerConfig(std::string(reinterpret_cast<const char*>(data), size), "fuzz/tok.json", clock);
  } catch (const std::exception&) {
  }
  return 0;
}
