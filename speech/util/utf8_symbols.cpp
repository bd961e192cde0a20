/*
 * Cuts UTF-8 text into code points, or into groups between separators, dropping NULs.
 */
#include "ravix/util/utf8_symbols.h"

#include <utf8.h>

namespace ravix {

std::vector<std::string> splitUtf8Symbols(const std::string& text, const std::string& separator) {
  std::vector<std::string> symbols;
  // With a separator there is always an open group: "" gives one empty string, and "ab " gives
  // "ab" and "".
  if (!separator.empty()) symbols.emplace_back();
  auto it = text.begin();
  while (it != text.end()) {
    const auto start = it;
    // Moves the iterator past one code point, or throws on malformed text.
    const uint32_t codePoint = utf8::next(it, text.end());
    if (codePoint == 0) continue;
    std::string symbol(start, it);
    if (separator.empty()) {
      symbols.push_back(std::move(symbol));
    } else if (symbol == separator) {
      symbols.emplace_back();
    } else {
      symbols.back() += symbol;
    }
  }
  return symbols;
}

}  // namespace ravix
