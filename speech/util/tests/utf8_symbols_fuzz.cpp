// Any bytes as text, with and without a separator: either a utfcpp error or
// symbols (and groups, joined by the separator) that give back the text
// without its NULs.
#include <utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ravix/util/utf8_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string expected;
  for (char c : text) {
    if (c != '\0') expected += c;
  }
  try {
    std::string joined;
    for (const auto& symbol : ravix::splitUtf8Symbols(text, "")) joined += symbol;
    if (joined != expected) std::abort();
    // The groups joined by the separator give the same text again.
    const auto groups = ravix::splitUtf8Symbols(text, " ");
    std::string rejoined = groups.at(0);
    for (size_t i = 1; i < groups.size(); ++i) rejoined += " " + groups[i];
    if (rejoined != expected) std::abort();
  } catch (const utf8::exception&) {
  }
  return 0;
}
