// File names of stored supplemental-model keys: safe characters kept,
// every other byte percent-encoded, long names replaced by "0x" + MD5.
#pragma once

#include <string>

#include "ravix_export.h"

namespace srgs {

// Longer encodings than this become "0x" followed by the key's MD5.
constexpr size_t kMaxEncodedKeyLength = 32;

RAVIX_API std::string encodeStoredKeyFileName(const std::string& key);

}  // namespace srgs
