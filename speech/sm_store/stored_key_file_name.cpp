#include "ravix/sm_store/stored_key_file_name.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "ravix/util/hash_calculator.h"

namespace srgs {
namespace {

bool keptAsIs(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

void percentEncode(std::string& out, unsigned char c) {
  char text[4];
  std::snprintf(text, sizeof text, "%%%02X", c);
  out += text;
}

}  // namespace

std::string encodeStoredKeyFileName(const std::string& key) {
  std::string name;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // "._" at the start would name a resource-fork file on some systems.
    const bool hiddenPrefix = i == 0 && key.compare(0, 2, "._") == 0;
    // "." and ".." would name the partition folder or its parent.
    const bool dotName = key == "." || key == "..";
    if (keptAsIs(c) && !hiddenPrefix && !dotName) {
      name += static_cast<char>(c);
    } else {
      percentEncode(name, c);
    }
  }
  if (name.size() <= kMaxEncodedKeyLength) return name;
  std::istringstream in(key);
  return "0x" + ravix::util::computeStreamMd5(in);
}

}  // namespace srgs
