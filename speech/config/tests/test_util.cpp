/*
 * Checks with one shared regex that a message ends in a code location.
 */
#include "test_util.h"

#include <regex>

namespace ravixtest {

bool EndsWithCodeLocation(const std::string& text) {
  static const std::regex pattern(R"([\s\S]* \[[^\]]+\.(cpp|h):[0-9]+\]$)");
  return std::regex_match(text, pattern);
}

}  // namespace ravixtest
