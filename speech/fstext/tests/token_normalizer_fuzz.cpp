// Tokens of any bytes through every normaliser setting: normalised, or
// refused by the strict split with an error; decomposition and composition
// of the decoded code points never leave the string.
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/fstext/token_normalizer.h"
#include "ravix/fstext/unicode_normalization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string token(reinterpret_cast<const char*>(data), size);
  for (const bool casing : {false, true}) {
    for (const int form : {ravix::TokenNormalizer::kNfd, ravix::TokenNormalizer::kNfkd, ravix::TokenNormalizer::kNone}) {
      try {
        ravix::TokenNormalizer(casing, form).normalize(token);
      } catch (const std::exception&) {
      }
    }
  }
  std::u32string points;
  for (size_t at = 0; at + 3 < size; at += 4) {
    points.push_back(static_cast<char32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) & 0x1FFFFF);
  }
  for (const int mode : {0, 1}) {
    std::u32string s = points;
    ravix::DecomposeCodePoints(s, mode);
    ravix::ComposeCodePoints(s);
  }
  return 0;
}
